// The table the built module exports as `utf2njh_tbl`, checked against an
// expectation built here from the EUC-KR charmap (the published KS X 1001
// mapping) and the rules of the Johab code -- written again in this file, not
// taken from the generator -- and against the system's own JOHAB converter.
#include <dlfcn.h>
#include <iconv.h>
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

#include "tests/support/module.hpp"

namespace {

struct table_pair {
    uint32_t code_point;
    uint32_t johab;
};
static_assert(sizeof(table_pair) == 8);

constexpr size_t TABLE_LEN = 8224;

// ---- The published mapping -------------------------------------------

// cp[row][cell] for rows and cells 1-94; 0 where the charmap has nothing.
struct ksx1001 {
    std::array<std::array<uint32_t, 95>, 95> cp{};
};

const ksx1001 &charmap()
{
    static const ksx1001 k = [] {
        ksx1001 r;
        FILE *p = popen("gzip -dc '" ICV_EUC_KR_CHARMAP "'", "r");
        if (p == nullptr)
            return r;
        char line[512];
        while (std::fgets(line, sizeof line, p) != nullptr) {
            unsigned u, lead, trail;
            if (std::sscanf(line, "<U%x> /x%2x/x%2x", &u, &lead, &trail) == 3 && lead >= 0xA1 &&
                lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE)
                r.cp[lead - 0xA0][trail - 0xA0] = u;
        }
        pclose(p);
        return r;
    }();
    return k;
}

// ---- The rules ---------------------------------------------------------

struct deviation {
    int row, cell;
    uint32_t ours, published;
};
// The ten cells this table reads differently from the charmap.
constexpr deviation DEVIATIONS[] = {
    {1, 4, 0x30FB, 0x00B7},  {1, 9, 0x2013, 0x00AD},  {1, 10, 0x2014, 0x2015},
    {1, 11, 0x2016, 0x2225}, {1, 13, 0xFF5E, 0x223C}, {1, 76, 0x00AB, 0x226A},
    {1, 77, 0x00BB, 0x226B}, {2, 6, 0x02DC, 0xFF5E},  {2, 16, 0x2236, 0x02D0},
    {2, 33, 0x25C9, 0x2299},
};
// Cells filled after 1992 (euro sign, registered sign, U+327E): not in the table.
constexpr int LATER_ADDITIONS[][2] = {{2, 70}, {2, 71}, {2, 72}};

bool symbol_row(int r) { return r >= 1 && r <= 12; }
bool hanja_row(int r) { return r >= 42 && r <= 93; }

bool later_addition(int row, int cell)
{
    for (const auto &rc : LATER_ADDITIONS)
        if (rc[0] == row && rc[1] == cell)
            return true;
    return false;
}

// The table's code point of a symbol or Hanja cell; 0 for a cell it leaves out.
uint32_t cell_code_point(int row, int cell)
{
    if (later_addition(row, cell))
        return 0;
    for (const auto &d : DEVIATIONS)
        if (d.row == row && d.cell == cell)
            return d.ours;
    return charmap().cp[row][cell];
}

// The 188 trail bytes of a Johab lead byte, in order: 0x31-0x7E, 0x91-0xFE.
// Two rows share a lead byte, the first taking the first 94 of them.
constexpr std::array<uint8_t, 188> TRAILS = [] {
    std::array<uint8_t, 188> t{};
    size_t i = 0;
    for (unsigned b = 0x31; b <= 0x7E; ++b)
        t[i++] = static_cast<uint8_t>(b);
    for (unsigned b = 0x91; b <= 0xFE; ++b)
        t[i++] = static_cast<uint8_t>(b);
    return t;
}();

uint32_t johab_of_cell(int row, int cell)
{
    const int first_row = symbol_row(row) ? 1 : 42;
    const uint32_t first_lead = symbol_row(row) ? 0xD9 : 0xE0;
    const int k = row - first_row;
    return (first_lead + static_cast<uint32_t>(k / 2)) << 8 |
           TRAILS[static_cast<size_t>(k % 2 * 94 + cell - 1)];
}

// The inverse for the symbol and Hanja lead bytes: {row, cell}, or {0, 0}.
std::array<int, 2> cell_of_johab(uint32_t code)
{
    const uint32_t lead = code >> 8, trail = code & 0xFF;
    const auto at = std::find(TRAILS.begin(), TRAILS.end(), trail);
    if (at == TRAILS.end() || code > 0xFFFF)
        return {0, 0};
    const int index = static_cast<int>(at - TRAILS.begin());
    int row;
    if (lead >= 0xD9 && lead <= 0xDE)
        row = 1 + 2 * static_cast<int>(lead - 0xD9) + index / 94;
    else if (lead >= 0xE0 && lead <= 0xF9)
        row = 42 + 2 * static_cast<int>(lead - 0xE0) + index / 94;
    else
        return {0, 0};
    return {row, index % 94 + 1};
}

// The field codes Johab gives the 19 initials, 21 medials and 28 finals (the
// first "final" is none); the gaps are the values it reserves.
constexpr uint32_t INITIAL_CODES[19] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 20};
constexpr uint32_t MEDIAL_CODES[21] = {3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15,
                                       18, 19, 20, 21, 22, 23, 26, 27, 28, 29};
constexpr uint32_t FINAL_CODES[28] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                      15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

uint32_t syllable_code(uint32_t u)
{
    const uint32_t s = u - 0xAC00;
    return 0x8000 | INITIAL_CODES[s / 588] << 10 | MEDIAL_CODES[s % 588 / 28] << 5 |
           FINAL_CODES[s % 28];
}

// The charmap's syllables in cell order (which is also Unicode order).
std::vector<uint32_t> charmap_syllables()
{
    std::vector<uint32_t> s;
    for (int row = 16; row <= 40; ++row)
        for (int cell = 1; cell <= 94; ++cell)
            if (charmap().cp[row][cell] != 0)
                s.push_back(charmap().cp[row][cell]);
    return s;
}

struct expected_pair {
    uint32_t code_point, johab;
    int row, cell;
};

std::vector<expected_pair> expected_table()
{
    std::vector<expected_pair> t;
    for (int row = 1; row <= 94; ++row) {
        if (!symbol_row(row) && !hanja_row(row))
            continue;
        for (int cell = 1; cell <= 94; ++cell)
            if (const uint32_t u = cell_code_point(row, cell); u != 0)
                t.push_back({u, johab_of_cell(row, cell), row, cell});
    }
    const std::vector<uint32_t> syllables = charmap_syllables();
    for (size_t i = 0; i < syllables.size(); ++i)
        t.push_back({0x3400 + static_cast<uint32_t>(i), syllable_code(syllables[i]),
                     16 + static_cast<int>(i / 94), static_cast<int>(i % 94) + 1});
    std::sort(t.begin(), t.end(),
              [](const expected_pair &a, const expected_pair &b) { return a.code_point < b.code_point; });
    return t;
}

// ---- The module's table --------------------------------------------------

class JohabTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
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
    const std::vector<expected_pair> want = expected_table();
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

struct block_counts {
    const char *name;
    uint32_t first, last; // the block
    int pairs;
    uint32_t cp_min, cp_max, johab_min, johab_max;
};
constexpr block_counts BLOCKS[] = {
    {"Latin-1 Supplement", 0x0080, 0x00FF, 31, 0x00A1, 0x00FE, 0xD937, 0xDD9A},
    {"Latin Extended-A", 0x0100, 0x017F, 18, 0x0111, 0x0167, 0xDCA4, 0xDD40},
    {"Spacing Modifier Letters", 0x02B0, 0x02FF, 7, 0x02C7, 0x02DD, 0xD9A6, 0xD9AD},
    {"Greek", 0x0370, 0x03FF, 48, 0x0391, 0x03C9, 0xDB51, 0xDB9A},
    {"Cyrillic", 0x0400, 0x04FF, 66, 0x0401, 0x0451, 0xDEA1, 0xDEF1},
    {"General Punctuation", 0x2000, 0x206F, 15, 0x2013, 0x203B, 0xD935, 0xD9D4},
    {"Superscripts and Subscripts", 0x2070, 0x209F, 6, 0x2074, 0x2084, 0xDD9B, 0xDDA0},
    {"Letterlike Symbols", 0x2100, 0x214F, 8, 0x2103, 0x212B, 0xD959, 0xDC69},
    {"Number Forms", 0x2150, 0x218F, 26, 0x2153, 0x2179, 0xDB31, 0xDCFE},
    {"Arrows", 0x2190, 0x21FF, 12, 0x2190, 0x21D4, 0xD976, 0xD9D9},
    {"Mathematical Operators", 0x2200, 0x22FF, 33, 0x2200, 0x22A5, 0xD951, 0xD9B3},
    {"Miscellaneous Technical", 0x2300, 0x23FF, 1, 0x2312, 0x2312, 0xD962, 0xD962},
    {"Enclosed Alphanumerics", 0x2460, 0x24FF, 82, 0x2460, 0x24E9, 0xDCCD, 0xDD97},
    {"Box Drawing", 0x2500, 0x257F, 68, 0x2500, 0x254B, 0xDBA1, 0xDBE4},
    {"Block Elements", 0x2580, 0x259F, 1, 0x2592, 0x2592, 0xD9C6, 0xD9C6},
    {"Geometric Shapes", 0x25A0, 0x25FF, 26, 0x25A0, 0x25D1, 0xD96B, 0xD9CC},
    {"Miscellaneous Symbols", 0x2600, 0x26FF, 19, 0x2605, 0x266D, 0xD95E, 0xD9DD},
    {"CJK Symbols and Punctuation", 0x3000, 0x303F, 17, 0x3000, 0x3015, 0xD931, 0xD97B},
    {"Hiragana", 0x3040, 0x309F, 83, 0x3041, 0x3093, 0xDDA1, 0xDDF3},
    {"Katakana", 0x30A0, 0x30FF, 87, 0x30A1, 0x30FB, 0xD934, 0xDE98},
    {"Hangul Compatibility Jamo", 0x3130, 0x318F, 94, 0x3131, 0x318E, 0xDAA1, 0xDAFE},
    {"Enclosed CJK Letters and Months", 0x3200, 0x32FF, 58, 0x3200, 0x327F, 0xD9DE, 0xDD5C},
    {"CJK Compatibility", 0x3300, 0x33FF, 80, 0x3380, 0x33DD, 0xD9E1, 0xDC91},
    {"syllables of Unicode 1.1", 0x3400, 0x4DFF, 2350, 0x3400, 0x3D2D, 0x8861, 0xD3B7},
    {"CJK Unified Ideographs", 0x4E00, 0x9FFF, 4620, 0x4E00, 0x9F9C, 0xE031, 0xF9FE},
    {"CJK Compatibility Ideographs", 0xF900, 0xFAFF, 268, 0xF900, 0xFA0B, 0xE0D0, 0xF939},
    {"Halfwidth and Fullwidth Forms", 0xFF00, 0xFFEF, 100, 0xFF01, 0xFFE6, 0xD93C, 0xDAA0},
};

TEST_F(JohabTable, CountsByCodePointBlock)
{
    int covered = 0;
    for (const block_counts &b : BLOCKS) {
        SCOPED_TRACE(b.name);
        int n = 0;
        uint32_t cp_min = ~0u, cp_max = 0, j_min = ~0u, j_max = 0;
        for (const table_pair *p = begin(); p != end(); ++p) {
            if (p->code_point < b.first || p->code_point > b.last)
                continue;
            ++n;
            cp_min = std::min(cp_min, p->code_point);
            cp_max = std::max(cp_max, p->code_point);
            j_min = std::min(j_min, p->johab);
            j_max = std::max(j_max, p->johab);
        }
        covered += n;
        EXPECT_EQ(n, b.pairs);
        EXPECT_EQ(cp_min, b.cp_min);
        EXPECT_EQ(cp_max, b.cp_max);
        EXPECT_EQ(j_min, b.johab_min);
        EXPECT_EQ(j_max, b.johab_max);
    }
    EXPECT_EQ(covered, static_cast<int>(TABLE_LEN)) << "pairs outside the listed blocks";
}

TEST_F(JohabTable, TenCellsTakeTheirOwnCodePoints)
{
    for (const deviation &d : DEVIATIONS) {
        SCOPED_TRACE(testing::Message() << "cell " << d.row << "-" << d.cell);
        ASSERT_EQ(charmap().cp[d.row][d.cell], d.published) << "the charmap moved under us";
        EXPECT_EQ(lookup(d.ours), johab_of_cell(d.row, d.cell));
        // U+FF5E is the charmap's 2-6 and this table's 1-13: still mapped.
        if (d.published != 0xFF5E) {
            EXPECT_EQ(lookup(d.published), 0u) << std::hex << "U+" << d.published;
        }
    }
    EXPECT_EQ(lookup(0xFF5E), 0xD93Du);
    EXPECT_EQ(lookup(0x02DC), 0xD9A6u);
    // The later additions keep neither their code points nor their cells.
    for (const auto &rc : LATER_ADDITIONS) {
        const uint32_t u = charmap().cp[rc[0]][rc[1]];
        EXPECT_NE(u, 0u) << "the charmap lacks " << rc[0] << "-" << rc[1];
        EXPECT_EQ(lookup(u), 0u) << std::hex << "U+" << u;
        const uint32_t code = johab_of_cell(rc[0], rc[1]);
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
    const std::vector<uint32_t> syllables = charmap_syllables();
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
    iconv_t cd = iconv_open("JOHAB", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the C library has no JOHAB converter";
    const auto peer = [cd](uint32_t u) -> uint32_t {
        char in[4], out[8];
        std::memcpy(in, &u, 4); // little-endian host
        char *ip = in, *op = out;
        size_t il = 4, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || op - out != 2)
            return 0;
        return static_cast<uint32_t>(static_cast<unsigned char>(out[0]) << 8 |
                                     static_cast<unsigned char>(out[1]));
    };
    const std::vector<uint32_t> syllables = charmap_syllables();
    int compared = 0;
    for (const table_pair *p = begin(); p != end(); ++p) {
        uint32_t u = p->code_point;
        if (p->johab >> 8 <= 0xD3) {
            u = syllables.at(p->code_point - 0x3400);
        } else {
            const auto [row, cell] = cell_of_johab(p->johab);
            if (row == 4 || std::any_of(std::begin(DEVIATIONS), std::end(DEVIATIONS),
                                        [&](const deviation &d) { return d.row == row && d.cell == cell; }))
                continue;
        }
        ++compared;
        EXPECT_EQ(peer(u), p->johab) << std::hex << "U+" << u;
    }
    iconv_close(cd);
    EXPECT_EQ(compared, static_cast<int>(TABLE_LEN) - 94 - 10);
}

} // namespace
