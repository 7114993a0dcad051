// A transliteration library for tests: each answer shape the engine must
// survive, keyed by the character asked about.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

size_t put(uint32_t *out, std::initializer_list<uint32_t> v)
{
    size_t n = 0;
    for (uint32_t x : v)
        out[n++] = x;
    return n * 4;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
transliterate(uint32_t *out, size_t *out_len, const uint32_t *in, size_t in_len)
{
    if (in_len < 4)
        return 0;
    switch (in[0]) {
    case 0xE9: // é: one value
        *out_len = put(out, {'e'});
        return 1;
    case 0x0E07: // two values
        *out_len = put(out, {'T', 'M'});
        return 1;
    case 0x0E06: // the whole area, eight values, the last a Hangul syllable
        *out_len = put(out, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xAC00});
        return 1;
    case 0xE8: // è: the most a two-byte character can become, eight two-byte syllables
        *out_len = put(out, {0xAC00, 0xAC01, 0xAC02, 0xAC03, 0xAC04, 0xAC05, 0xAC06, 0xAC07});
        return 1;
    case 0x0E02: // success with nothing to write
        *out_len = 0;
        return 1;
    case 0x0E03: // the second value has no JOHAP92 form
        *out_len = put(out, {'A', 0x0E01});
        return 1;
    case 0x0E04: // a stored length past the 32-byte area
        put(out, {'x'});
        *out_len = 36;
        return 1;
    case 0x0E05: // a length that is no multiple of four
        put(out, {'x', 'y'});
        *out_len = 6;
        return 1;
    default: // declined (U+0E01 among others)
        return 0;
    }
}
