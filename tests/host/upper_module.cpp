// The smallest conversion module the host accepts: _icv_open, _icv_iconv and
// _icv_close only.  ASCII in, upper-cased ASCII out; any other byte is
// illegal.  Lets the loader's tests tell which module they reached and what
// happens when the optional entry points are missing.
#include <errno.h>
#include <stdlib.h>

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
    if (inbuf == nullptr || *inbuf == nullptr) return 0; // no state to reset or flush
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
        *(*outbuf)++ = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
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
}
