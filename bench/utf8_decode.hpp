// Ceilings for the benchmark: plain UTF-8 decoders (to UTF-16, no tables,
// no syllable arithmetic) at the portable level and at each vector width of
// the kernels, run on the same corpora beside glibc.  Decoding is the floor
// of the writing direction's work, so at each width these speeds bound
// what the writing kernels can reach by their method.  The vector decoders
// use the kernels' width layer and take their steps (64-byte chunks,
// windows of up to eight whole characters gathered into 16-bit lanes by
// shuffles), then store the lanes as they are.  They validate what the
// kernels validate (structure, overlong three-byte forms) plus surrogates,
// and leave the rest (four-byte forms, what is malformed) to the scalar
// loop, which stops at what it cannot decode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/kernels/simd.hpp"

namespace utf8_decode {

// Returns the UTF-16 units written; *used the input bytes decoded.
inline size_t scalar(const unsigned char *in, size_t n, uint16_t *out, size_t *used)
{
    size_t i = 0, o = 0;
    while (i < n) {
        const unsigned c = in[i];
        if (c < 0x80) {
            out[o++] = static_cast<uint16_t>(c);
            ++i;
        } else if (c >= 0xC2 && c < 0xE0 && n - i >= 2 && (in[i + 1] & 0xC0) == 0x80) {
            out[o++] = static_cast<uint16_t>((c & 0x1F) << 6 | (in[i + 1] & 0x3F));
            i += 2;
        } else if (c >= 0xE0 && c < 0xF0 && n - i >= 3 && (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80) {
            const uint32_t u = (c & 0x0F) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu);
            if (u < 0x800 || (u >= 0xD800 && u < 0xE000))
                break;
            out[o++] = static_cast<uint16_t>(u);
            i += 3;
        } else if (c >= 0xF0 && c < 0xF5 && n - i >= 4 && (in[i + 1] & 0xC0) == 0x80 &&
                   (in[i + 2] & 0xC0) == 0x80 && (in[i + 3] & 0xC0) == 0x80) {
            const uint32_t u = (c & 0x07) << 18 | (in[i + 1] & 0x3Fu) << 12 | (in[i + 2] & 0x3Fu) << 6 |
                               (in[i + 3] & 0x3Fu);
            if (u < 0x10000 || u > 0x10FFFF)
                break;
            out[o++] = static_cast<uint16_t>(0xD800 + ((u - 0x10000) >> 10));
            out[o++] = static_cast<uint16_t>(0xDC00 + (u & 0x3FF));
            i += 4;
        } else {
            break;
        }
    }
    *used = i;
    return o;
}

#define ICV_GENERIC "bench/utf8_decode_generic.hpp"
#include "modules/kernels/each_width.inc"
#undef ICV_GENERIC

} // namespace utf8_decode
