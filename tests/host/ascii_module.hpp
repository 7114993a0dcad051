// What the loader's test modules share: an open that allocates a byte of
// state, a close that frees it, and a conversion of ASCII byte by byte
// through a case map, any other byte being illegal; each byte becomes
// `copies` bytes of its mapping, written whole or, without room for them,
// not at all.  Included by one module
// source each, which adds its _icv_iconv (and whatever else it has).
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "icv/generic_iconv.h"

#define ICV_TEST_EXPORT __attribute__((visibility("default")))

namespace icv_test_module {

inline size_t convert_ascii(const char **inbuf, size_t *inleft, char **outbuf, size_t *outleft,
                            char (*map)(unsigned char), size_t copies = 1)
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
        memset(*outbuf, map(c), copies);
        *outbuf += copies;
        *outleft -= copies;
        ++*inbuf;
        --*inleft;
    }
    return 0;
}

} // namespace icv_test_module

extern "C" {

ICV_TEST_EXPORT void *_icv_open(void)
{
    void *st = calloc(1, 1);
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    return st;
}

ICV_TEST_EXPORT void _icv_close(generic_state *st)
{
    free(st);
}
}
