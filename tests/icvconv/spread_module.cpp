// A third party's module that states no worst case (no _icv_max_output)
// and writes more than icvconv guesses for such a module, 8 bytes per input
// byte: each ASCII byte becomes 16 copies of itself, a unit written whole
// or, without room for it, not at all (E2BIG).  Any other byte is illegal.
#include <string.h>

#include "tests/host/ascii_module.hpp"

namespace {
constexpr size_t copies = 16;
}

extern "C" ICV_TEST_EXPORT size_t _icv_iconv(generic_state *, const char **inbuf, size_t *inleft, char **outbuf,
                                             size_t *outleft)
{
    if (inbuf == nullptr || *inbuf == nullptr) return 0; // no state to reset or flush
    while (*inleft > 0) {
        const unsigned char c = static_cast<unsigned char>(**inbuf);
        if (c >= 0x80) {
            errno = EILSEQ;
            return static_cast<size_t>(-1);
        }
        if (*outleft < copies) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        memset(*outbuf, c, copies);
        *outbuf += copies;
        *outleft -= copies;
        ++*inbuf;
        --*inleft;
    }
    return 0;
}
