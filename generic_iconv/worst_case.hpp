// How much output a conversion call can write at most, from the facts of a
// pair of encodings and the engine's own rules.  A module states its bound
// through `_icv_max_output`, so that a caller sizing an output buffer need
// not guess.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "icv/generic_iconv.h"

namespace generic_engine {

// The substitutes that grow the most per input byte: a hex escape writes a
// whole escape ("IL--" and two digits) for every byte it shows, and a
// transliteration up to GENERIC_TRANSLIT_VALUES values for one character.
inline constexpr size_t ESCAPE_CHARS_PER_BYTE = GENERIC_ESCAPE_CHARS;
inline constexpr size_t TRANSLIT_VALUES = GENERIC_TRANSLIT_VALUES;
// Between calls all but the last character of an escape may wait (the last
// completes it); the next call, or a flush, writes them first.
inline constexpr size_t HELD_ESCAPE_CHARS = GENERIC_ESCAPE_CHARS - 1;

// `per_byte` bytes for every input byte, plus the held characters of an
// escape, `escape_char_bytes` each.  With 0 input bytes: what a flush can
// write.  Saturates at SIZE_MAX.
constexpr size_t max_output_bytes(size_t inbytes, size_t per_byte, size_t escape_char_bytes)
{
    const size_t held = HELD_ESCAPE_CHARS * escape_char_bytes;
    if (inbytes > (SIZE_MAX - held) / per_byte)
        return SIZE_MAX;
    return inbytes * per_byte + held;
}

constexpr size_t larger(size_t a, size_t b) { return a > b ? a : b; }

} // namespace generic_engine
