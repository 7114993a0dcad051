// The worst-case output each module states (`_icv_max_output`): no call
// writes more than it says for its input, whatever the flags, and a flush
// no more than it says for none.  The inputs are the ones that grow the
// most: escapes of illegal bytes, transliterations into eight two-byte
// syllables, and the characters of a held escape written ahead of a call's
// own.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/convert.hpp"

using namespace icv_test;

namespace {

using max_output_fn = size_t (*)(size_t);

constexpr int REPLACE_HEX = GENERIC_ILLEGAL_REPLACE_HEX | GENERIC_NON_ID_REPLACE_HEX;
constexpr int RESTORE = GENERIC_ILLEGAL_RESTORE_HEX | GENERIC_NON_ID_RESTORE_HEX;

struct worst {
    const char *what;
    int flags;
    std::string held; // converted first, to leave an escape pending
    std::string in;
};

// Every call of each case stays within the bound; returns the most bytes
// per input byte that a case's own call wrote.
size_t most_per_byte(module &m, std::initializer_list<worst> cases)
{
    const max_output_fn bound = m.sym<max_output_fn>("_icv_max_output");
    size_t most = 0;
    for (const worst &w : cases) {
        SCOPED_TRACE(w.what);
        conversion c(w.flags, m);
        const call h = c.convert(w.held);
        EXPECT_LE(h.out.size(), bound(w.held.size()));
        const call r = c.convert(w.in, bound(w.in.size()) + 64);
        EXPECT_NE(r.result, FAIL) << r.err;
        EXPECT_LE(r.out.size(), bound(w.in.size()));
        EXPECT_LE(c.flush().out.size(), bound(0));
        if (!w.in.empty() && r.out.size() / w.in.size() > most)
            most = r.out.size() / w.in.size();
    }
    return most;
}

TEST(MaxOutput, WritingModuleStaysWithinWhatItStates)
{
    const std::string e_grave = utf8(0xE8); // eight syllables from the test library
    std::string graves;
    for (int i = 0; i < 50; ++i)
        graves += e_grave;
    // The module built with the tests' transliteration library, which has
    // the longest answer for a two-byte character.
    static module writing(ICV_TEST_VARIANT_DIR "/translit-fake/UTF-8%JOHAP92.so");
    // The bound is tight where it matters: a transliteration reaches the
    // eight bytes per input byte that it allows.
    EXPECT_EQ(most_per_byte(writing, {
        {"illegal bytes escaped", REPLACE_HEX, "", std::string(100, '\x80')},
        {"characters JOHAP92 lacks escaped", REPLACE_HEX, "", utf8(0xE9) + utf8(0x1F600) + utf8(0x0E01)},
        {"transliterated into eight syllables", GENERIC_NON_ID_TRANSLITERATE, "", graves},
        {"held escape written ahead", RESTORE | REPLACE_HEX, "IL--4", "\xFFG"},
        {"held escape flushed", RESTORE, "NI--e", ""},
    }), 8u);
}

TEST(MaxOutput, ReadingModuleStaysWithinWhatItStates)
{
    EXPECT_EQ(most_per_byte(johap92_utf8(), {
        {"illegal bytes escaped", REPLACE_HEX, "", std::string(100, '\xFF')},
        {"illegal bytes replaced", GENERIC_ILLEGAL_REPLACE, "", std::string(100, '\xFF')},
        {"two-byte codes", 0, "", "\x88\x61\xD0\x65"},
        {"held escape written ahead", RESTORE | REPLACE_HEX, "IL--4", "\xFFG"},
    }), 6u);
}

// With no input a call writes only what earlier calls left; the bound
// saturates rather than wrap.
TEST(MaxOutput, BoundOfZeroInputIsWhatAFlushCanWrite)
{
    const max_output_fn bound = utf8_johap92().sym<max_output_fn>("_icv_max_output");
    EXPECT_EQ(bound(0), 5u); // five held characters of an escape, one byte each
    EXPECT_EQ(bound(SIZE_MAX / 2), SIZE_MAX);
}

} // namespace
