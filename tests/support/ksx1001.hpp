// KS X 1001 as JOHAP92 holds it: the tests' one expectation of the module's
// table, built apart from the module and from its generator.  The published
// mapping comes from the C library's EUC-KR charmap (ICV_EUC_KR_CHARMAP);
// the cells read differently, the later additions and the rules that give
// every cell and syllable its Johab code are written here.  When a cell
// changes, this file and the table generator change, and nothing else.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace icv_test {

// cell[row][cell] for rows and cells 1-94; 0 where the charmap has nothing.
using ksx1001_cells = std::array<std::array<uint32_t, 95>, 95>;

// The charmap's two-byte entries (row r, cell c is 0xA0 + r, 0xA0 + c),
// read once per process.  A charmap that cannot be read ends the process:
// every expectation here would be empty.
inline const ksx1001_cells &charmap()
{
    static const ksx1001_cells cells = [] {
        ksx1001_cells k{};
        FILE *p = popen("gzip -dc '" ICV_EUC_KR_CHARMAP "'", "r");
        if (p == nullptr) {
            std::perror("gzip -dc " ICV_EUC_KR_CHARMAP);
            std::abort();
        }
        size_t entries = 0;
        char line[512];
        while (std::fgets(line, sizeof line, p) != nullptr) {
            unsigned u, lead, trail;
            if (std::sscanf(line, "<U%x> /x%2x/x%2x", &u, &lead, &trail) == 3 && lead >= 0xA1 &&
                lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE) {
                k[lead - 0xA0][trail - 0xA0] = u;
                ++entries;
            }
        }
        if (pclose(p) != 0 || entries == 0) {
            std::fprintf(stderr, "cannot read the charmap %s\n", ICV_EUC_KR_CHARMAP);
            std::abort();
        }
        return k;
    }();
    return cells;
}

// The ten cells that JOHAP92 keys by what the glyph is used for in Korean
// text rather than by the published code point.  A published code point is
// left without a form, except U+FF5E: published for 2-6, ours for 1-13.
struct deviating_cell {
    int row, cell;
    uint32_t ours, published;
};
inline constexpr deviating_cell DEVIATING_CELLS[] = {
    {1, 4, 0x30FB, 0x00B7},  {1, 9, 0x2013, 0x00AD},  {1, 10, 0x2014, 0x2015},
    {1, 11, 0x2016, 0x2225}, {1, 13, 0xFF5E, 0x223C}, {1, 76, 0x00AB, 0x226A},
    {1, 77, 0x00BB, 0x226B}, {2, 6, 0x02DC, 0xFF5E},  {2, 16, 0x2236, 0x02D0},
    {2, 33, 0x25C9, 0x2299},
};

// Cells the charmap fills that the 1992 code lacks: the euro sign and the
// registered sign (1998) and CIRCLED HANGUL IEUNG U (2002).
struct cell_position {
    int row, cell;
};
inline constexpr cell_position LATER_ADDITIONS[] = {{2, 70}, {2, 71}, {2, 72}};

inline bool symbol_row(int r) { return r >= 1 && r <= 12; }
inline bool hanja_row(int r) { return r >= 42 && r <= 93; }

inline const deviating_cell *deviation_at(int row, int cell)
{
    for (const deviating_cell &d : DEVIATING_CELLS)
        if (d.row == row && d.cell == cell)
            return &d;
    return nullptr;
}

inline bool later_addition(int row, int cell)
{
    return std::any_of(std::begin(LATER_ADDITIONS), std::end(LATER_ADDITIONS),
                       [&](const cell_position &p) { return p.row == row && p.cell == cell; });
}

// The code point JOHAP92 gives a symbol or Hanja cell; 0 for a cell it
// leaves out.
inline uint32_t cell_code_point(int row, int cell)
{
    if (later_addition(row, cell))
        return 0;
    if (const deviating_cell *d = deviation_at(row, cell))
        return d->ours;
    return charmap()[static_cast<size_t>(row)][static_cast<size_t>(cell)];
}

// The 188 trail bytes of a Johab lead byte, in order: 0x31-0x7E, 0x91-0xFE.
// Two rows share a lead byte, the first taking the first 94 of them.
inline constexpr std::array<uint8_t, 188> JOHAB_TRAILS = [] {
    std::array<uint8_t, 188> t{};
    size_t i = 0;
    for (unsigned b = 0x31; b <= 0x7E; ++b)
        t[i++] = static_cast<uint8_t>(b);
    for (unsigned b = 0x91; b <= 0xFE; ++b)
        t[i++] = static_cast<uint8_t>(b);
    return t;
}();

// The Johab code of a symbol or Hanja cell: rows 1-12 lead 0xD9-0xDE, rows
// 42-93 lead 0xE0-0xF9, two rows to a lead.  1-1 -> 0xD931, 2-14 -> 0xD9AE.
inline uint32_t johab_of_cell(int row, int cell)
{
    const int k = row - (symbol_row(row) ? 1 : 42);
    const uint32_t first_lead = symbol_row(row) ? 0xD9 : 0xE0;
    return (first_lead + static_cast<uint32_t>(k / 2)) << 8 |
           JOHAB_TRAILS[static_cast<size_t>(k % 2 * 94 + cell - 1)];
}

// The inverse for the symbol and Hanja lead bytes: {row, cell}, or {0, 0}.
inline cell_position cell_of_johab(uint32_t code)
{
    const uint32_t lead = code >> 8, trail = code & 0xFF;
    const auto at = std::find(JOHAB_TRAILS.begin(), JOHAB_TRAILS.end(), trail);
    if (at == JOHAB_TRAILS.end() || code > 0xFFFF)
        return {0, 0};
    const int index = static_cast<int>(at - JOHAB_TRAILS.begin());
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
inline constexpr uint32_t INITIAL_CODES[19] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20};
inline constexpr uint32_t MEDIAL_CODES[21] = {3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15,
                                              18, 19, 20, 21, 22, 23, 26, 27, 28, 29};
inline constexpr uint32_t FINAL_CODES[28] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                             11, 12, 13, 14, 15, 16, 17, 19, 20, 21,
                                             22, 23, 24, 25, 26, 27, 28, 29};

// The Johab code of a syllable U+AC00-U+D7A3.  U+AC00 -> 0x8861.
inline uint32_t syllable_code(uint32_t u)
{
    const uint32_t s = u - 0xAC00;
    return 0x8000 | INITIAL_CODES[s / 588] << 10 | MEDIAL_CODES[s % 588 / 28] << 5 |
           FINAL_CODES[s % 28];
}

// The charmap's 2,350 syllables in cell order (which is also Unicode order):
// the i-th is what JOHAP92 also keys under its Unicode 1.1 code point
// U+3400 + i.
inline const std::vector<uint32_t> &charmap_syllables()
{
    static const std::vector<uint32_t> s = [] {
        std::vector<uint32_t> v;
        for (int row = 16; row <= 40; ++row)
            for (int cell = 1; cell <= 94; ++cell)
                if (const uint32_t u = charmap()[static_cast<size_t>(row)][static_cast<size_t>(cell)])
                    v.push_back(u);
        return v;
    }();
    return s;
}

struct expected_pair {
    uint32_t code_point, johab;
    int row, cell; // the cell it comes from (a syllable's cell for U+3400-U+3D2D)
};

// The table the module searches (`utf2njh_tbl`), pair by pair and sorted
// by code point: every symbol and Hanja cell, and the syllables again under
// their Unicode 1.1 code points.
inline const std::vector<expected_pair> &expected_table()
{
    static const std::vector<expected_pair> table = [] {
        std::vector<expected_pair> t;
        for (int row = 1; row <= 94; ++row) {
            if (!symbol_row(row) && !hanja_row(row))
                continue;
            for (int cell = 1; cell <= 94; ++cell)
                if (const uint32_t u = cell_code_point(row, cell); u != 0)
                    t.push_back({u, johab_of_cell(row, cell), row, cell});
        }
        const std::vector<uint32_t> &syllables = charmap_syllables();
        for (size_t i = 0; i < syllables.size(); ++i)
            t.push_back({0x3400 + static_cast<uint32_t>(i), syllable_code(syllables[i]),
                         16 + static_cast<int>(i / 94), static_cast<int>(i % 94) + 1});
        std::sort(t.begin(), t.end(), [](const expected_pair &a, const expected_pair &b) {
            return a.code_point < b.code_point;
        });
        return t;
    }();
    return table;
}

} // namespace icv_test
