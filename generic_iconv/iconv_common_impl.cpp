// The module entry points that every module shares: everything but
// `_icv_open`, which names the module's two encodings.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include "generic_iconv/export.hpp"
#include "generic_iconv/module_direct.hpp"
#include "icv/generic_iconv.h"

ICV_EXPORT void *_icv_open_attr(int flags, void * /*reserved*/)
{
    void *cd = _icv_open();
    if (cd != reinterpret_cast<void *>(-1))
        static_cast<generic_state *>(cd)->flags = flags;
    return cd;
}

ICV_EXPORT size_t _icv_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,
                             char **outbuf, size_t *outbytesleft)
{
    return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_EXPORT void _icv_close(generic_state *st)
{
    if (st == nullptr) {
        errno = EBADF;
        return;
    }
    _generic_iconv_close(st);
    free(st);
}

ICV_EXPORT int _icv_iconvctl(generic_state *cd, int command, void *arg)
{
    if (cd == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t cmd = static_cast<uint32_t>(command);
    if (cmd == 0 || cmd > CTL_GET_WORD7) {
        errno = ENOTSUP;
        return -1;
    }
    int32_t *word = static_cast<int32_t *>(arg);
    switch (cmd) {
    case CTL_GET_FLAGS:
        *word = cd->flags;
        break;
    case CTL_GET_DISCARD:
        *word = (cd->flags & GENERIC_DISCARD_MASK) != 0 ? 1 : 0;
        break;
    case CTL_GET_TRANSLITERATE:
        *word = (cd->flags & GENERIC_NON_ID_TRANSLITERATE) != 0 ? 1 : 0;
        break;
    case CTL_SET_FLAGS:
        cd->flags = *word;
        break;
    case CTL_SET_DISCARD:
        cd->flags = *word != 0 ? (cd->flags | GENERIC_DISCARD_MASK) : (cd->flags & ~GENERIC_DISCARD_MASK);
        break;
    case CTL_SET_TRANSLITERATE:
        cd->flags = *word != 0 ? (cd->flags | GENERIC_NON_ID_TRANSLITERATE)
                               : (cd->flags & ~GENERIC_NON_ID_TRANSLITERATE);
        break;
    case CTL_GET_WORD7:
        *word = cd->ctl_word7;
        break;
    }
    return 0;
}

// One whole text in one call, on a private state: convert, write what is
// pending, close.  The caller's two array pointers are never changed; the
// lengths tell how far the conversion came.  The state is opened as
// `_icv_open_attr` opens one, but without the transliteration library,
// which no flag this call keeps can ask for (open_one_shot_state).
ICV_EXPORT size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray,
                                size_t *outlen, int flags)
{
    if (inlen == nullptr || outlen == nullptr || (outarray == nullptr && *outlen != 0)) {
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    void *cd = open_one_shot_state();
    if (cd == reinterpret_cast<void *>(-1))
        return static_cast<size_t>(-1);
    generic_state *st = static_cast<generic_state *>(cd);
    st->flags = flags & (GENERIC_IGNORE_NULL | GENERIC_ILLEGAL_REPLACE);

    const char *in = inarray;
    // No array with no room is a valid call; the engine wants a pointer.
    char no_room;
    char *out = outarray != nullptr ? outarray : &no_room;
    size_t result = _icv_iconv(st, &in, inlen, &out, outlen);
    const int32_t conv_errno = st->_errno;
    if (conv_errno == 0) {
        if (_icv_iconv(st, nullptr, inlen, &out, outlen) == static_cast<size_t>(-1))
            result = static_cast<size_t>(-1);
    } else if (conv_errno == EILSEQ || conv_errno == EINVAL) {
        (void)_icv_iconv(st, nullptr, inlen, &out, outlen);
        errno = conv_errno;
    }
    const int saved = errno;
    _icv_close(st);
    errno = saved;
    return result;
}
