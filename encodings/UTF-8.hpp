// UTF-8 with the 31-bit layout of RFC 2279 (one to six bytes per character),
// plus a wide form of one host-order 32-bit value per character.  The inc
// value of a character is its code point, so inc and UCS-4 are the same.
//
// The operations are inline so that a module's direct conversion path can
// inline them; `utf8_desc` (UTF-8.cpp) points at the same functions.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/encoding_common.hpp"

ICV_EXPORT const encoding_desc utf8_desc;

// U+FFFD, the replacement character when UTF-8 is the target.
inline constexpr uint32_t UTF8_NON_ID_CHAR[1] = {0xFFFD};

namespace utf8_detail {

// Sequence length by first byte; -2 marks a byte that cannot begin a
// character (continuation bytes, the two-byte overlong leads C0 and C1, FE, FF).
constexpr int8_t sequence_length(unsigned b)
{
    if (b < 0x80) return 1;
    if (b < 0xC2) return -2;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF8) return 4;
    if (b < 0xFC) return 5;
    if (b < 0xFE) return 6;
    return -2;
}

struct length_table {
    int8_t len[256];
    constexpr length_table() : len()
    {
        for (unsigned b = 0; b < 256; ++b)
            len[b] = sequence_length(b);
    }
};

// Value bits of the first byte, and the least value that needs n bytes: a
// complete sequence below it is an overlong form (E0 80 AF would be '/').
inline constexpr uint32_t lead_mask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
inline constexpr uint32_t least_value[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

} // namespace utf8_detail

inline constexpr utf8_detail::length_table number_of_bytes_in_utf8_char{};

// Reads one character.  An illegal sequence ends before the first byte that
// cannot continue it, and that byte is read again as the start of the next
// character (the "maximal subpart" practice of Unicode and WHATWG): E3 41 is
// refused with a count of 1 and the A survives, E3 81 41 with a count of 2.
// Swallowing the byte would hide a newline or a quote after a stray lead
// byte from anything that checks the text afterwards.  A sequence whose
// continuation bytes are all valid keeps its whole length even when its
// value is an overlong form (E0 80 AF is refused with a count of 3).
inline int read_utf8_char(generic_state *st, const unsigned char *in, size_t in_left,
                          uint32_t *inc)
{
    const unsigned c = in[0];
    if (c < 0x80) {
        *inc = c;
        return 1;
    }
    const int n = number_of_bytes_in_utf8_char.len[c];
    if (n < 2 || n > 6) {
        st->_errno = EILSEQ;
        return 1;
    }
    uint32_t v = c & utf8_detail::lead_mask[n];
    for (int i = 1; i < n; ++i) {
        if (static_cast<size_t>(i) >= in_left) {
            st->_errno = EINVAL;
            return 0;
        }
        const unsigned b = in[i];
        if ((b & 0xC0) != 0x80) {
            st->_errno = EILSEQ;
            return i;
        }
        v = (v << 6) | (b & 0x3F);
    }
    if (v < utf8_detail::least_value[n]) {
        st->_errno = EILSEQ;
        return n;
    }
    *inc = v;
    return n;
}

// The two values the wide form's reader refuses as illegal: U+FFFE and
// U+FFFF, which no text holds.
constexpr bool utf8_wide_refuses(uint32_t v) { return v == 0xFFFE || v == 0xFFFF; }

inline int read_utf8_wchar(generic_state *st, const unsigned char *in, size_t in_left,
                           uint32_t *inc)
{
    if (in_left < 4) {
        st->_errno = EINVAL;
        return static_cast<int>(in_left);
    }
    uint32_t v;
    memcpy(&v, in, 4);
    if (utf8_wide_refuses(v)) {
        st->_errno = EILSEQ;
        return 4;
    }
    *inc = v;
    return 4;
}

inline int output_utf8_char(generic_state *st, uint32_t v, unsigned char *out, size_t out_left)
{
    if (v < 0x80) {
        if (out_left < 1) {
            st->_errno = E2BIG;
            return 0;
        }
        out[0] = static_cast<unsigned char>(v);
        return 1;
    }
    int n;
    unsigned char lead;
    if (v < 0x800) { n = 2; lead = 0xC0; }
    else if (v < 0x10000) { n = 3; lead = 0xE0; }
    else if (v < 0x200000) { n = 4; lead = 0xF0; }
    else if (v < 0x4000000) { n = 5; lead = 0xF8; }
    else if (v < 0x80000000u) { n = 6; lead = 0xFC; }
    else return 0; // no form: the engine drops the character
    if (static_cast<size_t>(n) > out_left) {
        st->_errno = E2BIG;
        return 0;
    }
    unsigned char buf[6];
    for (int i = n - 1; i > 0; --i) {
        buf[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    buf[0] = static_cast<unsigned char>(lead | v);
    memcpy(out, buf, static_cast<size_t>(n));
    return n;
}

inline int output_utf8_wchar(generic_state *st, uint32_t v, unsigned char *out, size_t out_left)
{
    if (out_left < 4) {
        st->_errno = E2BIG;
        return 0;
    }
    memcpy(out, &v, 4);
    return 4;
}

// The identity: a UTF-8 inc value is its code point, so it is its UCS-4.
inline int dummy_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc)
{
    if (inc == GENERIC_NO_CHAR)
        return -1;
    *ucs4 = inc;
    *ucs4_len = 4;
    return 4;
}

// The identity the other way: the first UCS-4 value is the inc value.  A
// transliteration hands the rest of its values at once and expects exactly
// one converted per call.
inline int dummy_ucs4_to_inc(uint32_t *inc, const uint32_t *ucs4, size_t /*ucs4_len*/)
{
    *inc = *ucs4;
    return 4;
}

// The private data: an 8-byte record whose first word holds three 4-bit
// fields (bits 0-11) that every reset clears.
inline int init_unicode_udata(void **udata)
{
    if (*udata == nullptr) {
        void *p = malloc(8);
        if (p == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        memset(p, 0, 8);
        *udata = p;
    }
    uint32_t w;
    memcpy(&w, *udata, 4);
    w &= ~0xFFFu;
    memcpy(*udata, &w, 4);
    return 1;
}
