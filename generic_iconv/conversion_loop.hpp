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
//   batch_run(in, in_n, out, out_n, stop_nul, stop_a, stop_b, &used_in, &used_out)
// which converts, from the start of the input, the longest run of whole
// characters that the per-character path would turn into the same bytes
// with no flag, count or state involved (no substitute, no error, room for
// each), stopping before a NUL when `stop_nul` and before the source values
// `stop_a` and `stop_b`.  The loop then takes such runs a block at a time
// where no flag or state needs a look at each character.
#pragma once

#include <errno.h>
#include <string.h>

#include "encodings/encoding_common.hpp"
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

// Per-character capacities.  The longest result of this engine is a hex
// escape: six values per shown byte, so 21 bytes fill 504 of the 512 bytes.
inline constexpr size_t RESULT_VALUES = 128;
inline constexpr size_t UCS4_VALUES = 8;
inline constexpr size_t MAX_ESCAPED_BYTES = RESULT_VALUES / 6;

// Composition entries longer than the four pending places are outside the
// table's data model; they never match and expand to nothing, so a bad table
// cannot push the engine past its arrays.
inline size_t entry_count(const compose_entry &e) { return e.count <= 4 ? e.count : 0; }

template <class Ops> struct engine {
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

    // ---- Substitutes -----------------------------------------------------

    // The hex escape of the bytes to show: `saved_bytes` when the state holds
    // some, else the character's own input bytes.  Six target values per
    // byte: the prefix, then the high and the low digit ("IL--0A", never
    // "IL--A").  -1 when the escape would not fit the result buffer.
    static int64_t replace_with_hex_string(generic_state *st, const uint32_t *prefix,
                                           const unsigned char *in, int64_t src_len,
                                           uint32_t *result)
    {
        const unsigned char *bytes = in;
        size_t n = src_len > 0 ? static_cast<size_t>(src_len) : 0;
        if (st->saved_bytes_len != 0) {
            bytes = st->saved_bytes;
            n = st->saved_bytes_len <= sizeof st->saved_bytes ? st->saved_bytes_len
                                                             : sizeof st->saved_bytes;
        }
        if (n > MAX_ESCAPED_BYTES)
            return -1;
        uint32_t converted_prefix[4];
        for (size_t k = 0; k < 4; ++k) {
            const int len = Ops::ucs4_to_inc(st, &converted_prefix[k], &prefix[k], 4);
            ICV_ASSERT(len == sizeof(unsigned));
        }
        uint32_t *w = result;
        for (size_t i = 0; i < n; ++i) {
            memcpy(w, converted_prefix, sizeof converted_prefix);
            const uint32_t hi = static_cast<unsigned char>(GENERIC_HEX_DIGITS[bytes[i] >> 4]);
            const uint32_t lo = static_cast<unsigned char>(GENERIC_HEX_DIGITS[bytes[i] & 0x0F]);
            int len = Ops::ucs4_to_inc(st, &w[4], &hi, 4);
            ICV_ASSERT(len == sizeof(unsigned));
            len = Ops::ucs4_to_inc(st, &w[5], &lo, 4);
            ICV_ASSERT(len == sizeof(unsigned));
            w += 6;
        }
        return static_cast<int64_t>(n * 24);
    }

    // The target's replacement characters, converted one value at a time.  A
    // target that cannot convert its own replacement gets '?' if it has one,
    // else nothing.
    static int64_t converted_replacement(generic_state *st, uint32_t *result)
    {
        const encoding_desc *to = st->to_enc;
        const size_t count = to->non_id_chars_len / 4;
        bool ok = count <= RESULT_VALUES;
        for (size_t i = 0; ok && i < count; ++i)
            ok = Ops::ucs4_to_inc(st, &result[i], &to->non_id_chars[i], 4) == 4;
        if (ok)
            return static_cast<int64_t>(count * 4);
        if (Ops::ucs4_to_inc(st, &result[0], &GENERIC_UCS4_NON_ID_CHARS[0], 4) == 4)
            return 4;
        return 0;
    }

    // The target's replacement characters copied as they stand: their inc
    // values equal their UCS-4 values in every encoding of this engine.
    static int64_t copied_replacement(generic_state *st, uint32_t *result)
    {
        const encoding_desc *to = st->to_enc;
        ICV_ASSERT(to->non_id_chars_len <= RESULT_VALUES * 4);
        memcpy(result, to->non_id_chars, to->non_id_chars_len);
        return static_cast<int64_t>(to->non_id_chars_len / 4 * 4);
    }

    // Illegal input under the flag word.  Returns the result length in
    // bytes, or -1 to stop the call (with `_errno` set).
    static int64_t illegal(generic_state *st, bool reader_error, const unsigned char *in,
                           int64_t src_len, uint32_t *result)
    {
        const int32_t flags = st->flags;
        if (flags & GENERIC_ILLEGAL_DISCARD) {
            st->_errno = 0;
            return 0;
        }
        if (flags & GENERIC_ILLEGAL_REPLACE) {
            st->_errno = 0;
            return converted_replacement(st, result);
        }
        if (flags & GENERIC_ILLEGAL_REPLACE_HEX) {
            st->_errno = 0;
            const int64_t len =
                replace_with_hex_string(st, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, in, src_len, result);
            return len >= 0 ? len : converted_replacement(st, result);
        }
        if (!reader_error)
            st->_errno = EILSEQ;
        return -1;
    }

    // A character the target lacks.  It has been counted; this picks the
    // substitute.  Never fails.
    static int64_t non_identical(generic_state *st, const unsigned char *in, int64_t src_len,
                                 const uint32_t *ucs4, size_t ucs4_len, uint32_t *result)
    {
        const int32_t flags = st->flags;
        if (flags & GENERIC_NON_ID_DISCARD)
            return 0;
        if (flags & GENERIC_NON_ID_REPLACE_HEX) {
            const int64_t len =
                replace_with_hex_string(st, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, in, src_len, result);
            return len >= 0 ? len : copied_replacement(st, result);
        }
        if ((flags & GENERIC_NON_ID_TRANSLITERATE) && st->translit_fn != nullptr && ucs4_len != 0) {
            const int64_t len = transliterate(st, ucs4, ucs4_len, result);
            if (len >= 0)
                return len;
        }
        return copied_replacement(st, result);
    }

    // Converts what the transliteration library offers, value by value; -1
    // when it declines or anything about its answer or the conversion is not
    // as the contract says, so that the replacement characters are used.
    static int64_t transliterate(generic_state *st, const uint32_t *ucs4, size_t ucs4_len,
                                 uint32_t *result)
    {
        uint32_t area[UCS4_VALUES];
        size_t stored = 0;
        if (st->translit_fn(area, &stored, ucs4, ucs4_len) == 0)
            return -1;
        if (stored > sizeof area || stored % 4 != 0)
            return -1;
        size_t rd = 0, wr = 0, remaining = stored;
        while (remaining > 0) {
            const int n = Ops::ucs4_to_inc(st, &result[wr], &area[rd], remaining);
            if (n <= 0 || n % 4 != 0 || static_cast<size_t>(n) > remaining)
                return -1;
            rd += static_cast<size_t>(n) / 4;
            remaining -= static_cast<size_t>(n);
            ++wr;
        }
        return static_cast<int64_t>(wr * 4);
    }

    // ---- Pending values ------------------------------------------------

    // Source values to target values, through the direct converter or UCS-4.
    // Pending values are prefix letters, hyphens, hex digits or characters
    // that started a composition: they always convert.
    static size_t incs_to_incs(generic_state *st, uint32_t *dst, size_t dst_cap,
                               const uint32_t *src, size_t n)
    {
        size_t w = 0;
        for (size_t i = 0; i < n; ++i) {
            ICV_ASSERT(w < dst_cap);
            if (st->inc_converter != nullptr) {
                const int ret_len = st->inc_converter(&dst[w], src[i]);
                ICV_ASSERT(ret_len > 0);
                ++w;
                continue;
            }
            uint32_t ucs4[UCS4_VALUES];
            size_t ucs4_len = 0;
            int ret_len = Ops::inc_to_ucs4(st, ucs4, &ucs4_len, src[i]);
            ICV_ASSERT(ret_len > 0);
            ret_len = Ops::ucs4_to_inc(st, &dst[w], ucs4, ucs4_len);
            ICV_ASSERT(ret_len > 0);
            w += static_cast<size_t>(ret_len) / 4;
        }
        return w;
    }

    // Writes a pending list as one unit.  False only for lack of room.
    static bool write_pending(generic_state *st, const uint32_t *pending, size_t n, char **outbuf,
                              size_t *outbytesleft)
    {
        uint32_t values[RESULT_VALUES];
        const uint32_t *v = pending;
        size_t count = n;
        if (!Ops::same_encoding(st)) {
            count = incs_to_incs(st, values, RESULT_VALUES, pending, n);
            v = values;
        }
        if (write_unit(st, v, count, outbuf, outbytesleft))
            return true;
        return st->_errno != E2BIG; // a value with no form is dropped, not reported
    }

    // ---- Restoring hex escapes -------------------------------------------

    enum class restore_end { restored, held, fall_through, stop };

    static int toDecml(int i0, int i1)
    {
        ICV_ASSERT(i0 != -1 && i1 != -1);
        return i0 * 16 + i1;
    }

    // Looks for "IL--hh" / "NI--hh" at the input position, continuing an
    // escape whose first values an earlier call left pending.
    static restore_end restore_step(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                    char **outbuf, size_t *outbytesleft)
    {
        const size_t k = st->restore_pending_len;
        size_t n = k;
        uint32_t work[6];
        memcpy(work, st->restore_pending, k * sizeof work[0]);
        const unsigned char *la = reinterpret_cast<const unsigned char *>(*inbuf);
        size_t src_len = *inbytesleft;
        bool broke = false;
        while (n < 6 && src_len != 0) {
            uint32_t v = GENERIC_NO_CHAR;
            const int b = Ops::read(st, la, src_len, &v);
            work[n] = v;
            st->restore_pending[n] = v;
            if (st->_errno != 0 || b <= 0) {
                broke = true;
                break;
            }
            ICV_ASSERT(static_cast<size_t>(b) <= src_len);
            const uint32_t first = st->restore_pending[0];
            const uint32_t *prefix = nullptr;
            if ((st->flags & GENERIC_NON_ID_RESTORE_HEX) && first == st->from_enc->non_id_prefix[0])
                prefix = st->from_enc->non_id_prefix;
            if ((st->flags & GENERIC_ILLEGAL_RESTORE_HEX) && first == st->from_enc->illegal_prefix[0])
                prefix = st->from_enc->illegal_prefix; // the illegal-input prefix wins
            const bool fits = prefix != nullptr &&
                              (n < 4 ? v == prefix[n] : Ops::hex_to_int(st, v) != -1);
            if (!fits) {
                broke = true;
                break;
            }
            la += b;
            src_len -= static_cast<size_t>(b);
            ++n;
            st->restore_pending_len = n;
        }

        if (n == 6) {
            const int byte = toDecml(Ops::hex_to_int(st, work[4]), Ops::hex_to_int(st, work[5]));
            // A character step only begins with room left and nothing written.
            ICV_ASSERT(*outbytesleft > 0);
            **outbuf = static_cast<char>(byte);
            ++*outbuf;
            --*outbytesleft;
            st->hex_restored = 1;
            *inbuf = reinterpret_cast<const char *>(la);
            *inbytesleft = src_len;
            st->restore_pending_len = 0;
            return restore_end::restored;
        }
        if (!broke) {
            ICV_ASSERT(src_len == 0);
            *inbuf = reinterpret_cast<const char *>(la);
            *inbytesleft = 0;
            return restore_end::held;
        }
        // Broken off: the values carried over from an earlier call were
        // consumed then, so they are written now as ordinary characters; the
        // ones read in this step are read again by the ordinary path.
        if (k != 0) {
            st->restore_pending_len = k;
            st->_errno = 0;
            if (!write_pending(st, st->restore_pending, k, outbuf, outbytesleft))
                return restore_end::stop; // still pending, written by the retry
        }
        Ops::src_restore(st);
        st->_errno = 0;
        st->restore_pending_len = 0;
        return restore_end::fall_through;
    }

    // ---- Composition ---------------------------------------------------

    // 1: an entry matches the pending values completely (its result in
    // *result); 0: some entry begins with them and is longer; -1: none.
    static int compose_match(generic_state *st, uint32_t *result)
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
            if (memcmp(e.incs, st->compose_pending, buf_len * sizeof(uint32_t)) != 0)
                continue;
            if (count == buf_len) {
                *result = e.result;
                return 1;
            }
            return 0;
        }
        return -1;
    }

    // What a read hands back to the loop.  `counted` is the number of input
    // bytes the character occupied, in this call or, for values a
    // composition kept pending, in earlier ones.  When the read took values
    // off the pending list, `restore` holds the list as it was, to be put
    // back should the character not be written (they were consumed by an
    // earlier call and must not be lost).
    struct read_result {
        int64_t src_len;
        int64_t counted;
        size_t restore_n;
        uint32_t restore[4];
    };

    // The source bytes of values a composition kept pending, written again
    // with the source's own writer into `saved_bytes`, so that an escape of
    // the character shows them.  False when the source cannot write them or
    // they do not fit.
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
        if (ok) {
            memcpy(st->saved_bytes + len, more, more_len);
            len += more_len;
        }
        st->saved_bytes_len = ok ? len : 0;
        return ok;
    }

    // Hands on a value made of (or being) values consumed by earlier calls.
    static read_result hand_on_pending(generic_state *st, const read_result &before, uint32_t value,
                                       const uint32_t *v, size_t n, const unsigned char *more,
                                       int64_t more_len, uint32_t *inc)
    {
        read_result r = before;
        r.src_len = more_len;
        r.counted = save_pending_bytes(st, v, n, more, static_cast<size_t>(more_len))
                        ? static_cast<int64_t>(st->saved_bytes_len)
                        : more_len;
        st->_errno = 0;
        *inc = value;
        return r;
    }

    // The composition read.  Values consumed by an earlier call stand before
    // the input: when the match they began fails, the first of them is
    // handed on (with no input bytes) and the search restarts after it, as
    // it does after the first character of a failed match within one call.
    // An incomplete character ends the call as it would without a table, so
    // a match can continue once the caller supplies the rest.
    static read_result compose_read(generic_state *st, const unsigned char *in, size_t left,
                                    uint32_t *inc)
    {
        const size_t k = st->compose_pending_len;
        read_result carried{0, 0, k, {}};
        memcpy(carried.restore, st->compose_pending, k * sizeof(uint32_t));

        // What is left of carried values after one was handed on may match
        // or fail on its own, before any new input is read.
        if (k != 0) {
            uint32_t result = 0;
            const int outcome = compose_match(st, &result);
            if (outcome == 1) {
                st->compose_pending_len = 0;
                return hand_on_pending(st, carried, result, carried.restore, k, in, 0, inc);
            }
            if (outcome == -1)
                return hand_on_oldest(st, carried, in, inc);
        }

        const size_t total = left;
        const unsigned char *la = in;
        size_t la_left = left;
        bool first = true;
        uint32_t first_value = GENERIC_NO_CHAR;
        size_t left_after_first = left;
        int32_t first_errno = 0;
        for (;;) {
            uint32_t v = GENERIC_NO_CHAR;
            const int b = Ops::read(st, la, la_left, &v);
            const size_t used = b > 0 ? static_cast<size_t>(b) : 0;
            ICV_ASSERT(used <= la_left);
            la += used;
            la_left -= used;
            if (first) {
                first = false;
                first_value = v;
                left_after_first = la_left;
                first_errno = st->_errno;
            }
            if (st->_errno == EINVAL && !st->via_iconvstr) {
                // The input ends inside a character: nothing is consumed.
                st->compose_pending_len = k;
                return {0, 0, 0, {}};
            }
            if (st->_errno != 0 || v == GENERIC_NO_CHAR)
                break;
            st->compose_pending[st->compose_pending_len++] = v;
            uint32_t result = 0;
            const int outcome = compose_match(st, &result);
            if (outcome == 1) {
                st->compose_pending_len = 0;
                const int64_t n = static_cast<int64_t>(total - la_left);
                if (k != 0)
                    return hand_on_pending(st, carried, result, carried.restore, k, in, n, inc);
                st->_errno = 0;
                *inc = result;
                return {n, n, 0, {}};
            }
            if (outcome == -1)
                break;
            if (la_left == 0) {
                // A proper beginning at the end of the input: consume it all
                // and wait for the next call.
                Ops::src_save(st);
                *inc = GENERIC_NO_CHAR;
                return {static_cast<int64_t>(total), static_cast<int64_t>(total), 0, {}};
            }
        }
        if (k != 0) {
            st->compose_pending_len = k;
            return hand_on_oldest(st, carried, in, inc);
        }
        // The first character goes on with its own bytes and status (a
        // failing first read thus looks exactly like a plain read); those
        // read after it are read again by the next steps.
        st->compose_pending_len = 0;
        *inc = first_value;
        st->_errno = first_errno;
        const int64_t n = static_cast<int64_t>(total - left_after_first);
        return {n, n, 0, {}};
    }

    // Hands on the oldest carried value and keeps the others pending.
    static read_result hand_on_oldest(generic_state *st, const read_result &carried,
                                      const unsigned char *in, uint32_t *inc)
    {
        const size_t k = carried.restore_n;
        memmove(st->compose_pending, carried.restore + 1, (k - 1) * sizeof(uint32_t));
        st->compose_pending_len = k - 1;
        return hand_on_pending(st, carried, carried.restore[0], carried.restore, 1, in, 0, inc);
    }

    // Puts taken pending values back when their character was not written.
    static void unread_pending(generic_state *st, const read_result &rd)
    {
        if (rd.restore_n == 0)
            return;
        memcpy(st->compose_pending, rd.restore, rd.restore_n * sizeof(uint32_t));
        st->compose_pending_len = rd.restore_n;
        st->saved_bytes_len = 0;
    }

    // ---- The loop ------------------------------------------------------

    static size_t convert(generic_state *st, const char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft)
    {
        st->non_id_count = 0;
        st->_errno = 0;
        errno = 0;
        uint32_t result[RESULT_VALUES];

        // Runs of plain characters may be converted a block at a time while
        // nothing else can claim them: no composition, no direct converter;
        // a restore bit only stops a run at the first letters of the escape
        // prefixes.
        constexpr bool has_runs = requires(const unsigned char *i, unsigned char *o, size_t *n) {
            Ops::batch_run(i, size_t{}, o, size_t{}, bool{}, uint32_t{}, uint32_t{}, n, n);
        };
        [[maybe_unused]] const bool runs =
            has_runs && st->compose_table == nullptr && st->inc_converter == nullptr;
        // The flag word cannot change during a call.
        const bool restoring = (st->flags & GENERIC_RESTORE_MASK) != 0;
        [[maybe_unused]] const uint32_t stop_a = restoring ? st->from_enc->illegal_prefix[0] : GENERIC_NO_CHAR;
        [[maybe_unused]] const uint32_t stop_b = restoring ? st->from_enc->non_id_prefix[0] : GENERIC_NO_CHAR;

        while (*inbytesleft != 0 && *outbytesleft > 0) {
            if constexpr (has_runs) {
                if (runs && (!restoring || st->restore_pending_len == 0)) {
                    size_t used_in = 0, used_out = 0;
                    Ops::batch_run(reinterpret_cast<const unsigned char *>(*inbuf), *inbytesleft,
                                   reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft,
                                   st->via_iconvstr != 0, stop_a, stop_b, &used_in, &used_out);
                    if (used_in != 0) {
                        // A run never passes the input or the room it was given.
                        ICV_ASSERT(used_in <= *inbytesleft && used_out <= *outbytesleft);
                        *inbuf += used_in;
                        *inbytesleft -= used_in;
                        *outbuf += used_out;
                        *outbytesleft -= used_out;
                        st->saved_bytes_len = 0;
                        continue;
                    }
                }
            }
            const unsigned char *in = reinterpret_cast<const unsigned char *>(*inbuf);
            uint32_t inc = GENERIC_NO_CHAR;
            Ops::src_save(st);

            if (restoring) {
                const restore_end r = restore_step(st, inbuf, inbytesleft, outbuf, outbytesleft);
                if (r == restore_end::restored)
                    continue;
                if (r != restore_end::fall_through)
                    break; // held: input used up; stop: `_errno` is E2BIG
            }

            read_result rd{0, 0, 0, {}};
            if (st->compose_table != nullptr && st->compose_mode == 0)
                rd = compose_read(st, in, *inbytesleft, &inc);
            else
                rd.src_len = rd.counted = Ops::read(st, in, *inbytesleft, &inc);
            const int64_t src_len = rd.src_len;

            int64_t result_len = 0;
            bool consume_all = false;
            if (st->_errno != 0) {
                if (!(st->_errno == EILSEQ || (st->_errno == EINVAL && st->via_iconvstr)))
                    break; // an incomplete character waits for more input
                consume_all = st->_errno == EINVAL;
                result_len = illegal(st, true, in, src_len, result);
                if (result_len < 0)
                    break;
            } else if (inc == 0) {
                if (!st->via_iconvstr) {
                    result[0] = 0; // written as the target's NUL, unconverted
                    result_len = 4;
                } else if (!(st->flags & GENERIC_IGNORE_NULL)) {
                    unread_pending(st, rd);
                    break; // a NUL ends a one-shot text, unconsumed
                }
            } else if (inc == GENERIC_NO_CHAR) {
                advance(inbuf, inbytesleft, src_len);
                continue;
            } else if (Ops::same_encoding(st)) {
                result[0] = inc;
                result_len = 4;
            } else {
                uint32_t ucs4[UCS4_VALUES];
                size_t ucs4_len = 0;
                bool is_illegal = false, is_non_id = false;
                if (st->inc_converter != nullptr) {
                    const int r = st->inc_converter(result, inc);
                    if (r == -1) {
                        is_illegal = true;
                    } else if (r == 0) {
                        is_non_id = true;
                        (void)Ops::inc_to_ucs4(st, ucs4, &ucs4_len, inc);
                    } else {
                        result_len = 4;
                    }
                } else if (Ops::inc_to_ucs4(st, ucs4, &ucs4_len, inc) <= 0) {
                    is_illegal = true;
                } else {
                    const int r = Ops::ucs4_to_inc(st, result, ucs4, ucs4_len);
                    if (r > 0)
                        result_len = r;
                    else
                        is_non_id = true;
                }
                if (is_illegal) {
                    result_len = illegal(st, false, in, src_len, result);
                    if (result_len < 0) {
                        unread_pending(st, rd);
                        break;
                    }
                } else if (is_non_id) {
                    st->non_id_count += static_cast<size_t>(rd.counted);
                    result_len = non_identical(st, in, src_len, ucs4, ucs4_len, result);
                }
            }

            ICV_ASSERT(result_len >= 0 && static_cast<size_t>(result_len) <= sizeof result);
            if (!write_unit(st, result, static_cast<size_t>(result_len) / 4, outbuf, outbytesleft) &&
                st->_errno == E2BIG) {
                unread_pending(st, rd);
                break; // the character waits for room; none of it is written
            }
            st->saved_bytes_len = 0;
            if (consume_all) {
                ICV_ASSERT(st->via_iconvstr);
                advance(inbuf, inbytesleft, static_cast<int64_t>(*inbytesleft));
            } else {
                advance(inbuf, inbytesleft, src_len);
            }
        }

        if (st->_errno != 0) {
            Ops::src_restore(st);
            errno = st->_errno;
            return static_cast<size_t>(-1);
        }
        if (*inbytesleft != 0 && *outbytesleft == 0) {
            st->_errno = E2BIG;
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        return st->non_id_count;
    }

    static void advance(const char **inbuf, size_t *inbytesleft, int64_t n)
    {
        // A reader never reports more bytes than it was given.
        ICV_ASSERT(n >= 0 && static_cast<size_t>(n) <= *inbytesleft);
        *inbuf += n;
        *inbytesleft -= static_cast<size_t>(n);
    }

    // ---- Ending a stretch ------------------------------------------------

    static size_t reset_or_flush(generic_state *st, char **outbuf, size_t *outbytesleft)
    {
        if (outbuf != nullptr && *outbuf != nullptr) {
            if (outbytesleft == nullptr) {
                errno = EINVAL;
                return static_cast<size_t>(-1);
            }
            st->_errno = 0;
            Ops::src_restore(st);
            if (st->restore_pending_len != 0) {
                if (!write_pending(st, st->restore_pending, st->restore_pending_len, outbuf,
                                   outbytesleft)) {
                    errno = E2BIG;
                    return static_cast<size_t>(-1);
                }
                st->restore_pending_len = 0;
            }
            if (st->compose_pending_len != 0) {
                ICV_ASSERT(st->from_enc != st->to_enc);
                if (!write_pending(st, st->compose_pending, st->compose_pending_len, outbuf,
                                   outbytesleft)) {
                    errno = E2BIG;
                    return static_cast<size_t>(-1);
                }
                st->compose_pending_len = 0;
            }
            if (st->to_enc->output_reset != nullptr) {
                unsigned char *out = reinterpret_cast<unsigned char *>(*outbuf);
                const int len = st->to_enc->output_reset(st, out, *outbytesleft);
                if (st->_errno == E2BIG) {
                    errno = E2BIG;
                    return static_cast<size_t>(-1);
                }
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
    }
};

} // namespace generic_engine
