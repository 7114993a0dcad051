// The call mode of _icv_iconv_mode and its report, on both instances of the
// loop (the module's own pair, and the same pair through copies of its
// descriptors, which the engine serves by their pointers); and what the
// plain call does with a unit that has no form in its target.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/module.hpp"

namespace {

using icv_test::module;
using icv_test::utf8_johap92;

using mode_fn = size_t (*)(generic_state *, const char **, size_t *, char **, size_t *, int, icv_call_report *);

mode_fn iconv_mode(module &m) { return m.sym<mode_fn>("_icv_iconv_mode"); }

struct mode_call {
    std::string out;
    size_t result;
    int err;
    size_t consumed;
    icv_call_report report;
};

// One call of _icv_iconv_mode on `st` with `room` bytes of room.
mode_call run_mode(module &m, generic_state *st, const std::string &in, size_t room, int mode)
{
    std::string buf(room + 1, '#');
    const char *ip = in.data();
    size_t left = in.size();
    char *op = buf.data();
    size_t ol = room;
    icv_call_report rep;
    memset(&rep, 0xAB, sizeof rep); // every field must be written
    errno = 0;
    const size_t r = iconv_mode(m)(st, &ip, &left, &op, &ol, mode, &rep);
    const int err = errno;
    EXPECT_EQ(buf[room], '#') << "written past the room";
    return {std::string(buf.data(), op), r, err, static_cast<size_t>(ip - in.data()), rep};
}

// A state of the UTF-8 to JOHAP92 module with `flags`, on the direct
// instance or, with copies of its descriptors, on the pointer instance.
struct state {
    module &m = utf8_johap92();
    generic_state *st;
    encoding_desc from, to;
    explicit state(int flags, bool pointers)
    {
        st = static_cast<generic_state *>(m.open_attr(flags, nullptr));
        if (st == reinterpret_cast<generic_state *>(-1)) std::abort();
        from = *st->from_enc;
        to = *st->to_enc;
        if (pointers) {
            st->from_enc = &from;
            st->to_enc = &to;
        }
    }
    ~state() { m.close(st); }
};

class CallMode : public testing::TestWithParam<bool> {};

// A character the target lacks ends the call there, whatever the flag word
// chooses for it; nothing of it is written or counted, and what comes
// before it is converted as usual.
TEST_P(CallMode, StopsAtACharacterTheTargetLacksWhateverTheFlags)
{
    const std::string in = "a\xed\x95\x9c\xc3\xa9z";
    for (int flags : {0, GENERIC_NON_ID_DISCARD, GENERIC_NON_ID_REPLACE_HEX, GENERIC_NON_ID_TRANSLITERATE,
                      GENERIC_ILLEGAL_DISCARD | GENERIC_NON_ID_DISCARD}) {
        state s(flags, GetParam());
        const mode_call c = run_mode(s.m, s.st, in, 64, ICV_MODE_STOP_NON_ID);
        EXPECT_EQ(c.result, static_cast<size_t>(-1)) << flags;
        EXPECT_EQ(c.err, EILSEQ) << flags;
        EXPECT_EQ(c.consumed, 4u) << flags;
        EXPECT_EQ(c.out, "a\xd0\x65") << flags;
        EXPECT_EQ(c.report.stopped_non_id, 1) << flags;
        EXPECT_EQ(c.report.non_id, 0u) << flags;
        EXPECT_EQ(c.report.illegal, 0u) << flags;
        // The flag word is the state's as before; the mode lasted one call.
        int32_t word = -1;
        ASSERT_EQ(s.m.iconvctl(s.st, CTL_GET_FLAGS, &word), 0);
        EXPECT_EQ(word, flags);
        const mode_call plain = run_mode(s.m, s.st, "\xc3\xa9z", 64, 0);
        EXPECT_NE(plain.result, static_cast<size_t>(-1)) << flags;
        EXPECT_EQ(plain.report.stopped_non_id, 0) << flags;
        EXPECT_EQ(plain.report.non_id, 2u) << flags;
    }
}

// Illegal input stays the flag word's business: a stop of its own (EILSEQ
// with no stopped_non_id), or replaced or dropped and counted.
TEST_P(CallMode, IllegalInputFollowsTheFlagWordAndIsCounted)
{
    {
        state s(0, GetParam());
        const mode_call c = run_mode(s.m, s.st, "ab\xff", 64, ICV_MODE_STOP_NON_ID);
        EXPECT_EQ(c.err, EILSEQ);
        EXPECT_EQ(c.consumed, 2u);
        EXPECT_EQ(c.report.stopped_non_id, 0);
    }
    const struct {
        int flags;
        std::string out;
    } cases[] = {
        {GENERIC_ILLEGAL_DISCARD, "ab"},
        {GENERIC_ILLEGAL_REPLACE, "a?b??"},
        {GENERIC_ILLEGAL_REPLACE_HEX, "aIL--FFbIL--80IL--80"},
    };
    for (const auto &k : cases) {
        state s(k.flags, GetParam());
        const mode_call c = run_mode(s.m, s.st, "a\xff" "b\x80\x80", 64, ICV_MODE_STOP_NON_ID);
        EXPECT_EQ(c.result, 0u) << k.flags;
        EXPECT_EQ(c.out, k.out) << k.flags;
        EXPECT_EQ(c.report.illegal, 3u) << k.flags;
        EXPECT_EQ(c.report.non_id, 0u) << k.flags;
    }
}

// The count is of illegal sequences as the reader delimits them, not of
// their bytes: a lead byte and the continuations that may follow it, cut
// short by a byte that cannot, are one sequence, which the replacement
// makes one '?' of.
TEST_P(CallMode, IllegalCountIsOfSequencesNotBytes)
{
    const struct {
        std::string in;
        size_t sequences;
        std::string replaced;
    } cases[] = {
        {"a\xe3\x81" "A", 1, "a?A"},                  // a three-byte lead and one continuation
        {"\xf0\x9f\x98" "z", 1, "?z"},                 // four bytes cut after three
        {"\xf8\x88\x80\x80q", 1, "?q"},               // five bytes cut after four
        {"a\xe0\x80\xaf" "b", 1, "a?b"},               // an overlong '/'
        {"\xc0\x80x", 2, "??x"},                       // a lead that starts nothing, then a stray continuation
        {"\xe3\x81\xff\xf0\x9f\x98" "A", 3, "???A"},
    };
    for (const auto &k : cases)
        for (const int mode : {0, ICV_MODE_STOP_NON_ID}) {
            SCOPED_TRACE(testing::PrintToString(k.in) + " mode " + std::to_string(mode));
            state replace(GENERIC_ILLEGAL_REPLACE, GetParam());
            const mode_call r = run_mode(replace.m, replace.st, k.in, 64, mode);
            EXPECT_EQ(r.result, 0u);
            EXPECT_EQ(r.out, k.replaced);
            EXPECT_EQ(r.report.illegal, k.sequences);
            state discard(GENERIC_ILLEGAL_DISCARD, GetParam());
            EXPECT_EQ(run_mode(discard.m, discard.st, k.in, 64, mode).report.illegal, k.sequences);
        }
}

// A call that fails still says what it converted: the characters behind
// the input pointer, not the one that did not fit.
TEST_P(CallMode, ReportOfAFailedCallCountsWhatItConsumed)
{
    const struct {
        std::string in;
        size_t room;
        int err;
        size_t consumed;
        size_t non_id;
    } cases[] = {
        {"\xc3\xa9\xed\x95\x9c", 2, E2BIG, 2, 2},        // '?' written, the syllable does not fit
        {"a\xc3\xa9", 1, E2BIG, 1, 0},                    // the '?' of é does not fit
        {"\xc3\xa9\xc3\xa9\xff", 64, EILSEQ, 4, 4},       // two before the illegal byte
        {"\xc3\xa9\xed\x95", 64, EINVAL, 2, 2},           // one before a cut character
    };
    for (const auto &k : cases) {
        state s(0, GetParam());
        const mode_call c = run_mode(s.m, s.st, k.in, k.room, 0);
        EXPECT_EQ(c.result, static_cast<size_t>(-1));
        EXPECT_EQ(c.err, k.err) << testing::PrintToString(k.in);
        EXPECT_EQ(c.consumed, k.consumed) << testing::PrintToString(k.in);
        EXPECT_EQ(c.report.non_id, k.non_id) << testing::PrintToString(k.in);
    }
}

// Escapes held between calls, and broken off later, come out as they do
// without the mode, and the stop falls on the character after them.
TEST_P(CallMode, HeldEscapesComeOutBeforeTheStop)
{
    state s(GENERIC_RESTORE_MASK, GetParam());
    const mode_call first = run_mode(s.m, s.st, "xNI--", 64, ICV_MODE_STOP_NON_ID);
    EXPECT_EQ(first.result, 0u);
    EXPECT_EQ(first.out, "x");
    const mode_call second = run_mode(s.m, s.st, "4\xc3\xa9", 64, ICV_MODE_STOP_NON_ID);
    EXPECT_EQ(second.err, EILSEQ);
    EXPECT_EQ(second.out, "NI--4");
    EXPECT_EQ(second.consumed, 1u);
    EXPECT_EQ(second.report.stopped_non_id, 1);
}

TEST_P(CallMode, UnknownModeBitsAndResetsAndFlushes)
{
    state s(GENERIC_ILLEGAL_RESTORE_HEX, GetParam());
    const mode_call bad = run_mode(s.m, s.st, "abc", 64, 0x2);
    EXPECT_EQ(bad.result, static_cast<size_t>(-1));
    EXPECT_EQ(bad.err, EINVAL);
    EXPECT_EQ(bad.consumed, 0u);
    EXPECT_EQ(bad.out, "");

    EXPECT_EQ(run_mode(s.m, s.st, "IL-", 64, ICV_MODE_STOP_NON_ID).result, 0u); // held
    char buf[8];
    char *op = buf;
    size_t ol = sizeof buf;
    icv_call_report rep;
    const auto expect_zero_report = [&rep](const char *call) {
        EXPECT_EQ(rep.non_id, 0u) << call;
        EXPECT_EQ(rep.illegal, 0u) << call;
        EXPECT_EQ(rep.stopped_non_id, 0) << call;
        memset(&rep, 0xAB, sizeof rep);
    };
    // An unknown bit is refused without input too: neither a flush nor a
    // reset happens, and the held escape stays for the next call.
    memset(&rep, 0xAB, sizeof rep);
    errno = 0;
    EXPECT_EQ(iconv_mode(s.m)(s.st, nullptr, nullptr, &op, &ol, 0x2, &rep), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(op, buf);
    expect_zero_report("flush with an unknown bit");
    errno = 0;
    EXPECT_EQ(iconv_mode(s.m)(s.st, nullptr, nullptr, nullptr, nullptr, 0x2 | ICV_MODE_STOP_NON_ID, &rep),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    expect_zero_report("reset with an unknown bit");
    EXPECT_EQ(iconv_mode(s.m)(s.st, nullptr, nullptr, &op, &ol, ICV_MODE_STOP_NON_ID, &rep), 0u);
    EXPECT_EQ(std::string(buf, op), "IL-");
    expect_zero_report("flush");
    // A null state, as for every entry point.
    errno = 0;
    EXPECT_EQ(iconv_mode(s.m)(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &rep), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    expect_zero_report("null state");
}

INSTANTIATE_TEST_SUITE_P(Instances, CallMode, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Pointers" : "Direct"; });

// A descriptor that reads UTF-8 and writes it, except that it has no form
// for 'X': used as both sides of one state, the engine copies each value
// and must drop the unit that cannot be written, as for any other pair.
int output_without_x(generic_state *st, uint32_t inc, unsigned char *out, size_t left)
{
    if (inc == 'X') return 0;
    return utf8_johap92().utf8->output_char(st, inc, out, left);
}

TEST(SameDescriptorState, UnitWithNoFormIsDroppedNotAStop)
{
    module &m = utf8_johap92();
    encoding_desc d = *m.utf8;
    d.output_char = output_without_x;
    for (const bool with_mode : {false, true}) {
        generic_state st{};
        st.from_enc = &d;
        st.to_enc = &d;
        ASSERT_GT(d.init_udata(&st.from_enc_udata), 0);
        ASSERT_GT(d.init_udata(&st.to_enc_udata), 0);
        const std::string in = "aX\xed\x95\x9cXb";
        char buf[32];
        const char *ip = in.data();
        size_t left = in.size();
        char *op = buf;
        size_t ol = sizeof buf;
        icv_call_report rep{};
        const size_t r = with_mode ? iconv_mode(m)(&st, &ip, &left, &op, &ol, ICV_MODE_STOP_NON_ID, &rep)
                                   : m.generic_iconv(&st, &ip, &left, &op, &ol);
        EXPECT_EQ(r, 0u) << with_mode;
        EXPECT_EQ(left, 0u) << with_mode;
        EXPECT_EQ(std::string(buf, op), "a\xed\x95\x9c" "b") << with_mode;
        if (with_mode) {
            EXPECT_EQ(rep.stopped_non_id, 0);
        }
        free(st.from_enc_udata);
        free(st.to_enc_udata);
    }
}

} // namespace
