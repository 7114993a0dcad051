// Blocks of the wide form: one host-order 32-bit value per character, the
// C library's internal form, which the gconv bridge hands a module, to and
// from JOHAP92 bytes, for text that is all ASCII and syllables.  What stops
// a block (anything else) goes through the wide form's per-value runs
// (modules/wide_form.hpp).  A module's resolver binds one level of each
// direction once (`pick_writing`, `pick_reading`), by the same choice as
// the byte kernels'.
//
// The SSE4.1 and AVX2 blocks are one source per direction over the
// vector-width layer (wide_to_johab_generic.hpp, johab_to_wide_generic.hpp)
// that borrows the byte kernels' syllable arithmetic and letter look-ups;
// AVX-512 with VBMI2 has its own, whose byte compression packs the lanes.
// Each vector level ends with the next narrower one, so that a block the
// wide one refuses is tried in smaller pieces before the per-value runs.
// Nothing here includes the module layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/kernels/cpu_level.hpp"
#include "modules/kernels/johab_to_utf8.hpp"
#include "modules/kernels/simd.hpp"
#include "modules/kernels/utf8_to_johab.hpp"

namespace wide_blocks {

// Returns the input bytes taken, `*written` the bytes written.  Writing:
// blocks of eight values (32 bytes) a window; reading: blocks of 16 bytes a
// window.  Each stops before the first block that holds anything but ASCII
// and syllables, or when less than a block of input or the block's room is
// left.
using blocks_fn = size_t(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                         size_t *written);

inline size_t portable(const unsigned char *, size_t, unsigned char *, size_t, size_t *written)
{
    *written = 0;
    return 0;
}

#if defined(__x86_64__)

namespace sse41 {
ICV_SIMD_SSE41_BEGIN
using W = simd::sse41;
using utf8_to_johab::sse41::constants;
using utf8_to_johab::sse41::johab_codes;
namespace reading = johab_to_utf8::sse41::reading;
#include "modules/kernels/wide_to_johab_generic.hpp"
#include "modules/kernels/johab_to_wide_generic.hpp"
ICV_SIMD_END
} // namespace sse41

namespace avx2 {
ICV_SIMD_AVX2_BEGIN
using W = simd::avx2;
using utf8_to_johab::avx2::constants;
using utf8_to_johab::avx2::johab_codes;
namespace reading = johab_to_utf8::avx2::reading;
#include "modules/kernels/wide_to_johab_generic.hpp"
#include "modules/kernels/johab_to_wide_generic.hpp"
ICV_SIMD_END

// Then the blocks of one window.
ICV_TARGET_AVX2 inline size_t writing(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                                      size_t *written)
{
    size_t o, more;
    size_t i = wide_to_johab(in, in_n, out, out_n, &o);
    i += sse41::wide_to_johab(in + i, in_n - i, out + o, out_n - o, &more);
    *written = o + more;
    return i;
}

ICV_TARGET_AVX2 inline size_t reading_blocks(const unsigned char *in, size_t in_n, unsigned char *out,
                                             size_t out_n, size_t *written)
{
    size_t o, more;
    size_t i = johab_to_wide(in, in_n, out, out_n, &o);
    i += sse41::johab_to_wide(in + i, in_n - i, out + o, out_n - o, &more);
    *written = o + more;
    return i;
}
} // namespace avx2

ICV_AVX512_CODE_BEGIN

namespace avx512 {
// Four blocks at once where the CPU has AVX-512 with VBMI2, whose byte
// compression packs the lanes; what stops them goes on at the AVX2 level.
ICV_TARGET_AVX512 inline size_t writing(const unsigned char *in, size_t in_n, unsigned char *out,
                                              size_t out_n, size_t *written)
{
    size_t i = 0, o = 0;
    while (in_n - i >= 128 && out_n - o >= 64) {
        const __m512i a0 = _mm512_loadu_si512(in + i), a1 = _mm512_loadu_si512(in + i + 64);
        const __m512i high = _mm512_set1_epi32(~0x7F);
        const __m512i first = _mm512_set1_epi32(0xAC00), span = _mm512_set1_epi32(0xD7A3 - 0xAC00);
        const uint32_t ascii = static_cast<uint32_t>(_mm512_testn_epi32_mask(a0, high)) |
                               static_cast<uint32_t>(_mm512_testn_epi32_mask(a1, high)) << 16;
        const uint32_t syllable = static_cast<uint32_t>(_mm512_cmple_epu32_mask(_mm512_sub_epi32(a0, first), span)) |
                                  static_cast<uint32_t>(_mm512_cmple_epu32_mask(_mm512_sub_epi32(a1, first), span))
                                      << 16;
        if ((ascii | syllable) != 0xFFFFFFFFu)
            break;
        // Every value is below 0xD7A4: truncating to 16 bits keeps it.
        const __m512i u = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(a0)),
                                             _mm512_cvtepi32_epi16(a1), 1);
        const __m512i w = _mm512_mask_blend_epi16(ascii, utf8_to_johab::avx512::syllable_codes(u), u);
        // Both bytes of a syllable's lane, the low one alone for ASCII.
        const uint64_t keep = 0x5555555555555555u | _pdep_u64(~ascii, 0xAAAAAAAAAAAAAAAAu);
        const unsigned n = static_cast<unsigned>(__builtin_popcountll(keep));
        _mm512_mask_storeu_epi8(out + o, block_masks::below(n), _mm512_maskz_compress_epi8(keep, w));
        i += 128;
        o += n;
    }
    size_t more;
    i += avx2::writing(in + i, in_n - i, out + o, out_n - o, &more);
    *written = o + more;
    return i;
}

// Windows of 64 bytes where the CPU has AVX-512 with VBMI2: the positions of
// the characters' first bytes compressed, their bytes gathered, the fields
// by permutes; what stops them goes on at the AVX2 level.
ICV_TARGET_AVX512 inline size_t reading_blocks(const unsigned char *in, size_t in_n, unsigned char *out,
                                                      size_t out_n, size_t *written)
{
    const __m512i iota_v = _mm512_load_si512(block_masks::iota.v);
    size_t i = 0, o = 0;
    while (in_n - i >= 64 && out_n - o >= 256) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const uint64_t high = _mm512_movepi8_mask(v);
        uint64_t leads = block_masks::johab_leads(high);
        // A code cut by the window's end waits for the next window.
        const unsigned cut = (leads >> 63) != 0 ? 63 : 64;
        leads &= block_masks::below(cut);
        const uint64_t starts = ((~high & ~(leads << 1)) | leads) & block_masks::below(cut);
        const unsigned chars = static_cast<unsigned>(__builtin_popcountll(starts));
        const __m512i idx = _mm512_maskz_compress_epi8(starts, iota_v);
        const __m512i b0 = _mm512_permutexvar_epi8(idx, v);
        const __m512i b1 = _mm512_permutexvar_epi8(_mm512_add_epi8(idx, _mm512_set1_epi8(1)), v);
        __m512i u[2];
        uint64_t other = 0;
        for (int h = 0; h < 2; ++h) {
            const johab_to_utf8::avx512::half_values hv = johab_to_utf8::avx512::ascii_and_syllables(b0, b1, h);
            u[h] = hv.values;
            other |= static_cast<uint64_t>(hv.other) << (32 * h);
        }
        if ((other & block_masks::below(chars)) != 0)
            break;
        // Exactly the characters' values: nothing past them is touched.
        for (unsigned k = 0; k < chars; k += 16) {
            const __m256i half = k < 32 ? (k < 16 ? _mm512_castsi512_si256(u[0]) : _mm512_extracti64x4_epi64(u[0], 1))
                                        : (k < 48 ? _mm512_castsi512_si256(u[1]) : _mm512_extracti64x4_epi64(u[1], 1));
            const __mmask16 lanes = static_cast<__mmask16>(block_masks::below(chars - k < 16 ? chars - k : 16));
            _mm512_mask_storeu_epi32(out + o + 4 * k, lanes, _mm512_cvtepu16_epi32(half));
        }
        i += cut;
        o += 4 * static_cast<size_t>(chars);
    }
    size_t more;
    i += avx2::reading_blocks(in + i, in_n - i, out + o, out_n - o, &more);
    *written = o + more;
    return i;
}

} // namespace avx512

ICV_AVX512_CODE_END

#endif // __x86_64__

// Every level ships in both directions (docs/performance.md has what each
// measures against the one below it).
inline constexpr unsigned shipped_levels = cpu_level::all_levels;

ICV_RESOLVER inline blocks_fn *pick_writing()
{
#if defined(__x86_64__)
    return cpu_level::by_level<blocks_fn>(shipped_levels, portable, sse41::wide_to_johab, avx2::writing,
                                          avx512::writing);
#else
    return portable;
#endif
}

ICV_RESOLVER inline blocks_fn *pick_reading()
{
#if defined(__x86_64__)
    return cpu_level::by_level<blocks_fn>(shipped_levels, portable, sse41::johab_to_wide, avx2::reading_blocks,
                                          avx512::reading_blocks);
#else
    return portable;
#endif
}

} // namespace wide_blocks
