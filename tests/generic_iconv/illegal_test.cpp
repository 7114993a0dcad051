// Illegal input under each response of the flag word, the hex escapes that
// show bad bytes, and characters JOHAP92 lacks under each response.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/convert.hpp"

using namespace icv_test;

TEST(IllegalInput, EachResponseToALoneContinuationByte)
{
    struct {
        int flags;
        std::string out;
    } cases[] = {
        {GENERIC_ILLEGAL_REPLACE_HEX, "aIL--80b"},
        {GENERIC_ILLEGAL_REPLACE, "a?b"},
        {GENERIC_ILLEGAL_DISCARD, "ab"},
        {GENERIC_ILLEGAL_DISCARD | GENERIC_ILLEGAL_REPLACE, "ab"},     // discard is tested first
        {GENERIC_ILLEGAL_REPLACE | GENERIC_ILLEGAL_REPLACE_HEX, "a?b"}, // then replace
        {GENERIC_NON_ID_DISCARD | GENERIC_NON_ID_REPLACE_HEX, "a"},     // no illegal bit: stop
    };
    for (const auto &k : cases) {
        conversion c(k.flags);
        const call r = c.convert("a\x80" "b");
        EXPECT_EQ(r.out, k.out) << k.flags;
        if (k.out == "a") {
            EXPECT_EQ(r.result, FAIL);
            EXPECT_EQ(r.err, EILSEQ);
            EXPECT_EQ(r.consumed, 1u);
            EXPECT_EQ(c.st->_errno, EILSEQ);
        } else {
            EXPECT_EQ(r.result, 0u) << k.flags; // illegal input is never counted
            EXPECT_EQ(r.err, 0);
            EXPECT_EQ(r.consumed, 3u);
        }
    }
}

// A byte that cannot continue a sequence is not part of it: it is read
// again, so a newline, a quote or a letter after a stray lead byte survives
// every response.  Overlong forms keep their whole length.
TEST(IllegalInput, TheByteThatBreaksASequenceIsReadAgain)
{
    struct {
        int flags;
        std::string in, out;
    } cases[] = {
        {GENERIC_ILLEGAL_REPLACE_HEX, "\xC3\x41", "IL--C3A"},
        {GENERIC_ILLEGAL_REPLACE, "\xC3\x41", "?A"},
        {GENERIC_ILLEGAL_DISCARD, "line1\xC3\x0Aline2", "line1\nline2"},
        {GENERIC_ILLEGAL_REPLACE, "\xC3\x22", "?\""},
        {GENERIC_ILLEGAL_REPLACE_HEX, "\xE3\x81\x41", "IL--E3IL--81A"},
        {GENERIC_ILLEGAL_REPLACE_HEX, "\xE2\x82\xC3\xA9", "IL--E2IL--82?"}, // then U+00E9, which Johab lacks
        {GENERIC_ILLEGAL_REPLACE_HEX, "\xE3\xE3\x81\x82", "IL--E3\xDD\xA2"},  // then U+3042
        {GENERIC_ILLEGAL_REPLACE_HEX, "\xE0\x80\xAF/", "IL--E0IL--80IL--AF/"},
        {GENERIC_ILLEGAL_REPLACE, "\xF0\x80\x80\xAF\xF0\x41", "??A"},
    };
    for (const auto &k : cases) {
        conversion c(k.flags);
        const call r = c.convert(k.in);
        EXPECT_EQ(r.out, k.out) << testing::PrintToString(k.in);
        EXPECT_EQ(r.err, 0) << testing::PrintToString(k.in);
        EXPECT_EQ(r.consumed, k.in.size()) << testing::PrintToString(k.in);
    }
    // With no response bit the call stops before the broken sequence, and
    // the byte after it is the next call's first.
    conversion stop;
    const call r = stop.convert("a\xE3\x81" "b");
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.consumed, 1u);
}

// An overlong form of a character that Johab has (E0 82 A7 would be the
// section sign, D9 67) is illegal on every path, the module's fast one
// included: it must not become the character it imitates.
TEST(IllegalInput, OverlongFormOfAMappedCharacterIsNotThatCharacter)
{
    for (const std::string overlong : {"\xE0\x82\xA7", "\xF0\x80\x82\xA7", "\xC1\xA7"}) {
        const std::string text = "ab" + overlong + "\xC2\xA7"; // then a real section sign
        conversion stop;
        call r = stop.convert(text);
        EXPECT_EQ(r.err, EILSEQ) << testing::PrintToString(overlong);
        EXPECT_EQ(r.out, "ab");
        conversion hex(GENERIC_ILLEGAL_REPLACE_HEX);
        r = hex.convert(text);
        EXPECT_EQ(r.out.find("\xD9\x67"), r.out.size() - 2) << testing::PrintToString(r.out);
        EXPECT_EQ(r.out.substr(0, 6), "abIL--");
    }
    // And through the one-shot call, which serves the same loop.
    const std::string text = "\xE0\x82\xA7";
    char out[32];
    size_t il = text.size(), ol = sizeof out;
    EXPECT_EQ(utf8_johap92().iconvstr(text.data(), &il, out, &ol, GENERIC_ILLEGAL_REPLACE), 0u);
    EXPECT_EQ(std::string(out, sizeof out - ol), "?");
}

// The fuzz find overlong-three-byte-form-taken-by-a-batch-run
// (fuzz/finds.txt): E0 8F 80 imitates U+03C0, which Johab has (DB 92), and
// a batch run that took it would write that.  Under the find's own flag word
// (which discards illegal input, among much else) it leaves nothing, under
// none it stops before it, and under the hex escape each of its three bytes
// is escaped, while a real U+03C0 after it is written.
TEST(IllegalInput, FindOverlongThreeByteFormTakenByABatchRun)
{
    const std::string pi = "\xE0\x8F\x80";
    const struct {
        int flags;
        std::string in, out;
        size_t result;
        int err;
        size_t consumed;
    } cases[] = {
        {static_cast<int>(0x9FA0ED00u), pi, "", 0, 0, 3},
        {0, pi, "", FAIL, EILSEQ, 0},
        {0, "ab" + pi + "c", "ab", FAIL, EILSEQ, 2},
        {GENERIC_ILLEGAL_REPLACE_HEX, pi + utf8(0x03C0), "IL--E0IL--8FIL--80\xDB\x92", 0, 0, 5},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << k.flags << ": " << testing::PrintToString(k.in));
        conversion c(k.flags);
        const call r = c.convert(k.in);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.consumed, k.consumed);
    }
}

TEST(IllegalInput, EscapeWithTooLittleRoomWaitsWhole)
{
    conversion c(GENERIC_ILLEGAL_REPLACE_HEX);
    icv_test::expect_waits_whole(c, "\x80", 6, "IL--80", 0);
}

// Saved bytes stand in for the input's when the state holds some; every
// byte value keeps both digits, upper case.
TEST(IllegalInput, SavedBytesAreShownInsteadAndClearedAfterTheCharacter)
{
    conversion c(GENERIC_ILLEGAL_REPLACE_HEX);
    const unsigned char saved[] = {0x0A, 0xAF, 0x00, 0xFF};
    std::memcpy(c.st->saved_bytes, saved, sizeof saved);
    c.st->saved_bytes_len = sizeof saved;
    const call r = c.convert("\x80\x81");
    EXPECT_EQ(r.out, "IL--0AIL--AFIL--00IL--FFIL--81");
    EXPECT_EQ(c.st->saved_bytes_len, 0u);
}

TEST(IllegalInput, EscapeLongerThanTheResultBufferFallsBackToTheReplacement)
{
    for (size_t n : {21, 22, 24}) {
        conversion c(GENERIC_ILLEGAL_REPLACE_HEX);
        std::memset(c.st->saved_bytes, 0x41, sizeof c.st->saved_bytes);
        c.st->saved_bytes_len = n;
        const call r = c.convert("\x80");
        std::string want;
        for (size_t i = 0; i < n; ++i)
            want += "IL--41";
        EXPECT_EQ(r.out, n <= 21 ? want : "?") << n; // 21 bytes fill 504 of 512
        EXPECT_EQ(r.result, 0u);
    }
}

TEST(IllegalInput, ReplacementTheTargetCannotConvertFallsBackToQuestionMark)
{
    module &m = utf8_johap92();
    conversion c;
    encoding_desc target = *m.johap92;
    static const uint32_t unmappable[] = {0x0E01, 0x41};
    target.non_id_chars = unmappable;
    target.non_id_chars_len = sizeof unmappable;
    c.st->to_enc = &target;
    c.st->flags = GENERIC_ILLEGAL_REPLACE;
    const call r = c.convert("x\x80y");
    EXPECT_EQ(r.out, "x?y");
    c.st->to_enc = m.johap92; // the close must see the real descriptor
}

TEST(NonIdentical, EachResponseToCharactersJohabLacks)
{
    struct {
        int flags;
        std::string out;
    } cases[] = {
        {0, "?"},
        {GENERIC_NON_ID_REPLACE_HEX, "NI--C3NI--A9"},
        {GENERIC_NON_ID_DISCARD, ""},
        {GENERIC_NON_ID_DISCARD | GENERIC_NON_ID_REPLACE_HEX, ""}, // discard is tested first
        {GENERIC_ILLEGAL_DISCARD | GENERIC_ILLEGAL_REPLACE_HEX, "?"}, // illegal bits do not apply
    };
    for (const auto &k : cases) {
        conversion c(k.flags);
        const call r = c.convert("\xC3\xA9"); // U+00E9
        EXPECT_EQ(r.out, k.out) << k.flags;
        EXPECT_EQ(r.result, 2u) << k.flags;
        EXPECT_EQ(r.consumed, 2u);
        EXPECT_EQ(r.err, 0);
    }
    conversion hex(GENERIC_NON_ID_REPLACE_HEX);
    const call r = hex.convert("\xE2\x82\xAC" "\xF0\x9F\x98\x80"); // U+20AC, U+1F600
    EXPECT_EQ(r.out, "NI--E2NI--82NI--ACNI--F0NI--9FNI--98NI--80");
    EXPECT_EQ(r.result, 7u);
}

TEST(NonIdentical, IdenticalConversionsAreNeverCounted)
{
    for (int flags : {0, GENERIC_NON_ID_DISCARD, GENERIC_NON_ID_REPLACE_HEX, GENERIC_NON_ID_TRANSLITERATE,
                      GENERIC_ILLEGAL_REPLACE_HEX | GENERIC_NON_ID_REPLACE_HEX}) {
        conversion c(flags);
        const call r = c.convert("a\xED\x95\x9C\xE4\xB8\x80\xEF\x9C\x80");
        EXPECT_EQ(r.result, 0u) << flags;
        EXPECT_EQ(r.out, bytes({'a', 0xD0, 0x65, 0xF1, 0x79, 0xD8, 0x31})) << flags;
    }
}

namespace {

int no_hyphen(uint32_t *inc, const uint32_t *ucs4, size_t len)
{
    if (*ucs4 == '-')
        return 0;
    return utf8_johap92().johap92->ucs4_to_inc(inc, ucs4, len);
}

} // namespace

// A target that cannot write the letters of an escape is a broken
// descriptor, not bad input: the process stops, naming the condition, the
// file and the line, in every build type.
TEST(IllegalInputDeathTest, BrokenTargetStopsWithTheAssertion)
{
    // The threadsafe style starts the test program again, which a kernel
    // that needs the emulator to run it cannot do; there the child is forked.
    GTEST_FLAG_SET(death_test_style, ICV_TEST_EMULATED ? "fast" : "threadsafe");
    EXPECT_DEATH(
        {
            conversion c(GENERIC_ILLEGAL_REPLACE_HEX);
            static encoding_desc target = *utf8_johap92().johap92;
            target.ucs4_to_inc = no_hyphen;
            c.st->to_enc = &target;
            c.convert("\x80");
        },
        "len == VALUE_BYTES.*replace_with_hex_string.*conversion_loop\\.hpp, line [0-9]+");
}
