// The conversion call from the caller's side: results, errno, pointer
// movement and all-or-nothing writing, through the loaded module.
#include <gtest/gtest.h>

#include "tests/support/convert.hpp"

using namespace icv_test;

// A syllable that exactly fills the room: its two bytes written, all three
// input bytes consumed, no error.
TEST(Conversion, SyllableExactlyFillingTheRoomSucceeds)
{
    conversion c;
    const call r = c.convert("\xED\x95\x9C", 2); // U+D55C
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, bytes({0xD0, 0x65}));
    EXPECT_EQ(r.consumed, 3u);
}

TEST(Conversion, SyllableFillingTheRoomWithInputLeftIsE2BIG)
{
    conversion c;
    const call r = c.convert("\xED\x95\x9C" "a", 2);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, bytes({0xD0, 0x65}));
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(c.st->_errno, E2BIG); // the published error stays in the state
}

TEST(Conversion, TwoByteCharacterWithOneByteOfRoomWritesNothing)
{
    conversion c;
    const call r = c.convert("a\xED\x95\x9C", 2);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(r.consumed, 1u);
}

TEST(Conversion, IncompleteSequenceAtTheEndWaitsForMoreInput)
{
    for (int flags : {0, GENERIC_ILLEGAL_DISCARD, GENERIC_ILLEGAL_REPLACE, GENERIC_ILLEGAL_REPLACE_HEX}) {
        conversion c(flags);
        const call r = c.convert("a\xE3\x81");
        EXPECT_EQ(r.result, FAIL) << flags;
        EXPECT_EQ(r.err, EINVAL) << flags;
        EXPECT_EQ(r.out, "a") << flags;
        EXPECT_EQ(r.consumed, 1u) << flags;
        // The rest of the character on the next call completes it.
        const call r2 = c.convert("\xE3\x81\x82");
        EXPECT_EQ(r2.result, 0u);
        EXPECT_EQ(r2.out, bytes({0xDD, 0xA2})); // U+3042 HIRAGANA A
    }
}

TEST(Conversion, IllegalInputStopsTheCallAtTheBadByte)
{
    struct {
        std::string in;
        std::string out;
        size_t consumed;
    } cases[] = {
        {"a\x80" "b", "a", 1},     // lone continuation byte
        {"ab\xFE", "ab", 2},       // FE and FF never begin a character
        {"\xC0\x80", "", 0},       // two-byte overlong
        {"x\xE3\x41", "x", 1},     // broken three-byte sequence
    };
    for (const auto &k : cases) {
        conversion c;
        const call r = c.convert(k.in);
        EXPECT_EQ(r.result, FAIL) << k.in;
        EXPECT_EQ(r.err, EILSEQ) << k.in;
        EXPECT_EQ(r.out, k.out) << k.in;
        EXPECT_EQ(r.consumed, k.consumed) << k.in;
    }
}

// Overlong forms would smuggle characters past a check of the input
// (E0 80 AF is a '/'); every length is refused, with the whole sequence.
TEST(Conversion, OverlongFormsAreIllegal)
{
    const std::string overlong[] = {
        "\xE0\x80\x80", "\xE0\x80\xAF", "\xE0\x9F\xBF",         // below U+0800
        "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",                 // below U+10000
        "\xF8\x80\x80\x80\x80", "\xF8\x87\xBF\xBF\xBF",         // below U+200000
        "\xFC\x80\x80\x80\x80\x80", "\xFC\x83\xBF\xBF\xBF\xBF", // below U+4000000
    };
    for (const std::string &s : overlong) {
        conversion c;
        const call r = c.convert("a" + s + "b");
        EXPECT_EQ(r.result, FAIL) << s.size();
        EXPECT_EQ(r.err, EILSEQ) << s.size();
        EXPECT_EQ(r.out, "a");
        EXPECT_EQ(r.consumed, 1u);
        // The escape shows the whole sequence and the letter after it survives.
        conversion hex(GENERIC_ILLEGAL_REPLACE_HEX);
        const call h = hex.convert(s + "b");
        EXPECT_EQ(h.result, 0u);
        EXPECT_EQ(h.out.size(), 6 * s.size() + 1);
        EXPECT_EQ(h.out.substr(0, 6), "IL--" + std::string(s[0] == '\xE0' ? "E0" : s[0] == '\xF0' ? "F0" : s[0] == '\xF8' ? "F8" : "FC"));
        EXPECT_EQ(h.out.back(), 'b');
    }
}

// The least value of each length, and what the reader keeps accepting:
// surrogates, values above U+10FFFF and five- and six-byte forms, all of
// which JOHAP92 lacks.
TEST(Conversion, SmallestFormsAndOutOfRangeValuesAreNonIdentical)
{
    struct {
        std::string in;
        size_t result;
    } cases[] = {
        {"\xE0\xA0\x80", 3},             // U+0800
        {"\xF0\x90\x80\x80", 4},         // U+10000
        {"\xED\xA0\x80", 3},             // U+D800, a surrogate
        {"\xF4\x90\x80\x80", 4},         // U+110000
        {"\xF8\x88\x80\x80\x80", 5},     // 0x200000
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6}, // 0x7FFFFFFF
    };
    for (const auto &k : cases) {
        conversion c;
        const call r = c.convert(k.in);
        EXPECT_EQ(r.result, k.result) << k.in.size();
        EXPECT_EQ(r.out, "?");
        EXPECT_EQ(r.consumed, k.in.size());
    }
}

TEST(Conversion, NulIsAnOrdinaryCharacter)
{
    conversion c;
    const call r = c.convert(std::string("a\0b", 3));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, std::string("a\0b", 3));
}

TEST(Conversion, NonIdenticalCharactersCountTheirSourceBytes)
{
    conversion c;
    call r = c.convert("a\xE0\xB8\x81" "b"); // U+0E01 THAI KO KAI
    EXPECT_EQ(r.result, 3u);
    EXPECT_EQ(r.out, "a?b");
    EXPECT_EQ(r.err, 0);
    r = c.convert("\xE0\xB8\x81\xE0\xB8\x81");
    EXPECT_EQ(r.result, 6u); // the count starts again at every call
    EXPECT_EQ(r.out, "??");
    r = c.convert("\xC3\xA9\xE0\xB8\x81"); // 2 + 3 bytes
    EXPECT_EQ(r.result, 5u);
}

TEST(Conversion, EmptyInputAndNoRoom)
{
    conversion c;
    call r = c.convert("");
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.err, 0);
    r = c.convert("a", 0);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
}

TEST(Conversion, MissingArgumentsAreRefusedUntouched)
{
    module &m = utf8_johap92();
    conversion c;
    const char *in = "a";
    const char *ip = in;
    size_t il = 1;
    char buf[4];
    char *op = buf;
    size_t ol = sizeof buf;
    struct {
        size_t *il;
        char **op;
        size_t *ol;
    } cases[] = {{nullptr, &op, &ol}, {&il, nullptr, &ol}, {&il, &op, nullptr}};
    for (const auto &k : cases) {
        errno = 0;
        EXPECT_EQ(m.iconv(c.st, &ip, k.il, k.op, k.ol), FAIL);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(ip, in);
        EXPECT_EQ(il, 1u);
        EXPECT_EQ(op, buf);
    }
    char *null_out = nullptr;
    errno = 0;
    EXPECT_EQ(m.iconv(c.st, &ip, &il, &null_out, &ol), FAIL);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(m.iconv(nullptr, &ip, &il, &op, &ol), FAIL);
    EXPECT_EQ(errno, EBADF);
}

// Converters break at buffer edges: a text converted in pieces, the way a
// caller continues after EINVAL and E2BIG, gives the bytes and the count of
// one call with ample room, wherever it is split.
TEST(Conversion, SplittingTheInputOrTheRoomChangesNothing)
{
    const std::string text = "Ab\xED\x95\x9C\xEA\xB8\x80 \xE4\xB8\x80\xE0\xB8\x81\xEF\x9C\x80\xF0\x9F\x98\x80.";
    conversion whole;
    const call ref = whole.convert(text);
    ASSERT_EQ(ref.result, 0u + 3 + 4);
    for (size_t prefix = 0; prefix < 32; prefix += 7) {
        const std::string in = std::string(prefix, 'x') + text;
        for (size_t split = 0; split <= in.size(); ++split) {
            for (size_t room : {2, 3, 5, 64}) { // two bytes hold any character
                conversion c;
                std::string out;
                size_t counted = 0;
                bool failed = false; // a call that fails returns no count
                std::string pending = in.substr(0, split);
                std::string rest = in.substr(split);
                for (int guard = 0; guard < 1000; ++guard) {
                    const call r = c.convert(pending, room);
                    out += r.out;
                    pending = pending.substr(r.consumed);
                    if (r.result != FAIL)
                        counted += r.result;
                    else if ((failed = true) && r.err == E2BIG)
                        continue;
                    else
                        ASSERT_EQ(r.err, EINVAL);
                    if (r.result != FAIL || r.err == EINVAL) {
                        if (rest.empty() && pending.empty())
                            break;
                        pending += rest;
                        rest.clear();
                    }
                }
                EXPECT_EQ(out, std::string(prefix, 'x') + ref.out) << split << " " << room;
                if (!failed) {
                    EXPECT_EQ(counted, ref.result) << split << " " << room;
                }
            }
        }
    }
}
