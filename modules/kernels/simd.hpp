// The vector-width layer.  A kernel is written once per direction, as a
// generic source over a width `W`, and compiled once per width of the
// architecture (the levels with a width in modules/kernels/levels.txt):
// `#define ICV_GENERIC "<source>"` and `#include
// "modules/kernels/each_width.inc"` put it inside a namespace of each
// level, in the level's target region (ICV_SIMD_REGION_BEGIN and
// ICV_SIMD_END), after `using W = simd::<width>;`.  The region gives every
// function of the source the level's instruction set,
// so that vectors pass by value between the source and the width's
// primitives (a function without it may not take or return them).
//
// A width is a struct of static primitives over `vec`, a register of
// `windows` windows of 16 bytes.  Byte shuffles, unpacks and 16-bit lane
// arithmetic act within each window, as on every instruction set we reach
// (SSE, AVX2 and NEON alike), so a kernel that works per window of 16 bytes
// runs at any width.  Masks of bytes have bit k for byte k of the register;
// masks of 16-bit lanes bit 8w + j for lane j of window w.  What a width
// offers (each a static member):
//
//   bytes, windows                     16 * windows, the register's windows
//   load(p), store(p, v)               `bytes` bytes, unaligned
//   load_windows(p)                    window w = the 16 bytes at p[w]
//   store_window(p, v, w)              window w's 16 bytes to p
//   windows_u64(q)                     window w = q[w] in its low 8 bytes, 0 above
//   splat8(x), splat16(x)              every byte, every 16-bit lane
//   k8<X>(), k16<X>()                  the same for a constant, built once in a kernel
//   reg16<X>()                         optional: a 16-bit constant the reading kernel takes
//                                      from a register rather than from memory
//   table16(t)                         the 16 bytes at t in every window
//   and_, or_, andnot(a, b) (~a & b), xor_
//   add8, sub8, adds_u8 (saturating), unpacklo8(a, b) (a0 b0 a1 b1 ... per window)
//   unpackhi8                          the same for each window's upper eight bytes (x86 and
//                                      NEON; a width without it has the reading kernel's
//                                      stores build it from unpacklo8)
//   x86 widths only, for the wide form's blocks (wide_blocks.hpp; other
//   architectures run its portable blocks):
//     unpacklo16, unpackhi16           the same for 16-bit lanes (four of each window's eight)
//     pack_u32(a, b)                   per window a's four 32-bit lanes then b's, to 16 bits,
//                                      saturating as unsigned (from signed)
//     k32<X>()                         a 32-bit constant in every lane, built once
//     windows_u128(lo, hi)             window w = lo[w] in its low 8 bytes, hi[w] above
//   shuffle(t, idx)                    per window t[idx & 15], 0 where idx has its top bit
//   lookup32(t, idx)                   optional: t[0] and t[1] as one table of 32 bytes, per
//                                      window t[idx] for idx 0-31, 0 where idx has its top bit
//   add16, sub16, mullo16, mulhi_u16, min_u16, eq16, gt16 (signed)
//   shl16<n>, shr16<n>                 logical shifts of 16-bit lanes
//   blend(a, b, m)                     bytes of b where m's byte has its top bit, else a
//   lane_bits16(m)                     the mask of lanes of a 16-bit comparison
//   any(m)                             whether any bit of m is set
//   below(n)                           bits 0 to n - 1 of a 64-bit mask, n <= 64
//   eq8, gt8 (signed)                  byte comparisons: 0xFF where true, else 0
//   any_top(v)                         whether any byte has its top bit set
//   bits8(m)                           the mask of a byte comparison
//   top_bits4(a, b, c, d, bits)        optional: the masks of a's top bits and of comparisons
//                                      b, c, d, where four at once cost less than one by one
//   high_bits(v)                       the mask of the bytes with their top bit set
//   up_one(v)                          every byte one place up, across windows, 0 in byte 0
//   clean_upper()                      before a kernel leaves its vectors for scalar code
//                                      or returns: vzeroupper where the width dirties the
//                                      upper halves that legacy SSE code pays for, else nothing
//
// x86 widths are in simd_x86.hpp; other architectures add theirs beside it.
// A width holds only these; what the kernels build from them for every
// width (the byte classes of a block, `classify`, and the copy of an ASCII
// run, `ascii_copy`) is written once, in width_common.inc.
#pragma once

#include <stdint.h>

#include "modules/kernels/cpu_level.hpp"

#define ICV_SIMD_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define ICV_SIMD_REGION_BEGIN(list) ICV_SIMD_PRAGMA(clang attribute push(__attribute__((target(list))), apply_to = function))
#define ICV_SIMD_END _Pragma("clang attribute pop")
#else
#define ICV_SIMD_REGION_BEGIN(list) _Pragma("GCC push_options") ICV_SIMD_PRAGMA(GCC target(list))
#define ICV_SIMD_END _Pragma("GCC pop_options")
#endif
// Loops over a register's windows or a chunk's registers: a few turns
// that must unroll, so that their arrays stay in registers.
#define ICV_SIMD_UNROLL _Pragma("GCC unroll 8")


namespace simd {

// For each mask of eight 16-bit lanes, the shuffle control that packs
// every lane to its bytes: one byte (the low one) for a lane whose bit is
// set, two otherwise, high byte first, the lanes in order; `length` the
// bytes packed.  How a run of one-byte and two-byte characters, held one
// per lane, becomes its output.
struct lane_pack_table {
    alignas(16) uint8_t control[256][16];
    uint8_t length[256];
    constexpr lane_pack_table() : control(), length()
    {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned n = 0;
            for (unsigned j = 0; j < 8; ++j) {
                if ((m >> j & 1) == 0)
                    control[m][n++] = static_cast<uint8_t>(2 * j + 1);
                control[m][n++] = static_cast<uint8_t>(2 * j);
            }
            length[m] = static_cast<uint8_t>(n);
            for (unsigned k = n; k < 16; ++k)
                control[m][k] = 0x80;
        }
    }
};
inline constexpr lane_pack_table lane_pack{};

static_assert(lane_pack.length[0] == 16 && lane_pack.length[0xFF] == 8);
static_assert(lane_pack.control[0x01][0] == 0 && lane_pack.control[0x01][1] == 3 && lane_pack.control[0x01][2] == 2);

// Whether a width offers top_bits4.
template <class W>
concept folds_four_masks = requires(typename W::vec v, uint64_t (&bits)[4]) { W::top_bits4(v, v, v, v, bits); };

} // namespace simd

#if defined(__x86_64__)
#include "modules/kernels/simd_x86.hpp"
#elif defined(__aarch64__)
#include "modules/kernels/simd_neon.hpp"
#endif
