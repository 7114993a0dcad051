// The whole Unicode repertoire there and back: every scalar value that the
// UTF-8 to JOHAP92 module converts identically must come back unchanged
// through the JOHAP92 to UTF-8 module.  The one irreversible group is the
// 2,350 KS X 1001 syllables that are also keyed by their Unicode 1.1 code
// points U+3400-U+3D2D: they share their Johab codes with U+AC00-U+D7A3, and
// a reader can give only one of the two, the current one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/convert.hpp"
#include "tests/support/ksx1001.hpp"

namespace {

using icv_test::charmap_syllables;
using icv_test::conversion;
using icv_test::johap92_utf8;
using icv_test::utf8;

struct written {
    uint32_t u;
    std::string johab;
};

// Every scalar value the writer converts identically, with its bytes.
const std::vector<written> &identical_repertoire()
{
    static const std::vector<written> all = [] {
        std::vector<written> w;
        conversion to_johab;
        to_johab.replay = false; // a sweep
        for (uint32_t u = 0; u <= 0x10FFFF; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            const icv_test::call c = to_johab.convert(utf8(u), 8);
            if (c.result == 0 && c.err == 0)
                w.push_back({u, c.out});
        }
        return w;
    }();
    return all;
}

uint32_t expected_back(uint32_t u, const std::vector<uint32_t> &syllables)
{
    return u >= 0x3400 && u <= 0x3D2D ? syllables.at(u - 0x3400) : u;
}

TEST(ReadingRoundTrip, EveryIdenticalScalarComesBack)
{
    const std::vector<uint32_t> &syllables = charmap_syllables();
    ASSERT_EQ(syllables.size(), 2350u) << "charmap " ICV_EUC_KR_CHARMAP;
    const std::vector<written> &rep = identical_repertoire();
    // ASCII, the syllables, the user-defined row and the 8,224 table pairs.
    ASSERT_EQ(rep.size(), 128u + 11172 + 188 + 8224);

    conversion back(0, johap92_utf8());
    back.replay = false; // a sweep
    size_t irreversible = 0;
    for (const written &w : rep) {
        const uint32_t want = expected_back(w.u, syllables);
        irreversible += want != w.u;
        const icv_test::call c = back.convert(w.johab, 8);
        ASSERT_EQ(c.err, 0) << std::hex << "U+" << w.u;
        ASSERT_EQ(c.result, 0u) << std::hex << "U+" << w.u;
        EXPECT_EQ(c.consumed, w.johab.size()) << std::hex << "U+" << w.u;
        EXPECT_EQ(c.out, utf8(want)) << std::hex << "U+" << w.u << " came back wrong";
    }
    EXPECT_EQ(irreversible, 2350u);
}

// The same text in one call, through the block copy of ASCII runs and the
// per-character path alike.
TEST(ReadingRoundTrip, WholeRepertoireInOneCall)
{
    const std::vector<uint32_t> &syllables = charmap_syllables();
    ASSERT_EQ(syllables.size(), 2350u);
    std::string johab, want;
    for (const written &w : identical_repertoire()) {
        johab += w.johab;
        want += utf8(expected_back(w.u, syllables));
    }
    conversion back(0, johap92_utf8());
    const icv_test::call c = back.convert(johab, want.size());
    EXPECT_EQ(c.err, 0);
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.in_left, 0u);
    ASSERT_EQ(c.out.size(), want.size());
    EXPECT_TRUE(c.out == want) << "the one-call text differs from the character-wise one";
}

} // namespace
