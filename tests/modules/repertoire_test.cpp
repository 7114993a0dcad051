// The whole of Unicode through the built module: every scalar value
// U+0000-U+10FFFF converted alone with `_icv_iconv`, and then all of them in
// one call, compared with the tests' expectation of the table (the EUC-KR
// charmap under the Johab rules, tests/support/ksx1001.hpp).  A character
// JOHAP92 lacks becomes '?' and adds its UTF-8 length to the call's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ksx1001.hpp"
#include "tests/support/convert.hpp"

namespace {

constexpr int NO_FORM = -1;

// The Johab code of each BMP code point, NO_FORM where JOHAP92 has none:
// ASCII, the syllables, the user-defined row and the table's pairs.
std::vector<int> expected_codes()
{
    std::vector<int> code(0x10000, NO_FORM);
    for (int u = 0; u < 0x80; ++u)
        code[static_cast<size_t>(u)] = u;
    for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u)
        code[u] = static_cast<int>(icv_test::syllable_code(u));

    // The user-defined row, cell by cell.
    uint32_t u = 0xF700;
    for (int trail = 0x31; trail <= 0xFE; ++trail)
        if (trail <= 0x7E || trail >= 0x91)
            code[u++] = 0xD800 | trail;
    EXPECT_EQ(u, 0xF7BCu);

    for (const icv_test::expected_pair &p : icv_test::expected_table()) {
        EXPECT_EQ(code[p.code_point], NO_FORM) << std::hex << "U+" << p.code_point << " twice";
        code[p.code_point] = static_cast<int>(p.johab);
    }
    EXPECT_EQ(icv_test::expected_table().size(), 8224u)
        << "the charmap does not give KS X 1001's characters";
    return code;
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
    static void TearDownTestSuite()
    {
        delete codes;
        codes = nullptr;
    }

    // The expectation is built by the first test rather than by a suite
    // set-up, whose failures gtest reports as skipped tests.
    void SetUp() override
    {
        if (codes == nullptr)
            codes = new std::vector<int>(expected_codes());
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
        const std::string in = icv_test::utf8(u);
        const size_t n = in.size();
        char want[2], out[ROOM];
        size_t want_result = 0;
        const size_t want_len = put_expected(*codes, u, n, want, &want_result);
        std::memset(out, CANARY, sizeof out);
        const char *ip = in.data();
        size_t il = n;
        char *op = out;
        size_t ol = ROOM;
        errno = 12345;
        const size_t r = m.iconv(st, &ip, &il, &op, &ol);
        const int err = errno;
        const size_t written = static_cast<size_t>(op - out);
        if (r != want_result || err != 0 || il != 0 || ip != in.data() + n || written != want_len ||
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
        const std::string b = icv_test::utf8(u);
        in.insert(in.end(), b.begin(), b.end());
        char w[2];
        const size_t k = put_expected(*codes, u, b.size(), w, &want_result);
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
