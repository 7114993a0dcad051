// The JOHAP92 operations, called through the descriptor the built module
// exports (`johap92_desc`), at the edges where Johab's arithmetic and its
// byte ranges break: skipped field codes, the user-defined row's gap, code
// points just outside each range, too little output room, short input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/convert.hpp"

namespace {

const encoding_desc &johap92() { return *icv_test::utf8_johap92().johap92; }

constexpr uint32_t NONE = 0xFFFFFFFF; // no Johab form / no UCS-4 form
constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;

std::string hex(const unsigned char *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

struct to_johab_case {
    uint32_t u, inc;
};
constexpr to_johab_case TO_JOHAB[] = {
    // ASCII, NUL included, is its own one-byte code.
    {0x0000, 0x00}, {0x0041, 0x41}, {0x005C, 0x5C}, {0x007F, 0x7F},
    {0x0080, NONE}, // C1 controls are not in KS X 1001
    // Syllables by arithmetic: the field codes skip reserved values.
    {0xABFF, NONE}, {0xAC00, 0x8861}, {0xAC01, 0x8862},
    {0xAC11, 0x8873}, // T = 17: final code 18 is skipped
    {0xAC1C, 0x8881}, // V = 1 after 27 finals
    {0xAE4C, 0x8C61}, // L = 1
    {0xAC8C, 0x8941}, // V = 5: medial codes 8 and 9 are skipped
    {0xD55C, 0xD065}, {0xD7A3, 0xD3BD}, {0xD7A4, NONE},
    // The user-defined row: trail bytes 0x31-0x7E, then 0x91-0xFE.
    {0xF6FF, NONE}, {0xF700, 0xD831}, {0xF74D, 0xD87E}, {0xF74E, 0xD891}, {0xF7BB, 0xD8FE},
    {0xF7BC, NONE}, {0xF8FF, NONE}, {0xE000, NONE},
    // Everything else through the table: its ends, a gap, the letters of
    // row 4 (not the syllable-area letter codes), the old syllable keys.
    {0x00A1, 0xD9AE}, {0x00A2, NONE}, {0xFFE6, 0xDA6C}, {0xFFE7, NONE},
    {0x3131, 0xDAA1}, {0x4E00, 0xF179}, {0x3400, 0x8861}, {0x3D2D, 0xD3B7}, {0x3D2E, NONE},
    {0xFF5E, 0xD93D}, {0x02DC, 0xD9A6}, {0x00B7, NONE}, {0x223C, NONE}, {0x20AC, NONE},
    // Beyond the BMP nothing: not even the replacement character has a form.
    {0xFFFD, NONE}, {0xFFFF, NONE}, {0x10000, NONE}, {0x1F600, NONE}, {0x10FFFF, NONE},
    {0x10000 + 0x00A1, NONE}, // a table key plus a plane must not wrap onto it
    {0xFFFFFFFF, NONE},
};

TEST(Johap92, UcsToInc)
{
    for (const to_johab_case &c : TO_JOHAB) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.u);
        uint32_t inc = UNTOUCHED;
        // The trailing value and the length must not matter: only the first
        // value is converted.
        const uint32_t ucs4[2] = {c.u, 0x41};
        const int r = johap92().ucs4_to_inc(&inc, ucs4, sizeof ucs4);
        if (c.inc == NONE) {
            EXPECT_LE(r, 0);
            EXPECT_EQ(inc, UNTOUCHED);
        } else {
            EXPECT_EQ(r, 4);
            EXPECT_EQ(inc, c.inc) << std::hex << "0x" << inc;
        }
    }
}

struct output_case {
    uint32_t inc;
    size_t room;
    std::vector<unsigned char> bytes; // empty: E2BIG
};
const output_case OUTPUTS[] = {
    {0x41, 1, {0x41}},
    {0x00, 1, {0x00}}, // NUL is one zero byte, not nothing
    {0x00, 0, {}},
    {0xD831, 2, {0xD8, 0x31}},
    {0xD831, 1, {}}, // one byte of room: nothing of the character
    {0x8861, 0, {}},
    {0xD3BD, 5, {0xD3, 0xBD}},
    {0x123456, 3, {0x12, 0x34, 0x56}}, // width by the highest non-zero byte
    {0x12345678, 4, {0x12, 0x34, 0x56, 0x78}},
    {0x12345678, 3, {}},
    {0x010000, 3, {0x01, 0x00, 0x00}},
};

TEST(Johap92, OutputChar)
{
    for (const output_case &c : OUTPUTS) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.inc << " room " << c.room);
        generic_state st{};
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof out);
        const int r = johap92().output_char(&st, c.inc, out, c.room);
        if (c.bytes.empty()) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(st._errno, E2BIG);
            EXPECT_EQ(hex(out, sizeof out), "EE EE EE EE EE EE EE EE ") << "written on E2BIG";
        } else {
            EXPECT_EQ(r, static_cast<int>(c.bytes.size()));
            EXPECT_EQ(st._errno, 0);
            EXPECT_EQ(hex(out, c.bytes.size()), hex(c.bytes.data(), c.bytes.size()));
            EXPECT_EQ(out[c.bytes.size()], 0xEE) << "written past the character";
        }
    }
}

struct read_case {
    std::vector<unsigned char> in;
    int result;
    int err;
    uint32_t inc; // UNTOUCHED when the reader must leave it
};
const read_case READS[] = {
    {{0x41}, 1, 0, 0x41},
    {{0x00}, 1, 0, 0x00},
    {{0x41, 0x88}, 1, 0, 0x41}, // one byte, whatever follows
    {{0x88, 0x61}, 2, 0, 0x8861},
    {{0x88, 0x61, 0x41}, 2, 0, 0x8861},
    {{0xD8, 0x31}, 2, 0, 0xD831},
    {{0xD8, 0x7E}, 2, 0, 0xD87E},
    {{0xD8, 0x91}, 2, 0, 0xD891},
    {{0xD8, 0xFE}, 2, 0, 0xD8FE},
    // Codes of the rows with an ASCII trail byte, read by this module too,
    // which carries no reading table: 1-78 SQUARE ROOT, 5-11 (none), 42-1.
    {{0xD9, 0x7E}, 2, 0, 0xD97E},
    {{0xDB, 0x3B}, 1, EILSEQ, UNTOUCHED},
    {{0xE0, 0x31}, 2, 0, 0xE031},
    // Around the user-defined row's two runs of trail bytes.  A bad ASCII
    // second byte is not taken with the lead: it is read again.
    {{0xD8, 0x30}, 1, EILSEQ, UNTOUCHED},
    {{0xD8, 0x7F}, 1, EILSEQ, UNTOUCHED},
    {{0xD8, 0x90}, 2, EILSEQ, UNTOUCHED},
    {{0xD8, 0xFF}, 2, EILSEQ, UNTOUCHED},
    {{0xD8, 0x00}, 1, EILSEQ, UNTOUCHED},
    // The syllable area's trail bytes: 0x41-0x7E and 0x81-0xFE.  The reader
    // takes the pair, unless its second byte is ASCII and the pair stands
    // for nothing (fields that spell no letter, 88 72).
    {{0x84, 0x41}, 2, 0, 0x8441},
    {{0xD3, 0xFE}, 2, 0, 0xD3FE},
    {{0x88, 0x81}, 2, 0, 0x8881},
    {{0x88, 0x40}, 1, EILSEQ, UNTOUCHED},
    {{0x88, 0x7F}, 1, EILSEQ, UNTOUCHED},
    {{0x88, 0x72}, 1, EILSEQ, UNTOUCHED},
    {{0x88, 0x3C}, 1, EILSEQ, UNTOUCHED},
    {{0x88, 0x80}, 2, EILSEQ, UNTOUCHED},
    {{0x88, 0xFF}, 2, EILSEQ, UNTOUCHED},
    {{0x88, 0x0A}, 1, EILSEQ, UNTOUCHED},
    // The symbol and Hanja rows share the user-defined row's trail bytes.
    {{0xD9, 0x31}, 2, 0, 0xD931},
    {{0xDE, 0xFE}, 2, 0, 0xDEFE},
    {{0xF9, 0xFE}, 2, 0, 0xF9FE},
    {{0xD9, 0x30}, 1, EILSEQ, UNTOUCHED},
    {{0xD9, 0x80}, 2, EILSEQ, UNTOUCHED},
    {{0xE0, 0x90}, 2, EILSEQ, UNTOUCHED},
    {{0xF9, 0xFF}, 2, EILSEQ, UNTOUCHED},
    // Bytes that begin no code are refused alone, even with a good trail
    // byte after them or as the last byte.
    {{0x80, 0x00}, 1, EILSEQ, UNTOUCHED},
    {{0x83, 0x61}, 1, EILSEQ, UNTOUCHED},
    {{0xD4, 0x41}, 1, EILSEQ, UNTOUCHED},
    {{0xD7, 0xFE}, 1, EILSEQ, UNTOUCHED},
    {{0xDF, 0x31}, 1, EILSEQ, UNTOUCHED},
    {{0xFA, 0x31}, 1, EILSEQ, UNTOUCHED},
    {{0xFF, 0xFE}, 1, EILSEQ, UNTOUCHED},
    {{0x80}, 1, EILSEQ, UNTOUCHED},
    {{0xFF}, 1, EILSEQ, UNTOUCHED},
    // A lead byte as the last byte: incomplete, nothing taken.
    {{0x88}, 0, EINVAL, UNTOUCHED},
    {{0x84}, 0, EINVAL, UNTOUCHED},
    {{0xD3}, 0, EINVAL, UNTOUCHED},
    {{0xD8}, 0, EINVAL, UNTOUCHED},
    {{0xF9}, 0, EINVAL, UNTOUCHED},
};

TEST(Johap92, ReadChar)
{
    for (const read_case &c : READS) {
        SCOPED_TRACE(hex(c.in.data(), c.in.size()));
        generic_state st{};
        uint32_t inc = UNTOUCHED;
        // Exactly the case's bytes, in their own allocation, so that a read
        // past them is a sanitizer error.
        std::vector<unsigned char> in(c.in);
        const int r = johap92().read_char(&st, in.data(), in.size(), &inc);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(st._errno, c.err);
        EXPECT_EQ(inc, c.inc) << std::hex << "0x" << inc;
    }
}

// A reader's answer is the encoding's, not its module's: through the
// descriptor that either module exports, every two-byte input reads alike,
// whichever tables the module carries.  The reading module's own table
// agrees: a code taken whole is one it maps, where its trail is ASCII.
TEST(Johap92, ReaderAnswersAlikeInBothModules)
{
    const encoding_desc &writing = *icv_test::utf8_johap92().johap92;
    const encoding_desc &reading = *icv_test::johap92_utf8().johap92;
    ASSERT_NE(&writing, &reading);
    size_t taken_whole = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const unsigned char in[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
            generic_state st_w{}, st_r{};
            uint32_t inc_w = UNTOUCHED, inc_r = UNTOUCHED;
            const int r_w = writing.read_char(&st_w, in, 2, &inc_w);
            const int r_r = reading.read_char(&st_r, in, 2, &inc_r);
            SCOPED_TRACE(hex(in, 2));
            ASSERT_EQ(r_w, r_r);
            ASSERT_EQ(st_w._errno, st_r._errno);
            ASSERT_EQ(inc_w, inc_r);
            if (trail < 0x80 && lead >= 0xD9 && st_r._errno == 0) {
                uint32_t u = 0;
                size_t len = 0;
                EXPECT_EQ(reading.inc_to_ucs4(&u, &len, inc_r), 4);
                ++taken_whole;
            }
            if (trail < 0x80 && lead >= 0xD9 && st_r._errno == EILSEQ && r_r == 1 &&
                ((trail >= 0x31 && trail <= 0x7E))) {
                uint32_t u = 0;
                size_t len = 0;
                EXPECT_LE(reading.inc_to_ucs4(&u, &len, lead << 8 | trail), 0);
            }
        }
    // Rows 1, 3, ..., 11 and 42, 44, ..., 92 with cells 1-78: the Hanja
    // rows full, 5-11 to 5-15 and others of the symbol rows empty.
    EXPECT_GT(taken_whole, 26u * 78);
}

struct to_ucs4_case {
    uint32_t inc, u;
};
constexpr to_ucs4_case TO_UCS4[] = {
    {0x00, 0x00},     {0x41, 0x41},     {0x7F, 0x7F},
    {0x80, NONE},     {0xFF, NONE}, // no one-byte code above ASCII
    {0x8861, 0xAC00}, {0x8862, 0xAC01}, {0x8873, 0xAC11}, {0x8881, 0xAC1C},
    {0x8941, 0xAC8C}, {0xD065, 0xD55C}, {0xD3BD, 0xD7A3},
    // Field codes that are no letter: final 0, 18, 30, 31; medial 30, 31;
    // initial 0 and 21 (lead bytes 0x80 and 0xD4).
    {0x8860, NONE},   {0x8872, NONE},   {0x887E, NONE},   {0x887F, NONE},
    {0x8BC1, NONE},   {0x8BE1, NONE},   {0x8061, NONE},   {0xD461, NONE},
    {0x8000, NONE},   {0x8801, NONE}, // and their trail bytes are out of range
    // One letter and two fills: the compatibility letters.
    {0x8841, 0x3131}, {0xD041, 0x314E}, // initials ㄱ, ㅎ
    {0x8461, 0x314F}, {0x87A1, 0x3163}, // vowels ㅏ, ㅣ
    {0x8442, 0x3131}, {0x8444, 0x3133}, {0x8454, 0x3144}, {0x845D, 0x314E}, // finals
    {0x8441, 0x3164}, // all three fills: the filler
    // Two letters without the medial, or a vowel with a final: no character.
    {0x8842, NONE},   {0x8462, NONE},   {0xD05D, NONE},
    {0xD831, 0xF700}, {0xD87E, 0xF74D}, {0xD891, 0xF74E}, {0xD8FE, 0xF7BB},
    {0xD830, NONE},   {0xD800, NONE},   {0xD87F, NONE},   {0xD890, NONE},   {0xD8FF, NONE},
    {0x10041, NONE},  {0xFFFFFFFF, NONE},
    // This module only writes Johab: its reverse table finds nothing.
    {0xD9AE, NONE},   {0xDAA1, NONE},   {0xF9FE, NONE},
};

TEST(Johap92, IncToUcs4)
{
    for (const to_ucs4_case &c : TO_UCS4) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.inc);
        uint32_t u = UNTOUCHED;
        size_t len = 77;
        const int r = johap92().inc_to_ucs4(&u, &len, c.inc);
        if (c.u == NONE) {
            EXPECT_LE(r, 0);
            EXPECT_EQ(u, UNTOUCHED);
        } else {
            EXPECT_EQ(r, 4);
            EXPECT_EQ(len, 4u);
            EXPECT_EQ(u, c.u) << std::hex << "U+" << u;
        }
    }
}

// Both arithmetic ranges read back to where they came from, and no two of
// their code points share a code.
TEST(Johap92, IncToUcs4InvertsTheArithmeticRanges)
{
    std::vector<bool> seen(0x10000);
    const auto round_trip = [&](uint32_t first, uint32_t last) {
        for (uint32_t u = first; u <= last; ++u) {
            uint32_t inc = UNTOUCHED, back = UNTOUCHED;
            size_t len = 0;
            ASSERT_EQ(johap92().ucs4_to_inc(&inc, &u, 4), 4) << std::hex << "U+" << u;
            ASSERT_LT(inc, 0x10000u);
            EXPECT_FALSE(seen[inc]) << std::hex << "0x" << inc << " twice";
            seen[inc] = true;
            ASSERT_EQ(johap92().inc_to_ucs4(&back, &len, inc), 4) << std::hex << "0x" << inc;
            EXPECT_EQ(back, u) << std::hex << "0x" << inc;
        }
    };
    round_trip(0xAC00, 0xD7A3);
    round_trip(0xF700, 0xF7BB);
}

// Over the whole syllable area (and the lead bytes around it) a code reads
// as a syllable only when the syllable writes that very code, and otherwise
// as a compatibility letter or nothing: a lenient reading would let codes
// with unassigned fields land on syllables that were never written.
TEST(Johap92, SyllableAreaReadsOnlyWhatItSpells)
{
    int syllables = 0, letters = 0;
    for (uint32_t c = 0x7F00; c <= 0xD7FF; ++c) {
        uint32_t u = UNTOUCHED;
        size_t len = 0;
        if (johap92().inc_to_ucs4(&u, &len, c) <= 0) {
            EXPECT_EQ(u, UNTOUCHED);
            continue;
        }
        if (u >= 0xAC00 && u <= 0xD7A3) {
            uint32_t back = 0;
            ASSERT_EQ(johap92().ucs4_to_inc(&back, &u, 4), 4);
            EXPECT_EQ(back, c) << std::hex << "0x" << c << " reads as U+" << u;
            ++syllables;
        } else {
            EXPECT_TRUE(c >= 0x8441 && u >= 0x3131 && u <= 0x3164)
                << std::hex << "0x" << c << " reads as U+" << u;
            ++letters;
        }
    }
    EXPECT_EQ(syllables, 11172);
    // 19 initials, 21 medials, 27 finals, and the filler.
    EXPECT_EQ(letters, 19 + 21 + 27 + 1);
}

// What the engine takes from this descriptor, seen in the output.  As the
// writing module's target: '?' for a character JOHAP92 lacks and for
// illegal input under GENERIC_ILLEGAL_REPLACE, and no shift state, so a
// flush writes nothing.
TEST(Johap92, TargetReplacesWithAQuestionMarkAndFlushesNothing)
{
    const struct {
        int flags;
        std::string in, out;
    } cases[] = {
        {0, "a" + icv_test::utf8(0x0E01) + "b", "a?b"},
        {GENERIC_ILLEGAL_REPLACE, "a\xFF" "b", "a?b"},
        {GENERIC_ILLEGAL_REPLACE, "\xED\x95\x9C\x80", "\xD0\x65?"},
    };
    for (const auto &k : cases) {
        icv_test::conversion c(k.flags);
        EXPECT_EQ(c.convert(k.in).out, k.out) << k.flags;
        const icv_test::call f = c.flush();
        EXPECT_EQ(f.result, 0u);
        EXPECT_EQ(f.out, "");
    }
}

// As the reading module's source: the prefixes "IL--" and "NI--", each
// restored under its own bit, and the hexadecimal digits of either case,
// with the characters next to them in ASCII ('/', ':', '@', 'G', '`',
// 'g') breaking the escape off.
TEST(Johap92, SourceEscapesAndDigitsRestore)
{
    constexpr int IL = GENERIC_ILLEGAL_RESTORE_HEX;
    constexpr int NI = GENERIC_NON_ID_RESTORE_HEX;
    const struct {
        int flags;
        std::string in, out;
    } cases[] = {
        {IL | NI, "IL--4aNI--4B", "JK"},
        {IL, "IL--4aNI--4B", "JNI--4B"},
        {NI, "IL--4aNI--4b", "IL--4aK"},
        {IL, "IL--09IL--AFIL--af", std::string("\x09\xAF\xAF")},
        {IL | NI, "IL--/0IL--:0IL--@0NI--G0NI--`0NI--g0", "IL--/0IL--:0IL--@0NI--G0NI--`0NI--g0"},
    };
    for (const auto &k : cases) {
        icv_test::conversion c(k.flags, icv_test::johap92_utf8());
        EXPECT_EQ(c.convert(k.in).out, k.out) << k.in << " flags 0x" << std::hex << k.flags;
    }
}

} // namespace
