// Batch runs from UTF-8 to JOHAP92.  A run takes what the rule of every fast
// run lets it (encodings/johab_code_space.hpp): ASCII (itself) and every
// well-formed two- or three-byte character that is a Hangul syllable (by
// arithmetic) or in the table (by the module's look-up), each as its two
// Johab bytes, and stops before anything else: a stop value, a bad, overlong
// or cut sequence, a longer one, a character JOHAP92 lacks, the user-defined
// row, too little room.  Those go through the per-character path, which
// alone knows the flags.  Every level takes exactly the same run.
#pragma once

#include <string.h>

#include "encodings/johab_code_space.hpp"
#include "modules/kernels/batch_kernel.hpp"
#include "modules/kernels/block_masks.hpp"
#include "modules/kernels/cpu_level.hpp"
#include "modules/kernels/simd.hpp"
#if defined(__x86_64__)
#include <immintrin.h>
#endif

ICV_AVX512_CODE_BEGIN

namespace utf8_to_johab {

// The module's table look-up: the Johab code of a code point, or 0.
using lookup_fn = uint32_t (*)(uint32_t);

// The Johab code of a code point a run may take, or 0.
template <lookup_fn Lookup> inline uint32_t batch_code(uint32_t u)
{
    if (johab_space::is_syllable(u))
        return johab_syllable::code_of_offset(u - johab_space::SYLLABLE_FIRST);
    if (johab_space::is_user_defined(u))
        return 0; // the user-defined row: one at a time
    return Lookup(u);
}

// The portable run, one character at a time; the vector kernels end with it.
template <lookup_fn Lookup>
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
        uint32_t u;
        size_t len;
        if (c >= 0xE0 && c < 0xF0) {
            if (in_n - i < 3 || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80)
                break;
            u = (c & 0x0F) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu);
            if (u < 0x800)
                break; // overlong: illegal, one at a time
            len = 3;
        } else if (c >= 0xC2 && c < 0xE0) {
            if (in_n - i < 2 || (in[i + 1] & 0xC0) != 0x80)
                break;
            u = (c & 0x1F) << 6 | (in[i + 1] & 0x3Fu);
            len = 2;
        } else {
            break;
        }
        if (out_n - o < 2)
            break;
        const uint32_t code = batch_code<Lookup>(u);
        if (code == 0)
            break;
        out[o] = static_cast<unsigned char>(code >> 8);
        out[o + 1] = static_cast<unsigned char>(code);
        i += len;
        o += 2;
    }
    *used_in = i;
    *used_out = o;
}

// The Johab code of a syllable as the vector kernels compute it: from
// S = u - 0xAC00 by multiply-high, L = S * 14267 >> 23, R = S - 588 L,
// V = R * 2341 >> 16, T = R - 28 V; the field codes are the indices plus
// steps (initial L + 2; medial V + 3 and 2 more past each sixth vowel;
// final T + 1, one more past the sixteenth final), so that
// code = 0x8861 + S + 436 L + 4 V + 64 floor((V + 1) / 6) + (T > 16).
// Proven below against the encoding's own rule for every syllable.
namespace code_steps {
inline constexpr uint16_t BASE = 0x8861;
constexpr uint32_t code(uint32_t s)
{
    const uint32_t l = s * 14267 >> 23, r = s - 588 * l, v = r * 2341 >> 16, t = r - 28 * v;
    const uint32_t q = (v + 1) * 10923 >> 16;
    return (BASE + s + 436 * l + 4 * v + 64 * q + (t > 16 ? 1 : 0)) & 0xFFFF;
}
constexpr bool every_syllable()
{
    for (uint32_t s = 0; s < johab_syllable::COUNT; ++s)
        if (code(s) != johab_syllable::code(johab_syllable::FIRST + s))
            return false;
    return true;
}
static_assert(every_syllable(), "the kernels' syllable arithmetic must give the encoding's codes");

// The AVX-512 kernel's form of the same code, in 16-bit lanes as it
// computes it: L = mulhi(S, 14267) >> 7, R = S - 588 L, V = mulhi(R, 2341),
// T = R - 28 V, and the code the OR of three look-ups by the letter indices
// in tables of the fields already in place and byte-swapped for storing
// (lead byte first): 0x8000 | initial << 10, medial << 5 and final.
// Proven below for every syllable as well.
constexpr uint16_t swap_bytes(uint32_t c) { return static_cast<uint16_t>((c >> 8 & 0xFF) | (c & 0xFF) << 8); }
struct stored_fields {
    alignas(64) uint16_t initial[32], medial[32], final_[32];
    constexpr stored_fields() : initial(), medial(), final_()
    {
        const auto &f = johab_syllable::fields;
        for (int k = 0; k < 32; ++k) {
            initial[k] = swap_bytes(0x8000u | uint32_t{f.initial_code[k]} << 10);
            medial[k] = swap_bytes(uint32_t{f.medial_code[k]} << 5);
            final_[k] = swap_bytes(f.final_code[k]);
        }
    }
};
inline constexpr stored_fields stored{};
constexpr uint16_t mulhi(uint16_t a, uint16_t b) { return static_cast<uint16_t>(uint32_t{a} * b >> 16); }
constexpr uint32_t code_by_fields(uint32_t s)
{
    const uint16_t s16 = static_cast<uint16_t>(s), l = static_cast<uint16_t>(mulhi(s16, 14267) >> 7);
    const uint16_t r = static_cast<uint16_t>(s16 - l * 588), v = mulhi(r, 2341), t = static_cast<uint16_t>(r - v * 28);
    // The permutes read the low five bits of an index.
    return swap_bytes(stored.initial[l & 31] | stored.medial[v & 31] | stored.final_[t & 31]);
}
constexpr bool every_syllable_by_fields()
{
    for (uint32_t s = 0; s < johab_syllable::COUNT; ++s)
        if (code_by_fields(s) != johab_syllable::code(johab_syllable::FIRST + s))
            return false;
    return true;
}
static_assert(every_syllable_by_fields(), "the AVX-512 kernel's syllable arithmetic must give the encoding's codes");
} // namespace code_steps

// What the vector kernels share once a window's characters are in lanes
// (bit k of a mask for lane k, one character each, in order).

// The lanes before the first `refused` one (the user-defined row, an
// overlong form: never taken by a run).
template <class Mask> inline Mask before_refused(Mask lanes, Mask refused)
{
    refused &= lanes;
    return refused != 0 ? lanes & static_cast<Mask>(block_masks::below(block_masks::lowest(refused))) : lanes;
}

// The table's characters among the lanes (`others`: neither ASCII nor a
// syllable), one lane at a time by the module's look-up: each one's code
// into `johab` (lead byte high), and the lanes before the first character
// the table lacks.  (The AVX-512 kernel looks its lanes up itself, putting
// each code straight into its register.)
template <lookup_fn Lookup, class Mask>
inline Mask look_up_lanes(Mask lanes, Mask others, const uint16_t *code_points, uint16_t *johab)
{
    for (others &= lanes; others != 0; others &= others - 1) {
        const unsigned k = block_masks::lowest(others);
        const uint32_t code = Lookup(code_points[k]);
        if (code == 0)
            return lanes & static_cast<Mask>(block_masks::below(k));
        johab[k] = static_cast<uint16_t>(code);
    }
    return lanes;
}

// ---- Every vector width: one kernel over the width -------------------------
#define ICV_GENERIC "modules/kernels/utf8_to_johab_generic.hpp"
#include "modules/kernels/each_width.inc"
#undef ICV_GENERIC

#if defined(__x86_64__)

// ---- AVX-512 (with VBMI and VBMI2) ------------------------------------------
//
// A window of 64 input bytes at a time, starting at a character:
//   1. classify the bytes (ASCII, continuation, two- and three-byte leads);
//      the first byte out of place, or a stop value, cuts the window, and
//      only the characters that end before the cut are taken (the generic
//      kernel's whole_characters, at the AVX2 width);
//   2. compress the positions of the characters' first bytes; 32 characters
//      at a time (a window of Korean text has about 26), gather each one's
//      first two bytes into a 16-bit lane (the first high) and its third
//      into another, by one byte permute each;
//   3. per lane the code point, by one multiply-add of the first two bytes'
//      payloads and the third's; for a syllable S = u - 0xAC00:
//      L = S / 588 and V = S % 588 / 28 by multiply-high (S * 14267 >> 23
//      and R * 2341 >> 16 are exact for S < 11172 and R < 588), the code
//      the OR of three permutes of the stored field tables
//      (code_steps::code_by_fields, proven for every syllable);
//   4. the table's symbols and Hanja (the two-byte characters and the
//      three-byte ones outside the syllables' leads 0xEA-0xED) are looked up
//      from the input bytes right after step 1, one at a time, beside the
//      lanes' arithmetic, their codes then put into their lanes at once;
//      any other lane that is neither ASCII nor a syllable is looked up
//      from its lane afterwards.  A character the run may not take ends the
//      window and the run there (before_refused);
//   5. compress each lane's bytes (an ASCII lane holds its byte high and 0
//      low; a code's lead byte has its top bit set, so the bytes kept are
//      the high ones and the low ones with the top bit) and store them.

namespace avx512 {

using block_masks::below;
using block_masks::iota;
using block_masks::stop_bytes;
using code_steps::stored;

// Byte 2k and 2k + 1 of half h: 32 h + k, so that a byte permute of the
// compressed first-byte positions gives lane k of the half its character's
// position in both bytes.
struct pair_positions {
    alignas(64) uint8_t v[2][64];
    constexpr pair_positions() : v()
    {
        for (int h = 0; h < 2; ++h)
            for (int k = 0; k < 64; ++k)
                v[h][k] = static_cast<uint8_t>(32 * h + k / 2);
    }
};
inline constexpr pair_positions pair_at{};

inline constexpr uint64_t EVEN_BYTES = 0x5555555555555555u, ODD_BYTES = ~EVEN_BYTES;

inline uint32_t below32(unsigned n) { return static_cast<uint32_t>(below(n)); }

// A value in every 16-bit or byte lane, handed through an empty asm that
// the compiler must take as computing it, so that it builds the register
// once before the loop (as W::k16 does for the other widths) instead of
// again from an immediate in every window.
ICV_TARGET(avx512) inline __m512i opaque(__m512i v)
{
    __asm__("" : "+v"(v));
    return v;
}
ICV_TARGET(avx512) inline __m512i k16(uint16_t x) { return opaque(_mm512_set1_epi16(static_cast<short>(x))); }
ICV_TARGET(avx512) inline __m512i k8(uint8_t x) { return opaque(_mm512_set1_epi8(static_cast<char>(x))); }

// The kernel's constants, built once before its loop.
struct constants {
    ICV_TARGET(avx512) constants() {}
    // 0x80-0xBF are the signed bytes below -64 (0xC0).
    __m512i cont_end = k8(0xC0), lead2_first = k8(0xC2), lead2_span = k8(0xE0 - 0xC2), lead3_first = k8(0xE0);
    __m512i lead3_span = k8(0x10), one16 = k16(1), low6 = k16(0x3F), three_first = k16(0xE000);
    __m512i payloads = k16(0x1F3F), weights = k16(0x4001), first_syllable = k16(johab_space::SYLLABLE_FIRST);
    __m512i syllable_count = k16(johab_space::SYLLABLE_COUNT), l_mul = k16(14267), per_l = k16(588);
    __m512i v_mul = k16(2341), per_v = k16(28), syllable_lead_first = k8(0xEA), syllable_lead_span = k8(4);
    __m512i iota_v = _mm512_load_si512(iota.v), initial = _mm512_load_si512(stored.initial);
    __m512i medial = _mm512_load_si512(stored.medial), final_ = _mm512_load_si512(stored.final_);
    __m512i pairs[2] = {_mm512_load_si512(pair_at.v[0]), _mm512_load_si512(pair_at.v[1])};
};

// Johab codes, byte-swapped for storing (lead byte first), of 32 lanes of
// S = u - 0xAC00; junk where S is no syllable.
ICV_TARGET(avx512) inline __m512i syllable_codes(const constants &k, __m512i s)
{
    const __m512i l = _mm512_srli_epi16(_mm512_mulhi_epu16(s, k.l_mul), 7);
    const __m512i r = _mm512_sub_epi16(s, _mm512_mullo_epi16(l, k.per_l));
    const __m512i v = _mm512_mulhi_epu16(r, k.v_mul);
    const __m512i t = _mm512_sub_epi16(r, _mm512_mullo_epi16(v, k.per_v));
    // A | B | C
    return _mm512_ternarylogic_epi32(_mm512_permutexvar_epi16(l, k.initial), _mm512_permutexvar_epi16(v, k.medial),
                                     _mm512_permutexvar_epi16(t, k.final_), 0xFE);
}

template <lookup_fn Lookup>
ICV_TARGET(avx512) void run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                           bool stop_nul, uint32_t stop_il, uint32_t stop_ni, size_t *used_in,
                           size_t *used_out)
{
    // Every way out leaves the vector registers' upper halves clean.
    struct leave_clean {
        ICV_TARGET(avx512) ~leave_clean() { _mm256_zeroupper(); }
    } const clean_on_exit;
    const batch_kernel::stops st{stop_nul, stop_il, stop_ni};
    const bool stopping = st.any();
    const constants k;
    size_t i = 0, o = 0;
    // Output never outgrows its input here (1 -> 1, 2 -> 2, 3 -> 2 bytes).
    while (in_n - i >= 64 && out_n - o >= 64) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const uint64_t hi = _mm512_movepi8_mask(v);
        const uint64_t stop = stopping ? stop_bytes(v, st) : 0;
        if ((hi | stop) == 0) {
            _mm512_storeu_si512(out + o, v);
            i += 64;
            o += 64;
            continue;
        }
        block_masks::masks m;
        m.high = hi;
        m.stop = stop;
        m.cont = _mm512_cmplt_epi8_mask(v, k.cont_end);
        m.lead2 = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, k.lead2_first), k.lead2_span);
        m.lead3 = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, k.lead3_first), k.lead3_span);
        const avx2::utf8_chars whole = avx2::whole_characters(m, 64);
        if (whole.whole_end == 0)
            break;
        const uint64_t starts = whole.starts;
        const unsigned chars = static_cast<unsigned>(__builtin_popcountll(starts));
        const __m512i idx = _mm512_maskz_compress_epi8(starts, k.iota_v);

        // The table's characters, looked up from the input bytes as soon as
        // the classes are known, so that the look-ups run beside the lanes'
        // arithmetic instead of after it: every two-byte character and every
        // three-byte one whose lead is not 0xEA-0xED (where the syllables
        // are; the rest of those go the lanes' way below).  Each one's
        // stored code goes into `codes` at its lane; `early` has their
        // lanes, `stop_lanes` those the run may not take (none in the table,
        // an overlong form, the user-defined row).
        const uint64_t syllable_leads =
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, k.syllable_lead_first), k.syllable_lead_span);
        const uint64_t table_starts = starts & (m.lead2 | (m.lead3 & ~syllable_leads));
        const uint64_t early = _pext_u64(table_starts, starts);
        uint64_t stop_lanes = 0;
        alignas(64) uint16_t codes[64];
        for (uint64_t t = table_starts; t != 0; t &= t - 1) {
            const unsigned p = block_masks::lowest(t);
            const unsigned char *c = in + i + p;
            const bool three = c[0] >= 0xE0;
            // The character ends before the window's end, so c[1 + three] is in it.
            const uint32_t tail = c[1 + three] & 0x3Fu;
            const uint32_t u = three ? (c[0] & 0x0Fu) << 12 | (c[1] & 0x3Fu) << 6 | tail : (c[0] & 0x1Fu) << 6 | tail;
            const uint32_t code = Lookup(u);
            const unsigned lane = static_cast<unsigned>(__builtin_popcountll(starts & below(p)));
            codes[lane] = code_steps::swap_bytes(code);
            // No code, or (never, for JOHAP92's table) a code whose lead the
            // output step would drop.
            const bool refused = code < 0x8000 || (three && u < 0x800) || johab_space::is_user_defined(u);
            stop_lanes |= static_cast<uint64_t>(refused) << lane;
        }

        // The characters 32 h to 32 h + 31; false where the run ends.  (Not
        // a loop: the constants stay outside the window's loop.)
        const auto half = [&](unsigned h) ICV_TARGET(avx512) __attribute__((always_inline)) {
            const unsigned n_lanes = chars - 32 * h < 32 ? chars - 32 * h : 32;
            // Low byte: the second byte's position; high: the first's.
            const __m512i at01 = _mm512_add_epi16(_mm512_permutexvar_epi8(k.pairs[h], idx), k.one16);
            const __m512i b01 = _mm512_permutexvar_epi8(at01, v);
            const __m512i b2 = _mm512_maskz_permutexvar_epi8(EVEN_BYTES, _mm512_add_epi16(at01, k.one16), v);
            const __mmask32 wide = _mm512_movepi16_mask(b01);
            const __mmask32 three = _mm512_cmpge_epu16_mask(b01, k.three_first);
            // 64 (first & 0x1F) + (second & 0x3F): a two-byte character's
            // code point, a three-byte one's without its last six bits.
            // (0xE0-0xEF & 0x1F is & 0x0F.)
            const __m512i x = _mm512_maddubs_epi16(_mm512_and_si512(b01, k.payloads), k.weights);
            // A | (B & C)
            const __m512i u3 = _mm512_ternarylogic_epi32(_mm512_slli_epi16(x, 6), b2, k.low6, 0xF8);
            const __m512i u = _mm512_mask_blend_epi16(three, x, u3);
            const __m512i s = _mm512_sub_epi16(u, k.first_syllable);
            const __mmask32 syllable = _mm512_cmplt_epu16_mask(s, k.syllable_count);
            __m512i w = _mm512_mask_blend_epi16(wide, _mm512_maskz_mov_epi8(ODD_BYTES, b01),
                                                syllable_codes(k, s));
            uint32_t lanes = below32(n_lanes);
            const uint32_t early_h = static_cast<uint32_t>(early >> (32 * h)) & lanes;
            if (early_h != 0) {
                // Only their lanes of `codes` were written, and only those are read.
                w = _mm512_mask_loadu_epi16(w, early_h, codes + 32 * h);
                lanes = before_refused(lanes, static_cast<uint32_t>(stop_lanes >> (32 * h)));
            }
            const uint32_t others = lanes & wide & ~static_cast<uint32_t>(syllable) & ~early_h;
            if (others != 0) {
                // Every character a run refuses is among these.
                const __mmask32 overlong = three & _mm512_cmplt_epu16_mask(u, _mm512_set1_epi16(0x800));
                const __mmask32 private_use = _mm512_cmplt_epu16_mask(
                    _mm512_sub_epi16(u, _mm512_set1_epi16(static_cast<short>(johab_space::USER_FIRST))),
                    _mm512_set1_epi16(johab_space::USER_COUNT));
                lanes = before_refused(lanes, static_cast<uint32_t>(overlong | private_use));
                alignas(64) uint16_t code_points[32];
                _mm512_store_si512(code_points, u);
                for (uint32_t t = others & lanes; t != 0; t &= t - 1) {
                    const unsigned lane = block_masks::lowest(t);
                    const uint32_t code = Lookup(code_points[lane]);
                    // None, or (never, for JOHAP92's table) a code whose
                    // lead the output step would drop: the run ends there.
                    if (code < 0x8000) {
                        lanes &= below32(lane);
                        break;
                    }
                    w = _mm512_mask_set1_epi16(w, __mmask32{1} << lane, static_cast<short>(code_steps::swap_bytes(code)));
                }
            }
            const unsigned kept = static_cast<unsigned>(__builtin_popcount(lanes));
            const uint64_t keep = (_mm512_movepi8_mask(w) | ODD_BYTES) & below(2 * kept);
            const unsigned n = static_cast<unsigned>(__builtin_popcountll(keep));
            _mm512_mask_storeu_epi8(out + o, below(n), _mm512_maskz_compress_epi8(keep, w));
            o += n;
            if (kept < n_lanes) {
                // Up to the first character the run may not take.
                i += static_cast<unsigned>(__builtin_ctzll(_pdep_u64(uint64_t{1} << (32 * h + kept), starts)));
                return false;
            }
            return true;
        };
        if (!half(0) || (chars > 32 && !half(1))) {
            *used_in = i;
            *used_out = o;
            return;
        }
        i += whole.whole_end;
        if (whole.wrong != 0)
            break; // what cut the window begins the rest
    }
    size_t ti = 0, to = 0;
    // The scalar tail leaves the state as it finds it (see W::clean_upper).
    _mm256_zeroupper();
    scalar_run<Lookup>(in + i, in_n - i, out + o, out_n - o, stop_nul, stop_il, stop_ni, &ti, &to);
    *used_in = i + ti;
    *used_out = o + to;
}

} // namespace avx512

#endif // __x86_64__

// The runs by level: the portable run, the generic kernel at each width,
// and on x86-64 the AVX-512 kernel of its own.
#define ICV_WIDTH_RUN(level) , cpu_level::level_run<cpu_level::level, level::run<Lookup>>
template <lookup_fn Lookup>
using runs = cpu_level::level_runs<batch_kernel::run_fn, cpu_level::level_run<cpu_level::portable, scalar_run<Lookup>>
                                   ICV_WIDTH_LEVELS(ICV_WIDTH_RUN)
#if defined(__x86_64__)
                                   , cpu_level::level_run<cpu_level::avx512, avx512::run<Lookup>>
#endif
                                   >;
#undef ICV_WIDTH_RUN

// The levels it has kernels for (checked against the runs in `pick`), and
// those it ships (docs/performance.md has what each measures against the
// one below it).
#define ICV_WIDTH_BIT(level) | cpu_level::bit(cpu_level::level)
inline constexpr unsigned has_levels = cpu_level::bit(cpu_level::portable) ICV_WIDTH_LEVELS(ICV_WIDTH_BIT)
#if defined(__x86_64__)
                                       | cpu_level::bit(cpu_level::avx512)
#endif
    ;
#undef ICV_WIDTH_BIT
inline constexpr unsigned shipped_levels = has_levels;

// The level of the run this build binds on this CPU.
[[gnu::always_inline]] ICV_RESOLVER inline int chosen_level()
{
    return cpu_level::shipped_level(cpu_level::runs_up_to(), cpu_level::choosable(has_levels, shipped_levels));
}

// The run for this CPU, bound once by the module's resolver.
template <lookup_fn Lookup> ICV_RESOLVER inline batch_kernel::run_fn *pick()
{
    static_assert(runs<Lookup>::has == has_levels);
    return runs<Lookup>::at(chosen_level());
}

} // namespace utf8_to_johab

ICV_AVX512_CODE_END
