#include "encodings/UTF-8.hpp"



ICV_EXPORT const encoding_desc utf8_desc = {
    UTF8_NON_ID_CHAR,
    sizeof UTF8_NON_ID_CHAR,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    init_unicode_udata,
    nullptr, // save_udata: the private data never changes while converting
    nullptr, // restore_udata
    read_utf8_char,
    read_utf8_wchar,
    output_utf8_char,
    output_utf8_wchar,
    nullptr, // output_reset: UTF-8 has no shift states
    dummy_inc_to_ucs4,
    dummy_ucs4_to_inc,
};
