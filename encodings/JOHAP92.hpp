// JOHAP92: the Johab code of KS X 1001 (KS C 5601-1992, annex 3).  ASCII is
// one byte; everything else is two bytes, and the inc value is
// lead byte * 256 + trail byte.
//
// Three kinds of character, cheapest first:
//   - Hangul syllables U+AC00-U+D7A3 are composed by arithmetic from their
//     letter indices (below);
//   - the user-defined row 0xD8 maps to U+F700-U+F7BB by arithmetic;
//   - the symbols, letters and Hanja of KS X 1001 come from `utf2njh_tbl`,
//     which the module supplies, searched by binary search.
#pragma once

#include <errno.h>

#include "encodings/encoding_common.hpp"

// One pair of a mapping table; tables are sorted by `from`.
struct johab_pair {
    uint32_t from;
    uint32_t to;
};

// The full writing table: KS X 1001 less its two late additions.
inline constexpr size_t UTF2NJH_TBL_LEN = 8224;
// The full reading table: rows 1-12 and 42-93 (the syllables read by arithmetic).
inline constexpr size_t NJH2UTF_TBL_LEN = 5874;

// Both tables belong to the module that links this encoding, and each module
// holds only the pairs of the direction it converts; the searches go no
// further than these lengths.  A module that never takes a direction holds
// the one pair {0, 0} for it.
ICV_EXPORT const johab_pair utf2njh_tbl[];
ICV_EXPORT const johab_pair njh2utf_tbl[];
extern "C" const size_t utf2njh_tbl_len;
extern "C" const size_t njh2utf_tbl_len;

ICV_EXPORT const encoding_desc johap92_desc;

namespace johap92_detail {

// A syllable U+AC00 + S has the letter indices L = S / 588, V = S % 588 / 28,
// T = S % 28.  Johab packs 0x8000 | initial << 10 | medial << 5 | final,
// where the codes skip the values the 1992 standard reserves:
//   initial = L + 2;  medial = V + 3, +5, +7, +9 for V in 0-4, 5-10, 11-16, 17-20;
//   final = 1 without a final, T + 1 for T 1-16, T + 2 for T 17-27 (18 skipped).
// U+AC00 -> 0x8861, U+AC11 -> 0x8873 (final code 18 skipped), U+D55C -> 0xD065,
// U+D7A3 -> 0xD3BD.
constexpr uint32_t syllable_to_johab(uint32_t u)
{
    const uint32_t s = u - 0xAC00;
    const uint32_t l = s / 588, v = s % 588 / 28, t = s % 28;
    const uint32_t medial = v + (v < 5 ? 3 : v < 11 ? 5 : v < 17 ? 7 : 9);
    const uint32_t final = t == 0 ? 1 : t < 17 ? t + 1 : t + 2;
    return 0x8000 | (l + 2) << 10 | medial << 5 | final;
}

// The medial and final fields depend only on S % 588; computing them once,
// by the rule above, at compile time leaves a syllable one division and one
// load, with no branch that changes from syllable to syllable.
struct medial_final_codes {
    uint16_t code[588];
    constexpr medial_final_codes() : code()
    {
        for (uint32_t k = 0; k < 588; ++k)
            code[k] = static_cast<uint16_t>(syllable_to_johab(0xAC00 + k) & 0x3FF);
    }
};
inline constexpr medial_final_codes medial_final{};

inline uint32_t fast_syllable_to_johab(uint32_t u)
{
    const uint32_t s = u - 0xAC00;
    return 0x8000 | (s / 588 + 2) << 10 | medial_final.code[s % 588];
}

// The inverse, applied without testing the fields (see johap92_inc_to_ucs4).
constexpr uint32_t johab_to_syllable(uint32_t c)
{
    const uint32_t initial = c >> 10 & 0x1F, medial = c >> 5 & 0x1F, fin = c & 0x1F;
    const uint32_t v = medial - (medial < 8 ? 3 : medial < 16 ? 5 : medial < 24 ? 7 : 9);
    const uint32_t t = fin - (fin < 18 ? 1 : 2);
    return 0xAC00 + (initial - 2) * 588 + v * 28 + t;
}

// The user-defined row: U+F700 + offset sits at trail byte offset + 0x31 for
// offsets 0-77 and offset + 0x43 for 78-187, skipping 0x7F-0x90.
// U+F700 -> 0xD831, U+F74D -> 0xD87E, U+F74E -> 0xD891, U+F7BB -> 0xD8FE.
constexpr uint32_t udc_to_johab(uint32_t u)
{
    const uint32_t offset = u - 0xF700;
    return 0xD800 | (offset < 78 ? offset + 0x31 : offset + 0x43);
}

inline const johab_pair *search(const johab_pair *tbl, size_t n, uint32_t key)
{
    size_t low = 0, high = n;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (key < tbl[middle].from)
            high = middle;
        else if (key > tbl[middle].from)
            low = middle + 1;
        else
            return &tbl[middle];
    }
    return nullptr;
}

} // namespace johap92_detail

inline int ucs4_to_johap92_inc(uint32_t *inc, const uint32_t *ucs4, size_t /*ucs4_len*/)
{
    const uint32_t u = *ucs4;
    if (u < 0x80) {
        *inc = u;
        return 4;
    }
    if (u > 0xFFFF)
        return 0;
    if (u >= 0xAC00 && u <= 0xD7A3) {
        *inc = johap92_detail::fast_syllable_to_johab(u);
        return 4;
    }
    if (u >= 0xF700 && u <= 0xF8FF) {
        if (u > 0xF7BB)
            return 0;
        *inc = johap92_detail::udc_to_johab(u);
        return 4;
    }
    const johab_pair *p = johap92_detail::search(utf2njh_tbl, utf2njh_tbl_len, u);
    if (p == nullptr)
        return 0;
    *inc = p->to;
    return 4;
}

// The width is that of the highest non-zero byte; 0 is one byte 0x00.
inline int output_johap92_char(generic_state *st, uint32_t inc, unsigned char *out,
                               size_t out_left)
{
    const size_t n = inc > 0xFFFFFF ? 4 : inc > 0xFFFF ? 3 : inc > 0xFF ? 2 : 1;
    if (n > out_left) {
        st->_errno = E2BIG;
        return 0;
    }
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(inc >> (8 * (n - 1 - i)));
    return static_cast<int>(n);
}

int read_johap92_char(generic_state *st, const unsigned char *in, size_t in_left,
                      uint32_t *inc);
int johap92_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
