// Characters JOHAP92 lacks, under GENERIC_NON_ID_TRANSLITERATE, against a
// transliteration library of the tests' own that answers in every shape the
// engine must survive.
#include <gtest/gtest.h>

#include "tests/support/convert.hpp"

using namespace icv_test;

namespace {

module &with_library()
{
    static module m(ICV_TEST_VARIANT_DIR "/translit-fake/UTF-8%JOHAP92.so");
    return m;
}

module &without_library()
{
    static module m(ICV_TEST_VARIANT_DIR "/translit-missing/UTF-8%JOHAP92.so");
    return m;
}

} // namespace

TEST(Transliteration, AnswersOfEveryShape)
{
    struct {
        uint32_t u;
        std::string out;
        const char *why;
    } cases[] = {
        {0xE9, "e", "one value"},
        {0x0E07, "TM", "two values"},
        {0x0E06, "abcdefg\x88\x61", "eight values, the most the area holds"},
        {0x0E02, "", "success with nothing: the character vanishes"},
        {0x0E01, "?", "declined: the replacement character"},
        {0x0E03, "?", "second value unconvertible: '?' alone, no partial answer"},
        {0x0E04, "?", "stored length past the area"},
        {0x0E05, "?", "stored length no multiple of four"},
    };
    for (const auto &k : cases) {
        conversion c(GENERIC_NON_ID_TRANSLITERATE, with_library());
        const std::string in = utf8(k.u);
        const call r = c.convert("<" + in + ">");
        EXPECT_EQ(r.out, "<" + k.out + ">") << k.why;
        EXPECT_EQ(r.result, in.size()) << k.why; // counted whatever the answer
        EXPECT_EQ(r.err, 0) << k.why;
    }
}

TEST(Transliteration, OtherResponsesComeFirstAndTheBitAloneNeedsTheLibrary)
{
    struct {
        int flags;
        module *m;
        std::string out;
    } cases[] = {
        {GENERIC_NON_ID_TRANSLITERATE, &without_library(), "?"},
        {GENERIC_NON_ID_TRANSLITERATE | GENERIC_NON_ID_DISCARD, &with_library(), ""},
        {GENERIC_NON_ID_TRANSLITERATE | GENERIC_NON_ID_REPLACE_HEX, &with_library(), "NI--C3NI--A9"},
        {0, &with_library(), "?"},
    };
    for (const auto &k : cases) {
        conversion c(k.flags, *k.m);
        const call r = c.convert("\xC3\xA9");
        EXPECT_EQ(r.out, k.out) << k.flags;
        EXPECT_EQ(r.result, 2u) << k.flags;
    }
}

TEST(Transliteration, AnswerThatDoesNotFitWaitsWhole)
{
    conversion c(GENERIC_NON_ID_TRANSLITERATE, with_library());
    // U+0E07 -> "TM" needs two bytes, one more than the room left after "a".
    icv_test::expect_waits_whole(c, "\xE0\xB8\x87", 2, "TM", 3);
}

namespace {

int odd_count = 0; // what the broken target below answers for 'T'

int broken_for_t(uint32_t *inc, const uint32_t *ucs4, size_t len)
{
    if (*ucs4 == 'T') {
        *inc = 'T';
        return odd_count;
    }
    return with_library().johap92->ucs4_to_inc(inc, ucs4, len);
}

} // namespace

// A target whose conversion answers a transliteration with a count that is
// negative, no multiple of four or more than what remains: the replacement
// character is written, never values read or written past the answer.
TEST(Transliteration, TargetCountsOutsideTheContractFallBack)
{
    for (int count : {-4, 2, 6, 12}) {
        odd_count = count;
        conversion c(GENERIC_NON_ID_TRANSLITERATE, with_library());
        encoding_desc target = *with_library().johap92;
        target.ucs4_to_inc = broken_for_t;
        c.st->to_enc = &target;
        const call r = c.convert("\xE0\xB8\x87"); // "TM": 8 bytes to convert
        c.st->to_enc = with_library().johap92;
        EXPECT_EQ(r.out, "?") << count;
        EXPECT_EQ(r.result, 3u) << count;
    }
}
