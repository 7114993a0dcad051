// The UTF-8 operations, reached through the exported descriptor.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/convert.hpp"

using namespace icv_test;

namespace {

// What one reader call leaves behind: its return value, the state's _errno and the value stored
// through the inc pointer. The three are kept together because a count means little without err: 2
// is a two-byte character when err is 0, and two refused bytes when it is EILSEQ.
struct read_outcome {
    int count;
    int err;
    uint32_t inc;
};

// Takes the reader as a pointer because read_char and read_wchar share this signature. Each call
// gets a fresh state, so an error from one case cannot show up in the next.
read_outcome read_with(int (*reader)(generic_state *, const unsigned char *, size_t, uint32_t *),
                       const std::string &in)
{
    generic_state st{};
    // A marker above 0x7FFFFFFF, the largest value UTF-8's six-byte form can hold, so no decoded
    // character can be mistaken for an untouched place.
    uint32_t inc = 0xDEADBEEF;
    const int n = reader(&st, reinterpret_cast<const unsigned char *>(in.data()), in.size(), &inc);
    return {n, st._errno, inc};
}

} // namespace

TEST(Utf8, ReadCharacter)
{
    const encoding_desc *d = utf8_johap92().utf8;
    // The reader takes the old 31-bit range, surrogates included. F4 90 80 80 gives 4 << 18 plus
    // 0x10 << 12, which is 0x110000. A cut sequence returns 0 with EINVAL, even E0 80, which could
    // only become overlong: that is judged once the third byte is there.
    struct {
        std::string in;
        read_outcome want;
    } cases[] = {
        {"\x41", {1, 0, 0x41}},
        {"\xC2\xA9", {2, 0, 0xA9}},
        {"\xED\xA0\x80", {3, 0, 0xD800}},
        {"\xEF\xBF\xBE", {3, 0, 0xFFFE}},
        {"\xF4\x90\x80\x80", {4, 0, 0x110000}},
        {"\xF8\x88\x80\x80\x80", {5, 0, 0x200000}},
        {"\xFB\xBF\xBF\xBF\xBF", {5, 0, 0x3FFFFFF}},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", {6, 0, 0x7FFFFFFF}},
        // refused: the inc place stays untouched
        {"\xC0\x80", {1, EILSEQ, 0xDEADBEEF}},
        {"\x80", {1, EILSEQ, 0xDEADBEEF}},
        {"\xFE", {1, EILSEQ, 0xDEADBEEF}},
        {"\xFF", {1, EILSEQ, 0xDEADBEEF}},
        // A broken sequence ends before the byte that broke it.
        {"\xE3\x41", {1, EILSEQ, 0xDEADBEEF}},
        {"\xE3\x81\x41", {2, EILSEQ, 0xDEADBEEF}},
        {"\xC3\x0A", {1, EILSEQ, 0xDEADBEEF}},
        {"\xF0\x9F\xC3\xA9", {2, EILSEQ, 0xDEADBEEF}},
        {"\xFD\xBF\xBF\xBF\xBF\x41", {5, EILSEQ, 0xDEADBEEF}},
        // An overlong form with all its continuation bytes is refused whole.
        {"\xE0\x80\x80", {3, EILSEQ, 0xDEADBEEF}},
        {"\xE0\x80\xAF", {3, EILSEQ, 0xDEADBEEF}},
        {"\xF0\x80\x80\xAF", {4, EILSEQ, 0xDEADBEEF}},
        {"\xE3\x81", {0, EINVAL, 0xDEADBEEF}},
        {"\xE0\x80", {0, EINVAL, 0xDEADBEEF}},
        {"\xFD\xBF\xBF\xBF\xBF", {0, EINVAL, 0xDEADBEEF}},
    };
    for (const auto &k : cases) {
        const read_outcome got = read_with(d->read_char, k.in);
        EXPECT_EQ(got.count, k.want.count) << testing::PrintToString(k.in);
        EXPECT_EQ(got.err, k.want.err) << testing::PrintToString(k.in);
        EXPECT_EQ(got.inc, k.want.inc) << testing::PrintToString(k.in);
    }
}

// Short input differs from read_char: three bytes give EINVAL with a count of 3, not 0. 0xFFFF is
// refused as a whole unit, yet values beyond Unicode pass, up to 0xFFFFFFFF.
TEST(Utf8, ReadWideCharacter)
{
    const encoding_desc *d = utf8_johap92().utf8;
    // Host byte order, with the length given explicitly: 0xFFFF contains two zero bytes, which a
    // C-string constructor would stop at.
    auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    EXPECT_EQ(read_with(d->read_wchar, "abc").err, EINVAL);
    EXPECT_EQ(read_with(d->read_wchar, "abc").count, 3);
    const read_outcome ffff = read_with(d->read_wchar, word(0xFFFF));
    EXPECT_EQ(ffff.err, EILSEQ);
    EXPECT_EQ(ffff.count, 4);
    EXPECT_EQ(read_with(d->read_wchar, word(0x110000)).inc, 0x110000u);
    EXPECT_EQ(read_with(d->read_wchar, word(0xFFFFFFFF)).inc, 0xFFFFFFFFu);
}

// The values sit on both sides of the points where the form grows, such as 0x7FF (two bytes) and
// 0x800 (three). 0xE9 splits into 3 and 0x29, giving C3 A9.
TEST(Utf8, WriteCharacter)
{
    const encoding_desc *d = utf8_johap92().utf8;
    struct {
        uint32_t v;
        std::string out;
    } cases[] = {
        {0x41, "A"},
        {0xE9, "\xC3\xA9"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0xD800, "\xED\xA0\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (const auto &k : cases) {
        generic_state st{};
        unsigned char buf[8] = {};
        const int n = d->output_char(&st, k.v, buf, sizeof buf);
        // A negative result cast to size_t would become a huge length, so it counts as an empty
        // string and fails the comparison.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(n > 0 ? n : 0)), k.out);
        // one byte too little: E2BIG and nothing written
        unsigned char small[8] = {};
        generic_state st2{};
        // No expected output is empty, so the subtraction cannot wrap; a one-byte character is
        // tried with no room at all.
        EXPECT_EQ(d->output_char(&st2, k.v, small, k.out.size() - 1), 0);
        EXPECT_EQ(st2._errno, E2BIG);
        EXPECT_EQ(small[0], 0);
    }
    generic_state st{};
    unsigned char buf[8] = {};
    // One above the 31-bit limit, with ample room. The same state serves the output_wchar call
    // below, so _errno has to be checked in between.
    EXPECT_EQ(d->output_char(&st, 0x80000000u, buf, sizeof buf), 0);
    EXPECT_EQ(st._errno, 0); // no form, but no error either
    EXPECT_EQ(d->output_wchar(&st, 0x12345678, buf, 3), 0);
    EXPECT_EQ(st._errno, E2BIG);
}

TEST(Utf8, ValueConversionsAndHexDigits)
{
    const encoding_desc *d = utf8_johap92().utf8;
    uint32_t u = 0;
    size_t len = 0;
    EXPECT_EQ(d->inc_to_ucs4(&u, &len, 0xFFFFFFFF), -1);
    EXPECT_EQ(d->inc_to_ucs4(&u, &len, 0x7FFFFFFF), 4);
    EXPECT_EQ(u, 0x7FFFFFFFu);
    EXPECT_EQ(len, 4u);
    const uint32_t two[2] = {0x41, 0x42};
    uint32_t inc = 0;
    EXPECT_EQ(d->ucs4_to_inc(&inc, two, 8), 4); // the first value only
    EXPECT_EQ(inc, 0x41u);
    // Each digit range is tested at its ends and just outside. 0xFF10, the fullwidth zero, shows
    // that only ASCII digits count.
    const std::pair<uint32_t, int> hex[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'a', 10}, {'F', 15},
                                            {'f', 15}, {'G', -1}, {'g', -1}, {'/', -1}, {':', -1},
                                            {0xFF10, -1}};
    for (auto [c, v] : hex)
        EXPECT_EQ(d->hex_to_int(c), v) << c;
}

// A reset re-initialises the reader's private data in place (the
// conversion path allocates nothing), and the state reads on as a fresh
// one does.
TEST(Utf8, ResetKeepsThePrivateDataBlock)
{
    // The text ends in a cut three-byte character, so each round stops in the middle of one, and
    // leftovers would spoil the next round.
    const std::string text = "a" + utf8(0xD55C) + "\xE3\x81";
    conversion fresh;
    const call want = fresh.convert(text);
    conversion c;
    void *const block = c.st->from_enc_udata;
    ASSERT_NE(block, nullptr);
    // The first round runs on a new state; the later two run after a flush and must match the
    // fresh conversion in output, error and bytes consumed.
    for (int i = 0; i < 3; ++i) {
        const call r = c.convert(text);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, want.err);
        EXPECT_EQ(r.consumed, want.consumed);
        c.flush(0, false);
        EXPECT_EQ(c.st->from_enc_udata, block);
    }
}
