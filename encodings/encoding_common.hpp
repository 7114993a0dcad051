// Helpers shared by every encoding.  The constants they share with the
// engine (escape prefixes, the replacement '?') are the engine's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/engine_constants.hpp"
#include "generic_iconv/export.hpp"
#include "generic_iconv/icv_assert.hpp"
#include "icv/generic_iconv.h"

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
