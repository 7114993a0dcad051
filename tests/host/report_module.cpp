// A second module under the same file name as the upper-casing one
// ("TEST-ASCII%TEST-UPPER.so"), built into a folder of its own: it
// lower-cases ASCII, so that a test can tell which of the two folders a
// conversion came from, and its one-shot call writes the flag word it
// received (four bytes, host order) instead of converting, so that a test
// can see what the host handed on.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "icv/generic_iconv.h"

extern "C" {

__attribute__((visibility("default"))) void *_icv_open(void)
{
    void *st = calloc(1, 1);
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    return st;
}

__attribute__((visibility("default"))) size_t _icv_iconv(generic_state *, const char **inbuf,
                                                         size_t *inleft, char **outbuf,
                                                         size_t *outleft)
{
    if (inbuf == nullptr || *inbuf == nullptr) return 0;
    while (*inleft > 0) {
        const unsigned char c = static_cast<unsigned char>(**inbuf);
        if (c >= 0x80) {
            errno = EILSEQ;
            return static_cast<size_t>(-1);
        }
        if (*outleft == 0) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        *(*outbuf)++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        --*outleft;
        ++*inbuf;
        --*inleft;
    }
    return 0;
}

__attribute__((visibility("default"))) void _icv_close(generic_state *st)
{
    free(st);
}

__attribute__((visibility("default"))) size_t _icv_iconvstr(const char *, size_t *inlen, char *outarray,
                                                            size_t *outlen, int flags)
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
