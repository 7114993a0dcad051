// A second module under the same file name as the upper-casing one
// ("TEST-ASCII%TEST-UPPER.so"), built into a folder of its own: it
// lower-cases ASCII, so that a test can tell which of the two folders a
// conversion came from, and its one-shot call writes the flag word it
// received (four bytes, host order) instead of converting, so that a test
// can see what the host handed on.
#include <string.h>

#include "tests/host/ascii_module.hpp"

namespace {
char lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }
} // namespace

extern "C" {

ICV_TEST_EXPORT size_t _icv_iconv(generic_state *, const char **inbuf, size_t *inleft, char **outbuf, size_t *outleft)
{
    return icv_test_module::convert_ascii(inbuf, inleft, outbuf, outleft, lower);
}

ICV_TEST_EXPORT size_t _icv_iconvstr(const char *, size_t *inlen, char *outarray, size_t *outlen, int flags)
{
    if (*outlen < sizeof flags) {
        errno = E2BIG;
        return static_cast<size_t>(-1);
    }
    memcpy(outarray, &flags, sizeof flags);
    *outlen -= sizeof flags;
    *inlen = 0;
    return 0;
}
}
