// The constants every encoding shares with the engine: the escape prefixes
// the engine writes, the digits it writes them with, and the replacement
// character of encodings that have no better one.  They belong to the
// engine, which builds escapes from them; encodings point their descriptors
// at the same arrays.
#pragma once

#include <stdint.h>

#include "icv/generic_iconv.h"

// The replacement character of encodings that have no better one: '?'.
inline constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = {0x3F};
// "NI--" and "IL--": the prefixes of hexadecimal escapes, as UCS-4 values.
inline constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[GENERIC_ESCAPE_PREFIX_CHARS] = {0x4E, 0x49, 0x2D, 0x2D};
inline constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[GENERIC_ESCAPE_PREFIX_CHARS] = {0x49, 0x4C, 0x2D, 0x2D};
// Upper case only: an escape shows the byte AF as "AF", never "af".
inline constexpr char GENERIC_HEX_DIGITS[] = "0123456789ABCDEF";
