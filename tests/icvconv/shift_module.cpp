// A third party's module that keeps a shift state and takes a flag word
// (_icv_open_attr) but no mode and no report: what icvconv can and cannot
// learn from such a module is what it shows.  It reads UTF-8 up to U+00FF
// and writes ASCII as it is and the letters U+00C0-U+00FF as their byte
// less 0x80, shifted out: SO (0x0E) before the first of a run, and before
// the next ASCII character, and at the flush, a shift back that is 80
// bytes long (SI, 0x0F, then 79 dots), more than icvconv's smallest output
// buffer holds.  U+0080-U+00BF it lacks: `?', counted as a non-identical
// conversion of two bytes, or omitted and counted so with
// GENERIC_NON_ID_DISCARD.  Illegal bytes stop the call (EILSEQ), or are
// omitted with GENERIC_ILLEGAL_DISCARD, uncounted.  An open with a flag
// this module does not know fails and leaves errno as it was.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "icv/generic_iconv.h"

#define ICV_TEST_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int known_flags = GENERIC_ILLEGAL_DISCARD | GENERIC_NON_ID_DISCARD;
constexpr size_t shift_in_size = 80;

struct shift_state {
    int flags;
    bool shifted;
};

size_t fail(int e)
{
    errno = e;
    return static_cast<size_t>(-1);
}

// Writes `n` bytes of `c` (the shift back when `c` is null); false when
// they do not fit, with nothing written.
bool put(char **outbuf, size_t *outleft, const char *c, size_t n)
{
    if (*outleft < n) return false;
    if (c == nullptr) {
        **outbuf = 0x0F;
        memset(*outbuf + 1, '.', n - 1);
    } else {
        memcpy(*outbuf, c, n);
    }
    *outbuf += n;
    *outleft -= n;
    return true;
}

// The bytes of one character in the state it leaves, into `out`.
size_t encode(shift_state &st, bool latin, char c, char *out)
{
    size_t n = 0;
    if (latin && !st.shifted) out[n++] = 0x0E;
    if (!latin && st.shifted) {
        out[n++] = 0x0F;
        memset(out + n, '.', shift_in_size - 1);
        n += shift_in_size - 1;
    }
    out[n++] = c;
    st.shifted = latin;
    return n;
}

} // namespace

extern "C" {

ICV_TEST_EXPORT void *_icv_open_attr(int flags, void *)
{
    if ((flags & ~known_flags) != 0) return reinterpret_cast<void *>(-1);
    shift_state *st = static_cast<shift_state *>(calloc(1, sizeof(shift_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    st->flags = flags;
    return st;
}

ICV_TEST_EXPORT void *_icv_open(void)
{
    return _icv_open_attr(0, nullptr);
}

ICV_TEST_EXPORT void _icv_close(generic_state *st)
{
    free(st);
}

ICV_TEST_EXPORT size_t _icv_iconv(generic_state *cd, const char **inbuf, size_t *inleft, char **outbuf,
                                  size_t *outleft)
{
    shift_state &st = *reinterpret_cast<shift_state *>(cd);
    if (inbuf == nullptr || *inbuf == nullptr) {
        if (outbuf != nullptr && *outbuf != nullptr && st.shifted && !put(outbuf, outleft, nullptr, shift_in_size))
            return fail(E2BIG);
        st.shifted = false;
        return 0;
    }
    size_t non_id = 0;
    while (*inleft > 0) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(*inbuf);
        size_t len = 1;
        unsigned code = b[0];
        if (b[0] >= 0x80) {
            const bool lead = b[0] == 0xC2 || b[0] == 0xC3;
            if (lead && *inleft < 2) return fail(EINVAL);
            if (!lead || (b[1] & 0xC0) != 0x80) {
                if (!(st.flags & GENERIC_ILLEGAL_DISCARD)) return fail(EILSEQ);
                ++*inbuf;
                --*inleft;
                continue;
            }
            len = 2;
            code = (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
        }
        const bool lacking = code >= 0x80 && code < 0xC0;
        if (lacking && (st.flags & GENERIC_NON_ID_DISCARD)) {
            non_id += len;
            *inbuf += len;
            *inleft -= len;
            continue;
        }
        shift_state next = st;
        char bytes[shift_in_size + 1];
        const size_t n = encode(next, code >= 0xC0, lacking ? '?' : static_cast<char>(code & 0x7F), bytes);
        if (!put(outbuf, outleft, bytes, n)) return fail(E2BIG);
        st = next;
        if (lacking) non_id += len;
        *inbuf += len;
        *inleft -= len;
    }
    return non_id;
}
}
