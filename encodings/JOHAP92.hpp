// JOHAP92: the Johab code of KS X 1001 (KS C 5601-1992, annex 3).  ASCII is
// one byte; everything else is two bytes, and the inc value is
// lead byte * 256 + trail byte.
//
// Three kinds of character, cheapest first:
//   - Hangul syllables U+AC00-U+D7A3 are composed by arithmetic from their
//     letter indices (encodings/johab_syllable.hpp);
//   - the user-defined row 0xD8 maps to U+F700-U+F7BB by arithmetic;
//   - the symbols, letters and Hanja of KS X 1001 come from `utf2njh_tbl`,
//     which the module supplies, searched by binary search.
#pragma once

#include <errno.h>

#include "encodings/encoding_common.hpp"
#include "encodings/johab_code_space.hpp"
#include "encodings/johab_syllable.hpp"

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

// The user-defined row: U+F700 + offset sits in cell `offset` of row 0xD8
// (johab_space::row_trail skips the trail bytes 0x7F-0x90).
// U+F700 -> 0xD831, U+F74D -> 0xD87E, U+F74E -> 0xD891, U+F7BB -> 0xD8FE.
constexpr uint32_t udc_to_johab(uint32_t u)
{
    return johab_space::USER_LEAD << 8 | johab_space::row_trail(u - johab_space::USER_FIRST);
}
static_assert(udc_to_johab(0xF700) == 0xD831 && udc_to_johab(0xF74D) == 0xD87E && udc_to_johab(0xF74E) == 0xD891 &&
              udc_to_johab(0xF7BB) == 0xD8FE);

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
    if (johab_space::is_syllable(u)) {
        *inc = johab_syllable::code_of_offset(u - johab_space::SYLLABLE_FIRST);
        return 4;
    }
    if (johab_space::is_user_defined(u)) {
        if (u > johab_space::USER_MAPPED_LAST)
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
