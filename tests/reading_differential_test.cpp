// The JOHAP92 to UTF-8 module against an outside reference, the C library's
// own JOHAB decoder, over every one-byte code and every two-byte code with a
// lead byte 0x80-0xFF.  Where the two differ the difference must be one of
// the groups below, each with its reason; every code of a group must differ
// exactly as the group says, so a group that no longer applies fails too.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/convert.hpp"
#include "tests/support/ksx1001.hpp"
#include "tests/support/peer.hpp"

namespace {

using icv_test::code_range;
using icv_test::conversion;
using icv_test::johap92_utf8;

enum class kind { character, illegal, incomplete };

// What a decoder makes of one code given alone.  `u` is the code point of a
// character; ANY in an expectation accepts every code point.
struct outcome {
    kind k;
    uint32_t u = 0;
};
constexpr uint32_t ANY = 0xFFFFFFFF;

bool operator==(const outcome &a, const outcome &b) { return a.k == b.k && a.u == b.u; }

bool matches(const outcome &want, const outcome &have)
{
    return want.k == have.k && (want.k != kind::character || want.u == ANY || want.u == have.u);
}

std::string show(const outcome &o)
{
    if (o.k == kind::illegal)
        return "illegal";
    if (o.k == kind::incomplete)
        return "incomplete";
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", o.u);
    return b;
}

constexpr outcome CHAR_ANY{kind::character, ANY};
constexpr outcome ILLEGAL{kind::illegal};
constexpr outcome INCOMPLETE{kind::incomplete};
constexpr outcome ch(uint32_t u) { return {kind::character, u}; }

// Codes whose readings differ in the same way for the same reason.
struct difference_group {
    const char *name;
    std::vector<code_range> codes;
    outcome ours, peer; // for every code of the group
    const char *reason;
};

// The Johab codes of the cells filled after 1992.
std::vector<code_range> later_addition_codes()
{
    std::vector<code_range> codes;
    for (const icv_test::cell_position &p : icv_test::LATER_ADDITIONS) {
        const uint32_t code = icv_test::johab_of_cell(p.row, p.cell);
        codes.push_back({code, code});
    }
    return codes;
}

const difference_group GROUPS[] = {
    {"user-defined row", {{0xD831, 0xD87E}, {0xD891, 0xD8FE}}, CHAR_ANY, ILLEGAL,
     "Johab's 188 user-defined cells, read as U+F700-U+F7BB as the writer puts them; the peer "
     "has no user-defined row"},
    {"user-defined lead byte alone", {{0xD8, 0xD8}}, INCOMPLETE, ILLEGAL,
     "0xD8 begins a code here (the user-defined row), so alone at the end it is an incomplete "
     "character; the peer refuses it as a byte that begins nothing"},
    {"later additions to row 2", later_addition_codes(), ILLEGAL, CHAR_ANY,
     "cells 2-70 to 2-72 (euro sign, registered sign, circled ieung-u) were added to KS X 1001 "
     "in 1998 and 2002; the 1992 code has nothing there and the writer never puts them there"},
    {"Hangul letters in row 4", {{0xDAA1, 0xDAD3}}, CHAR_ANY, ILLEGAL,
     "KS X 1001 puts the Hangul letters in row 4, where the writer puts U+3131-U+3163; the peer "
     "writes them with fill codes in the syllable area and reads only those there (its row 4 "
     "starts at the filler 0xDAD4), so without this our own output would not read back"},
    {"filler in the syllable area", {{0x8441, 0x8441}}, ch(0x3164), ILLEGAL,
     "all three fields filled: the Hangul filler, as other Johab writers put U+3164; the peer "
     "writes it in row 4 only"},
    {"lone final consonants that also begin syllables",
     {{0x8442, 0x8443}, {0x8445, 0x8445}, {0x8448, 0x8449}, {0x8451, 0x8451}, {0x8453, 0x8453},
      {0x8455, 0x845D}},
     CHAR_ANY, ILLEGAL,
     "a consonant with fill initial and medial is that letter, in final position; the "
     "compatibility letters do not tell positions apart, so it reads as the same letter as its "
     "initial form (0x8442 and 0x8841 both as U+3131); the peer writes only the initial form "
     "and refuses the final one, though it reads the clusters that exist only as finals"},
};


std::string code_bytes(uint32_t code)
{
    std::string s;
    if (code > 0xFF)
        s += static_cast<char>(code >> 8);
    s += static_cast<char>(code & 0xFF);
    return s;
}

uint32_t decode_utf8(const std::string &s)
{
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
    switch (s.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return ANY;
    }
}

outcome ours(conversion &cv, uint32_t code)
{
    const icv_test::call c = cv.convert(code_bytes(code), 16);
    if (c.result == icv_test::FAIL)
        return c.err == EINVAL ? INCOMPLETE : ILLEGAL;
    return ch(decode_utf8(c.out));
}

outcome peer(icv_test::system_iconv &cd, uint32_t code)
{
    const icv_test::system_iconv::result r = cd.convert(code_bytes(code));
    if (r.err != 0)
        return r.err == EINVAL ? INCOMPLETE : ILLEGAL;
    if (r.out.size() != 4)
        return ch(ANY);
    uint32_t u;
    std::memcpy(&u, r.out.data(), 4);
    return ch(u);
}

TEST(ReadingDifferential, AgreesWithTheCLibraryExceptTheListedGroups)
{
    // WCHAR_T: 32-bit values in host byte order, as peer() reads them.
    icv_test::system_iconv cd("WCHAR_T", "JOHAB");
    if (!cd.ok())
        GTEST_SKIP() << "the C library has no JOHAB converter";

    struct expectation {
        outcome ours, peer;
        const char *group;
    };
    std::map<uint32_t, expectation> expected;
    const auto add = [&](uint32_t code, expectation e) {
        ASSERT_TRUE(expected.emplace(code, e).second) << std::hex << "0x" << code << " in two groups";
    };
    for (const difference_group &g : GROUPS)
        for (const code_range &r : g.codes)
            for (uint32_t c = r.first; c <= r.last; ++c)
                add(c, {g.ours, g.peer, g.name});
    // ASCII is this code set's one-byte half, and the writer puts U+005C
    // there; the peer reads 0x5C as WON SIGN, the way KS C 5636 does.
    add(0x5C, {ch(0x5C), ch(0x20A9), "byte 0x5C"});
    // The ten cells read by their use in Korean text, as the writer keys
    // them (it writes the peer's code points as nothing at all).
    for (const icv_test::deviating_cell &d : icv_test::DEVIATING_CELLS)
        add(icv_test::johab_of_cell(d.row, d.cell), {ch(d.ours), ch(d.published), "cells read by use"});

    conversion cv(0, johap92_utf8());
    int agreed = 0;
    for (uint32_t code = 0; code <= 0xFFFF; code = code == 0xFF ? 0x8000 : code + 1) {
        const outcome o = ours(cv, code), p = peer(cd, code);
        const auto e = expected.find(code);
        if (e == expected.end()) {
            EXPECT_TRUE(o == p) << std::hex << "0x" << code << ": ours " << show(o) << ", peer "
                                << show(p);
            agreed += o == p;
            continue;
        }
        EXPECT_TRUE(matches(e->second.ours, o) && matches(e->second.peer, p))
            << std::hex << "0x" << code << " (" << e->second.group << "): ours " << show(o)
            << ", peer " << show(p) << "; the group says ours " << show(e->second.ours)
            << ", peer " << show(e->second.peer);
    }
    // Not vacuous: the two agree on the syllables, symbols and Hanja.
    EXPECT_GT(agreed, 11172 + 4888);
}

} // namespace
