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
#include <algorithm>

#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"
#include "modules/kernels/wide_blocks.hpp"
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
inline bool stops_nothing_taken(bool stop_nul, uint32_t stop_il, uint32_t stop_ni)
{
    const auto taken = [](uint32_t v) { return v < 0x80 || johab_space::is_syllable(v); };
    return !stop_nul && !taken(stop_il) && !taken(stop_ni);
}

// The block loop both directions share: blocks while they take input, and
// after each stop `plain(limit, i, o)` goes on a block's worth of input
// (`block` bytes) one character at a time, up to `limit`, moving the
// positions it is given.  Returns false when a character stopped the plain
// run; true when the input ran short of a block or the room of `room`
// bytes, for the caller's per-character tail.  The positions are this
// function's own while it runs, so that they stay in registers.
template <class Byte, size_t block, size_t room, class Plain>
[[gnu::always_inline]] inline bool blocks_then_plain(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                              size_t &i_at, size_t &o_at, Plain plain)
{
    size_t i = i_at, o = o_at;
    const auto done = [&](bool more) {
        i_at = i;
        o_at = o;
        return more;
    };
    for (;;) {
        // Less than a block of input is no block: a short call (a line of
        // text) does without the kernels' set-up.
        if (in_n - i >= block) {
            size_t written;
            i += Byte::wide_blocks(in + i, in_n - i, out + o, out_n - o, &written);
            o += written;
        }
        // What stopped the blocks, a block's worth of input.
        const bool short_input = in_n - i < block;
        if (!plain(short_input ? in_n : i + block, i, o))
            return done(false);
        if (short_input || out_n - o < room)
            return done(true);
    }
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
    static size_t one(uint32_t u, unsigned char *out, size_t room, bool stop_nul, uint32_t stop_il,
                      uint32_t stop_ni)
    {
        if (u == stop_il || u == stop_ni || (u == 0 && stop_nul) || room == 0)
            return 0;
        if (u < 0x80) {
            out[0] = static_cast<unsigned char>(u);
            return 1;
        }
        uint32_t code;
        if (utf8_wide_refuses(u) || room < 2)
            return 0;
        if (johab_space::is_syllable(u))
            code = johab_syllable::code_of_offset(u - johab_space::SYLLABLE_FIRST);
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
                             bool stop_nul, uint32_t stop_il, uint32_t stop_ni, size_t *ip, size_t *op)
    {
        size_t i = *ip, o = *op;
        bool more = true;
        for (;;) {
            // As many values as surely fit, two bytes each, so that the
            // loop over them counts one thing.
            const size_t n = std::min((end - i) / 4, (out_n - o) / 2);
            if (n == 0)
                break;
            const unsigned char *v = in + i;
            unsigned char *w = out + o;
            size_t k = 0;
            uint32_t u = 0;
            for (; k < n; ++k) {
                memcpy(&u, v + 4 * k, 4);
                const uint32_t s = u - johab_space::SYLLABLE_FIRST;
                // All ones for ASCII: selects by masks, which compilers
                // keep free of branches (Korean text alternates ASCII and
                // syllables unpredictably); the one branch is taken only
                // for what is neither.
                const uint32_t a = 0u - static_cast<uint32_t>(u < 0x80);
                if (__builtin_expect((s > johab_space::SYLLABLE_SPAN) & ~a & 1, 0))
                    break;
                const uint32_t code = johab_syllable::code_of_offset(s & ~a);
                w[0] = static_cast<unsigned char>((code >> 8 & ~a) | (u & a));
                w[1] = static_cast<unsigned char>(code);
                w += 2 + a; // one for ASCII
            }
            i += 4 * k;
            o = static_cast<size_t>(w - out);
            if (k == n)
                continue;
            // Neither ASCII nor a syllable: the careful path.
            const size_t written = one(u, out + o, out_n - o, stop_nul, stop_il, stop_ni);
            if (written == 0) {
                more = false;
                break;
            }
            i += 4;
            o += written;
        }
        *ip = i;
        *op = o;
        return more;
    }

    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_il, uint32_t stop_ni, size_t *used_in,
                          size_t *used_out)
    {
        size_t i = 0, o = 0;
        bool more = true;
        if (stops_nothing_taken(stop_nul, stop_il, stop_ni))
            more = blocks_then_plain<Byte, 32, 2>(in, in_n, out, out_n, i, o, [=](size_t limit, size_t &at, size_t &to) {
                return plain_values(in, limit, out, out_n, stop_nul, stop_il, stop_ni, &at, &to);
            });
        while (more && in_n - i >= 4) {
            uint32_t u;
            memcpy(&u, in + i, 4);
            const size_t n = one(u, out + o, out_n - o, stop_nul, stop_il, stop_ni);
            if (n == 0)
                break;
            i += 4;
            o += n;
        }
        *used_in = i;
        *used_out = o;
    }
};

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
                      uint32_t stop_il, uint32_t stop_ni)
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
        if (inc == stop_il || inc == stop_ni || (inc == 0 && stop_nul))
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
                            size_t out_n, bool stop_nul, uint32_t stop_il, uint32_t stop_ni, size_t *ip,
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
                const size_t n = one(in + i, in_n - i, out + o, stop_nul, stop_il, stop_ni);
                if (n == 0) {
                    more = false;
                    break;
                }
                i += n;
                o += 4;
                continue;
            }
            const uint32_t u = ((johab_space::SYLLABLE_FIRST + offset) & ~a) | (b0 & a);
            memcpy(out + o, &u, 4);
            i += 2 + static_cast<int32_t>(a); // one for ASCII
            o += 4;
        }
        *ip = i;
        *op = o;
        return more;
    }

    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_il, uint32_t stop_ni, size_t *used_in,
                          size_t *used_out)
    {
        size_t i = 0, o = 0;
        bool more = true;
        if (stops_nothing_taken(stop_nul, stop_il, stop_ni))
            more = blocks_then_plain<Byte, 16, 4>(in, in_n, out, out_n, i, o, [=](size_t limit, size_t &at, size_t &to) {
                return plain_chars(in, in_n, limit, out, out_n, stop_nul, stop_il, stop_ni, &at, &to);
            });
        while (more && i < in_n && out_n - o >= 4) {
            const size_t n = one(in + i, in_n - i, out + o, stop_nul, stop_il, stop_ni);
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
bool convert_as_wide(const encoding_desc *from, const encoding_desc *to, const encoding_desc *utf8,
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
    return module_common::convert_as_bytes<Byte>(from, to, st, inbuf, inbytesleft, outbuf, outbytesleft, opt,
                                                 tally, result) ||
           convert_as_wide<Wide<Byte>>(from, to, &utf8_desc, st, inbuf, inbytesleft, outbuf, outbytesleft, opt,
                                       tally, result);
}

} // namespace wide_form
