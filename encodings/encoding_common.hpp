// Helpers and constants shared by every encoding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/export.hpp"
#include "generic_iconv/icv_assert.hpp"
#include "icv/generic_iconv.h"

// The replacement character of encodings that have no better one: '?'.
inline constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = {0x3F};
// "NI--" and "IL--": the prefixes of hexadecimal escapes, as UCS-4 values.
inline constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};
inline constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};
inline constexpr char GENERIC_HEX_DIGITS[] = "0123456789ABCDEF";

// Up to four bytes as one big-endian number: the inc value of a multibyte
// character (D0 65 -> 0xD065).
inline uint32_t mb_to_inc(const unsigned char *s, size_t len)
{
    ICV_ASSERT(len <= 4);
    uint32_t v = 0;
    for (size_t i = 0; i < len; ++i)
        v = (v << 8) + s[i];
    return v;
}

// '0'-'9' -> 0-9, 'A'-'F' and 'a'-'f' -> 10-15, anything else -> -1.
inline int ascii_hex_to_int(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return -1;
}
