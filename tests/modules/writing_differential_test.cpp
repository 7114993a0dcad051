// The module against an outside peer: the C library's own iconv(3)
// converter from "UTF-8" to "JOHAB".  Every Unicode scalar value is
// converted alone by both and the bytes compared; the places where the two
// code sets differ on purpose are listed below as data, grouped, each group
// with its reason.  Any other difference fails with the code point and both
// results, and every listed code point must really differ, so the list can
// neither hide a fault nor go stale.  Whole texts (tests/corpora) that avoid
// the listed characters must convert to the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/convert.hpp"
#include "tests/support/ksx1001.hpp"
#include "tests/support/peer.hpp"

namespace {

using icv_test::code_range;
using icv_test::conversion;

struct difference_group {
    const char *name;
    const char *reason;
    std::vector<code_range> ranges;
};

// Both code points of each of the ten cells read differently.
std::vector<code_range> deviating_code_points()
{
    std::vector<code_range> r;
    for (const icv_test::deviating_cell &d : icv_test::DEVIATING_CELLS) {
        r.push_back({d.ours, d.ours});
        r.push_back({d.published, d.published});
    }
    return r;
}

// The charmap's code points of the cells filled after 1992.
std::vector<code_range> later_addition_code_points()
{
    std::vector<code_range> r;
    for (const icv_test::cell_position &p : icv_test::LATER_ADDITIONS) {
        const uint32_t u = icv_test::charmap()[static_cast<size_t>(p.row)][static_cast<size_t>(p.cell)];
        r.push_back({u, u});
    }
    return r;
}

// clang-format off
const std::vector<difference_group> &expected_differences()
{
    static const std::vector<difference_group> groups = {
        {"byte 0x5C",
         "JOHAB's 0x5C is the won sign to the peer, which therefore has no code for the "
         "backslash and writes U+20A9 as 0x5C; here 0x5C is ASCII like every byte below 0x80",
         {{0x005C, 0x005C}, {0x20A9, 0x20A9}}},
        {"Hangul compatibility letters",
         "the peer writes the modern letters U+3131-U+3163 with the letter codes of the "
         "syllable area (U+3131 as 0x8841); here every letter keeps its row-4 code 0xDAA1-0xDAFE. "
         "The archaic letters U+3164-U+318E have no syllable-area code and agree",
         {{0x3131, 0x3163}}},
        {"ten cells read differently",
         "ten cells of rows 1 and 2 take other code points here than in the published mapping "
         "the peer follows: the code points of this table map where the peer has nothing, the "
         "published ones have no form here, and U+FF5E, published for 2-6 and ours for 1-13, "
         "gets another code",
         deviating_code_points()},
        {"late additions",
         "the euro sign, the registered sign and the Korean postal mark were added to KS X 1001 "
         "after 1992; the peer maps them (0xD9E6-0xD9E8), this code set does not",
         later_addition_code_points()},
        {"syllables under their Unicode 1.1 code points",
         "U+3400-U+3D2D held the 2,350 KS X 1001 syllables in Unicode 1.1; this table keeps them "
         "there with their syllable codes, the peer treats them as the CJK extension A they are now",
         {{0x3400, 0x3D2D}}},
        {"user-defined row",
         "row 0xD8 is the user-defined area, paired here with the private-use code points "
         "U+F700-U+F7BB; the peer maps no private-use character",
         {{0xF700, 0xF7BB}}},
        {"tag characters",
         "the peer drops the tag characters U+E0000-U+E007F without writing anything; they have "
         "no form here and become the replacement character",
         {{0xE0000, 0xE007F}}},
    };
    return groups;
}
// clang-format on

// What a converter made of one text: its bytes, or "no form" when it
// refused (the peer with EILSEQ, the module by counting a non-identical
// character).
struct outcome {
    bool mapped = false;
    std::string bytes;
    bool operator==(const outcome &) const = default;
};

std::string describe(const outcome &o)
{
    if (!o.mapped)
        return "no form";
    return o.bytes.empty() ? "nothing" : icv_test::hex(o.bytes);
}

outcome peer_convert(icv_test::system_iconv &peer, const std::string &in)
{
    icv_test::system_iconv::result r = peer.convert(in);
    outcome o;
    o.mapped = r.err == 0;
    if (o.mapped)
        o.bytes = std::move(r.out);
    return o;
}

outcome module_convert(conversion &c, const std::string &in)
{
    const icv_test::call r = c.convert(in, in.size() * 2 + 16);
    outcome o;
    o.mapped = r.result == 0 && r.in_left == 0;
    if (o.mapped)
        o.bytes = r.out;
    return o;
}

const difference_group *group_of(uint32_t u)
{
    for (const difference_group &g : expected_differences())
        for (const code_range &r : g.ranges)
            if (u >= r.first && u <= r.last)
                return &g;
    return nullptr;
}

class WritingDifferential : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!peer.ok())
            GTEST_SKIP() << "the C library has no UTF-8 to JOHAB converter";
    }
    icv_test::system_iconv peer{"JOHAB", "UTF-8"};
    conversion mod;
};

TEST_F(WritingDifferential, EveryScalarValueAloneAgreesExceptTheListedGroups)
{
    std::map<std::string, int> found; // group name -> differences seen
    int unexpected = 0;
    mod.replay = false; // a sweep
    for (uint32_t u = 0; u <= 0x10FFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue; // not scalar values; the peer refuses to read them
        const std::string in = icv_test::utf8(u);
        const outcome mine = module_convert(mod, in);
        const outcome theirs = peer_convert(peer, in);
        const difference_group *g = group_of(u);
        if (mine == theirs) {
            if (g != nullptr)
                ADD_FAILURE() << std::hex << "U+" << u << " is listed in \"" << g->name
                              << "\" but both give " << describe(mine);
            continue;
        }
        if (g != nullptr) {
            ++found[g->name];
            continue;
        }
        if (++unexpected <= 50)
            ADD_FAILURE() << std::hex << "U+" << u << ": module " << describe(mine) << ", peer "
                          << describe(theirs);
    }
    EXPECT_EQ(unexpected, 0) << "differences outside the listed groups";

    int total = 0;
    for (const difference_group &g : expected_differences()) {
        std::printf("  %-48s %5d\n", g.name, found[g.name]);
        total += found[g.name];
    }
    std::printf("  %-48s %5d\n", "differences against the peer in all", total);
    RecordProperty("differences", total);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Sample texts that avoid the listed characters convert to the same bytes,
// whole and without a single non-identical character.
TEST_F(WritingDifferential, CorporaConvertIdentically)
{
    const char *names[] = {"korean-prose.txt", "hanja-mixed.txt", "symbols.txt", "ascii.txt"};
    for (const char *name : names) {
        const std::string text = read_file(std::string(ICV_SOURCE_DIR "/tests/corpora/") + name);
        ASSERT_GT(text.size(), 100u) << name;
        const icv_test::call r = mod.convert(text, text.size() * 2);
        ASSERT_EQ(r.result, 0u) << name << ": the corpus holds characters JOHAP92 lacks";
        ASSERT_EQ(r.in_left, 0u) << name;
        const outcome theirs = peer_convert(peer, text);
        ASSERT_TRUE(theirs.mapped) << name << ": the peer refuses part of the corpus";
        ASSERT_EQ(r.out.size(), theirs.bytes.size()) << name;
        size_t at = 0;
        while (at < r.out.size() && r.out[at] == theirs.bytes[at])
            ++at;
        EXPECT_EQ(at, r.out.size()) << name << ": first difference at output byte " << at;
    }
}

} // namespace
