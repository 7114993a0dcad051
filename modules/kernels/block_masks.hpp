// What the kernels of the vector levels share: the byte classes of a block
// of input as bit masks (bit k for byte k; each width's `classify`,
// width_common.inc, makes them), the mask arithmetic that finds JOHAP92's
// lead bytes, the AVX-512 helpers, and a byte packer for the levels without
// a compress instruction.  The
// SSE4.1 and AVX2 kernels walk the characters of a block by its masks, so
// that no byte's class is tested by a branch, and copy ASCII whole.  Bits at
// and above a block's width are clear.
#pragma once

#include <stdint.h>
#include <string.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "modules/kernels/batch_kernel.hpp"
#include "modules/kernels/cpu_level.hpp"

namespace block_masks {

struct masks {
    uint64_t high;  // top bit set
    uint64_t cont;  // 0x80-0xBF, UTF-8 continuation bytes
    uint64_t lead2; // 0xC2-0xDF
    uint64_t lead3; // 0xE0-0xEF
    uint64_t stop;  // a stop value
};

// Bits 0 to n - 1.
inline uint64_t below(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

inline unsigned lowest(uint64_t m) { return static_cast<unsigned>(__builtin_ctzll(m)); }
inline unsigned past_highest(uint64_t m) { return 64 - static_cast<unsigned>(__builtin_clzll(m)); }

// The lead bytes of JOHAP92 among the bytes `high` with the top bit set,
// for a block that starts at a character.  In a run of such bytes the first
// is a lead (the byte before it is ASCII or a trail) and the rest alternate
// trail, lead, ...: runs that start at an even position have their leads at
// the even positions, the others at the odd ones.  Adding the even run
// starts to `high` carries through exactly the runs they start, so that
// within `high` the sum's bit is clear in exactly the runs with even leads;
// flipping its even bits then leaves set the leads of both kinds of run, in
// fewer steps on the chain that decides where the next block starts.
inline uint64_t johab_leads(uint64_t high)
{
    constexpr uint64_t EVEN = 0x5555555555555555u;
    const uint64_t run_starts = high & ~(high << 1);
    return high & ((high + (run_starts & EVEN)) ^ EVEN);
}

// 1 where byte N - 1 of such a block is a lead, else 0: the run of bytes
// with the top bit set that ends there starts with a lead and alternates, so
// its last byte is a lead exactly when its length is odd.  The same bit as
// johab_leads' bit N - 1 in fewer steps, for the chain that decides where
// the next block starts.
template <unsigned N> inline unsigned johab_ends_in_lead(uint64_t high)
{
    static_assert(N > 0 && N < 64, "a clear bit below the run, for the count");
    return static_cast<unsigned>(__builtin_clzll(~(high << (64 - N)))) & 1;
}

#if defined(__x86_64__)
// ---- AVX-512 ----------------------------------------------------------------

// 0, 1, ..., 63: compressed by a mask, the positions of its set bits.
struct iota64 {
    alignas(64) uint8_t v[64];
    constexpr iota64() : v()
    {
        for (int k = 0; k < 64; ++k)
            v[k] = static_cast<uint8_t>(k);
    }
};
inline constexpr iota64 iota{};

// The mask of the bytes of v equal to a stop value.
ICV_TARGET(avx512) inline uint64_t stop_bytes(__m512i v, const batch_kernel::stops &s)
{
    uint64_t m = 0;
    if (s.nul)
        m |= _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512());
    if (s.il < 0x80)
        m |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(s.il)));
    if (s.ni < 0x80)
        m |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(s.ni)));
    return m;
}

#endif // __x86_64__

// ---- Compressing bytes without AVX-512 ------------------------------------

// For each 8-bit mask, the positions of its set bits packed low (the other
// bytes 0): the shuffle that gathers the masked bytes of eight.
// `pack_high` the same for the high byte of a 16-bit mask: positions 8-15.
struct pack_table {
    uint64_t idx[256];
    constexpr explicit pack_table(unsigned first) : idx()
    {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned n = 0;
            for (unsigned b = 0; b < 8; ++b)
                if (m >> b & 1)
                    idx[m] |= static_cast<uint64_t>(first + b) << (8 * n++);
        }
    }
};
inline constexpr pack_table pack{0}, pack_high{8};

#if defined(__x86_64__)
// The pshufb control that gathers the bytes of a 16-bit mask to the front.
ICV_TARGET(sse41) inline __m128i pack_control(uint32_t mask)
{
    const uint64_t lo = pack.idx[mask & 0xFF], hi = pack.idx[mask >> 8 & 0xFF] + 0x0808080808080808u;
    const unsigned n = static_cast<unsigned>(__builtin_popcount(mask & 0xFF));
    // The high half's indices go right after the low half's n.
    const unsigned __int128 both = static_cast<unsigned __int128>(lo) | static_cast<unsigned __int128>(hi) << (8 * n);
    return _mm_set_epi64x(static_cast<long long>(static_cast<uint64_t>(both >> 64)),
                          static_cast<long long>(static_cast<uint64_t>(both)));
}

#endif // __x86_64__

// Copies n <= 16 bytes without a call and without touching out[n] and on.
inline void copy_short(unsigned char *out, const unsigned char *from, size_t n)
{
    if (n >= 8) {
        memcpy(out, from, 8);
        memcpy(out + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        memcpy(out, from, 4);
        memcpy(out + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        memcpy(out, from, 2);
        memcpy(out + n - 2, from + n - 2, 2);
    } else if (n == 1) {
        out[0] = from[0];
    }
}

} // namespace block_masks
