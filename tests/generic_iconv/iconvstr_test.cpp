// The one-shot conversion: a whole text in one call on a private state.  A
// NUL ends the text unless skipped, an incomplete last character is illegal
// input, only the two low flag bits count, and the lengths tell how far the
// conversion came.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tests/support/convert.hpp"

using namespace icv_test;

namespace {

struct shot {
    std::string out;
    size_t result = 0;
    int err = 0;
    size_t in_left = 0;
    size_t out_left = 0;
};

// One call with `room` bytes of output; guard bytes after the room catch a
// write past it, and the two array pointers are checked to be the ones
// passed (the call works on copies).
shot one_shot(const std::string &in, int flags, size_t room = 64)
{
    std::vector<char> buf(room + 16, '\x5A');
    size_t il = in.size(), ol = room;
    errno = 12345;
    shot s;
    s.result = utf8_johap92().iconvstr(in.data(), &il, buf.data(), &ol, flags);
    s.err = errno;
    s.in_left = il;
    s.out_left = ol;
    EXPECT_LE(ol, room);
    s.out.assign(buf.data(), room - ol);
    for (size_t i = room - ol; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], '\x5A') << "byte " << i << " written past the text";
    return s;
}

const std::string NUL_TEXT("abc\0def", 7);
const std::string THAI = utf8(0x0E01);      // JOHAP92 lacks it
const std::string HAN = utf8(0xD55C);       // D0 65 in Johab
const std::string GA = utf8(0xAC00);        // 88 61 in Johab

struct shot_case {
    const char *name;
    std::string in;
    int flags;
    size_t room;
    size_t result;
    int err; // errno afterwards; 0 after success
    std::string out;
    size_t in_left;
};

const std::vector<shot_case> cases = {
    {"NulEndsTheText", NUL_TEXT, 0, 64, 0, 0, "abc", 4},
    {"NulSkipped", NUL_TEXT, GENERIC_IGNORE_NULL, 64, 0, 0, "abcdef", 0},
    {"LeadingNul", std::string("\0x", 2), 0, 64, 0, 0, "", 2},
    {"NulsOnlySkipped", std::string("\0\0\0", 3), GENERIC_IGNORE_NULL, 64, 0, 0, "", 0},
    {"NulAfterHangul", HAN + std::string("\0" "a", 2), 0, 64, 0, 0, "\xD0\x65", 2},
    // Room used up exactly while input remains is no room, even when what
    // remains would write nothing.
    {"NulBehindFullRoom", NUL_TEXT, 0, 3, FAIL, E2BIG, "abc", 4},
    {"SkippedNulBehindFullRoom", NUL_TEXT, GENERIC_IGNORE_NULL, 3, FAIL, E2BIG, "abc", 4},
    {"IncompleteLastOfTwo", "a\xC3", 0, 64, FAIL, EINVAL, "a", 1},
    {"IncompleteLastReplaced", "a\xC3", GENERIC_ILLEGAL_REPLACE, 64, 0, 0, "a?", 0},
    {"IncompleteLastOfThree", "a\xEA\xB0", 0, 64, FAIL, EINVAL, "a", 2},
    {"IncompleteLastOfThreeReplacedOnce", "a\xEA\xB0", GENERIC_ILLEGAL_REPLACE, 64, 0, 0, "a?", 0},
    {"IncompleteOnlyReplaced", "\xF0\x9F", GENERIC_ILLEGAL_REPLACE, 64, 0, 0, "?", 0},
    {"LoneContinuation", "\x80", 0, 64, FAIL, EILSEQ, "", 1},
    {"ContinuationAfterText", "ab\x80" "cd", 0, 64, FAIL, EILSEQ, "ab", 3},
    {"ContinuationReplaced", "ab\x80" "cd", GENERIC_ILLEGAL_REPLACE, 64, 0, 0, "ab?cd", 0},
    {"NonIdenticalAlwaysReplaced", "a" + THAI + THAI, 0, 64, 6, 0, "a??", 0},
    {"NonIdenticalCountedAmongReplacedIllegal", THAI + "\xFF", GENERIC_ILLEGAL_REPLACE, 64, 3, 0, "??", 0},
    {"Hangul", GA + HAN, 0, 64, 0, 0, "\x88\x61\xD0\x65", 0},
    {"ExactRoom", GA + HAN, 0, 4, 0, 0, "\x88\x61\xD0\x65", 0},
    {"OneByteTooLittleRoom", "ab" + GA, 0, 3, FAIL, E2BIG, "ab", 3},
    {"OneByteTooLittleRoomAscii", "abc", 0, 2, FAIL, E2BIG, "ab", 1},
    {"NoRoom", "a", 0, 0, FAIL, E2BIG, "", 1},
    {"EmptyInput", "", 0, 64, 0, 0, "", 0},
    {"EmptyInputNoRoom", "", 0, 0, 0, 0, "", 0},
    // Restoration never happens in a one-shot conversion.
    {"EscapesStayText", "IL--41NI--42", 0, 64, 0, 0, "IL--41NI--42", 0},
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const shot_case &c, std::ostream *os) { *os << c.name; }

class OneShot : public testing::TestWithParam<shot_case> {};

TEST_P(OneShot, Outcome)
{
    const shot_case &c = GetParam();
    const shot s = one_shot(c.in, c.flags, c.room);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.err, c.err);
    EXPECT_EQ(s.out, c.out);
    EXPECT_EQ(s.in_left, c.in_left);
    EXPECT_EQ(s.out_left, c.room - c.out.size());
}

INSTANTIATE_TEST_SUITE_P(Texts, OneShot, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<shot_case> &i) { return i.param.name; });

// Every bit but the two low ones is masked off: each case gives exactly
// what it gives with those bits alone.
TEST(OneShot, OtherFlagBitsBehaveAsAbsent)
{
    const int others[] = {GENERIC_ILLEGAL_DISCARD, GENERIC_ILLEGAL_REPLACE_HEX,
                          GENERIC_ILLEGAL_RESTORE_HEX, GENERIC_NON_ID_DISCARD,
                          GENERIC_NON_ID_REPLACE_HEX, GENERIC_NON_ID_RESTORE_HEX,
                          GENERIC_NON_ID_TRANSLITERATE, 0x0004, 0x10000, INT_MIN, ~3};
    for (const shot_case &c : cases) {
        for (int extra : others) {
            SCOPED_TRACE(testing::Message() << c.name << " with 0x" << std::hex << extra);
            const shot s = one_shot(c.in, c.flags | extra, c.room);
            EXPECT_EQ(s.result, c.result);
            EXPECT_EQ(s.err, c.err);
            EXPECT_EQ(s.out, c.out);
            EXPECT_EQ(s.in_left, c.in_left);
        }
    }
}

TEST(OneShot, NullInputArrayIsAResetThatConvertsNothing)
{
    char buf[8] = {};
    for (char *out : {buf, static_cast<char *>(nullptr)}) {
        size_t il = 5, ol = out != nullptr ? sizeof buf : 0;
        const size_t ol_before = ol;
        EXPECT_EQ(utf8_johap92().iconvstr(nullptr, &il, out, &ol, 0), 0u);
        EXPECT_EQ(il, 5u);
        EXPECT_EQ(ol, ol_before);
    }
    for (char b : buf)
        EXPECT_EQ(b, 0);
}

// Outside the contract, but a caller can pass them: refused before
// anything is converted, the counts it was given left alone.
TEST(OneShot, MissingLengthsOrOutputArrayAreRefused)
{
    module &m = utf8_johap92();
    const char in[] = "abc";
    char out[8] = {};
    size_t il = 3, ol = sizeof out;

    errno = 0;
    EXPECT_EQ(m.iconvstr(in, nullptr, out, &ol, 0), FAIL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ol, sizeof out);

    errno = 0;
    EXPECT_EQ(m.iconvstr(in, &il, out, nullptr, 0), FAIL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(il, 3u);

    errno = 0;
    EXPECT_EQ(m.iconvstr(in, &il, nullptr, &ol, 0), FAIL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(il, 3u);
    EXPECT_EQ(ol, sizeof out);

    errno = 0;
    EXPECT_EQ(m.iconvstr(nullptr, &il, nullptr, &ol, 0), FAIL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(il, 3u);

    for (char b : out)
        EXPECT_EQ(b, 0);
}

// A null output array with no room is a valid call: it can convert
// nothing, so an empty text succeeds and any other runs out of room.
TEST(OneShot, NullOutputArrayWithNoRoom)
{
    module &m = utf8_johap92();
    size_t il = 0, ol = 0;
    errno = 0;
    EXPECT_EQ(m.iconvstr("", &il, nullptr, &ol, 0), 0u);
    EXPECT_EQ(il, 0u);

    il = 3;
    errno = 0;
    EXPECT_EQ(m.iconvstr("abc", &il, nullptr, &ol, 0), FAIL);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(il, 3u);
    EXPECT_EQ(ol, 0u);
}

// Nothing carries over from one call to the next: a failed one leaves no
// state that changes the following one.
TEST(OneShot, CallsAreIndependent)
{
    const shot bad = one_shot("a\xC3", 0);
    ASSERT_EQ(bad.err, EINVAL);
    const shot good = one_shot("\xA1" "b", GENERIC_ILLEGAL_REPLACE);
    EXPECT_EQ(good.out, "?b");
    EXPECT_EQ(good.result, 0u);
    EXPECT_EQ(one_shot(NUL_TEXT, 0).out, "abc");
}

// The same text through an open conversion and through the one-shot call
// gives the same bytes where the two modes agree (no NUL, complete input).
TEST(OneShot, AgreesWithAnOrdinaryConversion)
{
    std::string text;
    for (uint32_t u : {0x41u, 0xAC00u, 0xD55Cu, 0x3000u, 0x4E00u, 0xF700u, 0x0E01u, 0x7Au})
        text += utf8(u);
    conversion c;
    const call ordinary = c.convert(text);
    const shot s = one_shot(text, 0);
    EXPECT_EQ(s.out, ordinary.out);
    EXPECT_EQ(s.result, ordinary.result);
    EXPECT_EQ(s.result, 3u);
    EXPECT_EQ(s.in_left, 0u);
}

} // namespace
