// A module of the kind a third party writes: _icv_open, _icv_iconv and
// _icv_close, no mode and no report.  It reads UTF-8 up to U+00FF and
// writes ASCII; U+00A0 becomes a space, which it counts as identical, and
// any other character above U+007F becomes `?', counted as a non-identical
// conversion of its two bytes.  What icvconv's default of stopping where
// the target lacks a character does with such a module is what it shows.
#include "tests/host/ascii_module.hpp"

namespace {
size_t fail(int e)
{
    errno = e;
    return static_cast<size_t>(-1);
}
} // namespace

extern "C" ICV_TEST_EXPORT size_t _icv_iconv(generic_state *, const char **inbuf, size_t *inleft, char **outbuf,
                                             size_t *outleft)
{
    if (inbuf == nullptr || *inbuf == nullptr) return 0; // no state to reset or flush
    size_t non_id = 0;
    while (*inleft > 0) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(*inbuf);
        size_t len = 1;
        char c = static_cast<char>(b[0]);
        if (b[0] >= 0x80) {
            if (b[0] != 0xC2 && b[0] != 0xC3) return fail(EILSEQ);
            if (*inleft < 2) return fail(EINVAL);
            if ((b[1] & 0xC0) != 0x80) return fail(EILSEQ);
            len = 2;
            c = b[0] == 0xC2 && b[1] == 0xA0 ? ' ' : '?';
        }
        if (*outleft == 0) return fail(E2BIG);
        if (c == '?' && len == 2) non_id += len;
        *(*outbuf)++ = c;
        --*outleft;
        *inbuf += len;
        *inleft -= len;
    }
    return non_id;
}
