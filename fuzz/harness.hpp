// What every fuzz target shares: guarded buffers, the checked conversion
// call and the checks that hold for any input, flag word and room.
//
// Output buffers end at an inaccessible page, so a single byte written past
// the room faults at once; the input is copied against such a page too, so
// that reading past its end faults.  A broken check prints what it saw and
// aborts, which libFuzzer records as a crash.
#pragma once

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "icv/generic_iconv.h"

extern "C" const encoding_desc utf8_desc;
extern "C" const encoding_desc johap92_desc;

namespace fuzz {

// The module a target is built with: UTF-8 to JOHAP92, or with FUZZ_READING
// the JOHAP92 to UTF-8 module, whose pair is the same two descriptors the
// other way round.
#ifdef FUZZ_READING
inline const encoding_desc &source_desc() { return johap92_desc; }
inline const encoding_desc &target_desc() { return utf8_desc; }
#else
inline const encoding_desc &source_desc() { return utf8_desc; }
inline const encoding_desc &target_desc() { return johap92_desc; }
#endif

[[noreturn]] inline void fail(const char *what, long a = 0, long b = 0)
{
    std::fprintf(stderr, "icv fuzz check failed: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

#define FUZZ_CHECK(cond, ...) ((cond) ? (void)0 : ::fuzz::fail(#cond, ##__VA_ARGS__))

// A region of `size` usable bytes followed by a page that cannot be touched.
class guarded {
  public:
    explicit guarded(size_t size)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (size + page - 1) / page * page;
        void *p = mmap(nullptr, usable_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED || mprotect(static_cast<char *>(p) + usable_, page, PROT_NONE) != 0)
            fail("cannot map a guarded buffer");
        base_ = static_cast<char *>(p);
    }
    // The last `n` bytes before the guard page.
    char *tail(size_t n) const
    {
        FUZZ_CHECK(n <= usable_, static_cast<long>(n));
        return base_ + usable_ - n;
    }
    size_t capacity() const { return usable_; }

  private:
    char *base_;
    size_t usable_;
};

inline guarded &output_region()
{
    static guarded g(1 << 18);
    return g;
}

inline guarded &input_region()
{
    static guarded g(1 << 20);
    return g;
}

// The input copied so that its last byte touches the guard page.
inline const char *guarded_input(const uint8_t *data, size_t size)
{
    char *p = input_region().tail(size);
    if (size != 0)
        std::memcpy(p, data, size);
    return p;
}

// Reads fields off the front of the fuzzer's data.
struct reader {
    const uint8_t *p;
    size_t n;
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4 && n > 0; ++i, ++p, --n)
            v |= static_cast<uint32_t>(*p) << (8 * i);
        return v;
    }
    uint32_t u16()
    {
        uint32_t v = 0;
        for (int i = 0; i < 2 && n > 0; ++i, ++p, --n)
            v |= static_cast<uint32_t>(*p) << (8 * i);
        return v;
    }
    uint8_t u8()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
};

// The byte structure of JOHAP92 as this module writes it: ASCII alone;
// syllables with an initial 2-20, a medial of the six-valued groups and a
// final 1-29 other than 18; the user-defined row and the symbol and Hanja
// rows with trail bytes 0x31-0x7E or 0x91-0xFE.  Returns the offset of the
// first byte that breaks it, or n.
inline size_t johab_structure_break(const unsigned char *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const unsigned lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 == n)
            return i;
        const unsigned trail = p[i + 1];
        const bool row_trail = (trail >= 0x31 && trail <= 0x7E) || (trail >= 0x91 && trail <= 0xFE);
        bool ok;
        if (lead >= 0x84 && lead <= 0xD3) {
            const unsigned code = lead << 8 | trail;
            const unsigned initial = code >> 10 & 31, medial = code >> 5 & 31, final = code & 31;
            ok = initial >= 2 && initial <= 20 && medial >= 3 && medial <= 29 && medial % 8 >= 2 &&
                 final >= 1 && final <= 29 && final != 18;
        } else {
            ok = row_trail && (lead == 0xD8 || (lead >= 0xD9 && lead <= 0xDE) || (lead >= 0xE0 && lead <= 0xF9));
        }
        if (!ok)
            return i;
        i += 2;
    }
    return n;
}

// One conversion call as a caller makes it, with the room at the guard page,
// and the checks that hold for every call.
struct call_result {
    size_t result;
    int err;
    size_t consumed;
    const char *out; // the bytes written, `written` of them
    size_t written;
};

// One conversion call into `room` bytes, through _icv_iconv, or with a mode
// or a report through _icv_iconv_mode, which must behave alike otherwise.
inline call_result checked_call(generic_state *st, const char *in, size_t len, size_t room, int mode = 0,
                                icv_call_report *report = nullptr)
{
    char *out = output_region().tail(room);
    const char *ip = in;
    size_t il = len;
    char *op = out;
    size_t ol = room;
    errno = 12345;
    call_result c;
    c.result = mode == 0 && report == nullptr ? _icv_iconv(st, &ip, &il, &op, &ol)
                                              : _icv_iconv_mode(st, &ip, &il, &op, &ol, mode, report);
    c.err = errno;
    c.consumed = static_cast<size_t>(ip - in);
    if (report != nullptr) {
        // Only a call in the mode stops at a character the target lacks,
        // and then with EILSEQ.
        FUZZ_CHECK(report->stopped_non_id == 0 || (mode != 0 && c.err == EILSEQ), report->stopped_non_id);
        if (c.result != static_cast<size_t>(-1))
            FUZZ_CHECK(report->non_id == c.result, static_cast<long>(report->non_id), static_cast<long>(c.result));
    }
    c.written = static_cast<size_t>(op - out);
    c.out = out;
    FUZZ_CHECK(ip >= in && c.consumed + il == len, static_cast<long>(c.consumed), static_cast<long>(il));
    FUZZ_CHECK(op >= out && c.written + ol == room, static_cast<long>(c.written), static_cast<long>(ol));
    if (c.result == static_cast<size_t>(-1)) {
        FUZZ_CHECK(c.err == E2BIG || c.err == EINVAL || c.err == EILSEQ, c.err);
        FUZZ_CHECK(st->_errno == c.err, st->_errno, c.err);
        // A failed call stops before something it could not handle.
        FUZZ_CHECK(il != 0, static_cast<long>(il));
    } else {
        FUZZ_CHECK(c.err == 0, c.err);
        // A successful ordinary call has used up its input.
        FUZZ_CHECK(il == 0, static_cast<long>(il));
        // The count is of source bytes of characters converted in this call.
        FUZZ_CHECK(c.result <= c.consumed, static_cast<long>(c.result), static_cast<long>(c.consumed));
    }
    FUZZ_CHECK(st->restore_pending_len <= 5 && st->compose_pending_len == 0, static_cast<long>(st->restore_pending_len));
    return c;
}

// A flush into `room` bytes: 0 with errno untouched, or -1 with E2BIG.
inline call_result checked_flush(generic_state *st, size_t room)
{
    char *out = output_region().tail(room);
    char *op = out;
    size_t ol = room;
    size_t il = 0;
    errno = 12345;
    call_result c;
    c.result = _icv_iconv(st, nullptr, &il, &op, &ol);
    c.err = errno;
    c.consumed = 0;
    c.written = static_cast<size_t>(op - out);
    c.out = out;
    FUZZ_CHECK(op >= out && c.written + ol == room, static_cast<long>(c.written));
    if (c.result == static_cast<size_t>(-1)) {
        FUZZ_CHECK(c.err == E2BIG && c.written == 0, c.err, static_cast<long>(c.written));
    } else {
        FUZZ_CHECK(c.result == 0 && c.err == 12345, static_cast<long>(c.result), c.err);
        FUZZ_CHECK(st->restore_pending_len == 0, static_cast<long>(st->restore_pending_len));
    }
    return c;
}

// Flushes into growing rooms until what is pending fits; appends the bytes.
inline void flush_all(generic_state *st, std::string &sink, size_t room)
{
    for (int tries = 0;; ++tries, room += 4) {
        const call_result f = checked_flush(st, room);
        sink.append(f.out, f.written);
        if (f.result == 0)
            return;
        FUZZ_CHECK(tries < 8, tries); // at most five pending ASCII values
    }
}

// The data of the split-plan targets: flag word (4 bytes), plan length (1
// byte), plan (that many bytes), input (against the guard page).
struct planned_input {
    uint32_t flags;
    const uint8_t *plan;
    size_t plan_len;
    const char *in;
    size_t len;
    // The plan's byte for step `i`, the plan read round and round; `none`
    // when the plan is empty.
    uint8_t step(size_t i, uint8_t none) const { return plan_len == 0 ? none : plan[i % plan_len]; }
};

// Where a split-plan target starts: its data read.
inline planned_input start_planned(const uint8_t *data, size_t size)
{
    reader r{data, size};
    planned_input p;
    p.flags = r.u32();
    p.plan_len = r.u8();
    if (p.plan_len > r.n)
        p.plan_len = r.n;
    p.plan = r.p;
    r.p += p.plan_len;
    r.n -= p.plan_len;
    p.in = guarded_input(r.p, r.n);
    p.len = r.n;
    return p;
}

inline generic_state *open_state(uint32_t flags)
{
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != reinterpret_cast<void *>(-1), errno);
    generic_state *st = static_cast<generic_state *>(cd);
    FUZZ_CHECK(st->flags == static_cast<int32_t>(flags));
    return st;
}

// Whether the output is JOHAP92 text, which holds unless a restore bit lets
// raw bytes through.
inline bool output_is_text(uint32_t flags) { return (flags & GENERIC_RESTORE_MASK) == 0; }

// The byte structure of the UTF-8 the reading module writes: shortest forms
// of values up to U+FFFF (everything JOHAP92 reads back is in the BMP, and
// so are U+FFFD and the escapes).  Returns the offset of the first byte that
// breaks it, or n.
inline size_t utf8_structure_break(const unsigned char *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        const size_t len = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : 0;
        if (len == 0 || n - i < len)
            return i;
        for (size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
        if (len == 3 && c == 0xE0 && p[i + 1] < 0xA0)
            return i; // overlong
        i += len;
    }
    return n;
}

inline void check_structure(uint32_t flags, const std::string &out)
{
    if (!output_is_text(flags))
        return;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(out.data());
#ifdef FUZZ_READING
    const size_t at = utf8_structure_break(p, out.size());
#else
    const size_t at = johab_structure_break(p, out.size());
#endif
    FUZZ_CHECK(at == out.size(), static_cast<long>(at), static_cast<long>(out.size()));
}

} // namespace fuzz
