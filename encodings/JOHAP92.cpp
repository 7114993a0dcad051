#include "encodings/JOHAP92.hpp"

int read_johap92_char(generic_state *st, const unsigned char *in, size_t in_left,
                      uint32_t *inc)
{
    if (in[0] < 0x80) {
        *inc = in[0];
        return 1;
    }
    if (in_left < 2) {
        st->_errno = EINVAL;
        return 0;
    }
    // Only the user-defined row has a gap the reader can see: its trail bytes
    // skip 0x7F-0x90 and stop before 0xFF.
    if (in[0] == 0xD8) {
        const unsigned t = in[1];
        if (!((t >= 0x31 && t <= 0x7E) || (t >= 0x91 && t <= 0xFE))) {
            st->_errno = EILSEQ;
            return 2;
        }
    }
    *inc = mb_to_inc(in, 2);
    return 2;
}

int johap92_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t c)
{
    uint32_t u;
    if (c < 0x80) {
        u = c;
    } else if ((c >> 8 & 0xFF) == 0xD8) {
        const uint32_t t = c & 0xFF;
        if (t < 0x31)
            return 0;
        u = 0xF700 + (t >= 0x91 ? t - 0x43 : t - 0x31);
    } else if (c <= 0xD3FE) {
        u = johap92_detail::johab_to_syllable(c);
    } else {
        const johab_pair *p = johap92_detail::search(njh2utf_tbl, njh2utf_tbl_len, c);
        if (p == nullptr)
            return 0;
        u = p->to;
    }
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

ICV_EXPORT const encoding_desc johap92_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof GENERIC_UCS4_NON_ID_CHARS,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    nullptr, // init_udata: no private data
    nullptr, // save_udata
    nullptr, // restore_udata
    read_johap92_char,
    nullptr, // read_wchar: Johab has no wide form
    output_johap92_char,
    nullptr, // output_wchar
    nullptr, // output_reset: no shift states
    johap92_inc_to_ucs4,
    ucs4_to_johap92_inc,
};
