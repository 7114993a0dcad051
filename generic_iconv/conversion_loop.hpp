// The conversion loop, written once as a template over how the descriptor
// operations are reached.  `descriptor_ops` goes through the state's
// descriptor pointers and serves any pair; a module may instantiate the same
// loop with a struct of direct calls for its own pair, and the two must then
// behave identically (the pointer instance is the reference).
//
// An Ops struct provides, all static:
//   read(st, in, left, &inc)            source read (byte or wide form)
//   output(st, inc, out, left)          target write (byte or wide form)
//   inc_to_ucs4(st, ucs4, &len, inc)    source inc -> UCS-4
//   ucs4_to_inc(st, inc, ucs4, len)     UCS-4 -> target inc
//   hex_to_int(st, inc)                 source hex digit value
//   src_save/src_restore/dst_save/dst_restore(st)
//   same_encoding(st)                   source and target are one descriptor
// and may provide
//   batch_run(in, in_n, out, out_n, stop_nul, stop_il, stop_ni, &used_in, &used_out)
// which converts, from the start of the input, the longest run of whole
// characters that the per-character path would turn into the same bytes
// with no flag, count or state involved (no substitute, no error, room for
// each), stopping before a NUL when `stop_nul` and before the source values
// `stop_il` and `stop_ni` (the first letters of the escape prefixes being
// restored, "IL--" and "NI--", or no character).  The loop then takes such
// runs a block at a time where no flag or state needs a look at each
// character.
#pragma once

#include <errno.h>
#include <string.h>

#include "generic_iconv/engine_constants.hpp"
#include "generic_iconv/icv_assert.hpp"
#include "icv/generic_iconv.h"

namespace generic_engine {

struct descriptor_ops {
    static int read(generic_state *st, const unsigned char *in, size_t left, uint32_t *inc)
    {
        return st->from_wchar ? st->from_enc->read_wchar(st, in, left, inc)
                              : st->from_enc->read_char(st, in, left, inc);
    }
    static int output(generic_state *st, uint32_t inc, unsigned char *out, size_t left)
    {
        return st->to_wchar ? st->to_enc->output_wchar(st, inc, out, left)
                            : st->to_enc->output_char(st, inc, out, left);
    }
    static int inc_to_ucs4(generic_state *st, uint32_t *ucs4, size_t *len, uint32_t inc)
    {
        return st->from_enc->inc_to_ucs4(ucs4, len, inc);
    }
    static int ucs4_to_inc(generic_state *st, uint32_t *inc, const uint32_t *ucs4, size_t len)
    {
        return st->to_enc->ucs4_to_inc(inc, ucs4, len);
    }
    static int hex_to_int(generic_state *st, uint32_t inc) { return st->from_enc->hex_to_int(inc); }
    static void src_save(generic_state *st)
    {
        if (st->from_enc->save_udata)
            st->from_enc->save_udata(st->from_enc_udata);
    }
    static void src_restore(generic_state *st)
    {
        if (st->from_enc->restore_udata)
            st->from_enc->restore_udata(st->from_enc_udata);
    }
    static void dst_save(generic_state *st)
    {
        if (st->to_enc->save_udata)
            st->to_enc->save_udata(st->to_enc_udata);
    }
    static void dst_restore(generic_state *st)
    {
        if (st->to_enc->restore_udata)
            st->to_enc->restore_udata(st->to_enc_udata);
    }
    static bool same_encoding(const generic_state *st) { return st->from_enc == st->to_enc; }
};

// Per-character capacities, in values.  The longest result of this engine is
// a hex escape of every byte a character shows, a whole escape per byte: 21
// bytes fill 126 of the 128.  A character's UCS-4 form is at most what the
// transliteration library may give for it.
inline constexpr size_t RESULT_VALUES = 128;
inline constexpr size_t UCS4_VALUES = GENERIC_TRANSLIT_VALUES;
inline constexpr size_t MAX_ESCAPED_BYTES = RESULT_VALUES / GENERIC_ESCAPE_CHARS;
// The longest pending list: the places of an escape.
inline constexpr size_t PENDING_VALUES = GENERIC_ESCAPE_CHARS;
inline constexpr size_t PREFIX_VALUES = GENERIC_ESCAPE_PREFIX_CHARS;

// The engine counts values; descriptors count arrays of them in bytes.
inline constexpr size_t VALUE_BYTES = sizeof(uint32_t);

// Composition entries longer than the four pending places are outside the
// table's data model; they never match and expand to nothing, so a bad table
// cannot push the engine past its arrays.
inline size_t entry_count(const compose_entry &e) { return e.count <= 4 ? e.count : 0; }

// The per-character path is a few short functions for reading; the
// compiler is asked to fold them back into the loop.
#define ICV_INLINE [[gnu::always_inline]]

inline const unsigned char *bytes_at(const char *p) { return reinterpret_cast<const unsigned char *>(p); }

// How one conversion call runs beyond its flag word, and what it did.  A
// plain call has no options; a caller that needs the C library's stop at a
// character the target lacks, or the counts of a call that failed, asks
// through these (they live outside the state, whose layout is fixed).
struct call_options {
    bool stop_non_id = false; // a character the target lacks ends the call with EILSEQ at it
};
using call_tally = icv_call_report; // what a caller's report of the call holds

// Field by field: GCC clears the whole struct, padding included, with a
// string store whose start-up costs a short call more than its text.
inline void clear(call_tally &t)
{
    t.non_id = 0;
    t.illegal = 0;
    t.stopped_non_id = 0;
}

template <class Ops> struct engine {
    // ---- What a read hands to the loop -----------------------------------

    // The pending list a value was taken off, if any.
    enum class list { none, compose, restore };

    // One character as read: its value, how far the input advances for it,
    // and how many source bytes it stands for (`counted`, which for values
    // that earlier calls consumed exceeds what advances).  A value taken off
    // a pending list keeps a copy of the list as it was, to be put back
    // should the character not be written: those values were consumed by an
    // earlier call and must not be lost.
    struct read_result {
        uint32_t inc;
        size_t src_len;
        size_t counted;
        list taken_from;
        size_t saved_n;
        uint32_t saved[PENDING_VALUES];
    };

    ICV_INLINE static void plain_read(generic_state *st, const unsigned char *in, size_t left, read_result &rd)
    {
        rd.inc = GENERIC_NO_CHAR;
        rd.taken_from = list::none;
        const int b = Ops::read(st, in, left, &rd.inc);
        // A reader never reports more bytes than it was given, and a negative
        // count only with an error that consumes nothing or everything.
        ICV_ASSERT(b >= 0 ? static_cast<size_t>(b) <= left : st->_errno != 0 && st->_errno != EILSEQ);
        rd.src_len = rd.counted = b > 0 ? static_cast<size_t>(b) : 0;
    }

    // Puts taken pending values back when their character was not written.
    static void unread_pending(generic_state *st, const read_result &rd)
    {
        if (rd.taken_from == list::none)
            return;
        if (rd.taken_from == list::compose) {
            memcpy(st->compose_pending, rd.saved, rd.saved_n * VALUE_BYTES);
            st->compose_pending_len = rd.saved_n;
        } else {
            memcpy(st->restore_pending, rd.saved, rd.saved_n * VALUE_BYTES);
            st->restore_pending_len = rd.saved_n;
        }
        st->saved_bytes_len = 0;
    }

    // ---- Writing -------------------------------------------------------

    // Writes `n` target values as one unit: all of them, or nothing (the
    // caller's pointer and room stay as they were and the target's private
    // data is rolled back).  Markers expand through a composition table in
    // expansion mode.  False when a write failed; `_errno` tells whether it
    // was for lack of room (E2BIG) or because a value has no form.
    static bool write_unit(generic_state *st, const uint32_t *v, size_t n, char **outbuf,
                           size_t *outbytesleft)
    {
        Ops::dst_save(st);
        unsigned char *out = reinterpret_cast<unsigned char *>(*outbuf);
        size_t left = *outbytesleft;
        const bool expand = st->compose_table != nullptr && st->compose_mode == 1;
        for (size_t i = 0; i < n; ++i) {
            if (expand && v[i] >= GENERIC_MARKER_MIN) {
                const compose_entry *e = find_marker(st, v[i]);
                if (e == nullptr)
                    continue; // an unlisted marker writes nothing
                for (size_t j = 0; j < entry_count(*e); ++j)
                    if (!put(st, e->incs[j], out, left))
                        goto fail;
                continue;
            }
            if (!put(st, v[i], out, left))
                goto fail;
        }
        *outbuf = reinterpret_cast<char *>(out);
        *outbytesleft = left;
        return true;
    fail:
        Ops::dst_restore(st);
        return false;
    }

    static bool put(generic_state *st, uint32_t w, unsigned char *&out, size_t &left)
    {
        const int len = Ops::output(st, w, out, left);
        if (len <= 0)
            return false;
        // A writer reports at most the room it was given; should it not, stop
        // here rather than let the pointer run past the caller's buffer.
        ICV_ASSERT(static_cast<size_t>(len) <= left);
        out += len;
        left -= static_cast<size_t>(len);
        return true;
    }

    static const compose_entry *find_marker(const generic_state *st, uint32_t marker)
    {
        for (size_t i = 0; i < st->compose_table_len; ++i)
            if (st->compose_table[i].result == marker)
                return &st->compose_table[i];
        return nullptr;
    }

    // ---- Converting one value --------------------------------------------

    enum class conversion { identical, illegal, non_identical };

    // A source value to target values, through the direct converter or
    // through UCS-4; `*n` receives how many target values were written.  The
    // UCS-4 form (for a transliteration) is left in `ucs4`, `*ucs4_len`
    // bytes, whenever the source has one.
    ICV_INLINE static conversion convert_value(generic_state *st, uint32_t inc, uint32_t *result, uint32_t *ucs4,
                                    size_t *ucs4_len, size_t *n)
    {
        if (st->inc_converter != nullptr) {
            const int r = st->inc_converter(result, inc);
            if (r == -1)
                return conversion::illegal;
            if (r == 0) {
                (void)Ops::inc_to_ucs4(st, ucs4, ucs4_len, inc);
                return conversion::non_identical;
            }
            *n = 1;
            return conversion::identical;
        }
        if (Ops::inc_to_ucs4(st, ucs4, ucs4_len, inc) <= 0)
            return conversion::illegal;
        const int r = Ops::ucs4_to_inc(st, result, ucs4, *ucs4_len);
        if (r <= 0)
            return conversion::non_identical;
        *n = static_cast<size_t>(r) / VALUE_BYTES;
        return conversion::identical;
    }

    // ---- Substitutes -----------------------------------------------------

    // The hex escape of the bytes to show: `saved_bytes` when the state holds
    // some, else the character's own input bytes.  A whole escape per byte:
    // the prefix, then the high and the low digit ("IL--0A", never "IL--A").
    // False when the escapes would not fit the result buffer.
    static bool replace_with_hex_string(generic_state *st, const uint32_t *prefix,
                                        const unsigned char *in, size_t src_len, uint32_t *result,
                                        size_t *n_values)
    {
        const unsigned char *bytes = in;
        size_t n = src_len;
        if (st->saved_bytes_len != 0) {
            bytes = st->saved_bytes;
            n = st->saved_bytes_len <= sizeof st->saved_bytes ? st->saved_bytes_len
                                                             : sizeof st->saved_bytes;
        }
        if (n > MAX_ESCAPED_BYTES)
            return false;
        uint32_t converted_prefix[PREFIX_VALUES];
        for (size_t k = 0; k < PREFIX_VALUES; ++k) {
            const int len = Ops::ucs4_to_inc(st, &converted_prefix[k], &prefix[k], VALUE_BYTES);
            ICV_ASSERT(len == VALUE_BYTES);
        }
        uint32_t *w = result;
        for (size_t i = 0; i < n; ++i) {
            memcpy(w, converted_prefix, sizeof converted_prefix);
            const uint32_t hi = static_cast<unsigned char>(GENERIC_HEX_DIGITS[bytes[i] >> 4]);
            const uint32_t lo = static_cast<unsigned char>(GENERIC_HEX_DIGITS[bytes[i] & 0x0F]);
            int len = Ops::ucs4_to_inc(st, &w[PREFIX_VALUES], &hi, VALUE_BYTES);
            ICV_ASSERT(len == VALUE_BYTES);
            len = Ops::ucs4_to_inc(st, &w[PREFIX_VALUES + 1], &lo, VALUE_BYTES);
            ICV_ASSERT(len == VALUE_BYTES);
            w += PENDING_VALUES;
        }
        *n_values = n * PENDING_VALUES;
        return true;
    }

    // The target's replacement characters, converted one value at a time.  A
    // target that cannot convert its own replacement gets '?' if it has one,
    // else nothing.
    static size_t converted_replacement(generic_state *st, uint32_t *result)
    {
        const encoding_desc *to = st->to_enc;
        const size_t count = to->non_id_chars_len / VALUE_BYTES;
        bool ok = count <= RESULT_VALUES;
        for (size_t i = 0; ok && i < count; ++i)
            ok = Ops::ucs4_to_inc(st, &result[i], &to->non_id_chars[i], VALUE_BYTES) == VALUE_BYTES;
        if (ok)
            return count;
        if (Ops::ucs4_to_inc(st, &result[0], &GENERIC_UCS4_NON_ID_CHARS[0], VALUE_BYTES) == VALUE_BYTES)
            return 1;
        return 0;
    }

    // The target's replacement characters copied as they stand: their inc
    // values equal their UCS-4 values in every encoding of this engine.
    static size_t copied_replacement(generic_state *st, uint32_t *result)
    {
        const encoding_desc *to = st->to_enc;
        ICV_ASSERT(to->non_id_chars_len <= RESULT_VALUES * VALUE_BYTES);
        memcpy(result, to->non_id_chars, to->non_id_chars_len);
        return to->non_id_chars_len / VALUE_BYTES;
    }

    // What to do with the character a step has read.
    enum class action { write, skip, stop };
    // What made a step other than a plain character, for the call's tally.
    enum class cause { plain, illegal, non_id };
    // Whole words rather than packed fields: the loop builds and reads a
    // step for every character, and each field must be one plain load from
    // the record, with no shift or mask to take it apart.
    struct step {
        action what;
        size_t values;   // write: result values
        size_t advance;  // write, skip: input bytes to move past
        size_t non_id;   // source bytes to count as non-identical
        cause why = cause::plain;
    };

    // Illegal input under the flag word: the substitute, or a stop with
    // `_errno` set (a reader's own code, else EILSEQ).
    static step illegal(generic_state *st, bool reader_error, const unsigned char *in, size_t src_len,
                        size_t advance, uint32_t *result)
    {
        const int32_t flags = st->flags;
        if (!(flags & (GENERIC_ILLEGAL_DISCARD | GENERIC_ILLEGAL_REPLACE | GENERIC_ILLEGAL_REPLACE_HEX))) {
            if (!reader_error)
                st->_errno = EILSEQ;
            return {action::stop, 0, 0, 0};
        }
        st->_errno = 0;
        size_t n = 0;
        if (flags & GENERIC_ILLEGAL_DISCARD)
            n = 0;
        else if (flags & GENERIC_ILLEGAL_REPLACE)
            n = converted_replacement(st, result);
        else if (!replace_with_hex_string(st, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, in, src_len, result, &n))
            n = converted_replacement(st, result);
        return {action::write, n, advance, 0, cause::illegal};
    }

    // A character the target lacks: counted whatever the flags, and
    // replaced by the substitute they choose.  Never stops.
    static step non_identical(generic_state *st, const unsigned char *in, const read_result &rd,
                              const uint32_t *ucs4, size_t ucs4_len, uint32_t *result)
    {
        const int32_t flags = st->flags;
        size_t n = 0;
        if (flags & GENERIC_NON_ID_DISCARD)
            n = 0;
        else if (flags & GENERIC_NON_ID_REPLACE_HEX) {
            if (!replace_with_hex_string(st, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, in, rd.src_len, result, &n))
                n = copied_replacement(st, result);
        } else if (!((flags & GENERIC_NON_ID_TRANSLITERATE) && st->translit_fn != nullptr &&
                     ucs4_len != 0 && transliterate(st, ucs4, ucs4_len, result, &n)))
            n = copied_replacement(st, result);
        return {action::write, n, rd.src_len, rd.counted, cause::non_id};
    }

    // Converts what the transliteration library offers, value by value.
    // False when it declines, or when anything about its answer or the
    // conversion is not as the contract says: the replacement characters
    // are used then.
    static bool transliterate(generic_state *st, const uint32_t *ucs4, size_t ucs4_len,
                              uint32_t *result, size_t *n)
    {
        uint32_t area[UCS4_VALUES];
        size_t stored = 0;
        if (st->translit_fn(area, &stored, ucs4, ucs4_len) == 0)
            return false;
        if (stored > sizeof area || stored % VALUE_BYTES != 0)
            return false;
        size_t rd = 0, wr = 0, remaining = stored;
        while (remaining > 0) {
            const int got = Ops::ucs4_to_inc(st, &result[wr], &area[rd], remaining);
            if (got <= 0 || got % VALUE_BYTES != 0 || static_cast<size_t>(got) > remaining)
                return false;
            rd += static_cast<size_t>(got) / VALUE_BYTES;
            remaining -= static_cast<size_t>(got);
            ++wr;
        }
        *n = wr;
        return true;
    }

    // ---- One character -------------------------------------------------

    // Decides what becomes of the character a step read: its values in
    // `result` to write (converted, or a substitute chosen by the flag
    // word), nothing but an advance, or a stop of the call.  `left` is the
    // input count at the character.
    ICV_INLINE static step classify(generic_state *st, const unsigned char *in, size_t left,
                                    const read_result &rd, uint32_t *result, bool stop_non_id = false)
    {
        if (st->_errno != 0) {
            // An incomplete character waits for more input, except at the end
            // of a one-shot text, where it is illegal and takes the rest.
            const bool incomplete = st->_errno == EINVAL;
            if (!(st->_errno == EILSEQ || (incomplete && st->via_iconvstr)))
                return {action::stop, 0, 0, 0};
            return illegal(st, true, in, rd.src_len, incomplete ? left : rd.src_len, result);
        }
        const uint32_t inc = rd.inc;
        if (inc == 0) {
            if (!st->via_iconvstr) {
                result[0] = 0; // written as the target's NUL, unconverted
                return {action::write, 1, rd.src_len, 0};
            }
            if (!(st->flags & GENERIC_IGNORE_NULL))
                return {action::stop, 0, 0, 0}; // a NUL ends a one-shot text, unconsumed
            return {action::skip, 0, rd.src_len, 0};
        }
        if (inc == GENERIC_NO_CHAR)
            return {action::skip, 0, rd.src_len, 0};
        if (Ops::same_encoding(st)) {
            result[0] = inc;
            return {action::write, 1, rd.src_len, 0};
        }
        uint32_t ucs4[UCS4_VALUES];
        size_t ucs4_len = 0;
        size_t n = 0;
        switch (convert_value(st, inc, result, ucs4, &ucs4_len, &n)) {
        case conversion::identical:
            break;
        case conversion::illegal:
            return illegal(st, false, in, rd.src_len, rd.src_len, result);
        case conversion::non_identical:
            if (stop_non_id) {
                // As the C library's iconv(3): the call ends before the
                // character, which is neither written nor counted.
                st->_errno = EILSEQ;
                return {action::stop, 0, 0, 0, cause::non_id};
            }
            return non_identical(st, in, rd, ucs4, ucs4_len, result);
        }
        return {action::write, n, rd.src_len, 0};
    }

    // ---- Pending values ------------------------------------------------

    // The source bytes of values consumed by earlier calls, written again
    // with the source's own writer into `saved_bytes` (followed by `more`,
    // bytes of this call), so that an escape of the character shows them.
    // False when the source cannot write them or they do not fit.
    static bool save_pending_bytes(generic_state *st, const uint32_t *v, size_t n,
                                   const unsigned char *more, size_t more_len)
    {
        const encoding_desc *from = st->from_enc;
        const int32_t saved_errno = st->_errno;
        size_t len = 0;
        bool ok = from->output_char != nullptr;
        for (size_t i = 0; ok && i < n; ++i) {
            const int b = from->output_char(st, v[i], st->saved_bytes + len, sizeof st->saved_bytes - len);
            ok = b > 0;
            len += ok ? static_cast<size_t>(b) : 0;
        }
        st->_errno = saved_errno;
        ok = ok && more_len <= sizeof st->saved_bytes - len;
        if (ok && more_len != 0) {
            memcpy(st->saved_bytes + len, more, more_len);
            len += more_len;
        }
        st->saved_bytes_len = ok ? len : 0;
        return ok;
    }

    // Hands on `value`, made of (or being) the `n` values `v` that earlier
    // calls consumed, followed by `more_len` bytes of this call; the pending
    // list `from` as it was (`carried`, `k` values) goes with it, to be put
    // back should the character not be written.
    static void hand_on_pending(generic_state *st, list from, const uint32_t *carried, size_t k,
                                uint32_t value, const uint32_t *v, size_t n, const unsigned char *more,
                                size_t more_len, read_result &rd)
    {
        rd.inc = value;
        rd.src_len = more_len;
        rd.counted = save_pending_bytes(st, v, n, more, more_len) ? st->saved_bytes_len : more_len;
        rd.taken_from = from;
        rd.saved_n = k;
        memcpy(rd.saved, carried, k * VALUE_BYTES);
        st->_errno = 0;
    }

    // Source values that earlier calls left pending, to target values under
    // the flag word, as the loop turns any character: a value with no form
    // in the target gets the substitute the flags choose.  False, with
    // `_errno` EILSEQ, for an illegal value with no illegal-input bit: it
    // stops the flush as it would stop a conversion.
    static bool incs_to_incs(generic_state *st, uint32_t *dst, const uint32_t *src, size_t n, size_t *written)
    {
        size_t w = 0;
        for (size_t i = 0; i < n; ++i) {
            ICV_ASSERT(w + RESULT_VALUES <= PENDING_VALUES * RESULT_VALUES);
            if (src[i] == 0) {
                dst[w++] = 0; // written as the target's NUL, as in an ordinary call
                continue;
            }
            const uint32_t none[1] = {0};
            read_result rd;
            hand_on_pending(st, list::none, none, 0, src[i], &src[i], 1, nullptr, 0, rd);
            const step s = classify(st, nullptr, 0, rd, &dst[w]);
            st->saved_bytes_len = 0;
            if (s.what == action::stop)
                return false;
            w += s.values;
        }
        *written = w;
        return true;
    }

    // Writes a pending list as one unit.  False when the flush must stop
    // (`_errno` E2BIG, or EILSEQ from incs_to_incs); the list stays pending.
    static bool write_pending(generic_state *st, const uint32_t *pending, size_t n, char **outbuf,
                              size_t *outbytesleft)
    {
        ICV_ASSERT(n <= PENDING_VALUES);
        uint32_t values[PENDING_VALUES * RESULT_VALUES];
        size_t count = 0;
        if (!incs_to_incs(st, values, pending, n, &count))
            return false;
        if (write_unit(st, values, count, outbuf, outbytesleft))
            return true;
        return st->_errno != E2BIG; // a value with no form is dropped, not reported
    }

    // ---- Restoring hex escapes -------------------------------------------

    enum class restore_end { restored, held, handed_on, fall_through };

    static int byte_of_hex_digits(int i0, int i1)
    {
        ICV_ASSERT(i0 != -1 && i1 != -1);
        return i0 * 16 + i1;
    }

    // The prefix an escape that begins with `first` must follow; the
    // illegal-input prefix wins when both begin alike.
    static const uint32_t *prefix_for(const generic_state *st, uint32_t first)
    {
        const uint32_t *prefix = nullptr;
        if ((st->flags & GENERIC_NON_ID_RESTORE_HEX) && first == st->from_enc->non_id_prefix[0])
            prefix = st->from_enc->non_id_prefix;
        if ((st->flags & GENERIC_ILLEGAL_RESTORE_HEX) && first == st->from_enc->illegal_prefix[0])
            prefix = st->from_enc->illegal_prefix;
        return prefix;
    }

    // Looks for "IL--hh" / "NI--hh" at the input position, behind the
    // values of an escape that earlier calls left pending.  When the escape
    // breaks off, the oldest pending value becomes this step's character
    // (in `character`, with no input bytes: they were consumed then), and the
    // others, followed by the input, are examined again by the next step:
    // so the output does not depend on where the input was cut.  Without
    // pending values a break-off leaves the character to the ordinary read.
    static restore_end restore_step(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                    char **outbuf, size_t *outbytesleft, read_result &character)
    {
        const size_t held = st->restore_pending_len;
        const unsigned char *ahead = bytes_at(*inbuf);
        size_t ahead_left = *inbytesleft;
        const uint32_t *prefix = nullptr;
        size_t n = 0;
        bool broke = false;
        while (n < PENDING_VALUES) {
            uint32_t v = st->restore_pending[n];
            size_t used = 0;
            if (n >= held) {
                if (ahead_left == 0)
                    break;
                v = GENERIC_NO_CHAR;
                const int got = Ops::read(st, ahead, ahead_left, &v);
                if (st->_errno != 0 || got <= 0) {
                    broke = true;
                    break;
                }
                used = static_cast<size_t>(got);
                ICV_ASSERT(used <= ahead_left);
            }
            if (n == 0)
                prefix = prefix_for(st, v);
            if (prefix == nullptr || !(n < PREFIX_VALUES ? v == prefix[n] : Ops::hex_to_int(st, v) != -1)) {
                broke = true;
                break;
            }
            st->restore_pending[n++] = v;
            ahead += used;
            ahead_left -= used;
        }

        if (n == PENDING_VALUES) {
            const int byte = byte_of_hex_digits(Ops::hex_to_int(st, st->restore_pending[PREFIX_VALUES]),
                                                Ops::hex_to_int(st, st->restore_pending[PREFIX_VALUES + 1]));
            // A character step only begins with room left and nothing written.
            ICV_ASSERT(*outbytesleft > 0);
            **outbuf = static_cast<char>(byte);
            ++*outbuf;
            --*outbytesleft;
            st->hex_restored = 1;
            *inbuf = reinterpret_cast<const char *>(ahead);
            *inbytesleft = ahead_left;
            st->restore_pending_len = 0;
            return restore_end::restored;
        }
        if (!broke) {
            ICV_ASSERT(ahead_left == 0);
            *inbuf = reinterpret_cast<const char *>(ahead);
            *inbytesleft = 0;
            st->restore_pending_len = n;
            return restore_end::held;
        }
        // The look-ahead is read again by the ordinary path.
        Ops::src_restore(st);
        st->_errno = 0;
        st->restore_pending_len = 0;
        if (held == 0)
            return restore_end::fall_through;
        uint32_t carried[PENDING_VALUES];
        memcpy(carried, st->restore_pending, held * VALUE_BYTES);
        memmove(st->restore_pending, carried + 1, (held - 1) * VALUE_BYTES);
        st->restore_pending_len = held - 1;
        hand_on_pending(st, list::restore, carried, held, carried[0], carried, 1, nullptr, 0, character);
        return restore_end::handed_on;
    }

    // ---- Composition ---------------------------------------------------

    enum class match { complete, beginning, none };

    // Searches the table for the values pending in `compose_pending`: an
    // entry equal to them (its result in *result), an entry that begins
    // with them and is longer, or none.  The first entry that fits decides.
    static match compose_match(generic_state *st, uint32_t *result)
    {
        const size_t buf_len = st->compose_pending_len;
        const size_t comp_len = st->compose_table_len;
        const compose_entry *inc = st->compose_table;
        ICV_ASSERT(buf_len && comp_len && inc);
        for (size_t i = 0; i < comp_len; ++i) {
            const compose_entry &e = inc[i];
            const size_t count = entry_count(e);
            if (count < buf_len)
                continue;
            if (memcmp(e.incs, st->compose_pending, buf_len * VALUE_BYTES) != 0)
                continue;
            if (count == buf_len) {
                *result = e.result;
                return match::complete;
            }
            return match::beginning;
        }
        return match::none;
    }

    // The composition read.  Values consumed by an earlier call stand before
    // the input: when the match they began fails, the first of them is
    // handed on (with no input bytes) and the search restarts after it, as
    // it does after the first character of a failed match within one call.
    // An incomplete character ends the call as it would without a table, so
    // a match can continue once the caller supplies the rest.
    static void compose_read(generic_state *st, const unsigned char *in, size_t left, read_result &character)
    {
        const size_t held = st->compose_pending_len;
        uint32_t carried[4];
        memcpy(carried, st->compose_pending, held * VALUE_BYTES);

        // What is left of carried values after one was handed on may match
        // or fail on its own, before any new input is read.
        if (held != 0) {
            uint32_t result = 0;
            const match m = compose_match(st, &result);
            if (m == match::complete) {
                st->compose_pending_len = 0;
                return hand_on_pending(st, list::compose, carried, held, result, carried, held, in, 0,
                                       character);
            }
            if (m == match::none)
                return hand_on_oldest(st, carried, held, character);
        }

        const unsigned char *ahead = in;
        size_t ahead_left = left;
        bool first = true;
        character.inc = GENERIC_NO_CHAR;
        character.taken_from = list::none;
        size_t left_after_first = left;
        int32_t first_errno = 0;
        for (;;) {
            uint32_t v = GENERIC_NO_CHAR;
            const int got = Ops::read(st, ahead, ahead_left, &v);
            const size_t used = got > 0 ? static_cast<size_t>(got) : 0;
            ICV_ASSERT(used <= ahead_left);
            ahead += used;
            ahead_left -= used;
            if (first) {
                first = false;
                character.inc = v;
                left_after_first = ahead_left;
                first_errno = st->_errno;
            }
            if (st->_errno == EINVAL && !st->via_iconvstr) {
                // The input ends inside a character: nothing is consumed.
                st->compose_pending_len = held;
                character.src_len = character.counted = 0;
                return;
            }
            if (st->_errno != 0 || v == GENERIC_NO_CHAR)
                break;
            st->compose_pending[st->compose_pending_len++] = v;
            uint32_t result = 0;
            const match m = compose_match(st, &result);
            if (m == match::complete) {
                st->compose_pending_len = 0;
                const size_t n = left - ahead_left;
                if (held != 0)
                    return hand_on_pending(st, list::compose, carried, held, result, carried, held, in, n,
                                           character);
                st->_errno = 0;
                character.inc = result;
                character.src_len = character.counted = n;
                return;
            }
            if (m == match::none)
                break;
            if (ahead_left == 0) {
                // A proper beginning at the end of the input: consume it all
                // and wait for the next call.
                Ops::src_save(st);
                character.inc = GENERIC_NO_CHAR;
                character.src_len = character.counted = left;
                return;
            }
        }
        if (held != 0) {
            st->compose_pending_len = held;
            return hand_on_oldest(st, carried, held, character);
        }
        // The first character goes on with its own bytes and status (a
        // failing first read thus looks exactly like a plain read); those
        // read after it are read again by the next steps.
        st->compose_pending_len = 0;
        st->_errno = first_errno;
        character.src_len = character.counted = left - left_after_first;
    }

    // Hands on the oldest carried value and keeps the others pending.
    static void hand_on_oldest(generic_state *st, const uint32_t *carried, size_t k, read_result &rd)
    {
        memmove(st->compose_pending, carried + 1, (k - 1) * VALUE_BYTES);
        st->compose_pending_len = k - 1;
        hand_on_pending(st, list::compose, carried, k, carried[0], carried, 1, nullptr, 0, rd);
    }

    ICV_INLINE static void read(generic_state *st, const unsigned char *in, size_t left, read_result &rd)
    {
        // An empty table composes nothing: it is read as no table.
        if (st->compose_table != nullptr && st->compose_table_len != 0 && st->compose_mode == 0)
            compose_read(st, in, left, rd);
        else
            plain_read(st, in, left, rd);
    }

    // ---- The loop ------------------------------------------------------

    // Runs of plain characters may be converted a block at a time while
    // nothing else can claim them: no composition, no direct converter; a
    // restore bit only stops a run at the first letters of the escape
    // prefixes.  The flag word cannot change during a call.
    static constexpr bool has_runs = requires(const unsigned char *i, unsigned char *o, size_t *n) {
        Ops::batch_run(i, size_t{}, o, size_t{}, bool{}, uint32_t{}, uint32_t{}, n, n);
    };
    struct run_plan {
        bool on, restoring;
        uint32_t stop_il, stop_ni;
    };

    static run_plan plan_runs(const generic_state *st, bool restoring)
    {
        return {has_runs && st->compose_table == nullptr && st->inc_converter == nullptr, restoring,
                restoring ? st->from_enc->illegal_prefix[0] : GENERIC_NO_CHAR,
                restoring ? st->from_enc->non_id_prefix[0] : GENERIC_NO_CHAR};
    }

    // True when a run was converted.
    ICV_INLINE static bool take_run(generic_state *st, const run_plan &plan, const char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft)
    {
        if constexpr (has_runs) {
            // Values of a held escape come before the input.
            if (!plan.on || (plan.restoring && st->restore_pending_len != 0))
                return false;
            size_t used_in = 0, used_out = 0;
            Ops::batch_run(bytes_at(*inbuf), *inbytesleft, reinterpret_cast<unsigned char *>(*outbuf),
                           *outbytesleft, st->via_iconvstr != 0, plan.stop_il, plan.stop_ni, &used_in,
                           &used_out);
            if (used_in == 0)
                return false;
            // A run never passes the input or the room it was given.
            ICV_ASSERT(used_in <= *inbytesleft && used_out <= *outbytesleft);
            *inbuf += used_in;
            *inbytesleft -= used_in;
            *outbuf += used_out;
            *outbytesleft -= used_out;
            st->saved_bytes_len = 0;
            return true;
        }
        return false;
    }

    // A call that a run takes whole (a line of text, most often) ends here,
    // without the set-up of the loop below: what it would have done for
    // such a call is clearing the counts and errno and returning 0, since a
    // run takes only what converts identically.  Anything else goes on to
    // the loop, after the run.
    ICV_INLINE static size_t convert(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                     char **outbuf, size_t *outbytesleft, const call_options &opt,
                                     call_tally &tally)
    {
        if constexpr (has_runs) {
            if ((st->flags & GENERIC_RESTORE_MASK) == 0 && *outbytesleft > 0 &&
                take_run(st, plan_runs(st, false), inbuf, inbytesleft, outbuf, outbytesleft) &&
                *inbytesleft == 0) {
                clear(tally);
                st->non_id_count = 0;
                st->_errno = 0;
                errno = 0;
                return 0;
            }
        }
        return convert_loop(st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally);
    }

    [[gnu::noinline]] static size_t convert_loop(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                                 char **outbuf, size_t *outbytesleft, const call_options &opt,
                                                 call_tally &tally)
    {
        clear(tally);
        size_t unwritten_non_id = 0; // counted in non_id_count, but not consumed
        st->non_id_count = 0;
        st->_errno = 0;
        errno = 0;
        const bool restoring = (st->flags & GENERIC_RESTORE_MASK) != 0;
        const run_plan runs = plan_runs(st, restoring);
        uint32_t result[RESULT_VALUES];

        while (*inbytesleft != 0 && *outbytesleft > 0) {
            if (take_run(st, runs, inbuf, inbytesleft, outbuf, outbytesleft))
                continue;
            const unsigned char *in = bytes_at(*inbuf);
            Ops::src_save(st);
            read_result rd;
            if (restoring) {
                const restore_end r = restore_step(st, inbuf, inbytesleft, outbuf, outbytesleft, rd);
                if (r == restore_end::restored)
                    continue;
                if (r == restore_end::held)
                    break; // the input is used up inside a possible escape
                if (r == restore_end::fall_through)
                    read(st, in, *inbytesleft, rd);
            } else {
                read(st, in, *inbytesleft, rd);
            }

            const step s = classify(st, in, *inbytesleft, rd, result, opt.stop_non_id);
            ICV_ASSERT(s.values <= RESULT_VALUES);
            if (s.non_id != 0)
                st->non_id_count += s.non_id; // counted even should it not fit
            if (s.what == action::stop ||
                (s.what == action::write && !write_unit(st, result, s.values, outbuf, outbytesleft) &&
                 st->_errno == E2BIG)) {
                unread_pending(st, rd);
                unwritten_non_id = s.non_id;
                tally.stopped_non_id = s.what == action::stop && s.why == cause::non_id ? 1 : 0;
                break; // the character waits; none of it is written
            }
            if (s.why == cause::illegal)
                ++tally.illegal;
            st->saved_bytes_len = 0;
            advance(inbuf, inbytesleft, s.advance);
        }
        tally.non_id = st->non_id_count - unwritten_non_id;
        return finish(st, *inbytesleft, *outbytesleft);
    }

    static void advance(const char **inbuf, size_t *inbytesleft, size_t n)
    {
        // A reader never reports more bytes than it was given.
        ICV_ASSERT(n <= *inbytesleft);
        *inbuf += n;
        *inbytesleft -= n;
    }

    // The end of a conversion call: an error of the call, output that ran
    // out with input left, or the count of non-identical conversions.
    static size_t finish(generic_state *st, size_t inbytesleft, size_t outbytesleft)
    {
        if (st->_errno != 0) {
            Ops::src_restore(st);
            errno = st->_errno;
            return static_cast<size_t>(-1);
        }
        if (inbytesleft != 0 && outbytesleft == 0) {
            st->_errno = E2BIG;
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        return st->non_id_count;
    }

    // ---- Ending a stretch ------------------------------------------------

    // Writes one pending list, if any, and empties it.  False when the flush
    // must stop; the list then stays pending.
    static bool flush_list(generic_state *st, const uint32_t *pending, size_t *len, char **outbuf,
                           size_t *outbytesleft)
    {
        if (*len == 0)
            return true;
        if (!write_pending(st, pending, *len, outbuf, outbytesleft))
            return false;
        *len = 0;
        return true;
    }

    static size_t reset_or_flush(generic_state *st, char **outbuf, size_t *outbytesleft)
    {
        if (outbuf != nullptr && *outbuf != nullptr) {
            if (outbytesleft == nullptr) {
                errno = EINVAL;
                return static_cast<size_t>(-1);
            }
            st->_errno = 0;
            Ops::src_restore(st);
            if (!flush_list(st, st->restore_pending, &st->restore_pending_len, outbuf, outbytesleft) ||
                !flush_list(st, st->compose_pending, &st->compose_pending_len, outbuf, outbytesleft))
                goto fail;
            if (st->to_enc->output_reset != nullptr) {
                unsigned char *out = reinterpret_cast<unsigned char *>(*outbuf);
                const int len = st->to_enc->output_reset(st, out, *outbytesleft);
                if (st->_errno == E2BIG)
                    goto fail;
                if (len > 0) {
                    ICV_ASSERT(static_cast<size_t>(len) <= *outbytesleft);
                    *outbuf += len;
                    *outbytesleft -= static_cast<size_t>(len);
                }
            }
        }
        st->_errno = 0;
        if (st->from_enc->init_udata != nullptr)
            (void)st->from_enc->init_udata(&st->from_enc_udata);
        if (st->to_enc->init_udata != nullptr)
            (void)st->to_enc->init_udata(&st->to_enc_udata);
        return 0;
    fail:
        errno = st->_errno;
        return static_cast<size_t>(-1);
    }
};

} // namespace generic_engine
