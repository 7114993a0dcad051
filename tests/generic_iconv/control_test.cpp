// Control commands on an open conversion: queries answer exactly 0 or 1 or
// the whole word, settings touch only their own bits, anything else is
// refused without touching the argument, and a change made between calls
// rules the next character.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "tests/support/convert.hpp"

using namespace icv_test;

namespace {

// One command and what it must do.  For a query, `arg` is what the caller
// put there beforehand and `want_arg` what it holds afterwards; for a
// setting both are the value passed.  `want_flags` is the word afterwards.
struct step {
    int command;
    int32_t arg;
    int want_result;
    int want_errno; // checked when the command fails
    int32_t want_arg;
    int32_t want_flags;
};

struct scenario {
    const char *name;
    int open_flags;
    std::vector<step> steps;
};

constexpr int32_t CANARY = 0x5A5A5A5A;

const std::vector<scenario> scenarios = {
    {"FreshStateAnswersZero", 0,
     {{CTL_GET_FLAGS, CANARY, 0, 0, 0, 0},
      {CTL_GET_DISCARD, CANARY, 0, 0, 0, 0},
      {CTL_GET_TRANSLITERATE, CANARY, 0, 0, 0, 0},
      {CTL_GET_WORD7, CANARY, 0, 0, 0, 0}}},
    {"SetDiscardSetsBothBits", 0,
     {{CTL_SET_DISCARD, 1, 0, 0, 1, 0x0900}, {CTL_GET_FLAGS, CANARY, 0, 0, 0x0900, 0x0900}}},
    {"OneDiscardBitIsReportedAndClearedWithItsPartner", 0,
     {{CTL_SET_FLAGS, 0x0800, 0, 0, 0x0800, 0x0800},
      {CTL_GET_DISCARD, CANARY, 0, 0, 1, 0x0800},
      {CTL_SET_DISCARD, 0, 0, 0, 0, 0},
      {CTL_GET_FLAGS, CANARY, 0, 0, 0, 0},
      {CTL_SET_FLAGS, 0x0100, 0, 0, 0x0100, 0x0100},
      {CTL_GET_DISCARD, CANARY, 0, 0, 1, 0x0100}}},
    {"AnyNonZeroArgumentSets", 0,
     {{CTL_SET_TRANSLITERATE, -1, 0, 0, -1, 0x4000},
      {CTL_GET_TRANSLITERATE, CANARY, 0, 0, 1, 0x4000},
      {CTL_SET_DISCARD, 2, 0, 0, 2, 0x4900},
      {CTL_GET_DISCARD, CANARY, 0, 0, 1, 0x4900},
      {CTL_SET_TRANSLITERATE, INT32_MIN, 0, 0, INT32_MIN, 0x4900}}},
    {"SettingsKeepTheOtherBits", 0x7FFF & ~0x4900,
     {{CTL_SET_TRANSLITERATE, 1, 0, 0, 1, 0x7FFF & ~0x0900},
      {CTL_SET_DISCARD, 1, 0, 0, 1, 0x7FFF},
      {CTL_SET_TRANSLITERATE, 0, 0, 0, 0, 0x7FFF & ~0x4000},
      {CTL_SET_DISCARD, 0, 0, 0, 0, 0x7FFF & ~0x4900}}},
    {"TransliterateClearedAloneFromAPair", 0,
     {{CTL_SET_FLAGS, 0x4002, 0, 0, 0x4002, 0x4002},
      {CTL_SET_TRANSLITERATE, 0, 0, 0, 0, 0x0002},
      {CTL_GET_FLAGS, CANARY, 0, 0, 0x0002, 0x0002}}},
    {"WholeWordIncludingMeaninglessBits", 0,
     {{CTL_SET_FLAGS, -1, 0, 0, -1, -1},
      {CTL_GET_FLAGS, CANARY, 0, 0, -1, -1},
      {CTL_GET_DISCARD, CANARY, 0, 0, 1, -1},
      {CTL_GET_TRANSLITERATE, CANARY, 0, 0, 1, -1},
      {CTL_SET_FLAGS, INT32_MIN | 0x10000, 0, 0, INT32_MIN | 0x10000, INT32_MIN | 0x10000},
      {CTL_GET_DISCARD, CANARY, 0, 0, 0, INT32_MIN | 0x10000},
      {CTL_GET_FLAGS, CANARY, 0, 0, INT32_MIN | 0x10000, INT32_MIN | 0x10000}}},
    {"OpenAttrWordIsReported", 0x0900,
     {{CTL_GET_FLAGS, CANARY, 0, 0, 0x0900, 0x0900}, {CTL_GET_DISCARD, CANARY, 0, 0, 1, 0x0900}}},
    // The command is tested as an unsigned number: 0, 8 and above, and
    // every negative value are refused, the argument left as it was.
    {"UnsupportedCommandsTouchNothing", 0x0902,
     {{0, CANARY, -1, ENOTSUP, CANARY, 0x0902},
      {8, CANARY, -1, ENOTSUP, CANARY, 0x0902},
      {9, 0, -1, ENOTSUP, 0, 0x0902},
      {-1, CANARY, -1, ENOTSUP, CANARY, 0x0902},
      {INT_MIN, CANARY, -1, ENOTSUP, CANARY, 0x0902},
      {INT_MIN + 4, 0, -1, ENOTSUP, 0, 0x0902},
      {INT_MAX, CANARY, -1, ENOTSUP, CANARY, 0x0902}}},
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const scenario &c, std::ostream *os) { *os << c.name; }

class Control : public testing::TestWithParam<scenario> {};

TEST_P(Control, Steps)
{
    const scenario &s = GetParam();
    conversion c(s.open_flags);
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const step &t = s.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " command " << t.command);
        // The argument sits between two guards: no command reaches past
        // its four bytes.
        int32_t area[3] = {CANARY, t.arg, CANARY};
        errno = 0;
        const int r = c.m.iconvctl(c.st, t.command, &area[1]);
        EXPECT_EQ(r, t.want_result);
        if (t.want_result != 0) {
            EXPECT_EQ(errno, t.want_errno);
        }
        EXPECT_EQ(area[1], t.want_arg);
        EXPECT_EQ(area[0], CANARY);
        EXPECT_EQ(area[2], CANARY);
        EXPECT_EQ(c.st->flags, t.want_flags);
        EXPECT_EQ(c.st->ctl_word7, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, Control, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<scenario> &i) { return i.param.name; });

TEST(Control, Word7ReportsTheStateWord)
{
    conversion c;
    c.st->ctl_word7 = 0x1234;
    int32_t arg = 0;
    EXPECT_EQ(c.m.iconvctl(c.st, CTL_GET_WORD7, &arg), 0);
    EXPECT_EQ(arg, 0x1234);
}

// Outside the contract, but a caller can pass them: refused, not followed.
TEST(Control, NullDescriptorOrArgumentIsRefused)
{
    module &m = utf8_johap92();
    for (int command : {0, CTL_GET_FLAGS, CTL_SET_FLAGS, 8}) {
        SCOPED_TRACE(command);
        int32_t arg = CANARY;
        errno = 0;
        EXPECT_EQ(m.iconvctl(nullptr, command, &arg), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(arg, CANARY);

        conversion c(0x0002);
        errno = 0;
        EXPECT_EQ(c.m.iconvctl(c.st, command, nullptr), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(c.st->flags, 0x0002);
    }
    // Both null: the descriptor is looked at first.
    errno = 0;
    EXPECT_EQ(m.iconvctl(nullptr, CTL_GET_FLAGS, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

// Commands change the word only: nothing pending is dropped or written.
TEST(Control, CommandsLeavePendingValuesAlone)
{
    conversion c(GENERIC_ILLEGAL_RESTORE_HEX);
    ASSERT_EQ(c.convert("xIL-").out, "x");
    ASSERT_EQ(c.st->restore_pending_len, 3u);
    int32_t arg = 1;
    EXPECT_EQ(c.m.iconvctl(c.st, CTL_SET_DISCARD, &arg), 0);
    arg = 1;
    EXPECT_EQ(c.m.iconvctl(c.st, CTL_SET_TRANSLITERATE, &arg), 0);
    EXPECT_EQ(c.st->restore_pending_len, 3u);
    EXPECT_EQ(c.convert("-41").out, "A");
}

// The word is read afresh for every character of every later call.
TEST(Control, ChangeBetweenCallsRulesTheNextCharacter)
{
    const std::string thai = utf8(0x0E01); // JOHAP92 lacks it
    conversion c;
    int32_t arg = 0;

    call r = c.convert("a" + thai);
    EXPECT_EQ(r.out, "a?");
    EXPECT_EQ(r.result, 3u);

    arg = 1;
    ASSERT_EQ(c.m.iconvctl(c.st, CTL_SET_DISCARD, &arg), 0);
    r = c.convert("a" + thai + "\xFF" + "b");
    EXPECT_EQ(r.out, "ab"); // both the non-identical and the illegal dropped
    EXPECT_EQ(r.result, 3u);

    arg = 0;
    ASSERT_EQ(c.m.iconvctl(c.st, CTL_SET_DISCARD, &arg), 0);
    r = c.convert("a\xFF" "b");
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.out, "a");

    arg = GENERIC_NON_ID_REPLACE_HEX | GENERIC_ILLEGAL_REPLACE_HEX;
    ASSERT_EQ(c.m.iconvctl(c.st, CTL_SET_FLAGS, &arg), 0);
    r = c.convert(thai + "\xFF");
    EXPECT_EQ(r.out, "NI--E0NI--B8NI--81IL--FF");

    arg = GENERIC_ILLEGAL_RESTORE_HEX;
    ASSERT_EQ(c.m.iconvctl(c.st, CTL_SET_FLAGS, &arg), 0);
    EXPECT_EQ(c.convert("IL--41").out, "A");
    arg = 0;
    ASSERT_EQ(c.m.iconvctl(c.st, CTL_SET_FLAGS, &arg), 0);
    EXPECT_EQ(c.convert("IL--41").out, "IL--41");
}

} // namespace
