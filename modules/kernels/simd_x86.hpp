// The x86 widths of the vector-width layer (modules/kernels/simd.hpp says
// what a width offers): SSE4.1, one window of 16 bytes, and AVX2, two.
#pragma once

#if !defined(__x86_64__)
#error "x86-64 widths on another architecture"
#endif

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "modules/kernels/block_masks.hpp"
#include "modules/kernels/cpu_level.hpp"

namespace simd {

// k8 and k16 hand their constant through an empty asm, which the
// compiler must take as computing it: it then builds the constant once, in
// a register or spilled to the stack, instead of anew from an immediate at
// each use in a loop.

struct sse41 {
    using vec = __m128i;
    // A window is one 16-byte unit. The array parameters of load_windows, windows_u64 and
    // windows_u128 have one element for each window, so their length must agree with this count.
    static constexpr unsigned bytes = 16, windows = 1;

    // The pointer needs no alignment, but all 16 bytes from it must be readable, even if the
    // caller uses fewer of them.
    ICV_TARGET(sse41) static vec load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    ICV_TARGET(sse41) static void store(unsigned char *p, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    ICV_TARGET(sse41) static vec load_windows(const unsigned char *const (&p)[1]) { return load(p[0]); }
    ICV_TARGET(sse41) static void store_window(unsigned char *p, vec v, unsigned /*w: 0*/) { store(p, v); }
    // The move clears the upper half, so bytes 8-15 are zero and not left over from an earlier
    // value.
    ICV_TARGET(sse41) static vec windows_u64(const uint64_t (&q)[1]) { return _mm_cvtsi64_si128(static_cast<long long>(q[0])); }
    ICV_TARGET(sse41) static vec splat8(uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
    ICV_TARGET(sse41) static vec splat16(uint16_t x) { return _mm_set1_epi16(static_cast<short>(x)); }
    ICV_TARGET(sse41) static vec opaque(vec v)
    {
        __asm__("" : "+x"(v));
        return v;
    }
    template <uint8_t X> ICV_TARGET(sse41) static vec k8() { return opaque(_mm_set1_epi8(static_cast<char>(X))); }
    template <uint16_t X> ICV_TARGET(sse41) static vec k16() { return opaque(_mm_set1_epi16(static_cast<short>(X))); }
    // Unlike k8 and k16 this does not go through opaque, so the compiler may use the table
    // straight from memory as an operand.
    ICV_TARGET(sse41) static vec table16(const uint8_t *t) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(t)); }

    ICV_TARGET(sse41) static vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
    ICV_TARGET(sse41) static vec or_(vec a, vec b) { return _mm_or_si128(a, b); }
    // The first operand is the inverted one: the result is ~a & b, so a = 0x0F and b = 0xFF give
    // 0xF0. Swapping the arguments changes the result.
    ICV_TARGET(sse41) static vec andnot(vec a, vec b) { return _mm_andnot_si128(a, b); }
    ICV_TARGET(sse41) static vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
    ICV_TARGET(sse41) static vec add8(vec a, vec b) { return _mm_add_epi8(a, b); }
    ICV_TARGET(sse41) static vec sub8(vec a, vec b) { return _mm_sub_epi8(a, b); }
    // Sums stop at 255 instead of wrapping: 200 + 100 gives 255 here, but 44 in add8.
    ICV_TARGET(sse41) static vec adds_u8(vec a, vec b) { return _mm_adds_epu8(a, b); }
    // Bytes come out as a0, b0, a1, b1 and so on, so in each 16-bit lane a's byte is the low one
    // and b's the high one.
    ICV_TARGET(sse41) static vec unpacklo8(vec a, vec b) { return _mm_unpacklo_epi8(a, b); }
    ICV_TARGET(sse41) static vec shuffle(vec t, vec idx) { return _mm_shuffle_epi8(t, idx); }
    ICV_TARGET(sse41) static vec unpackhi8(vec a, vec b) { return _mm_unpackhi_epi8(a, b); }
    ICV_TARGET(sse41) static vec unpacklo16(vec a, vec b) { return _mm_unpacklo_epi16(a, b); }
    ICV_TARGET(sse41) static vec unpackhi16(vec a, vec b) { return _mm_unpackhi_epi16(a, b); }
    // The inputs are read as signed 32-bit values and clamped to 0-65535: 70000 becomes 65535, and
    // a lane with its top bit set becomes 0. The lanes of a fill the low half, those of b the high
    // half.
    ICV_TARGET(sse41) static vec pack_u32(vec a, vec b) { return _mm_packus_epi32(a, b); }
    template <uint32_t X> ICV_TARGET(sse41) static vec k32() { return opaque(_mm_set1_epi32(static_cast<int>(X))); }
    ICV_TARGET(sse41) static vec windows_u128(const uint64_t (&lo)[1], const uint64_t (&hi)[1])
    {
        return _mm_set_epi64x(static_cast<long long>(hi[0]), static_cast<long long>(lo[0]));
    }
    ICV_TARGET(sse41) static vec add16(vec a, vec b) { return _mm_add_epi16(a, b); }
    ICV_TARGET(sse41) static vec sub16(vec a, vec b) { return _mm_sub_epi16(a, b); }
    ICV_TARGET(sse41) static vec mullo16(vec a, vec b) { return _mm_mullo_epi16(a, b); }
    // Keeps the upper 16 bits of each unsigned product, which with a further shift divides by a
    // constant: 11171 * 14267 >> 16 is 2431, and 2431 >> 7 is 18, the quotient of 11171 / 588.
    ICV_TARGET(sse41) static vec mulhi_u16(vec a, vec b) { return _mm_mulhi_epu16(a, b); }
    // Together with eq16 this gives an unsigned comparison: x <= n exactly where min_u16(x, n)
    // equals x.
    ICV_TARGET(sse41) static vec min_u16(vec a, vec b) { return _mm_min_epu16(a, b); }
    ICV_TARGET(sse41) static vec eq16(vec a, vec b) { return _mm_cmpeq_epi16(a, b); }
    // The comparison is signed: 0x8000 counts as -32768 and is not greater than 1. Lanes that may
    // have the top bit set need min_u16 with eq16, or a bias on both sides.
    ICV_TARGET(sse41) static vec gt16(vec a, vec b) { return _mm_cmpgt_epi16(a, b); }
    template <int n> ICV_TARGET(sse41) static vec shl16(vec a) { return _mm_slli_epi16(a, n); }
    // A logical shift, with zeros entering from the top: 0x8000 shifted by 15 gives 1, not 0xFFFF.
    template <int n> ICV_TARGET(sse41) static vec shr16(vec a) { return _mm_srli_epi16(a, n); }
    // Takes b's byte where the mask byte has its top bit set, else a's. The choice is per byte, so
    // a 16-bit lane mask must be 0xFFFF to take the whole lane; 0x8000 would take its high byte
    // only.
    ICV_TARGET(sse41) static vec blend(vec a, vec b, vec m) { return _mm_blendv_epi8(a, b, m); }
    // True if even one bit of m is set, wherever it is in its byte; any_top looks at the top bits
    // alone.
    ICV_TARGET(sse41) static bool any(vec m) { return !_mm_testz_si128(m, m); }
    ICV_TARGET(sse41) static uint64_t below(unsigned n) { return block_masks::below(n); }
    ICV_TARGET(sse41) static uint32_t lane_bits16(vec m)
    {
        // Signed packing narrows each lane to a byte and keeps its sign, so movemask yields bit k
        // for lane k. The zero operand leaves bits 8-15 clear. With lanes 0 and 3 at 0xFFFF the
        // result is 9.
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m, _mm_setzero_si128())));
    }
    ICV_TARGET(sse41) static vec eq8(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
    ICV_TARGET(sse41) static vec gt8(vec a, vec b) { return _mm_cmpgt_epi8(a, b); }
    ICV_TARGET(sse41) static bool any_top(vec v) { return _mm_movemask_epi8(v) != 0; }
    // Pass only masks whose bytes are 0 or 0xFF. This form reads just the top bits, but the NEON
    // one tests a different bit in each byte, so other values would give different results;
    // high_bits is the one for arbitrary bytes.
    ICV_TARGET(sse41) static uint64_t bits8(vec m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }
    ICV_TARGET(sse41) static uint64_t high_bits(vec v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
    // Each byte moves up one position and byte 0 becomes zero, which puts every byte's predecessor
    // in its place.
    ICV_TARGET(sse41) static vec up_one(vec v) { return _mm_slli_si128(v, 1); }
    static void clean_upper() {}
};

// Offers the operations of sse41 on two windows. The shuffle, unpack and pack instructions work
// inside each 128-bit half, so each window acts like an sse41 vector of its own, and bytes do not
// cross between windows there.
struct avx2 {
    using vec = __m256i;
    static constexpr unsigned bytes = 32, windows = 2;

    ICV_TARGET(avx2) static vec load(const unsigned char *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    ICV_TARGET(avx2) static void store(unsigned char *p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    ICV_TARGET(avx2) static vec load_windows(const unsigned char *const (&p)[2])
    {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p[0]));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p[1]));
        // The cast leaves the upper half undefined, and the insert then fills it. The two sources
        // need not be adjacent; each needs 16 readable bytes.
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    // w is a constant once the kernel's loop over windows unrolls.
    ICV_TARGET(avx2) static void store_window(unsigned char *p, vec v, unsigned w)
    {
        // Writes 16 bytes, not 32. Any w other than 0 selects window 1.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), w == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
    }
    ICV_TARGET(avx2) static vec windows_u64(const uint64_t (&q)[2])
    {
        // The arguments run from the highest quadword down: q[0] lands in bytes 0-7, q[1] in bytes
        // 16-23, and the upper half of each window is zero.
        return _mm256_set_epi64x(0, static_cast<long long>(q[1]), 0, static_cast<long long>(q[0]));
    }
    ICV_TARGET(avx2) static vec splat8(uint8_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }
    ICV_TARGET(avx2) static vec splat16(uint16_t x) { return _mm256_set1_epi16(static_cast<short>(x)); }
    ICV_TARGET(avx2) static vec opaque(vec v)
    {
        __asm__("" : "+x"(v));
        return v;
    }
    template <uint8_t X> ICV_TARGET(avx2) static vec k8() { return opaque(_mm256_set1_epi8(static_cast<char>(X))); }
    template <uint16_t X> ICV_TARGET(avx2) static vec k16() { return opaque(_mm256_set1_epi16(static_cast<short>(X))); }
    ICV_TARGET(avx2) static vec table16(const uint8_t *t)
    {
        // Only 16 bytes are read, and both windows get a copy, because shuffle can look up only
        // within its own window.
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
    }

    ICV_TARGET(avx2) static vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
    ICV_TARGET(avx2) static vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
    ICV_TARGET(avx2) static vec andnot(vec a, vec b) { return _mm256_andnot_si256(a, b); }
    ICV_TARGET(avx2) static vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
    ICV_TARGET(avx2) static vec add8(vec a, vec b) { return _mm256_add_epi8(a, b); }
    ICV_TARGET(avx2) static vec sub8(vec a, vec b) { return _mm256_sub_epi8(a, b); }
    ICV_TARGET(avx2) static vec adds_u8(vec a, vec b) { return _mm256_adds_epu8(a, b); }
    // Interleaves bytes 0-7 and bytes 16-23 of the sources, not their first 16 bytes. Lanes stay
    // in order within a window, but not across 32 contiguous bytes.
    ICV_TARGET(avx2) static vec unpacklo8(vec a, vec b) { return _mm256_unpacklo_epi8(a, b); }
    ICV_TARGET(avx2) static vec shuffle(vec t, vec idx) { return _mm256_shuffle_epi8(t, idx); }
    ICV_TARGET(avx2) static vec unpackhi8(vec a, vec b) { return _mm256_unpackhi_epi8(a, b); }
    ICV_TARGET(avx2) static vec unpacklo16(vec a, vec b) { return _mm256_unpacklo_epi16(a, b); }
    ICV_TARGET(avx2) static vec unpackhi16(vec a, vec b) { return _mm256_unpackhi_epi16(a, b); }
    // Packs per window, so it undoes the split of unpacklo16 and unpackhi16: packing their two
    // results puts the lanes back in their order.
    ICV_TARGET(avx2) static vec pack_u32(vec a, vec b) { return _mm256_packus_epi32(a, b); }
    template <uint32_t X> ICV_TARGET(avx2) static vec k32() { return opaque(_mm256_set1_epi32(static_cast<int>(X))); }
    ICV_TARGET(avx2) static vec windows_u128(const uint64_t (&lo)[2], const uint64_t (&hi)[2])
    {
        return _mm256_set_epi64x(static_cast<long long>(hi[1]), static_cast<long long>(lo[1]),
                                 static_cast<long long>(hi[0]), static_cast<long long>(lo[0]));
    }
    ICV_TARGET(avx2) static vec add16(vec a, vec b) { return _mm256_add_epi16(a, b); }
    ICV_TARGET(avx2) static vec sub16(vec a, vec b) { return _mm256_sub_epi16(a, b); }
    ICV_TARGET(avx2) static vec mullo16(vec a, vec b) { return _mm256_mullo_epi16(a, b); }
    ICV_TARGET(avx2) static vec mulhi_u16(vec a, vec b) { return _mm256_mulhi_epu16(a, b); }
    ICV_TARGET(avx2) static vec min_u16(vec a, vec b) { return _mm256_min_epu16(a, b); }
    ICV_TARGET(avx2) static vec eq16(vec a, vec b) { return _mm256_cmpeq_epi16(a, b); }
    ICV_TARGET(avx2) static vec gt16(vec a, vec b) { return _mm256_cmpgt_epi16(a, b); }
    template <int n> ICV_TARGET(avx2) static vec shl16(vec a) { return _mm256_slli_epi16(a, n); }
    template <int n> ICV_TARGET(avx2) static vec shr16(vec a) { return _mm256_srli_epi16(a, n); }
    ICV_TARGET(avx2) static vec blend(vec a, vec b, vec m) { return _mm256_blendv_epi8(a, b, m); }
    ICV_TARGET(avx2) static bool any(vec m) { return !_mm256_testz_si256(m, m); }
    // Clears the bits from n up: 0 gives 0, 5 gives 0x1F, and 64 keeps all the bits, where a plain
    // shift by 64 would be undefined.
    ICV_TARGET(avx2) static uint64_t below(unsigned n) { return _bzhi_u64(~uint64_t{0}, n); }
    ICV_TARGET(avx2) static uint32_t lane_bits16(vec m)
    {
        // Packing works per window: window 0's lanes land in bits 0-7,
        // window 1's in bits 16-23.
        const uint32_t b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(m, _mm256_setzero_si256())));
        // Closes the gap between the two groups: b = 0x00810003 gives 0x03 | 0x8100 = 0x8103, so
        // bit k again stands for lane k.
        return (b & 0xFF) | (b >> 8 & 0xFF00);
    }
    ICV_TARGET(avx2) static vec eq8(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
    ICV_TARGET(avx2) static vec gt8(vec a, vec b) { return _mm256_cmpgt_epi8(a, b); }
    ICV_TARGET(avx2) static bool any_top(vec v) { return _mm256_movemask_epi8(v) != 0; }
    // The movemask result is an int, negative when byte 31 is set. Going through uint32_t keeps
    // bits 32-63 zero; converting directly to 64 bits would fill them with ones.
    ICV_TARGET(avx2) static uint64_t bits8(vec m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }
    ICV_TARGET(avx2) static uint64_t high_bits(vec v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    // Window 0's top byte carries into window 1.
    ICV_TARGET(avx2) static vec up_one(vec v) { return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15); }
    // The compiler puts one before a return, but not always before a call
    // of a function it knows (the scalar tail), after which nothing clears
    // the state.
    ICV_TARGET(avx2) static void clean_upper() { _mm256_zeroupper(); }
};

} // namespace simd
