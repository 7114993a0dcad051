// The syllables' field tables (encodings/johab_syllable.hpp) laid out for
// the kernels' wider loads: elements of type T (the bytes widened for a
// permute of 16-bit lanes), aligned to `Align` bytes.  Copies made at
// compile time; the tables themselves have their one home there.
#pragma once

#include <stdint.h>

#include "encodings/johab_syllable.hpp"

namespace johab_fields {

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

} // namespace johab_fields
