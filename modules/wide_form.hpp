// A module's own pair with its UTF-8 side in the wide form: one host-order
// 32-bit value per character, which is also the C library's internal form,
// the form in which the gconv bridge hands text to a module and takes it
// back.  These are direct instances of the loop for that pair, as the byte
// form has its own; the descriptor pointers' instance stays the reference.
//
// `Byte` is the module's operations for its byte form; only the UTF-8
// side's read or write changes, and the runs of plain characters.  Korean
// text is nearly all ASCII and syllables, which the runs take a block at a
// time by vector arithmetic where the module's resolver bound a vector
// level, and one character at a time without a branch between the two
// everywhere else; anything in a block that is neither goes through the
// per-character run.
#pragma once

#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"
#include "modules/kernels/cpu_level.hpp"
#include "modules/kernels/johab_to_utf8.hpp"
#include "modules/kernels/utf8_to_johab.hpp"
#include "modules/module_common.hpp"

namespace wide_form {

// What each field adds to the syllable's offset from U+AC00 (L * 588,
// V * 28, T), or `bad_part` for a field that is no letter: three parts sum
// to at most 11171 when all are letters and reach `bad_part` otherwise, so
// one test of the sum decides.
inline constexpr uint32_t bad_part = 1u << 16;
struct syllable_parts {
    uint32_t initial[32], medial[32], final_[32];
    constexpr syllable_parts() : initial(), medial(), final_()
    {
        using johab_syllable::fields;
        using johab_syllable::NONE;
        for (int k = 0; k < 32; ++k) {
            initial[k] = fields.initial_index[k] == NONE ? bad_part : fields.initial_index[k] * 588u;
            medial[k] = fields.medial_index[k] == NONE ? bad_part : fields.medial_index[k] * 28u;
            final_[k] = fields.final_index[k] == NONE ? bad_part : fields.final_index[k];
        }
    }
};
inline constexpr syllable_parts parts{};

// Runs of text that needs no look at any single character: no stop value
// among the characters a run takes (ASCII and syllables).
inline bool plain_run(bool stop_nul, uint32_t stop_a, uint32_t stop_b)
{
    const auto taken = [](uint32_t v) { return v < 0x80 || (v >= 0xAC00 && v <= 0xD7A3); };
    return !stop_nul && !taken(stop_a) && !taken(stop_b);
}

// The block loop both directions share: blocks while they take input, and
// after each stop `plain(limit)` goes on a block's worth of input (`block`
// bytes) one character at a time, up to `limit`.  Returns false when a
// character stopped the plain run; true when the input ran short of a block
// or the room of `room` bytes, for the caller's per-character tail.
template <class Byte, size_t block, size_t room, class Plain>
inline bool blocks_then_plain(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                              size_t &i, size_t &o, Plain plain)
{
    for (;;) {
        size_t written;
        i += Byte::wide_blocks(in + i, in_n - i, out + o, out_n - o, &written);
        o += written;
        // What stopped the blocks, a block's worth of input.
        const bool short_input = in_n - i < block;
        if (!plain(short_input ? in_n : i + block))
            return false;
        if (short_input || out_n - o < room)
            return true;
    }
}

// Blocks of eight wide values that are all ASCII or syllables, as their
// one or two Johab bytes each: returns the input bytes taken, `*written`
// the bytes written.  Stops before the first block that holds anything
// else, or when less than a block of input or 16 bytes of room is left; the
// per-value run goes on from there.  A module's resolver binds one of these
// once (`pick_blocks`).
using blocks_fn = size_t(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                         size_t *written);

inline size_t portable_blocks(const unsigned char *, size_t, unsigned char *, size_t, size_t *written)
{
    *written = 0;
    return 0;
}

#if defined(__x86_64__)
ICV_TARGET_SSE41 inline size_t sse41_blocks(const unsigned char *in, size_t in_n, unsigned char *out,
                                            size_t out_n, size_t *written)
{
    size_t i = 0, o = 0;
    while (in_n - i >= 32 && out_n - o >= 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 16));
        const __m128i high = _mm_set1_epi32(~0x7F);
        const __m128i ascii0 = _mm_cmpeq_epi32(_mm_and_si128(a0, high), _mm_setzero_si128());
        const __m128i ascii1 = _mm_cmpeq_epi32(_mm_and_si128(a1, high), _mm_setzero_si128());
        const __m128i first = _mm_set1_epi32(0xAC00), span = _mm_set1_epi32(0xD7A3 - 0xAC00);
        const __m128i s0 = _mm_sub_epi32(a0, first), s1 = _mm_sub_epi32(a1, first);
        const __m128i syl0 = _mm_cmpeq_epi32(_mm_min_epu32(s0, span), s0);
        const __m128i syl1 = _mm_cmpeq_epi32(_mm_min_epu32(s1, span), s1);
        const __m128i ok = _mm_and_si128(_mm_or_si128(ascii0, syl0), _mm_or_si128(ascii1, syl1));
        if (_mm_movemask_epi8(ok) != 0xFFFF)
            break;
        // Every value is below 0xD7A4: the saturating pack keeps it.
        const __m128i u = _mm_packus_epi32(a0, a1);
        const __m128i ascii = _mm_packs_epi32(ascii0, ascii1);
        const __m128i w = _mm_blendv_epi8(utf8_to_johab::sse41::syllable_codes(u), u, ascii);
        // Both bytes of a syllable's lane, the low one alone for ASCII.
        const uint32_t keep = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_andnot_si128(_mm_and_si128(ascii, _mm_set1_epi16(static_cast<short>(0xFF00))),
                             _mm_set1_epi8(-1))));
        alignas(16) unsigned char packed[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(packed),
                        _mm_shuffle_epi8(w, block_masks::pack_control(keep)));
        const size_t n = static_cast<size_t>(__builtin_popcount(keep));
        block_masks::copy_short(out + o, packed, n);
        i += 32;
        o += n;
    }
    *written = o;
    return i;
}

ICV_AVX512_CODE_BEGIN

// Four blocks at once where the CPU has AVX-512 with VBMI2, whose byte
// compression packs the lanes; what stops them goes on in blocks of eight.
ICV_TARGET_AVX512 inline size_t avx512_blocks(const unsigned char *in, size_t in_n, unsigned char *out,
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
    i += sse41_blocks(in + i, in_n - i, out + o, out_n - o, &more);
    *written = o + more;
    return i;
}

ICV_AVX512_CODE_END
#endif // __x86_64__

// The AVX2 level has no blocks of its own: its CPUs take the SSE4.1 ones.
ICV_RESOLVER inline blocks_fn *pick_blocks()
{
#if defined(__x86_64__)
    return cpu_level::by_level<blocks_fn>(portable_blocks, sse41_blocks, sse41_blocks, avx512_blocks);
#else
    return portable_blocks;
#endif
}

// UTF-8 (wide) to JOHAP92.  A run takes whole values while each is ASCII
// (itself), a Hangul syllable (arithmetic) or a character the target's
// look-up finds, and stops before anything the per-character path treats
// otherwise: a stop value, the two values the wide reader refuses, a
// character JOHAP92 lacks, too little room.
template <class Byte> struct from_wide_ops : Byte {
    static int read(generic_state *st, const unsigned char *in, size_t left, uint32_t *inc)
    {
        return read_utf8_wchar(st, in, left, inc);
    }

    // One value by the careful path: the bytes written, or 0 to end the run.
    static size_t one(uint32_t u, unsigned char *out, size_t room, bool stop_nul, uint32_t stop_a,
                      uint32_t stop_b)
    {
        if (u == stop_a || u == stop_b || (u == 0 && stop_nul) || room == 0)
            return 0;
        if (u < 0x80) {
            out[0] = static_cast<unsigned char>(u);
            return 1;
        }
        uint32_t code;
        if (u == 0xFFFE || u == 0xFFFF || room < 2)
            return 0;
        if (u >= 0xAC00 && u <= 0xD7A3)
            code = johab_syllable::code_of_offset(u - johab_syllable::FIRST);
        else if (Byte::ucs4_to_inc(nullptr, &code, &u, 4) <= 0 || code <= 0xFF || code > 0xFFFF)
            return 0; // lacking, or not two bytes: one at a time
        out[0] = static_cast<unsigned char>(code >> 8);
        out[1] = static_cast<unsigned char>(code);
        return 2;
    }

    // The values from *ip up to `end`, one at a time, while room lasts
    // (*ip and *op move past what is taken); false when a value ended the
    // run.
    static bool plain_values(const unsigned char *in, size_t end, unsigned char *out, size_t out_n,
                             bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *ip, size_t *op)
    {
        size_t i = *ip, o = *op;
        bool more = true;
        while (end - i >= 4 && out_n - o >= 2) {
            uint32_t u;
            memcpy(&u, in + i, 4);
            const uint32_t s = u - 0xAC00;
            // All ones for ASCII: selects by masks, which compilers keep
            // free of branches (Korean text alternates ASCII and syllables
            // unpredictably); the one branch is taken only for what is
            // neither.
            const uint32_t a = 0u - static_cast<uint32_t>(u < 0x80);
            if (__builtin_expect((s > 0xD7A3 - 0xAC00) & ~a & 1, 0)) {
                const size_t n = one(u, out + o, out_n - o, stop_nul, stop_a, stop_b);
                if (n == 0) {
                    more = false;
                    break;
                }
                i += 4;
                o += n;
                continue;
            }
            const uint32_t code = johab_syllable::code_of_offset(s & ~a);
            out[o] = static_cast<unsigned char>((code >> 8 & ~a) | (u & a));
            out[o + 1] = static_cast<unsigned char>(code);
            i += 4;
            o += 2 + a; // one for ASCII
        }
        *ip = i;
        *op = o;
        return more;
    }

    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                          size_t *used_out)
    {
        size_t i = 0, o = 0;
        bool more = true;
        if (plain_run(stop_nul, stop_a, stop_b))
            more = blocks_then_plain<Byte, 32, 2>(in, in_n, out, out_n, i, o, [&](size_t limit) {
                return plain_values(in, limit, out, out_n, stop_nul, stop_a, stop_b, &i, &o);
            });
        while (more && in_n - i >= 4) {
            uint32_t u;
            memcpy(&u, in + i, 4);
            const size_t n = one(u, out + o, out_n - o, stop_nul, stop_a, stop_b);
            if (n == 0)
                break;
            i += 4;
            o += n;
        }
        *used_in = i;
        *used_out = o;
    }
};

// Blocks of 16 bytes of JOHAP92 that hold only ASCII and syllables, as one
// wide value per character: returns the input bytes taken (a block whose
// last byte leads a code leaves that byte), `*written` the bytes written.
// Stops before the first block that holds anything else, or when less than
// a block of input or 64 bytes of room is left.  A module's resolver binds
// one of these once (`pick_reading_blocks`).
inline size_t portable_reading_blocks(const unsigned char *, size_t, unsigned char *, size_t, size_t *written)
{
    *written = 0;
    return 0;
}

#if defined(__x86_64__)
ICV_TARGET_SSE41 inline size_t sse41_reading_blocks(const unsigned char *in, size_t in_n, unsigned char *out,
                                                    size_t out_n, size_t *written)
{
    using namespace block_masks;
    using utf8_to_johab::sse41::lookup32;
    size_t i = 0, o = 0;
    while (in_n - i >= 16 && out_n - o >= 64) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const uint64_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
        uint64_t leads = johab_leads(high);
        // A code cut by the block's end waits for the next block.
        const unsigned cut = (leads >> 15 & 1) != 0 ? 15 : 16;
        leads &= below(cut);
        const uint64_t trails = leads << 1;
        const uint64_t starts = ((~high & ~trails) | leads) & below(cut);
        const unsigned chars = static_cast<unsigned>(__builtin_popcountll(starts));
        const __m128i idx = pack_control(static_cast<uint32_t>(starts));
        const __m128i first = _mm_shuffle_epi8(v, idx);
        const __m128i second = _mm_shuffle_epi8(v, _mm_add_epi8(idx, _mm_set1_epi8(1)));
        __m128i u[2];
        uint32_t bad = 0;
        for (int h = 0; h < 2; ++h) {
            const __m128i c0 = _mm_cvtepu8_epi16(h == 0 ? first : _mm_srli_si128(first, 8));
            const __m128i c1 = _mm_cvtepu8_epi16(h == 0 ? second : _mm_srli_si128(second, 8));
            const __m128i c = _mm_or_si128(_mm_slli_epi16(c0, 8), c1);
            const __m128i five = _mm_set1_epi16(0x1F);
            using johab_syllable::fields;
            const __m128i l = lookup32(fields.initial_index, _mm_and_si128(_mm_srli_epi16(c, 10), five));
            const __m128i m = lookup32(fields.medial_index, _mm_and_si128(_mm_srli_epi16(c, 5), five));
            const __m128i t = lookup32(fields.final_index, _mm_and_si128(c, five));
            const __m128i ascii = _mm_cmplt_epi16(c0, _mm_set1_epi16(0x80));
            const __m128i letters = _mm_cmpeq_epi16(
                _mm_and_si128(_mm_or_si128(_mm_or_si128(l, m), t), _mm_set1_epi16(johab_syllable::NONE & 0x80)),
                _mm_setzero_si128());
            bad |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(_mm_or_si128(ascii, letters),
                                                                             _mm_setzero_si128())) ^
                                         0xFF)
                   << (8 * h);
            const __m128i syllable = _mm_add_epi16(
                _mm_add_epi16(_mm_set1_epi16(static_cast<short>(0xAC00)), _mm_mullo_epi16(l, _mm_set1_epi16(588))),
                _mm_add_epi16(_mm_mullo_epi16(m, _mm_set1_epi16(28)), t));
            u[h] = _mm_blendv_epi8(syllable, c0, ascii);
        }
        if ((bad & below(chars)) != 0)
            break;
        alignas(16) unsigned char wide[64];
        _mm_store_si128(reinterpret_cast<__m128i *>(wide), _mm_cvtepu16_epi32(u[0]));
        _mm_store_si128(reinterpret_cast<__m128i *>(wide + 16), _mm_cvtepu16_epi32(_mm_srli_si128(u[0], 8)));
        _mm_store_si128(reinterpret_cast<__m128i *>(wide + 32), _mm_cvtepu16_epi32(u[1]));
        _mm_store_si128(reinterpret_cast<__m128i *>(wide + 48), _mm_cvtepu16_epi32(_mm_srli_si128(u[1], 8)));
        // Exactly the characters' values: nothing past them is touched.
        for (unsigned k = 0; k < 4 * chars; k += 16) {
            const size_t n = 4 * chars - k < 16 ? 4 * chars - k : 16;
            copy_short(out + o + k, wide + k, n);
        }
        i += cut;
        o += 4 * chars;
    }
    *written = o;
    return i;
}

ICV_AVX512_CODE_BEGIN

// Windows of 64 bytes where the CPU has AVX-512 with VBMI2: the positions of
// the characters' first bytes compressed, their bytes gathered, the fields
// by permutes; what stops them goes on in blocks of 16.
ICV_TARGET_AVX512 inline size_t avx512_reading_blocks(const unsigned char *in, size_t in_n, unsigned char *out,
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
    i += sse41_reading_blocks(in + i, in_n - i, out + o, out_n - o, &more);
    *written = o + more;
    return i;
}

ICV_AVX512_CODE_END
#endif // __x86_64__

ICV_RESOLVER inline blocks_fn *pick_reading_blocks()
{
#if defined(__x86_64__)
    return cpu_level::by_level<blocks_fn>(portable_reading_blocks, sse41_reading_blocks, sse41_reading_blocks,
                                          avx512_reading_blocks);
#else
    return portable_reading_blocks;
#endif
}

// JOHAP92 to UTF-8 (wide).  A run takes characters while the reader and
// the look-up take them, four bytes out for each, and stops before an
// illegal or cut code, a stop value, too little room.
template <class Byte> struct to_wide_ops : Byte {
    static int output(generic_state *st, uint32_t inc, unsigned char *out, size_t left)
    {
        return output_utf8_wchar(st, inc, out, left);
    }

    // One character by the careful path: the bytes read, or 0 to end the run.
    static size_t one(const unsigned char *in, size_t left, unsigned char *out, bool stop_nul,
                      uint32_t stop_a, uint32_t stop_b)
    {
        generic_state scratch; // only its `_errno` is used by the reader
        scratch._errno = 0;
        uint32_t inc = in[0];
        int n = 1;
        if (inc >= 0x80) {
            n = Byte::read(&scratch, in, left, &inc);
            if (scratch._errno != 0)
                return 0;
        }
        if (inc == stop_a || inc == stop_b || (inc == 0 && stop_nul))
            return 0;
        uint32_t u = inc;
        size_t len;
        if (inc >= 0x80 && Byte::inc_to_ucs4(nullptr, &u, &len, inc) <= 0)
            return 0;
        memcpy(out, &u, 4);
        return static_cast<size_t>(n);
    }

    // Characters from *ip while they begin before `limit`, one at a time,
    // while room lasts (*ip and *op move past what is taken); false when a
    // character ended the run.
    static bool plain_chars(const unsigned char *in, size_t in_n, size_t limit, unsigned char *out,
                            size_t out_n, bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *ip,
                            size_t *op)
    {
        size_t i = *ip, o = *op;
        bool more = true;
        while (i < limit && in_n - i >= 2 && out_n - o >= 4) {
            const uint32_t b0 = in[i], c = b0 << 8 | in[i + 1];
            const uint32_t offset = parts.initial[c >> 10 & 31] + parts.medial[c >> 5 & 31] + parts.final_[c & 31];
            // All ones for ASCII (whose parts mean nothing): selects by
            // masks, free of branches; the one branch is taken only for a
            // code that is no syllable.
            const uint32_t a = (b0 >> 7) - 1;
            if (__builtin_expect((offset >= bad_part) & ~a & 1, 0)) {
                const size_t n = one(in + i, in_n - i, out + o, stop_nul, stop_a, stop_b);
                if (n == 0) {
                    more = false;
                    break;
                }
                i += n;
                o += 4;
                continue;
            }
            const uint32_t u = ((0xAC00 + offset) & ~a) | (b0 & a);
            memcpy(out + o, &u, 4);
            i += 2 + static_cast<int32_t>(a); // one for ASCII
            o += 4;
        }
        *ip = i;
        *op = o;
        return more;
    }

    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                          size_t *used_out)
    {
        size_t i = 0, o = 0;
        bool more = true;
        if (plain_run(stop_nul, stop_a, stop_b))
            more = blocks_then_plain<Byte, 16, 4>(in, in_n, out, out_n, i, o, [&](size_t limit) {
                return plain_chars(in, in_n, limit, out, out_n, stop_nul, stop_a, stop_b, &i, &o);
            });
        while (more && i < in_n && out_n - o >= 4) {
            const size_t n = one(in + i, in_n - i, out + o, stop_nul, stop_a, stop_b);
            if (n == 0)
                break;
            i += n;
            o += 4;
        }
        *used_in = i;
        *used_out = o;
    }
};

// Converts through the wide instance when the state holds exactly the
// module's pair with the UTF-8 side (source or target, `utf8`) in its wide
// form and the other in bytes.
template <class Ops>
bool direct_iconv(const encoding_desc *from, const encoding_desc *to, const encoding_desc *utf8,
                  generic_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft, const generic_engine::call_options &opt,
                  generic_engine::call_tally &tally, size_t *result)
{
    const bool wide_source = from == utf8;
    if (st->from_enc != from || st->to_enc != to || (st->from_wchar != 0) != wide_source ||
        (st->to_wchar != 0) == wide_source)
        return false;
    *result = generic_engine::engine<Ops>::convert(st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally);
    return true;
}

// A module's direct instances, tried in turn: its pair in byte form
// (`Byte`), then with the UTF-8 side in its wide form (`Wide<Byte>`,
// from_wide_ops or to_wide_ops).  False when the state holds neither: the
// descriptor pointers' instance converts.
template <class Byte, template <class> class Wide>
bool byte_or_wide_iconv(const encoding_desc *from, const encoding_desc *to, generic_state *st,
                        const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft,
                        const generic_engine::call_options &opt, generic_engine::call_tally &tally,
                        size_t *result)
{
    return module_common::direct_iconv<Byte>(from, to, st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally,
                                             result) ||
           direct_iconv<Wide<Byte>>(from, to, &utf8_desc, st, inbuf, inbytesleft, outbuf, outbytesleft, opt,
                                    tally, result);
}

} // namespace wide_form
