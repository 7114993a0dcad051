// Small helpers to run conversion calls on an open state and look at
// everything a call changes: the bytes written, the result, errno and how
// far the input pointer moved.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/module.hpp"

namespace icv_test {

struct call {
    std::string out;     // bytes written
    size_t result = 0;   // the call's result
    int err = 0;         // errno after the call
    size_t consumed = 0; // input bytes the call moved past
    size_t in_left = 0;  // input count after the call
};

// An open conversion of a module; closed by the destructor.
struct conversion {
    module &m;
    generic_state *st;
    // Replay each call with ASCII in front and on both instances (below).
    // Sweeps of a whole repertoire, a million one-character calls, turn it
    // off: their block edges are the business of their one-call texts.
    bool replay = true;

    explicit conversion(int flags = 0, module &mod = utf8_johap92()) : m(mod)
    {
        void *cd = m.open_attr(flags, nullptr);
        if (cd == reinterpret_cast<void *>(-1))
            std::abort();
        st = static_cast<generic_state *>(cd);
    }
    ~conversion() { m.close(st); }
    conversion(const conversion &) = delete;
    conversion &operator=(const conversion &) = delete;

    // One conversion call with `room` bytes of output room.  A canary after
    // the room catches a write past it.
    //
    // Converters break at block edges, and a module has two instances of
    // its loop: so the same call is also made on copies of the state as it
    // was, with 0 to 15 ASCII bytes put in front (and as much more room),
    // on the direct instance and on the generic one (a copy holding copies
    // of the descriptors), and each must do exactly what this call did.
    call convert(const std::string &in, size_t room = 4096)
    {
        const generic_state before = *st;
        const call c = run(*st, in, room);
        if (!replay || !copies_can_replay(before))
            return c;
        for (size_t n = 0; n <= 15; ++n) {
            const std::string prefix = std::string("abcdefghjklmopqr").substr(0, n);
            if (n != 0 && !converts_to_itself(before, prefix))
                break;
            for (const bool generic : {false, true}) {
                if (n == 0 && !generic)
                    continue; // the call above
                generic_state copy = before;
                encoding_desc from = *before.from_enc, to = *before.to_enc;
                if (generic) {
                    copy.from_enc = &from;
                    copy.to_enc = &to;
                }
                const call v = run(copy, prefix + in, room + n);
                const bool same = v.result == c.result && v.err == c.err && v.out == prefix + c.out &&
                                  v.consumed == n + c.consumed && same_state(copy, *st);
                EXPECT_TRUE(same) << "the call differs on the " << (generic ? "generic" : "direct")
                                  << " instance with " << n << " ASCII bytes in front: result "
                                  << v.result << " vs " << c.result << ", errno " << v.err << " vs "
                                  << c.err << ", consumed " << v.consumed << " vs " << n << " + "
                                  << c.consumed << ", output " << testing::PrintToString(v.out)
                                  << " vs " << testing::PrintToString(prefix + c.out);
                if (!same)
                    return c; // one report per call
            }
        }
        return c;
    }

    // Copies of a state convert independently when nothing is pending that
    // a prefix would break into, no private data is shared that a copy
    // could change, and the prefix reaches the loop as plain bytes.
    static bool copies_can_replay(const generic_state &s)
    {
        return s.restore_pending_len == 0 && s.compose_pending_len == 0 && s.saved_bytes_len == 0 &&
               !(s.compose_table != nullptr && s.compose_mode == 0) && s.inc_converter == nullptr &&
               !s.from_wchar && !s.to_wchar && s.from_enc->save_udata == nullptr &&
               s.to_enc->save_udata == nullptr;
    }

    call run(generic_state &s, const std::string &in, size_t room)
    {
        std::vector<char> buf(room + 16, '\x5A');
        const char *ip = in.data();
        size_t il = in.size();
        char *op = buf.data();
        size_t ol = room;
        errno = 12345;
        call c;
        c.result = m.iconv(&s, &ip, &il, &op, &ol);
        c.err = errno;
        c.out.assign(buf.data(), static_cast<size_t>(op - buf.data()));
        c.consumed = static_cast<size_t>(ip - in.data());
        c.in_left = il;
        check_bounds(buf, room, op, ol);
        if (il != in.size() - c.consumed)
            std::abort();
        return c;
    }

    // The prefix alone, on a copy, comes out as itself (a test's own
    // descriptor may map letters otherwise).
    bool converts_to_itself(const generic_state &s, const std::string &prefix)
    {
        generic_state copy = s;
        const call p = run(copy, prefix, prefix.size());
        return p.result == 0 && p.out == prefix;
    }

    static bool same_state(const generic_state &a, const generic_state &b)
    {
        return a._errno == b._errno && a.flags == b.flags && a.non_id_count == b.non_id_count &&
               a.hex_restored == b.hex_restored && a.saved_bytes_len == b.saved_bytes_len &&
               a.restore_pending_len == b.restore_pending_len && a.restore_pending_len <= 6 &&
               std::memcmp(a.restore_pending, b.restore_pending, a.restore_pending_len * 4) == 0 &&
               a.compose_pending_len == b.compose_pending_len && a.compose_pending_len <= 4 &&
               std::memcmp(a.compose_pending, b.compose_pending, a.compose_pending_len * 4) == 0;
    }

    // A call without input: a flush when `room` is given, else a reset.
    call flush(size_t room = 4096, bool with_output = true)
    {
        std::vector<char> buf(room + 16, '\x5A');
        char *op = buf.data();
        size_t ol = room;
        size_t il = 0;
        errno = 12345;
        call c;
        c.result = with_output ? m.iconv(st, nullptr, &il, &op, &ol) : m.iconv(st, nullptr, &il, nullptr, nullptr);
        c.err = errno;
        c.out.assign(buf.data(), static_cast<size_t>(op - buf.data()));
        check_bounds(buf, room, op, ol);
        return c;
    }

    static void check_bounds(const std::vector<char> &buf, size_t room, char *op, size_t ol)
    {
        if (static_cast<size_t>(op - buf.data()) + ol != room)
            std::abort();
        for (size_t i = room; i < buf.size(); ++i)
            if (buf[i] != '\x5A')
                std::abort();
    }
};

inline constexpr size_t FAIL = static_cast<size_t>(-1);

// What a character whose output does not fit `room` does: the call on
// "a" + `ch` writes the "a" and stops before the character with E2BIG, none
// of its output written; the next call, on `ch` with the same room, writes
// `whole` and returns `result`.
inline void expect_waits_whole(conversion &c, const std::string &ch, size_t room, const std::string &whole,
                               size_t result)
{
    call r = c.convert("a" + ch, room);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(r.consumed, 1u);
    r = c.convert(ch, room);
    EXPECT_EQ(r.out, whole);
    EXPECT_EQ(r.result, result);
}

// UTF-8 bytes of a code point (up to six bytes, as the reader accepts).
inline std::string utf8(uint32_t u)
{
    std::string s;
    if (u < 0x80) {
        s += static_cast<char>(u);
        return s;
    }
    int n = u < 0x800 ? 2 : u < 0x10000 ? 3 : u < 0x200000 ? 4 : u < 0x4000000 ? 5 : 6;
    static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    s.resize(static_cast<size_t>(n));
    for (int i = n - 1; i > 0; --i) {
        s[static_cast<size_t>(i)] = static_cast<char>(0x80 | (u & 0x3F));
        u >>= 6;
    }
    s[0] = static_cast<char>(lead[n] | u);
    return s;
}

// The bytes as hex digits, two a byte without spaces: "\xD0\x65" -> "D065".
inline std::string hex(const std::string &s)
{
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X", c);
        h += b;
    }
    return h;
}

inline std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int x : b)
        s += static_cast<char>(x);
    return s;
}

} // namespace icv_test
