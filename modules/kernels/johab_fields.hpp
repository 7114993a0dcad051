// The syllable fields of Johab as small tables, for the batch kernels of
// both directions.  Every table is computed at compile time from the
// encoding's own rule (johap92_detail::syllable_to_johab), so the kernels
// cannot drift from it:
//   initial code = INITIAL_CODE[L], medial code = MEDIAL_CODE[V],
//   final code = FINAL_CODE[T], and the inverses by field code, with NONE
//   for a code that is no letter of a syllable (the fills of the initial and
//   the medial, the reserved codes).  The fill code 1 of the final is T = 0.
// U+D55C: S = 10588, L = 18, V = 0, T = 4 -> 20, 3, 5 -> 0xD065.
#pragma once

#include <stdint.h>

#include "encodings/JOHAP92.hpp"

namespace johab_fields {

inline constexpr uint8_t NONE = 0xFF;
inline constexpr uint32_t SYLLABLES = 11172, INITIALS = 19, MEDIALS = 21, FINALS = 28;

struct field_tables {
    // By letter index; padded to 32 so that a vector shuffle may read any
    // five-bit index.
    uint8_t initial_code[32], medial_code[32], final_code[32];
    // By five-bit field code.
    uint8_t initial_index[32], medial_index[32], final_index[32];
    constexpr field_tables()
        : initial_code(), medial_code(), final_code(), initial_index(), medial_index(), final_index()
    {
        for (uint32_t k = 0; k < 32; ++k)
            initial_index[k] = medial_index[k] = final_index[k] = NONE;
        for (uint32_t l = 0; l < INITIALS; ++l) {
            const uint32_t c = johap92_detail::syllable_to_johab(0xAC00 + l * 588) >> 10 & 0x1F;
            initial_code[l] = static_cast<uint8_t>(c);
            initial_index[c] = static_cast<uint8_t>(l);
        }
        for (uint32_t v = 0; v < MEDIALS; ++v) {
            const uint32_t c = johap92_detail::syllable_to_johab(0xAC00 + v * 28) >> 5 & 0x1F;
            medial_code[v] = static_cast<uint8_t>(c);
            medial_index[c] = static_cast<uint8_t>(v);
        }
        for (uint32_t t = 0; t < FINALS; ++t) {
            const uint32_t c = johap92_detail::syllable_to_johab(0xAC00 + t) & 0x1F;
            final_code[t] = static_cast<uint8_t>(c);
            final_index[c] = static_cast<uint8_t>(t);
        }
    }
};
inline constexpr field_tables fields{};

// Three of the tables as a vector load wants them: elements of type T (the
// bytes widened for a permute of 16-bit lanes), aligned to `Align` bytes.
template <class T, unsigned Align> struct aligned_fields {
    alignas(Align) T initial[32], medial[32], final_[32];
    constexpr aligned_fields(const uint8_t (&i)[32], const uint8_t (&m)[32], const uint8_t (&f)[32])
        : initial(), medial(), final_()
    {
        for (int k = 0; k < 32; ++k) {
            initial[k] = i[k];
            medial[k] = m[k];
            final_[k] = f[k];
        }
    }
};

static_assert(fields.initial_code[0] == 2 && fields.initial_code[18] == 20);
static_assert(fields.medial_code[4] == 7 && fields.medial_code[5] == 10 && fields.medial_code[20] == 29);
static_assert(fields.final_code[0] == 1 && fields.final_code[16] == 17 && fields.final_code[17] == 19);
static_assert(fields.medial_index[2] == NONE && fields.initial_index[1] == NONE);

// The code point of a Johab code whose three fields spell a syllable, or 0.
// Codes of the syllable area that spell a lone letter or the filler are no
// syllable here: the reader gives them compatibility letters.
inline uint32_t johab_syllable(uint32_t code)
{
    if ((code & 0x8000) == 0)
        return 0;
    const uint32_t l = fields.initial_index[code >> 10 & 0x1F], v = fields.medial_index[code >> 5 & 0x1F],
                   t = fields.final_index[code & 0x1F];
    if (l == NONE || v == NONE || t == NONE)
        return 0;
    return 0xAC00 + l * 588 + v * 28 + t;
}

} // namespace johab_fields
