// The JOHAP92 to UTF-8 module from the caller's side: what it reads, what
// illegal input becomes under each flag, and the reverse table it exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/convert.hpp"

namespace {

using icv_test::bytes;
using icv_test::conversion;
using icv_test::johap92_utf8;
using icv_test::FAIL;
using icv_test::module;
using icv_test::utf8;

struct read_case {
    const char *what;
    std::string johab;
    std::string want; // UTF-8
};

TEST(ReadingModule, ReadsEachKindOfCharacter)
{
    const read_case cases[] = {
        {"ASCII and NUL", bytes({'A', 0, 0x5C, 0x7F}), bytes({'A', 0, 0x5C, 0x7F})},
        {"syllables", bytes({0x88, 0x61, 0xD0, 0x65, 0xD3, 0xBD}), utf8(0xAC00) + utf8(0xD55C) + utf8(0xD7A3)},
        {"user-defined row", bytes({0xD8, 0x31, 0xD8, 0xFE}), utf8(0xF700) + utf8(0xF7BB)},
        {"symbols", bytes({0xD9, 0x31, 0xD9, 0xAE, 0xDA, 0x6C}), utf8(0x3000) + utf8(0x00A1) + utf8(0xFFE6)},
        {"cells read by use", bytes({0xD9, 0x3A, 0xD9, 0x3D, 0xD9, 0xA6}), utf8(0x2014) + utf8(0xFF5E) + utf8(0x02DC)},
        {"row 4 letters", bytes({0xDA, 0xA1, 0xDA, 0xD4, 0xDA, 0xFE}), utf8(0x3131) + utf8(0x3164) + utf8(0x318E)},
        {"letters as other writers put them", bytes({0x88, 0x41, 0x84, 0x61, 0x84, 0x44, 0x84, 0x41}),
         utf8(0x3131) + utf8(0x314F) + utf8(0x3133) + utf8(0x3164)},
        {"Hanja", bytes({0xE0, 0x31, 0xF1, 0x79, 0xE0, 0xD0, 0xF9, 0xFE}),
         utf8(0x4F3D) + utf8(0x4E00) + utf8(0xF900) + utf8(0x8A70)},
    };
    conversion cv(0, johap92_utf8());
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        const icv_test::call r = cv.convert(c.johab);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.in_left, 0u);
        EXPECT_EQ(r.out, c.want);
    }
}

struct illegal_case {
    const char *what;
    int flags;
    std::string johab;
    size_t result;
    int err;
    std::string out;
    size_t consumed;
};

TEST(ReadingModule, IllegalInputFollowsTheFlags)
{
    const std::string FFFD = utf8(0xFFFD);
    const illegal_case cases[] = {
        // A byte that begins nothing is one illegal byte; the next byte is
        // read for itself.
        {"stop", 0, bytes({'A', 0xD4, 'B'}), FAIL, EILSEQ, "A", 1},
        {"replace", GENERIC_ILLEGAL_REPLACE, bytes({'A', 0xD4, 'B'}), 0, 0, "A" + FFFD + "B", 3},
        {"discard", GENERIC_ILLEGAL_DISCARD, bytes({'A', 0xD4, 'B'}), 0, 0, "AB", 3},
        {"hex", GENERIC_ILLEGAL_REPLACE_HEX, bytes({0xFF, 'B'}), 0, 0, "IL--FFB", 2},
        // A pair that stands for nothing and whose second byte is ASCII is
        // the illegal lead byte alone; the ASCII byte is read again, so a
        // delimiter after a stray lead byte survives.
        {"bad trail, stop", 0, bytes({0x88, 0x40, 'B'}), FAIL, EILSEQ, "", 0},
        {"bad trail, replace", GENERIC_ILLEGAL_REPLACE, bytes({0x88, 0x40, 'B'}), 0, 0, FFFD + "@B", 3},
        {"bad trail, hex", GENERIC_ILLEGAL_REPLACE_HEX, bytes({0xD8, 0x7F}), 0, 0, "IL--D8\x7F", 2},
        {"newline", GENERIC_ILLEGAL_DISCARD, bytes({'x', 0x88, 0x0A, 'y'}), 0, 0, "x\ny", 4},
        {"angle bracket", GENERIC_ILLEGAL_REPLACE, bytes({'x', ' ', 0x88, ' ', '<', ' ', 'y'}), 0, 0,
         "x " + FFFD + " < y", 7},
        {"bracket after the lead", GENERIC_ILLEGAL_REPLACE, bytes({'x', 0x88, '<', 'y'}), 0, 0, "x" + FFFD + "<y", 4},
        {"no letter, stop", 0, bytes({'A', 0x88, 0x72}), FAIL, EILSEQ, "A", 1},
        {"no letter, hex", GENERIC_ILLEGAL_REPLACE_HEX, bytes({0x88, 0x72}), 0, 0, "IL--88r", 2},
        {"two letters, no medial", GENERIC_ILLEGAL_REPLACE, bytes({0x88, 0x42}), 0, 0, FFFD + "B", 2},
        {"unassigned cell, ASCII second byte", GENERIC_ILLEGAL_REPLACE_HEX, bytes({0xDB, 0x3C}), 0, 0,
         "IL--DB<", 2},
        // A second byte of 0x80 or more begins nothing: it goes with the
        // lead, whether the pair's bytes are out of range or the code is
        // unassigned.
        {"high bad trail, hex", GENERIC_ILLEGAL_REPLACE_HEX, bytes({0xD8, 0x90, 'B'}), 0, 0, "IL--D8IL--90B", 3},
        {"high bad trail, replace", GENERIC_ILLEGAL_REPLACE, bytes({0xD8, 0xFF}), 0, 0, FFFD, 2},
        {"unassigned cell", GENERIC_ILLEGAL_DISCARD, bytes({0xD9, 0xE6, 'B'}), 0, 0, "B", 3},
        // Incomplete at the end of an ordinary call: never a flag matter.
        {"incomplete", GENERIC_ILLEGAL_REPLACE, bytes({'A', 0x88}), FAIL, EINVAL, "A", 1},
    };
    for (const illegal_case &c : cases) {
        SCOPED_TRACE(c.what);
        conversion cv(c.flags, johap92_utf8());
        const icv_test::call r = cv.convert(c.johab);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.consumed, c.consumed);
    }
}

TEST(ReadingModule, CharacterThatDoesNotFitWaitsWhole)
{
    conversion cv(0, johap92_utf8());
    const icv_test::call r = cv.convert(bytes({'A', 0xD0, 0x65}), 3);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.consumed, 1u);
    const icv_test::call rest = cv.convert(bytes({0xD0, 0x65}), 3);
    EXPECT_EQ(rest.err, 0);
    EXPECT_EQ(rest.out, utf8(0xD55C));
}

TEST(ReadingModule, OneShotReplacesAnIncompleteLastCharacter)
{
    const std::string in = bytes({'A', 0xD0, 0x65, 0x88});
    char out[32];
    size_t il = in.size(), ol = sizeof out;
    const size_t r = johap92_utf8().iconvstr(in.data(), &il, out, &ol, GENERIC_ILLEGAL_REPLACE);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(std::string(out, sizeof out - ol), "A" + utf8(0xD55C) + utf8(0xFFFD));
}

// Escapes of bytes that were not Johab come back as those bytes.
TEST(ReadingModule, RestoresIllegalEscapes)
{
    conversion cv(GENERIC_ILLEGAL_RESTORE_HEX, johap92_utf8());
    const icv_test::call r = cv.convert("xIL--FFy");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, "x\xFFy");
}

struct pair {
    uint32_t from, to;
    bool operator==(const pair &) const = default;
};

const pair *table(module &m, const char *name) { return m.sym<const pair *>(name); }

// The reading table is the writing table's symbol and Hanja pairs turned
// round (the syllables read by arithmetic), and this module holds nothing
// for writing.
TEST(ReadingModule, ReverseTableIsTheInverseOfTheWritersPairs)
{
    const pair *w = table(icv_test::utf8_johap92(), "utf2njh_tbl");
    std::vector<pair> want;
    for (size_t i = 0; i < 8224; ++i)
        if (w[i].to >> 8 >= 0xD9)
            want.push_back({w[i].to, w[i].from});
    std::sort(want.begin(), want.end(), [](const pair &a, const pair &b) { return a.from < b.from; });
    ASSERT_EQ(want.size(), 5874u);

    const pair *r = table(johap92_utf8(), "njh2utf_tbl");
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(r[i], want[i]) << "pair " << i << std::hex << ": {0x" << r[i].from << ", 0x"
                                 << r[i].to << "}";
    EXPECT_EQ(table(johap92_utf8(), "utf2njh_tbl")[0], (pair{0, 0}));
}

// Unicode names of code points, from Python's Unicode database: an outside
// account of which compatibility letter is which conjoining letter.
std::vector<std::string> unicode_names(const std::vector<uint32_t> &cps)
{
    std::string cmd = "python3 -c 'import sys, unicodedata\n"
                      "for a in sys.argv[1:]: print(unicodedata.name(chr(int(a, 16)), \"?\"))'";
    for (uint32_t c : cps) {
        char b[16];
        std::snprintf(b, sizeof b, " %X", c);
        cmd += b;
    }
    std::vector<std::string> names;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return names;
    char line[128];
    while (std::fgets(line, sizeof line, p) != nullptr)
        names.emplace_back(line, std::strcspn(line, "\n"));
    pclose(p);
    return names;
}

// Each lone letter of the syllable area reads as the compatibility letter of
// the same name as the conjoining letter its field stands for: initial L as
// CHOSEONG U+1100 + L, medial V as JUNGSEONG U+1161 + V, final T as
// JONGSEONG U+11A7 + T.
TEST(ReadingModule, LoneLettersAreTheLettersTheirFieldsName)
{
    struct lone {
        uint32_t code, jamo;
        const char *prefix;
    };
    std::vector<lone> letters;
    for (uint32_t l = 0; l < 19; ++l)
        letters.push_back({0x8000 | (l + 2) << 10 | 2 << 5 | 1, 0x1100 + l, "HANGUL CHOSEONG "});
    const uint32_t medial_codes[21] = {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15,
                                       18, 19, 20, 21, 22, 23, 26, 27, 28, 29};
    for (uint32_t v = 0; v < 21; ++v)
        letters.push_back({0x8000 | 1 << 10 | medial_codes[v] << 5 | 1, 0x1161 + v, "HANGUL JUNGSEONG "});
    for (uint32_t t = 1; t <= 27; ++t)
        letters.push_back({0x8000 | 1 << 10 | 2 << 5 | (t < 17 ? t + 1 : t + 2), 0x11A7 + t,
                           "HANGUL JONGSEONG "});

    conversion cv(0, johap92_utf8());
    std::vector<uint32_t> cps;
    for (const lone &x : letters) {
        const icv_test::call r = cv.convert(bytes({static_cast<int>(x.code >> 8), static_cast<int>(x.code & 0xFF)}));
        ASSERT_EQ(r.err, 0) << std::hex << "0x" << x.code;
        ASSERT_EQ(r.out.size(), 3u) << std::hex << "0x" << x.code;
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(r.out[i])); };
        cps.push_back(x.jamo);
        cps.push_back((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
    }
    const std::vector<std::string> names = unicode_names(cps);
    if (names.empty())
        GTEST_SKIP() << "no python3 to name the letters";
    ASSERT_EQ(names.size(), cps.size());
    for (size_t i = 0; i < letters.size(); ++i) {
        const std::string &jamo = names[2 * i], &read = names[2 * i + 1];
        ASSERT_EQ(jamo.rfind(letters[i].prefix, 0), 0u) << jamo;
        EXPECT_EQ(read, "HANGUL LETTER " + jamo.substr(std::strlen(letters[i].prefix)))
            << std::hex << "0x" << letters[i].code;
    }
}

} // namespace

namespace {

// The module's direct loop against the engine's loop through the descriptor
// pointers, which serves when the state holds a copy of the descriptor: the
// same output, result, errno and input position for every flag choice, over
// text with every two-byte code, ASCII runs and illegal bytes.
TEST(ReadingModule, DirectLoopMatchesTheDescriptorLoop)
{
    std::string text = "plain ASCII run, long enough for the block copy\n";
    for (uint32_t c = 0x8000; c <= 0xFFFF; ++c) {
        text += static_cast<char>(c >> 8);
        text += static_cast<char>(c & 0xFF);
        if (c % 97 == 0)
            text += "IL--41 NI--42 abc";
    }
    text += "\x88"; // incomplete at the end
    const encoding_desc copy = *johap92_utf8().johap92;
    const int flag_sets[] = {0,
                             GENERIC_ILLEGAL_DISCARD,
                             GENERIC_ILLEGAL_REPLACE,
                             GENERIC_ILLEGAL_REPLACE_HEX,
                             GENERIC_ILLEGAL_REPLACE_HEX | GENERIC_ILLEGAL_RESTORE_HEX,
                             GENERIC_ILLEGAL_DISCARD | GENERIC_NON_ID_RESTORE_HEX};
    for (const int flags : flag_sets) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        conversion direct(flags, johap92_utf8()), generic(flags, johap92_utf8());
        direct.replay = generic.replay = false; // compared with each other here, call by call
        generic.st->from_enc = &copy;
        for (const size_t room : {size_t{61}, size_t{4096}}) {
            size_t at = 0;
            for (int calls = 0; at < text.size() && calls < 100000; ++calls) {
                const std::string rest = text.substr(at);
                const icv_test::call d = direct.convert(rest, room), g = generic.convert(rest, room);
                ASSERT_EQ(d.out, g.out) << "at " << at;
                ASSERT_EQ(d.result, g.result) << "at " << at;
                ASSERT_EQ(d.err, g.err) << "at " << at;
                ASSERT_EQ(d.consumed, g.consumed) << "at " << at;
                // Step over what stops both loops: the illegal byte pair, or
                // the incomplete end.
                at += d.consumed != 0 ? d.consumed : d.err == EILSEQ ? 1 : text.size();
            }
        }
    }
}

} // namespace
