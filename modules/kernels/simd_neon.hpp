// The arm64 width of the vector-width layer (modules/kernels/simd.hpp says
// what a width offers): NEON, one window of 16 bytes.  NEON is part of the
// arm64 baseline, so these need no target region and no choice at run time.
//
// Each primitive gives exactly what the x86 widths give, also where the
// kernels never look, so that one kernel source means the same on both:
//   - shuffle keeps the top bit and the low four bits of each index
//     (x86's byte shuffle reads t[idx & 15], or 0 where the top bit is
//     set; a NEON table look-up gives 0 for every index from 16 up);
//   - blend and lane_bits16 go by the top bit of each byte or lane, as
//     their x86 forms do, not by the whole lane;
//   - a mask of bytes has bit k for byte k (x86's movemask), built by
//     weighted pairwise sums, four comparisons at a time or one.
#pragma once

#if !defined(__aarch64__)
#error "NEON widths on another architecture"
#endif

#include <arm_neon.h>
#include <stddef.h>
#include <stdint.h>

#include "modules/kernels/block_masks.hpp"

namespace simd {

struct neon {
    using vec = uint8x16_t;
    static constexpr unsigned bytes = 16, windows = 1;

    static vec load(const unsigned char *p) { return vld1q_u8(p); }
    static void store(unsigned char *p, vec v) { vst1q_u8(p, v); }
    static vec load_windows(const unsigned char *const (&p)[1]) { return load(p[0]); }
    static void store_window(unsigned char *p, vec v, unsigned /*w: 0*/) { store(p, v); }
    static vec windows_u64(const uint64_t (&q)[1]) { return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(q[0]), vcreate_u64(0))); }
    static vec splat8(uint8_t x) { return vdupq_n_u8(x); }
    static vec splat16(uint16_t x) { return vreinterpretq_u8_u16(vdupq_n_u16(x)); }
    // As on x86: the constant goes through an empty asm, so that a loop
    // builds it once instead of at each use.
    static vec opaque(vec v)
    {
        __asm__("" : "+w"(v));
        return v;
    }
    template <uint8_t X> static vec k8() { return opaque(vdupq_n_u8(X)); }
    template <uint16_t X> static vec k16() { return opaque(splat16(X)); }
    // Whether one MOVI or MVNI builds the 16-bit constant in every lane.
    static constexpr bool one_move(uint16_t x)
    {
        const auto movi = [](uint16_t y) { return (y >> 8) == (y & 0xFF) || y < 0x100 || (y & 0xFF) == 0; };
        return movi(x) || movi(static_cast<uint16_t>(~x));
    }
    // The reading kernel's constants.  Where an x86 instruction takes a
    // constant from memory as its operand, NEON needs a load of its own, so
    // with 32 registers they are built in registers instead: one that a
    // single move builds is left to the compiler, which builds it again
    // where the registers run short (one instruction, as a reload from the
    // stack is); any other is built once, as k16 does.
    template <uint16_t X> static vec reg16()
    {
        if constexpr (one_move(X))
            return splat16(X);
        else
            return k16<X>();
    }
    // Loaded once, like a constant: a table held in a register, not a
    // load from constant memory that the compiler may repeat at each use.
    static vec table16(const uint8_t *t) { return opaque(vld1q_u8(t)); }

    static vec and_(vec a, vec b) { return vandq_u8(a, b); }
    static vec or_(vec a, vec b) { return vorrq_u8(a, b); }
    static vec andnot(vec a, vec b) { return vbicq_u8(b, a); }
    static vec xor_(vec a, vec b) { return veorq_u8(a, b); }
    static vec add8(vec a, vec b) { return vaddq_u8(a, b); }
    static vec sub8(vec a, vec b) { return vsubq_u8(a, b); }
    static vec adds_u8(vec a, vec b) { return vqaddq_u8(a, b); }
    static vec unpacklo8(vec a, vec b) { return vzip1q_u8(a, b); }
    static vec unpackhi8(vec a, vec b) { return vzip2q_u8(a, b); }
    static vec shuffle(vec t, vec idx) { return vqtbl1q_u8(t, vandq_u8(idx, vdupq_n_u8(0x8F))); }
    // A table of 32 bytes in two registers: one look-up of both at once.
    static vec lookup32(const vec (&t)[2], vec idx) { return vqtbl2q_u8(uint8x16x2_t{{t[0], t[1]}}, idx); }

    static uint16x8_t u16(vec v) { return vreinterpretq_u16_u8(v); }
    static vec u8(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
    static vec add16(vec a, vec b) { return u8(vaddq_u16(u16(a), u16(b))); }
    static vec sub16(vec a, vec b) { return u8(vsubq_u16(u16(a), u16(b))); }
    static vec mullo16(vec a, vec b) { return u8(vmulq_u16(u16(a), u16(b))); }
    static vec mulhi_u16(vec a, vec b)
    {
        // The 32-bit products of the low and the high four lanes; their
        // high halves, in lane order.
        const uint32x4_t lo = vmull_u16(vget_low_u16(u16(a)), vget_low_u16(u16(b)));
        const uint32x4_t hi = vmull_high_u16(u16(a), u16(b));
        return u8(vuzp2q_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi)));
    }
    static vec min_u16(vec a, vec b) { return u8(vminq_u16(u16(a), u16(b))); }
    static vec eq16(vec a, vec b) { return u8(vceqq_u16(u16(a), u16(b))); }
    static vec gt16(vec a, vec b)
    {
        return u8(vcgtq_s16(vreinterpretq_s16_u8(a), vreinterpretq_s16_u8(b)));
    }
    template <int n> static vec shl16(vec a) { return u8(vshlq_n_u16(u16(a), n)); }
    template <int n> static vec shr16(vec a) { return u8(vshrq_n_u16(u16(a), n)); }
    static vec blend(vec a, vec b, vec m)
    {
        // Every byte of the selector from its top bit alone.
        const vec sel = vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(m), 7));
        return vbslq_u8(sel, b, a);
    }
    static bool any(vec m) { return vmaxvq_u32(vreinterpretq_u32_u8(m)) != 0; }
    static uint64_t below(unsigned n) { return block_masks::below(n); }
    static uint32_t lane_bits16(vec m)
    {
        static constexpr uint16_t weights[8] = {1, 2, 4, 8, 16, 32, 64, 128};
        const uint16x8_t top = vshrq_n_u16(u16(m), 15);
        return vaddvq_u16(vmulq_u16(top, vld1q_u16(weights)));
    }
    // Each byte's bit in its half of a mask of bytes.
    static constexpr uint8_t bit_weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    // The masks of four comparisons at once (each byte 0 or 0xFF): bit k
    // of mask j for byte k of cmp[j], as x86's movemask gives them.  Each
    // byte keeps its bit's weight, and three rounds of pairwise sums fold
    // the sixteen bytes of each comparison into two.
    static uint64_t masks4(vec c0, vec c1, vec c2, vec c3)
    {
        const vec w = vld1q_u8(bit_weights);
        const vec p01 = vpaddq_u8(vandq_u8(c0, w), vandq_u8(c1, w));
        const vec p23 = vpaddq_u8(vandq_u8(c2, w), vandq_u8(c3, w));
        const vec q = vpaddq_u8(p01, p23);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(q, q)), 0);
    }
    // The mask of one comparison: masks4's folding, for a single one.
    static uint32_t mask16(vec c)
    {
        vec p = vandq_u8(c, vld1q_u8(bit_weights));
        p = vpaddq_u8(p, p);
        p = vpaddq_u8(p, p);
        p = vpaddq_u8(p, p);
        return vgetq_lane_u16(vreinterpretq_u16_u8(p), 0);
    }
    // x86's movemask: bit k for the top bit of byte k.
    static uint64_t high_bits(vec v) { return mask16(vcltzq_s8(vreinterpretq_s8_u8(v))); }
    // Byte 0 from a register of zeros, bytes 1-15 from bytes 0-14 of v.
    static vec up_one(vec v) { return vextq_u8(vdupq_n_u8(0), v, 15); }
    // NEON has no upper state to leave behind.
    static void clean_upper() {}
    static vec eq8(vec a, vec b) { return vceqq_u8(a, b); }
    static vec gt8(vec a, vec b) { return vcgtq_s8(vreinterpretq_s8_u8(a), vreinterpretq_s8_u8(b)); }
    static bool any_top(vec v) { return vmaxvq_u8(v) >= 0x80; }
    static uint64_t bits8(vec m) { return mask16(m); }
    // The masks of a's top bits and of three comparisons b, c, d.
    static void top_bits4(vec a, vec b, vec c, vec d, uint64_t (&bits)[4])
    {
        const uint64_t m = masks4(vcltzq_s8(vreinterpretq_s8_u8(a)), b, c, d);
        bits[0] = m & 0xFFFF;
        bits[1] = m >> 16 & 0xFFFF;
        bits[2] = m >> 32 & 0xFFFF;
        bits[3] = m >> 48;
    }
};

} // namespace simd
