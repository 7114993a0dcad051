// Batch runs from JOHAP92 to UTF-8.  A run takes ASCII, the codes whose
// three fields spell a Hangul syllable (by arithmetic) and the codes of the
// symbol and Hanja rows that the reading table holds (by a direct look-up),
// and stops before anything else: a stop value, a byte or code the reader
// refuses, a lone letter or the filler, the user-defined row, a code the
// table lacks, a code cut by the end of the input, too little room.  Those
// go through the per-character path, which alone knows the flags.
#pragma once

#include <string.h>

#include "encodings/JOHAP92.hpp"
#include "modules/kernels/batch_kernel.hpp"
#include "modules/kernels/block_masks.hpp"
#include "modules/kernels/cpu_level.hpp"
#include "modules/kernels/johab_fields.hpp"
#include "modules/kernels/simd.hpp"
#if defined(__x86_64__)
#include <immintrin.h>
#endif

ICV_AVX512_CODE_BEGIN

namespace johab_to_utf8 {

// The code points of the rows after the user-defined one, by lead and
// trail byte, from the reading table; 0 where the table has no pair.  The
// rows use the trail bytes 0x31-0x7E and 0x91-0xFE only, so every code the
// table holds is one the reader takes.
inline constexpr unsigned FIRST_ROW = 0xD9, LAST_ROW = 0xF9, FIRST_TRAIL = 0x31, LAST_TRAIL = 0xFE;
inline constexpr unsigned TRAILS = LAST_TRAIL - FIRST_TRAIL + 1;

struct row_table {
    uint16_t u[(LAST_ROW - FIRST_ROW + 1) * TRAILS];
    constexpr row_table(const johab_pair *tbl, size_t n) : u()
    {
        for (size_t k = 0; k < n; ++k) {
            const uint32_t lead = tbl[k].from >> 8, trail = tbl[k].from & 0xFF;
            const bool in_rows = lead >= FIRST_ROW && lead <= LAST_ROW && tbl[k].from <= 0xFFFF;
            const bool readable = (trail >= 0x31 && trail <= 0x7E) || (trail >= 0x91 && trail <= 0xFE);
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
};

// The code point of a two-byte code a run may take, or 0.
template <class Rows> inline uint32_t batch_code_point(const Rows &rows, unsigned lead, unsigned trail)
{
    if (lead <= 0xD3)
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
                uint32_t stop_a, uint32_t stop_b, size_t *used_in, size_t *used_out)
{
    size_t i = 0, o = 0;
    while (i < in_n && o < out_n) {
        const unsigned c = in[i];
        if (c < 0x80) {
            const size_t room = in_n - i < out_n - o ? in_n - i : out_n - o;
            const size_t n = batch_kernel::ascii_run(in + i, room, out + o, stop_nul, stop_a, stop_b);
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

// ---- SSE4.1, AVX2 and NEON ------------------------------------------------------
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

#if defined(__x86_64__)

namespace sse41 {
ICV_SIMD_SSE41_BEGIN
using W = simd::sse41;
#include "modules/kernels/johab_to_utf8_generic.hpp"
ICV_SIMD_END
} // namespace sse41

namespace avx2 {
ICV_SIMD_AVX2_BEGIN
using W = simd::avx2;
#include "modules/kernels/johab_to_utf8_generic.hpp"
ICV_SIMD_END
} // namespace avx2

// ---- AVX-512 (with VBMI and VBMI2) ------------------------------------------
//
// A window of 64 input bytes at a time, starting at a character:
//   1. find the lead bytes: in a run of bytes with the top bit set the first
//      is a lead and the rest alternate trail, lead, ...; the byte after a
//      lead is its trail whatever its value, so ASCII is what is neither;
//      a stop value among the ASCII characters cuts the window, and a lead
//      in the last byte waits for the next window;
//   2. compress the characters' first-byte positions and gather each
//      character's two bytes into a lane;
//   3. per 16-bit lane the three field codes, their letter indices by
//      shuffles of the field tables (no letter: the lane is no syllable),
//      and u = 0xAC00 + L * 588 + V * 28 + T;
//   4. the rows' characters are looked up one lane at a time without
//      leaving the window; a code the run may not take ends the window and
//      the run there;
//   5. per 32-bit lane the one to three UTF-8 bytes, compressed and stored.

namespace avx512 {

// The letter indices by field code, in 16-bit lanes.
inline constexpr johab_fields::aligned_fields<uint16_t, 64> index_vec{
    johab_syllable::fields.initial_index, johab_syllable::fields.medial_index, johab_syllable::fields.final_index};

using block_masks::below;
using block_masks::iota;
using block_masks::stop_bytes;

// Half h (0 or 1) of a window's characters, 32 lanes of 16 bits, from their
// first bytes `b0` and second bytes `b1`: ASCII as itself, a syllable by
// its fields (U+AC00 + 588 L + 28 M + T), and in `other` the lanes that are
// neither (the table's characters, or codes that stand for nothing).
struct half_values {
    __m512i values;
    __mmask32 other;
};
ICV_TARGET_AVX512 __attribute__((always_inline)) inline half_values ascii_and_syllables(__m512i b0, __m512i b1, int h)
{
    const __m512i c0 = _mm512_cvtepu8_epi16(h == 0 ? _mm512_castsi512_si256(b0) : _mm512_extracti64x4_epi64(b0, 1));
    const __m512i c1 = _mm512_cvtepu8_epi16(h == 0 ? _mm512_castsi512_si256(b1) : _mm512_extracti64x4_epi64(b1, 1));
    const __mmask32 is_ascii = _mm512_cmplt_epu16_mask(c0, _mm512_set1_epi16(0x80));
    const __m512i code = _mm512_or_si512(_mm512_slli_epi16(c0, 8), c1);
    const __m512i five = _mm512_set1_epi16(0x1F);
    const __m512i l = _mm512_permutexvar_epi16(_mm512_and_si512(_mm512_srli_epi16(code, 10), five),
                                               _mm512_load_si512(index_vec.initial));
    const __m512i m = _mm512_permutexvar_epi16(_mm512_and_si512(_mm512_srli_epi16(code, 5), five),
                                               _mm512_load_si512(index_vec.medial));
    const __m512i t = _mm512_permutexvar_epi16(_mm512_and_si512(code, five), _mm512_load_si512(index_vec.final_));
    const __m512i none = _mm512_set1_epi16(johab_syllable::NONE);
    const __mmask32 syllable =
        _mm512_cmpneq_epu16_mask(l, none) & _mm512_cmpneq_epu16_mask(m, none) & _mm512_cmpneq_epu16_mask(t, none);
    const __m512i u = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_set1_epi16(static_cast<short>(0xAC00)), _mm512_mullo_epi16(l, _mm512_set1_epi16(588))),
        _mm512_add_epi16(_mm512_mullo_epi16(m, _mm512_set1_epi16(28)), t));
    return {_mm512_mask_blend_epi16(is_ascii, u, c0), static_cast<__mmask32>(~is_ascii & ~syllable)};
}

// UTF-8 of 16 code points (32-bit lanes), each lane's bytes first byte
// lowest, and the mask of the bytes to keep.
ICV_TARGET_AVX512 inline __m512i utf8_lanes(__m512i u, uint32_t lanes, uint64_t *keep)
{
    const __m512i low6 = _mm512_set1_epi32(0x3F), tag = _mm512_set1_epi32(0x80);
    const __m512i last = _mm512_or_si512(tag, _mm512_and_si512(u, low6));
    const __m512i middle = _mm512_or_si512(tag, _mm512_and_si512(_mm512_srli_epi32(u, 6), low6));
    const __m512i two = _mm512_or_si512(_mm512_or_si512(_mm512_set1_epi32(0xC0), _mm512_srli_epi32(u, 6)),
                                        _mm512_slli_epi32(last, 8));
    const __m512i three = _mm512_or_si512(
        _mm512_or_si512(_mm512_set1_epi32(0xE0), _mm512_srli_epi32(u, 12)),
        _mm512_or_si512(_mm512_slli_epi32(middle, 8), _mm512_slli_epi32(last, 16)));
    const __mmask16 is_one = _mm512_cmplt_epu32_mask(u, _mm512_set1_epi32(0x80));
    const __mmask16 is_two = _mm512_cmplt_epu32_mask(u, _mm512_set1_epi32(0x800));
    __m512i bytes = _mm512_mask_blend_epi32(is_two, three, two);
    bytes = _mm512_mask_blend_epi32(is_one, bytes, u);
    *keep = _pdep_u64(lanes, 0x1111111111111111u) | _pdep_u64(lanes & ~is_one, 0x2222222222222222u) |
            _pdep_u64(lanes & ~is_two, 0x4444444444444444u);
    return bytes;
}

template <const auto &Rows>
ICV_TARGET_AVX512 void run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                           bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                           size_t *used_out)
{
    const batch_kernel::stops st{stop_nul, stop_a, stop_b};
    const bool stopping = st.any();
    const __m512i iota_v = _mm512_load_si512(iota.v);
    size_t i = 0, o = 0;
    // At most 32 characters of three UTF-8 bytes each from 64 input bytes.
    while (in_n - i >= 64 && out_n - o >= 96) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const uint64_t hi = _mm512_movepi8_mask(v);
        const uint64_t leads = block_masks::johab_leads(hi);
        const uint64_t trails = leads << 1;
        const uint64_t ascii = ~hi & ~trails;
        const uint64_t stop = stopping ? stop_bytes(v, st) & ascii : 0;
        if ((hi | stop) == 0) {
            _mm512_storeu_si512(out + o, v);
            i += 64;
            o += 64;
            continue;
        }
        const uint64_t whole = below(stop != 0 ? static_cast<unsigned>(__builtin_ctzll(stop)) : 64);
        const uint64_t ends = (ascii | trails) & whole;
        if (ends == 0)
            break;
        const unsigned taken = 64 - static_cast<unsigned>(__builtin_clzll(ends));
        const uint64_t starts = (ascii | leads) & below(taken);
        const unsigned chars = static_cast<unsigned>(__builtin_popcountll(starts));

        const __m512i idx = _mm512_maskz_compress_epi8(starts, iota_v);
        const __m512i b0 = _mm512_permutexvar_epi8(idx, v);
        const __m512i b1 = _mm512_permutexvar_epi8(_mm512_add_epi8(idx, _mm512_set1_epi8(1)), v);

        alignas(64) uint16_t code_points[64];
        uint64_t lane_other = 0;
        for (int h = 0; h < 2; ++h) {
            const half_values hv = ascii_and_syllables(b0, b1, h);
            _mm512_store_si512(code_points + 32 * h, hv.values);
            lane_other |= static_cast<uint64_t>(hv.other) << (32 * h);
        }
        uint64_t lanes = below(chars);
        // The rows' characters, one lane at a time.
        uint64_t others = lane_other & lanes;
        if (others != 0) {
            alignas(64) uint8_t lead[64], trail[64];
            _mm512_store_si512(lead, b0);
            _mm512_store_si512(trail, b1);
            for (; others != 0; others &= others - 1) {
                const unsigned k = static_cast<unsigned>(__builtin_ctzll(others));
                const uint32_t u = Rows.lookup(lead[k], trail[k]);
                if (u == 0) {
                    lanes &= below(k);
                    break;
                }
                code_points[k] = static_cast<uint16_t>(u);
            }
        }
        const unsigned kept = static_cast<unsigned>(__builtin_popcountll(lanes));
        for (int q = 0; q < 4; ++q) {
            const uint32_t lk = static_cast<uint32_t>(lanes >> (16 * q)) & 0xFFFF;
            if (lk == 0)
                break;
            const __m512i u = _mm512_cvtepu16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i *>(code_points + 16 * q)));
            uint64_t keep;
            const __m512i bytes = utf8_lanes(u, lk, &keep);
            const unsigned n = static_cast<unsigned>(__builtin_popcountll(keep));
            _mm512_mask_storeu_epi8(out + o, below(n), _mm512_maskz_compress_epi8(keep, bytes));
            o += n;
        }
        if (kept < chars) {
            i += static_cast<unsigned>(__builtin_ctzll(_pdep_u64(uint64_t{1} << kept, starts)));
            *used_in = i;
            *used_out = o;
            return;
        }
        i += taken;
        if (stop != 0)
            break; // a stop value begins the rest
    }
    size_t ti = 0, to = 0;
    scalar_run<Rows>(in + i, in_n - i, out + o, out_n - o, stop_nul, stop_a, stop_b, &ti, &to);
    *used_in = i + ti;
    *used_out = o + to;
}

} // namespace avx512

#elif defined(__aarch64__)

// ---- NEON: the same kernel over the arm64 width ----------------------------
namespace neon {
using W = simd::neon;
#include "modules/kernels/johab_to_utf8_generic.hpp"
} // namespace neon

#endif

// The levels this direction ships: each beats the one below it by 1.5 times
// or more (docs/performance.md).
inline constexpr unsigned shipped_levels = cpu_level::all_levels;

// The run for this CPU, bound once by the module's resolver.
template <const auto &Rows> ICV_RESOLVER inline batch_kernel::run_fn *pick()
{
#if defined(__x86_64__)
    return cpu_level::by_level<batch_kernel::run_fn>(shipped_levels, scalar_run<Rows>, sse41::run<Rows>,
                                                     avx2::run<Rows>, avx512::run<Rows>);
#elif defined(__aarch64__)
    return cpu_level::by_level<batch_kernel::run_fn>(shipped_levels, scalar_run<Rows>, neon::run<Rows>);
#else
    return scalar_run<Rows>;
#endif
}

} // namespace johab_to_utf8

ICV_AVX512_CODE_END
