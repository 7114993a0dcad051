// The whole of Unicode through the built module: every scalar value
// U+0000-U+10FFFF converted alone with `_icv_iconv`, and then all of them in
// one call, compared with an expectation built here from the EUC-KR charmap
// and the Johab rules.  A character JOHAP92 lacks becomes '?' and adds its
// UTF-8 length to the call's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/module.hpp"

namespace {

constexpr int NO_FORM = -1;

// {row, cell} -> code point from the charmap; 0 where it has nothing.
std::vector<std::vector<uint32_t>> read_charmap()
{
    std::vector<std::vector<uint32_t>> cp(95, std::vector<uint32_t>(95));
    FILE *p = popen("gzip -dc '" ICV_EUC_KR_CHARMAP "'", "r");
    if (p == nullptr)
        return cp;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        unsigned u, lead, trail;
        if (std::sscanf(line, "<U%x> /x%2x/x%2x", &u, &lead, &trail) == 3 && lead >= 0xA1 &&
            lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE)
            cp[lead - 0xA0][trail - 0xA0] = u;
    }
    pclose(p);
    return cp;
}

// The Johab code of each BMP code point, NO_FORM where JOHAP92 has none.
// Built by enumeration, so that it shares no arithmetic with the encoding.
std::vector<int> expected_codes()
{
    std::vector<int> code(0x10000, NO_FORM);
    for (int u = 0; u < 0x80; ++u)
        code[static_cast<size_t>(u)] = u;

    // The syllables in Unicode order are the Johab syllable codes in
    // numeric order, over the field values Johab assigns: initials 2-20,
    // medials 3-29 less 8k and 8k + 1 (3-7, 10-15, 18-23, 26-29), finals
    // 1-29 less 18 (1: no final).
    uint32_t u = 0xAC00;
    for (int initial = 2; initial <= 20; ++initial)
        for (int medial = 3; medial <= 29; ++medial) {
            if (medial % 8 < 2)
                continue;
            for (int final = 1; final <= 29; ++final)
                if (final != 18)
                    code[u++] = 0x8000 | initial << 10 | medial << 5 | final;
        }
    EXPECT_EQ(u, 0xD7A4u) << "the enumeration of the syllables is off";

    // The user-defined row, cell by cell.
    u = 0xF700;
    for (int trail = 0x31; trail <= 0xFE; ++trail)
        if (trail <= 0x7E || trail >= 0x91)
            code[u++] = 0xD800 | trail;
    EXPECT_EQ(u, 0xF7BCu);

    const auto cells = read_charmap();
    // The ten cells read differently (their charmap values are left
    // without a form) and the three added after 1992 (left out).
    struct deviation {
        int row, cell;
        uint32_t ours;
    };
    constexpr deviation DEVIATIONS[] = {
        {1, 4, 0x30FB},  {1, 9, 0x2013},  {1, 10, 0x2014}, {1, 11, 0x2016}, {1, 13, 0xFF5E},
        {1, 76, 0x00AB}, {1, 77, 0x00BB}, {2, 6, 0x02DC},  {2, 16, 0x2236}, {2, 33, 0x25C9},
    };
    auto table_cp = [&](int row, int cell) -> uint32_t {
        if (row == 2 && cell >= 70 && cell <= 72)
            return 0;
        for (const deviation &d : DEVIATIONS)
            if (d.row == row && d.cell == cell)
                return d.ours;
        return cells[static_cast<size_t>(row)][static_cast<size_t>(cell)];
    };
    int table_chars = 0;
    for (int row = 1; row <= 93; ++row) {
        int k;
        int lead;
        if (row <= 12) {
            k = row - 1;
            lead = 0xD9 + k / 2;
        } else if (row >= 42) {
            k = row - 42;
            lead = 0xE0 + k / 2;
        } else {
            continue;
        }
        for (int cell = 1; cell <= 94; ++cell) {
            const uint32_t c = table_cp(row, cell);
            if (c == 0)
                continue;
            const int trail = k % 2 == 1 ? cell + 0xA0 : cell <= 78 ? cell + 0x30 : cell + 0x42;
            EXPECT_EQ(code[c], NO_FORM) << std::hex << "U+" << c << " twice";
            code[c] = lead << 8 | trail;
            ++table_chars;
        }
    }
    // The syllables once more under their Unicode 1.1 code points.
    uint32_t old = 0x3400;
    for (int row = 16; row <= 40; ++row)
        for (int cell = 1; cell <= 94; ++cell) {
            const uint32_t s = cells[static_cast<size_t>(row)][static_cast<size_t>(cell)];
            if (s == 0)
                continue;
            EXPECT_TRUE(s >= 0xAC00 && s <= 0xD7A3) << std::hex << "U+" << s;
            EXPECT_EQ(code[old], NO_FORM);
            code[old++] = code[s];
            ++table_chars;
        }
    EXPECT_EQ(table_chars, 8224) << "the charmap does not give KS X 1001's characters";
    return code;
}

size_t put_utf8(uint32_t u, char *out)
{
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    const size_t n = u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
    for (size_t i = n - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (u & 0x3F));
        u >>= 6;
    }
    out[0] = static_cast<char>((n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0) | u);
    return n;
}

// The expected output bytes of u, and its contribution to the result.
size_t put_expected(const std::vector<int> &codes, uint32_t u, size_t utf8_len, char *out,
                    size_t *non_id)
{
    const int c = u < codes.size() ? codes[u] : NO_FORM;
    if (c == NO_FORM) {
        out[0] = '?';
        *non_id += utf8_len;
        return 1;
    }
    if (c < 0x100) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    out[0] = static_cast<char>(c >> 8);
    out[1] = static_cast<char>(c & 0xFF);
    return 2;
}

bool surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

class Repertoire : public ::testing::Test {
protected:
    static void SetUpTestSuite() { codes = new std::vector<int>(expected_codes()); }
    static void TearDownTestSuite()
    {
        delete codes;
        codes = nullptr;
    }

    void SetUp() override
    {
        void *cd = m.open();
        ASSERT_NE(cd, reinterpret_cast<void *>(-1));
        st = static_cast<generic_state *>(cd);
    }
    void TearDown() override
    {
        if (st != nullptr)
            m.close(st);
    }

    static std::vector<int> *codes;
    icv_test::module &m = icv_test::utf8_johap92();
    generic_state *st = nullptr;
};
std::vector<int> *Repertoire::codes = nullptr;

TEST_F(Repertoire, EveryScalarValueAlone)
{
    constexpr size_t ROOM = 8;
    constexpr char CANARY = '\x5A';
    int failures = 0;
    for (uint32_t u = 0; u <= 0x10FFFF && failures < 20; ++u) {
        if (surrogate(u))
            continue;
        char in[4], want[2], out[ROOM];
        const size_t n = put_utf8(u, in);
        size_t want_result = 0;
        const size_t want_len = put_expected(*codes, u, n, want, &want_result);
        std::memset(out, CANARY, sizeof out);
        const char *ip = in;
        size_t il = n;
        char *op = out;
        size_t ol = ROOM;
        errno = 12345;
        const size_t r = m.iconv(st, &ip, &il, &op, &ol);
        const int err = errno;
        const size_t written = static_cast<size_t>(op - out);
        if (r != want_result || err != 0 || il != 0 || ip != in + n || written != want_len ||
            ol != ROOM - written || std::memcmp(out, want, want_len) != 0 ||
            out[written] != CANARY) {
            ++failures;
            std::string got;
            for (size_t i = 0; i < written && i < ROOM; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(out[i]));
                got += b;
            }
            ADD_FAILURE() << std::hex << "U+" << u << ": result " << std::dec
                          << static_cast<long long>(r) << " (want " << want_result << "), errno "
                          << err << ", input left " << il << ", output " << got << "(want "
                          << want_len << " bytes"
                          << (want_len == 1 && want[0] == '?' ? ", '?'" : "") << ")";
        }
    }
    EXPECT_EQ(failures, 0);
}

// The same text as one input: nothing may carry from one character to the
// next, and the counts of the non-identical ones add up.
TEST_F(Repertoire, AllScalarValuesInOneCall)
{
    std::vector<char> in, want;
    in.reserve(0x110000 * 4);
    want.reserve(0x110000 * 2);
    size_t want_result = 0;
    for (uint32_t u = 0; u <= 0x10FFFF; ++u) {
        if (surrogate(u))
            continue;
        char b[4], w[2];
        const size_t n = put_utf8(u, b);
        in.insert(in.end(), b, b + n);
        const size_t k = put_expected(*codes, u, n, w, &want_result);
        want.insert(want.end(), w, w + k);
    }
    std::vector<char> out(want.size() + 16, '\x5A');
    const char *ip = in.data();
    size_t il = in.size();
    char *op = out.data();
    size_t ol = want.size(); // exactly enough room
    errno = 12345;
    const size_t r = m.iconv(st, &ip, &il, &op, &ol);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(r, want_result);
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(ol, 0u);
    ASSERT_EQ(static_cast<size_t>(op - out.data()), want.size());
    const auto diff = std::mismatch(want.begin(), want.end(), out.begin());
    EXPECT_TRUE(diff.first == want.end()) << "first difference at output byte " << (diff.first - want.begin());
    EXPECT_EQ(out[want.size()], '\x5A') << "written past the room";
}

// The reader takes the three-byte forms of surrogates as characters, which
// JOHAP92 lacks like any other.
TEST_F(Repertoire, SurrogateFormsBecomeReplacements)
{
    const char *forms[] = {"\xED\xA0\x80", "\xED\xAF\xBF", "\xED\xB0\x80", "\xED\xBF\xBF"};
    for (const char *f : forms) {
        SCOPED_TRACE(testing::Message() << std::hex << (static_cast<unsigned char>(f[1]) << 8 | static_cast<unsigned char>(f[2])));
        char out[4] = {0, 0, 0, 0};
        const char *ip = f;
        size_t il = 3;
        char *op = out;
        size_t ol = sizeof out;
        errno = 12345;
        EXPECT_EQ(m.iconv(st, &ip, &il, &op, &ol), 3u);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(il, 0u);
        EXPECT_EQ(op - out, 1);
        EXPECT_EQ(out[0], '?');
    }
}

} // namespace
