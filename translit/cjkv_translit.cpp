// cjkv_translit.so.1: stand-ins for characters that JOHAP92 lacks.
//
// The conversion engine calls transliterate() for one character at a time
// when the caller asked for transliteration and the target has no form for
// it.  The answer is looked up in a generated table (translit_table.inc, made
// by gen_translit_table.py from the Unicode character database and the
// KS X 1001 repertoire); every value of every answer is one that JOHAP92
// represents, so the engine can always write what it gets.
//
// Examples: U+00E9 -> "e", U+FB01 -> "fi", U+00B7 -> U+30FB, U+20AC -> "EUR",
// U+200B -> "" (an empty answer: the character is dropped); U+0E01 and
// U+1F600 -> no answer.
//
// The library holds only read-only data and needs nothing but the C library.

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/export.hpp"
#include "icv/generic_iconv.h"

namespace {

// One answer: the output values translit_values[offset .. offset + length).
struct translit_entry {
    uint32_t code_point;
    uint16_t offset;
    uint16_t length;
};

#include "translit/translit_table.inc"

// The engine's output area is not sized by the call, so no answer may be
// longer than it; the search needs strictly ascending keys.
constexpr size_t max_values = GENERIC_TRANSLIT_VALUES;

constexpr bool table_is_sound()
{
    constexpr size_t n_entries = sizeof translit_entries / sizeof translit_entries[0];
    constexpr size_t n_values = sizeof translit_values / sizeof translit_values[0];
    for (size_t i = 0; i < n_entries; ++i) {
        const translit_entry &e = translit_entries[i];
        if (e.length > max_values || e.offset + e.length > n_values)
            return false;
        if (i > 0 && translit_entries[i - 1].code_point >= e.code_point)
            return false;
    }
    return true;
}
static_assert(table_is_sound(), "translit_table.inc: unsorted keys or an answer out of bounds");

const translit_entry *find_entry(uint32_t cp)
{
    size_t low = 0;
    size_t high = sizeof translit_entries / sizeof translit_entries[0];
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        uint32_t key = translit_entries[middle].code_point;
        if (cp < key)
            high = middle;
        else if (cp > key)
            low = middle + 1;
        else
            return &translit_entries[middle];
    }
    return nullptr;
}

} // namespace

// Only a single character (in_len == 4) is transliterated; anything else,
// and a character without an entry, gets 0 with out and *out_len untouched.
// On success *out_len is the answer's length in bytes (0 to 32) and the
// result is 1.
ICV_EXPORT int transliterate(uint32_t *out, size_t *out_len, const uint32_t *in,
                             size_t in_len)
{
    if (out == nullptr || out_len == nullptr || in == nullptr || in_len != sizeof(uint32_t))
        return 0;
    const translit_entry *e = find_entry(in[0]);
    if (e == nullptr)
        return 0;
    for (size_t i = 0; i < e->length; ++i)
        out[i] = translit_values[e->offset + i];
    *out_len = e->length * sizeof(uint32_t);
    return 1;
}
