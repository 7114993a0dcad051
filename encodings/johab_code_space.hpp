// JOHAP92's code space: the ranges every part of the conversion names (the
// descriptor, the wide form, the module's look-ups and every kernel level),
// as named constants and predicates, in one place.  Plain data and
// constexpr functions over the syllables' own header; the kernels include
// this instead of the descriptor's header.
//
// The rule every fast run shares (the kernels of both directions at every
// level, the wide form's blocks and per-value runs): a run takes
//   - ASCII, as itself;
//   - writing, a well-formed two- or three-byte UTF-8 sequence, not
//     overlong, whose code point is a Hangul syllable or in the table, and
//     not in the user-defined row;
//   - reading, a two-byte code that is a syllable or in the rows' table;
// and stops before anything else (a stop value, anything illegal, a
// character the other side lacks, the user-defined row, too little room),
// which goes through the per-character path, the one place that knows the
// flags.  `run_takes` below is that rule for a code point.
#pragma once

#include <stdint.h>

#include "encodings/johab_syllable.hpp"

// One pair of a mapping table; tables are sorted by `from`.
struct johab_pair {
    uint32_t from;
    uint32_t to;
};

namespace johab_space {

// Hangul syllables, U+AC00-U+D7A3, by arithmetic (johab_syllable.hpp).
// SPAN is the highest offset from the first: a kernel compares an offset,
// unsigned, with it.
inline constexpr uint32_t SYLLABLE_FIRST = johab_syllable::FIRST, SYLLABLE_LAST = johab_syllable::LAST;
inline constexpr uint32_t SYLLABLE_COUNT = johab_syllable::COUNT, SYLLABLE_SPAN = SYLLABLE_LAST - SYLLABLE_FIRST;
static_assert(SYLLABLE_COUNT == SYLLABLE_SPAN + 1);
constexpr bool is_syllable(uint32_t u) { return u - SYLLABLE_FIRST <= SYLLABLE_SPAN; }

// The user-defined row: the private-use code points U+F700-U+F8FF are
// its, of which U+F700-U+F7BB map to its 188 cells (lead byte 0xD8) and the
// rest to nothing.  A fast run takes none of them.
inline constexpr uint32_t USER_FIRST = 0xF700, USER_LAST = 0xF8FF, USER_MAPPED_LAST = 0xF7BB;
inline constexpr uint32_t USER_COUNT = USER_LAST - USER_FIRST + 1, USER_SPAN = USER_LAST - USER_FIRST;
constexpr bool is_user_defined(uint32_t u) { return u - USER_FIRST <= USER_SPAN; }

// Lead bytes: the syllable area up to 0xD3 (its initial codes), the
// user-defined row 0xD8, the symbol and Hanja rows from 0xD9 to 0xF9.
inline constexpr unsigned SYLLABLE_LEAD_LAST = 0xD3, USER_LEAD = 0xD8, ROWS_FIRST_LEAD = 0xD9, ROWS_LAST_LEAD = 0xF9;

// Trail bytes.  In the rows (the user-defined row, symbols, Hanja):
// 0x31-0x7E and 0x91-0xFE.  In the syllable area: 0x41-0x7E and 0x81-0xFE,
// all that its medial and final fields can spell.
inline constexpr unsigned ROW_TRAIL_FIRST = 0x31, ROW_TRAIL_ASCII_LAST = 0x7E, ROW_TRAIL_HIGH_FIRST = 0x91,
                          TRAIL_LAST = 0xFE;
inline constexpr unsigned SYLLABLE_TRAIL_FIRST = 0x41, SYLLABLE_TRAIL_HIGH_FIRST = 0x81;
constexpr bool is_row_trail(unsigned b)
{
    return (b >= ROW_TRAIL_FIRST && b <= ROW_TRAIL_ASCII_LAST) || (b >= ROW_TRAIL_HIGH_FIRST && b <= TRAIL_LAST);
}
constexpr bool is_syllable_area_trail(unsigned b)
{
    return (b >= SYLLABLE_TRAIL_FIRST && b <= ROW_TRAIL_ASCII_LAST) ||
           (b >= SYLLABLE_TRAIL_HIGH_FIRST && b <= TRAIL_LAST);
}
// The place of a row's trail byte among its 188 cells, and back: the gap
// 0x7F-0x90 is skipped.  0xD831 is cell 0, 0xD87E cell 77, 0xD891 cell 78,
// 0xD8FE cell 187.
inline constexpr unsigned ROW_TRAIL_GAP = ROW_TRAIL_HIGH_FIRST - ROW_TRAIL_ASCII_LAST - 1;
inline constexpr unsigned ROW_CELLS_BEFORE_GAP = ROW_TRAIL_ASCII_LAST - ROW_TRAIL_FIRST + 1;
constexpr unsigned row_cell(unsigned trail)
{
    return trail >= ROW_TRAIL_HIGH_FIRST ? trail - ROW_TRAIL_FIRST - ROW_TRAIL_GAP : trail - ROW_TRAIL_FIRST;
}
constexpr unsigned row_trail(unsigned cell)
{
    return cell < ROW_CELLS_BEFORE_GAP ? cell + ROW_TRAIL_FIRST : cell + ROW_TRAIL_FIRST + ROW_TRAIL_GAP;
}
static_assert(row_cell(0x31) == 0 && row_cell(0x7E) == 77 && row_cell(0x91) == 78 && row_cell(0xFE) == 187);
static_assert(row_trail(187) == 0xFE && USER_MAPPED_LAST - USER_FIRST == 187);

// A fast run's rule for a code point (see the top): ASCII, a syllable, or
// a character the table holds (`in_table`), never the user-defined row.
constexpr bool run_takes(uint32_t u, bool in_table)
{
    return u < 0x80 || is_syllable(u) || (in_table && !is_user_defined(u));
}

} // namespace johab_space
