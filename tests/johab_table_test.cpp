// The table the built module exports as `utf2njh_tbl`, checked against the
// tests' own expectation (the EUC-KR charmap under the rules of the Johab
// code, tests/support/ksx1001.hpp, not taken from the generator) and
// against the system's own JOHAB converter.
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ksx1001.hpp"
#include "tests/support/module.hpp"
#include "tests/support/peer.hpp"

namespace {

using namespace icv_test;

struct table_pair {
    uint32_t code_point;
    uint32_t johab;
};
static_assert(sizeof(table_pair) == 8);

constexpr size_t TABLE_LEN = 8224;

// ---- The module's table --------------------------------------------------

class JohabTable : public ::testing::Test {
protected:
    // Per test, not per suite: a failed suite set-up shows as skipped tests.
    void SetUp() override
    {
        void *p = dlsym(icv_test::utf8_johap92().handle, "utf2njh_tbl");
        ASSERT_NE(p, nullptr) << dlerror();
        table = static_cast<const table_pair *>(p);
    }
    static const table_pair *begin() { return table; }
    static const table_pair *end() { return table + TABLE_LEN; }

    // The Johab code of u by the table, or 0.
    static uint32_t lookup(uint32_t u)
    {
        const table_pair *p = std::lower_bound(
            begin(), end(), u, [](const table_pair &a, uint32_t key) { return a.code_point < key; });
        return p != end() && p->code_point == u ? p->johab : 0;
    }

    static const table_pair *table;
};
const table_pair *JohabTable::table = nullptr;

TEST_F(JohabTable, ExportedSymbolHoldsExactly8224Pairs)
{
    Dl_info info{};
    void *entry = nullptr;
    ASSERT_NE(dladdr1(table, &info, &entry, RTLD_DL_SYMENT), 0);
    const auto *sym = static_cast<const ElfW(Sym) *>(entry);
    ASSERT_NE(sym, nullptr);
    EXPECT_STREQ(info.dli_sname, "utf2njh_tbl");
    EXPECT_EQ(sym->st_size, TABLE_LEN * sizeof(table_pair));
}

TEST_F(JohabTable, EqualsTheCharmapUnderTheRules)
{
    const std::vector<expected_pair> &want = expected_table();
    ASSERT_EQ(want.size(), TABLE_LEN) << "the charmap does not give KS X 1001's 8,224 characters";
    int reported = 0;
    for (size_t i = 0; i < TABLE_LEN && reported < 20; ++i) {
        if (table[i].code_point != want[i].code_point || table[i].johab != want[i].johab) {
            ++reported;
            ADD_FAILURE() << "pair " << i << ": have {" << std::hex << table[i].code_point << ", "
                          << table[i].johab << "}, want {" << want[i].code_point << ", "
                          << want[i].johab << "} (" << std::dec << want[i].row << "-"
                          << want[i].cell << ")";
        }
    }
}

TEST_F(JohabTable, KeepsTheInvariantsTheSearchAndTheWriterNeed)
{
    std::set<uint32_t> codes;
    for (size_t i = 0; i < TABLE_LEN; ++i) {
        const uint32_t u = table[i].code_point, j = table[i].johab;
        SCOPED_TRACE(testing::Message() << "pair " << i << std::hex << " U+" << u << " 0x" << j);
        if (i > 0) {
            EXPECT_LT(table[i - 1].code_point, u) << "not strictly ascending";
        }
        EXPECT_TRUE(codes.insert(j).second) << "Johab code used twice";
        // Pairs the converter answers before it searches would be dead.
        EXPECT_GE(u, 0x80u);
        EXPECT_LE(u, 0xFFFFu);
        EXPECT_FALSE(u >= 0xAC00 && u <= 0xD7A3);
        EXPECT_FALSE(u >= 0xE000 && u <= 0xF8FF);
        EXPECT_GE(j, 0x8861u);
        EXPECT_LE(j, 0xF9FEu);
        EXPECT_NE(j >> 8, 0xD8u) << "the user-defined row";
        const uint32_t trail = j & 0xFF;
        if (j >> 8 > 0xD3) {
            EXPECT_TRUE((trail >= 0x31 && trail <= 0x7E) || (trail >= 0x91 && trail <= 0xFE));
        }
    }
    EXPECT_EQ(table[0].code_point, 0x00A1u);
    EXPECT_EQ(table[TABLE_LEN - 1].code_point, 0xFFE6u);
}

TEST_F(JohabTable, CountsByLeadByte)
{
    std::array<int, 256> by_lead{};
    for (const table_pair *p = begin(); p != end(); ++p)
        ++by_lead[(p->johab >> 8) & 0xFF];
    int syllables = 0;
    for (unsigned lead = 0x88; lead <= 0xD3; ++lead)
        syllables += by_lead[lead];
    EXPECT_EQ(syllables, 2350);
    constexpr int symbols[6] = {163, 188, 136, 170, 177, 152};
    for (unsigned lead = 0xD9; lead <= 0xDE; ++lead)
        EXPECT_EQ(by_lead[lead], symbols[lead - 0xD9]) << std::hex << "lead 0x" << lead;
    for (unsigned lead = 0xE0; lead <= 0xF9; ++lead)
        EXPECT_EQ(by_lead[lead], 188) << std::hex << "lead 0x" << lead;
    for (unsigned lead : {0xD4u, 0xD5u, 0xD6u, 0xD7u, 0xD8u, 0xDFu, 0xFAu, 0xFFu})
        EXPECT_EQ(by_lead[lead], 0) << std::hex << "lead 0x" << lead;
}

TEST_F(JohabTable, TenCellsTakeTheirOwnCodePoints)
{
    for (const deviating_cell &d : DEVIATING_CELLS) {
        SCOPED_TRACE(testing::Message() << "cell " << d.row << "-" << d.cell);
        ASSERT_EQ(charmap()[static_cast<size_t>(d.row)][static_cast<size_t>(d.cell)], d.published)
            << "the charmap moved under us";
        EXPECT_EQ(lookup(d.ours), johab_of_cell(d.row, d.cell));
        // U+FF5E is the charmap's 2-6 and this table's 1-13: still mapped.
        if (d.published != 0xFF5E) {
            EXPECT_EQ(lookup(d.published), 0u) << std::hex << "U+" << d.published;
        }
    }
    EXPECT_EQ(lookup(0xFF5E), 0xD93Du);
    EXPECT_EQ(lookup(0x02DC), 0xD9A6u);
    // The later additions keep neither their code points nor their cells.
    for (const cell_position &rc : LATER_ADDITIONS) {
        const uint32_t u = charmap()[static_cast<size_t>(rc.row)][static_cast<size_t>(rc.cell)];
        EXPECT_NE(u, 0u) << "the charmap lacks " << rc.row << "-" << rc.cell;
        EXPECT_EQ(lookup(u), 0u) << std::hex << "U+" << u;
        const uint32_t code = johab_of_cell(rc.row, rc.cell);
        EXPECT_TRUE(std::none_of(begin(), end(), [code](const table_pair &p) { return p.johab == code; }))
            << std::hex << "0x" << code;
    }
}

TEST_F(JohabTable, SamplePairs)
{
    struct sample {
        uint32_t code_point, johab; // 0: not in the table
    };
    constexpr sample SAMPLES[] = {
        {0x00A1, 0xD9AE}, {0x3000, 0xD931}, {0xFF01, 0xDA31}, {0x3131, 0xDAA1}, {0x318E, 0xDAFE},
        {0x3164, 0xDAD4}, {0x3400, 0x8861}, {0x3401, 0x8862}, {0x3D2D, 0xD3B7}, {0x4E00, 0xF179},
        {0x4F3D, 0xE031}, {0xF900, 0xE0D0}, {0xFFE6, 0xDA6C},
        // Between pairs, after the last syllable, and what the table leaves out.
        {0x00A2, 0}, {0x3D2E, 0}, {0x00B7, 0}, {0x223C, 0}, {0x20AC, 0}, {0x00AE, 0}, {0x327E, 0},
        {0xAC00, 0}, {0x0041, 0}, {0xFFFD, 0},
    };
    for (const sample &s : SAMPLES)
        EXPECT_EQ(lookup(s.code_point), s.johab) << std::hex << "U+" << s.code_point;
}

// Read backwards: every code names a cell (or a syllable) whose character
// the pair keys.
TEST_F(JohabTable, EveryCodeFollowsFromItsCell)
{
    const std::vector<uint32_t> &syllables = charmap_syllables();
    ASSERT_EQ(syllables.size(), 2350u);
    for (const table_pair *p = begin(); p != end(); ++p) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << p->code_point << " 0x" << p->johab);
        if (p->johab >> 8 <= 0xD3) {
            const uint32_t i = p->code_point - 0x3400;
            ASSERT_LT(i, syllables.size());
            EXPECT_EQ(p->johab, syllable_code(syllables[i]));
        } else {
            const auto [row, cell] = cell_of_johab(p->johab);
            ASSERT_TRUE(symbol_row(row) || hanja_row(row)) << "row " << row;
            EXPECT_EQ(p->code_point, cell_code_point(row, cell)) << row << "-" << cell;
        }
    }
}

// The reverse table, generated for a module that reads Johab, is the
// symbol and Hanja pairs of this one turned round: the syllables read back
// by arithmetic, never to their old keys.
TEST_F(JohabTable, ReverseTableIsTheInverseOfTheSymbolsAndHanja)
{
    FILE *f = std::fopen(ICV_SOURCE_DIR "/modules/njh2utf_tbl.inc", "r");
    ASSERT_NE(f, nullptr) << "modules/njh2utf_tbl.inc: " << std::strerror(errno);
    struct reverse_pair {
        uint32_t johab, code_point;
        bool operator==(const reverse_pair &) const = default;
    };
    std::vector<reverse_pair> reverse; // in file order
    char line[256];
    bool first = true;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (first) {
            EXPECT_EQ(std::strncmp(line, "// Generated by", 15), 0) << "not marked as generated";
        }
        first = false;
        unsigned j, u;
        if (std::sscanf(line, "{0x%x, 0x%x}", &j, &u) == 2)
            reverse.push_back({j, u});
    }
    std::fclose(f);

    std::vector<reverse_pair> want;
    for (const table_pair *p = begin(); p != end(); ++p)
        if (p->johab >> 8 >= 0xD9)
            want.push_back({p->johab, p->code_point});
    std::sort(want.begin(), want.end(),
              [](const reverse_pair &a, const reverse_pair &b) { return a.johab < b.johab; });
    ASSERT_EQ(want.size(), 5874u);
    ASSERT_EQ(reverse.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(reverse[i], want[i]) << "pair " << i << std::hex << ": {0x" << reverse[i].johab
                                       << ", 0x" << reverse[i].code_point << "}, want {0x"
                                       << want[i].johab << ", 0x" << want[i].code_point << "}";
}

// An outside reference: the C library's JOHAB converter.  It agrees on
// every Hanja and every syllable, and on the symbols except the ten cells
// read differently and row 4, whose letters it writes with the letter codes
// of the syllable area (U+3131 as 0x8841) where this table keeps their row
// codes.
TEST_F(JohabTable, AgreesWithTheSystemConverter)
{
    // WCHAR_T: the C library's 32-bit values in host byte order, whatever
    // the CPU's byte order.
    system_iconv cd("JOHAB", "WCHAR_T");
    if (!cd.ok())
        GTEST_SKIP() << "the C library has no JOHAB converter";
    // The peer's Johab code of u, or 0.
    const auto peer = [&cd](uint32_t u) -> uint32_t {
        std::string in(4, '\0');
        std::memcpy(in.data(), &u, 4);
        const system_iconv::result r = cd.convert(in);
        if (r.err != 0 || r.out.size() != 2)
            return 0;
        return static_cast<uint32_t>(static_cast<unsigned char>(r.out[0]) << 8 |
                                     static_cast<unsigned char>(r.out[1]));
    };
    const std::vector<uint32_t> &syllables = charmap_syllables();
    int compared = 0;
    for (const table_pair *p = begin(); p != end(); ++p) {
        uint32_t u = p->code_point;
        if (p->johab >> 8 <= 0xD3) {
            u = syllables.at(p->code_point - 0x3400);
        } else {
            const auto [row, cell] = cell_of_johab(p->johab);
            if (row == 4 || deviation_at(row, cell) != nullptr)
                continue;
        }
        ++compared;
        EXPECT_EQ(peer(u), p->johab) << std::hex << "U+" << u;
    }
    EXPECT_EQ(compared, static_cast<int>(TABLE_LEN) - 94 - 10);
}

} // namespace
