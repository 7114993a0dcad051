// The Hangul syllables of Johab: the one home of their arithmetic.  The
// JOHAP92 descriptor, the wide form and every kernel level of both
// directions take the rule and its tables from here, computed at compile
// time, so no two of them can disagree.
//
// A syllable U+AC00 + S has the letter indices L = S / 588 (the initial,
// 19 of them), V = S % 588 / 28 (the medial, 21) and T = S % 28 (the final,
// 28, T = 0 for none).  Its code packs three five-bit field codes:
//   code = 0x8000 | initial << 10 | medial << 5 | final,
// where the field codes skip the values the 1992 standard reserves:
//   initial = L + 2;
//   medial  = V + 3, + 5, + 7, + 9 for V in 0-4, 5-10, 11-16, 17-20;
//   final   = 1 for no final, T + 1 for T 1-16, T + 2 for T 17-27 (18 skipped).
// Worked cases:
//   U+AC00: S = 0, L 0, V 0, T 0 -> 2, 3, 1 -> 0x8861;
//   U+AC11: S = 17, T 17 -> final 19 -> 0x8873 (final code 18 skipped);
//   U+D55C: S = 10588, L 18, V 0, T 4 -> 20, 3, 5 -> 0xD065;
//   U+D7A3: S = 11171, L 18, V 20, T 27 -> 20, 29, 29 -> 0xD3BD.
// The fill codes (initial 1, medial 2) stand for no letter of that field;
// a code with a fill or a reserved value in any field is no syllable.
#pragma once

#include <stdint.h>

namespace johab_syllable {

inline constexpr uint32_t FIRST = 0xAC00, LAST = 0xD7A3, COUNT = 11172;
inline constexpr uint32_t INITIALS = 19, MEDIALS = 21, FINALS = 28;
inline constexpr uint32_t INITIAL_FILL = 1, MEDIAL_FILL = 2;

constexpr uint32_t initial_code(uint32_t l) { return l + 2; }
constexpr uint32_t medial_code(uint32_t v) { return v + (v < 5 ? 3 : v < 11 ? 5 : v < 17 ? 7 : 9); }
constexpr uint32_t final_code(uint32_t t) { return t == 0 ? 1 : t < 17 ? t + 1 : t + 2; }

// The rule: the code of the syllable u (U+AC00-U+D7A3).
constexpr uint32_t code(uint32_t u)
{
    const uint32_t s = u - FIRST;
    return 0x8000 | initial_code(s / 588) << 10 | medial_code(s % 588 / 28) << 5 | final_code(s % 28);
}

// No letter: in the index tables for a field code that is a fill or
// reserved.  Its top bit is set and no index has it, so one test of bit 7
// of the three indices OR-ed finds a code that is no syllable.
inline constexpr uint8_t NONE = 0xFF;

// The field codes by letter index, and the letter indices by field code
// (NONE for no letter).  All padded to 32 and aligned, so that a vector
// shuffle may read any five-bit index straight from them.
struct field_tables {
    alignas(32) uint8_t initial_code[32];
    alignas(32) uint8_t medial_code[32];
    alignas(32) uint8_t final_code[32];
    alignas(32) uint8_t initial_index[32];
    alignas(32) uint8_t medial_index[32];
    alignas(32) uint8_t final_index[32];
    constexpr field_tables()
        : initial_code(), medial_code(), final_code(), initial_index(), medial_index(), final_index()
    {
        for (uint32_t k = 0; k < 32; ++k)
            initial_index[k] = medial_index[k] = final_index[k] = NONE;
        for (uint32_t l = 0; l < INITIALS; ++l) {
            initial_code[l] = static_cast<uint8_t>(johab_syllable::initial_code(l));
            initial_index[initial_code[l]] = static_cast<uint8_t>(l);
        }
        for (uint32_t v = 0; v < MEDIALS; ++v) {
            medial_code[v] = static_cast<uint8_t>(johab_syllable::medial_code(v));
            medial_index[medial_code[v]] = static_cast<uint8_t>(v);
        }
        for (uint32_t t = 0; t < FINALS; ++t) {
            final_code[t] = static_cast<uint8_t>(johab_syllable::final_code(t));
            final_index[final_code[t]] = static_cast<uint8_t>(t);
        }
    }
};
inline constexpr field_tables fields{};

// The syllable of the letter indices l, v, t.
constexpr uint32_t of_letters(uint32_t l, uint32_t v, uint32_t t) { return FIRST + l * 588 + v * 28 + t; }

// The code point of a code whose three fields are letters, or 0.
constexpr uint32_t syllable(uint32_t c)
{
    if ((c & 0x8000) == 0 || c > 0xFFFF)
        return 0;
    const uint32_t l = fields.initial_index[c >> 10 & 0x1F], v = fields.medial_index[c >> 5 & 0x1F],
                   t = fields.final_index[c & 0x1F];
    if (l == NONE || v == NONE || t == NONE)
        return 0;
    return of_letters(l, v, t);
}

// The medial and final fields depend only on S % 588: computed once by the
// rule, they leave a syllable one division and one load, with no branch
// that changes from syllable to syllable.
struct medial_final_codes {
    uint16_t code[588];
    constexpr medial_final_codes() : code()
    {
        for (uint32_t k = 0; k < 588; ++k)
            code[k] = static_cast<uint16_t>(johab_syllable::code(FIRST + k) & 0x3FF);
    }
};
inline constexpr medial_final_codes medial_final{};

// The code of the syllable U+AC00 + s (s < 11172): L = s / 588 by a
// multiplication that is exact over that range.
constexpr uint32_t code_of_offset(uint32_t s)
{
    const uint32_t l = s * 14267 >> 23;
    return 0x8000 | initial_code(l) << 10 | medial_final.code[s - l * 588];
}

namespace check {
constexpr bool every_syllable_round_trips()
{
    for (uint32_t s = 0; s < COUNT; ++s)
        if (code_of_offset(s) != code(FIRST + s) || syllable(code(FIRST + s)) != FIRST + s)
            return false;
    return true;
}
} // namespace check
static_assert(code(0xAC00) == 0x8861 && code(0xAC11) == 0x8873 && code(0xD55C) == 0xD065 && code(0xD7A3) == 0xD3BD);
static_assert(check::every_syllable_round_trips());
static_assert(fields.initial_index[INITIAL_FILL] == NONE && fields.medial_index[MEDIAL_FILL] == NONE);
static_assert(fields.final_index[1] == 0 && fields.final_index[18] == NONE && fields.medial_index[8] == NONE);

} // namespace johab_syllable
