// Batch runs from JOHAP92 to UTF-8.  A run takes ASCII, the codes whose
// three fields spell a Hangul syllable (by arithmetic) and the codes of the
// symbol and Hanja rows that the reading table holds (by a direct look-up),
// and stops before anything else: a stop value, a byte or code the reader
// refuses, a lone letter or the filler, the user-defined row, a code the
// table lacks, a code cut by the end of the input, too little room.  Those
// go through the per-character path, which alone knows the flags.
#pragma once

#include <string.h>

#include "modules/kernels/batch_kernel.hpp"
#include "modules/kernels/johab_fields.hpp"
#include "modules/module_common.hpp"

namespace johab_to_utf8 {

// The code points of the rows after the user-defined one, by lead and
// trail byte, from the reading table; 0 where the table has no pair.  The
// rows use the trail bytes 0x31-0x7E and 0x91-0xFE only, so every code the
// table holds is one the reader takes.
inline constexpr unsigned FIRST_ROW = 0xD9, LAST_ROW = 0xF9, FIRST_TRAIL = 0x31, LAST_TRAIL = 0xFE;
inline constexpr unsigned TRAILS = LAST_TRAIL - FIRST_TRAIL + 1;

template <const johab_pair *Tbl, size_t N> struct row_table {
    uint16_t u[(LAST_ROW - FIRST_ROW + 1) * TRAILS];
    constexpr row_table() : u()
    {
        for (size_t k = 0; k < N; ++k) {
            const uint32_t lead = Tbl[k].from >> 8, trail = Tbl[k].from & 0xFF;
            const bool in_rows = lead >= FIRST_ROW && lead <= LAST_ROW && Tbl[k].from <= 0xFFFF;
            const bool readable = (trail >= 0x31 && trail <= 0x7E) || (trail >= 0x91 && trail <= 0xFE);
            if (in_rows && readable && Tbl[k].to >= 0x80 && Tbl[k].to <= 0xFFFF)
                u[(lead - FIRST_ROW) * TRAILS + trail - FIRST_TRAIL] = static_cast<uint16_t>(Tbl[k].to);
        }
    }
    // The code point of the code lead * 256 + trail, or 0.
    uint32_t lookup(unsigned lead, unsigned trail) const
    {
        if (lead - FIRST_ROW > LAST_ROW - FIRST_ROW || trail - FIRST_TRAIL >= TRAILS)
            return 0;
        return u[(lead - FIRST_ROW) * TRAILS + trail - FIRST_TRAIL];
    }
};

// The code point of a two-byte code a run may take, or 0.
template <class Rows> inline uint32_t batch_code_point(const Rows &rows, unsigned lead, unsigned trail)
{
    if (lead <= 0xD3)
        return johab_fields::johab_syllable(lead << 8 | trail);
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
                uint32_t stop_a, uint32_t stop_b, size_t *used_in, size_t *used_out)
{
    size_t i = 0, o = 0;
    while (i < in_n && o < out_n) {
        const unsigned c = in[i];
        if (c < 0x80) {
            const size_t room = in_n - i < out_n - o ? in_n - i : out_n - o;
            const size_t n = module_common::ascii_run(in + i, room, out + o, stop_nul, stop_a, stop_b);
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

} // namespace johab_to_utf8
