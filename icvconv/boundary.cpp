#include "boundary.hpp"

#include <string.h>

#include "host/icv_host.h"
#include "icv/generic_iconv.h"

namespace icvconv {

namespace {

// How far back a cut may move to keep an escape whole: runs of possible
// escape starts longer than this ("ILILIL...") are cut anyway, so that the
// bytes held back always fit the carry room of the input buffer.
constexpr size_t max_escape_hold = 32;

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool starts_as(const char *p, size_t n, const char *prefix)
{
    for (size_t i = 0; i < n && i < 4; ++i)
        if (p[i] != prefix[i]) return false;
    return n < 5 || hex_digit(p[4]);
}

// Whether [p, p + n) is the start of an escape that the flags restore, short
// of its end: the conversion holds such a start when its input ends there.
bool escape_start(const char *p, size_t n, int flags)
{
    if (n == 0 || n > 5) return false;
    return ((flags & GENERIC_ILLEGAL_RESTORE_HEX) && starts_as(p, n, "IL--")) ||
           ((flags & GENERIC_NON_ID_RESTORE_HEX) && starts_as(p, n, "NI--"));
}

bool escape_pending_at(const char *p, size_t cut, int flags)
{
    for (size_t len = 1; len <= 5 && len <= cut; ++len)
        if (escape_start(p + cut - len, len, flags)) return true;
    return false;
}

} // namespace

// Continuation bytes are 10xxxxxx; the lead byte tells the length (up to six
// bytes).  Anything malformed counts as complete: the module reports it as
// illegal, not as incomplete.  The escapes are ASCII, and the byte before an
// ASCII byte ends a character, so moving the cut back over them stays on
// character boundaries.
size_t utf8_complete_prefix(const char *p, size_t n, int flags)
{
    size_t end = n;
    for (size_t back = 1; back <= 6 && back <= n; ++back) {
        const unsigned char b = static_cast<unsigned char>(p[n - back]);
        if ((b & 0xC0) == 0x80) continue;
        const size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 1;
        if (back < len) end = n - back;
        break;
    }
    if (!(flags & GENERIC_RESTORE_MASK)) return end;
    size_t cut = end;
    while (escape_pending_at(p, cut, flags)) {
        if (end - cut == max_escape_hold) return end;
        --cut;
    }
    return cut;
}

// Every byte from 0x80 up leads a two-byte character, and counting from a
// character's start finds the last whole one.  A byte below 0x31 ends a
// character, as ASCII or as the second byte of a pair (of an illegal one:
// no JOHAP92 code has such a trail byte), so the count starts after the
// last one, most often a space or a line end a few bytes back, else at the
// chunk's start.  For example "20 AF A5 A2": after the 20, AF A5 is whole
// and A2 waits for its second byte.
size_t johap92_complete_prefix(const char *p, size_t n, int)
{
    size_t i = n;
    while (i > 0 && static_cast<unsigned char>(p[i - 1]) >= 0x31) --i;
    while (i < n) i += static_cast<unsigned char>(p[i]) < 0x80 ? 1 : 2;
    return i > n ? n - 1 : n;
}

complete_prefix_fn complete_prefix_rule(const char *fromcode)
{
    struct rule {
        const char *code_set; // canonical name
        complete_prefix_fn fn;
    };
    static constexpr rule rules[] = {
        {"UTF-8", utf8_complete_prefix},
        {"JOHAP92", johap92_complete_prefix},
    };
    char name[64];
    if (icv_canonical_name(fromcode, name, sizeof name) == static_cast<size_t>(-1)) return nullptr;
    for (const rule &r : rules)
        if (strcmp(name, r.code_set) == 0) return r.fn;
    return nullptr;
}

} // namespace icvconv
