// Batch runs from JOHAP92 to UTF-8.  A run takes ASCII, the codes whose
// three fields spell a Hangul syllable (by arithmetic) and the codes of the
// symbol and Hanja rows that the reading table holds (by a direct look-up),
// and stops before anything else: a stop value, a byte or code the reader
// refuses, a lone letter or the filler, the user-defined row, a code the
// table lacks, a code cut by the end of the input, too little room.  Those
// go through the per-character path, which alone knows the flags.
#pragma once

#include <string.h>

#include <bit>

#include "encodings/johab_code_space.hpp"
#include "modules/kernels/batch_kernel.hpp"
#include "modules/kernels/block_masks.hpp"
#include "modules/kernels/cpu_level.hpp"
#include "modules/kernels/simd.hpp"

namespace johab_to_utf8 {

// The code points of the rows after the user-defined one, by lead and
// trail byte, from the reading table; 0 where the table has no pair.  Only
// the rows' trail bytes are kept, so every code the table holds is one the
// reader takes.
inline constexpr unsigned FIRST_ROW = johab_space::ROWS_FIRST_LEAD, LAST_ROW = johab_space::ROWS_LAST_LEAD;
inline constexpr unsigned FIRST_TRAIL = johab_space::ROW_TRAIL_FIRST, LAST_TRAIL = johab_space::TRAIL_LAST;
inline constexpr unsigned TRAILS = LAST_TRAIL - FIRST_TRAIL + 1;

struct row_table {
    static constexpr unsigned CELLS = (LAST_ROW - FIRST_ROW + 1) * TRAILS;
    // The cells rounded up to a power of two, the rest 0, so that `cell`
    // keeps any index inside by a mask instead of a branch.
    static constexpr unsigned SPAN = std::bit_ceil(CELLS);
    uint16_t u[SPAN];
    constexpr row_table(const johab_pair *tbl, size_t n) : u()
    {
        for (size_t k = 0; k < n; ++k) {
            const uint32_t lead = tbl[k].from >> 8, trail = tbl[k].from & 0xFF;
            const bool in_rows = lead >= FIRST_ROW && lead <= LAST_ROW && tbl[k].from <= 0xFFFF;
            const bool readable = johab_space::is_row_trail(trail);
            if (in_rows && readable && tbl[k].to >= 0x80 && tbl[k].to <= 0xFFFF)
                u[(lead - FIRST_ROW) * TRAILS + trail - FIRST_TRAIL] = static_cast<uint16_t>(tbl[k].to);
        }
    }
    // The code point of the code lead * 256 + trail, or 0.
    uint32_t lookup(unsigned lead, unsigned trail) const
    {
        if (lead - FIRST_ROW > LAST_ROW - FIRST_ROW || trail - FIRST_TRAIL >= TRAILS)
            return 0;
        return u[(lead - FIRST_ROW) * TRAILS + trail - FIRST_TRAIL];
    }
    // The same for a pair the caller has found in the rows' ranges; any
    // other pair reads some cell of the table, never outside it.
    uint32_t cell(unsigned lead, unsigned trail) const
    {
        return u[((lead - FIRST_ROW) * TRAILS + (trail - FIRST_TRAIL)) & (SPAN - 1)];
    }
};

// The code point of a two-byte code a run may take, or 0.
template <class Rows> inline uint32_t batch_code_point(const Rows &rows, unsigned lead, unsigned trail)
{
    if (lead <= johab_space::SYLLABLE_LEAD_LAST)
        return johab_syllable::syllable(lead << 8 | trail);
    return rows.lookup(lead, trail);
}

// Writes u (0x80-0xFFFF) as UTF-8; returns its length.
inline size_t put_utf8(unsigned char *out, uint32_t u)
{
    if (u < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | u >> 6);
        out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<unsigned char>(0xE0 | u >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 3;
}

// The portable run, one character at a time; the vector kernels end with it.
template <const auto &Rows>
void scalar_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n, bool stop_nul,
                uint32_t stop_il, uint32_t stop_ni, size_t *used_in, size_t *used_out)
{
    size_t i = 0, o = 0;
    while (i < in_n && o < out_n) {
        const unsigned c = in[i];
        if (c < 0x80) {
            const size_t room = in_n - i < out_n - o ? in_n - i : out_n - o;
            const size_t n = batch_kernel::ascii_run(in + i, room, out + o, stop_nul, stop_il, stop_ni);
            if (n == 0)
                break; // a stop value
            i += n;
            o += n;
            continue;
        }
        if (in_n - i < 2)
            break;
        const uint32_t u = batch_code_point(Rows, c, in[i + 1]);
        if (u == 0 || out_n - o < (u < 0x800 ? 2u : 3u))
            break;
        o += put_utf8(out + o, u);
        i += 2;
    }
    *used_in = i;
    *used_out = o;
}

// ---- Every vector width -------------------------------------------------------
//
// One algorithm over the vector-width layer (modules/kernels/simd.hpp):
// modules/kernels/johab_to_utf8_generic.hpp, compiled once per width.

namespace blocks {

// For each 8-bit mask g of the positions of a group of eight that carry a
// second output byte: the shuffle that takes, from the group's bytes
// interleaved as first, second, first, second, ..., every first byte and the
// second bytes g names.  The group writes 8 + popcount(g) bytes.
struct expand_table {
    alignas(16) uint8_t ctrl[256][16];
    constexpr expand_table() : ctrl()
    {
        for (unsigned g = 0; g < 256; ++g) {
            unsigned n = 0;
            for (unsigned k = 0; k < 8; ++k) {
                ctrl[g][n++] = static_cast<uint8_t>(2 * k);
                if (g >> k & 1)
                    ctrl[g][n++] = static_cast<uint8_t>(2 * k + 1);
            }
            while (n < 16)
                ctrl[g][n++] = 0x80;
        }
    }
};
inline constexpr expand_table expand{};

// A window's 16 bits of a mask as a byte each: `spread` sends byte 0 of
// the mask to bytes 0-7 and byte 1 to bytes 8-15, `bit` keeps each byte's
// own bit.  `upper` moves bytes 8-15 of a window down to 0-7.
struct bit_bytes {
    alignas(16) uint8_t spread[16], bit[16], upper[16];
    constexpr bit_bytes() : spread(), bit(), upper()
    {
        for (int k = 0; k < 16; ++k) {
            spread[k] = static_cast<uint8_t>(k / 8);
            bit[k] = static_cast<uint8_t>(1u << (k % 8));
            upper[k] = static_cast<uint8_t>(k < 8 ? k + 8 : 0x80);
        }
    }
};
inline constexpr bit_bytes bits{};

} // namespace blocks

#define ICV_GENERIC "modules/kernels/johab_to_utf8_generic.hpp"
#include "modules/kernels/each_width.inc"
#undef ICV_GENERIC

// The runs by level: the portable run and the generic kernel at each
// width.  An AVX-512 kernel measured no faster than the AVX2 one on a CPU
// with AVX-512 VBMI2 and was deleted, so such a CPU runs AVX2
// (docs/performance.md).
#define ICV_WIDTH_RUN(level) , cpu_level::level_run<cpu_level::level, level::run<Rows>>
template <const auto &Rows>
using runs = cpu_level::level_runs<batch_kernel::run_fn, cpu_level::level_run<cpu_level::portable, scalar_run<Rows>>
                                   ICV_WIDTH_LEVELS(ICV_WIDTH_RUN)>;
#undef ICV_WIDTH_RUN

// The levels it has kernels for (checked against the runs in `pick`), all
// of them shipped.
#define ICV_WIDTH_BIT(level) | cpu_level::bit(cpu_level::level)
inline constexpr unsigned has_levels = cpu_level::bit(cpu_level::portable) ICV_WIDTH_LEVELS(ICV_WIDTH_BIT);
#undef ICV_WIDTH_BIT
inline constexpr unsigned shipped_levels = has_levels;

// The level of the run this build binds on this CPU.
[[gnu::always_inline]] ICV_RESOLVER inline int chosen_level()
{
    return cpu_level::shipped_level(cpu_level::runs_up_to(), cpu_level::choosable(has_levels, shipped_levels));
}

// The run for this CPU, bound once by the module's resolver.
template <const auto &Rows> ICV_RESOLVER inline batch_kernel::run_fn *pick()
{
    static_assert(runs<Rows>::has == has_levels);
    return runs<Rows>::at(chosen_level());
}

} // namespace johab_to_utf8
