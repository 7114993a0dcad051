// Every kernel level of both modules against the generic instance of the
// loop, the reference.  The level variants are the modules built with their
// kernel level capped; a state that holds copies of the descriptors runs the
// generic instance.  Both get the same calls in lock step (input cut at
// random, output room from one byte up, the same flag word) and must agree
// in every call: bytes, result, errno, input consumed.  A canary after each
// call's room catches a write past it.
//
// The texts are long, so that the vector kernels see whole windows of
// ASCII, syllables, table characters and spaces, and everything a run must
// stop before at every position of a window: stop values, bad and cut
// sequences, characters JOHAP92 lacks, the user-defined row.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "encodings/JOHAP92.hpp"
#include "modules/kernels/johab_to_utf8.hpp"
#include "modules/kernels/utf8_to_johab.hpp"
#include "modules/kernels/wide_blocks.hpp"
#include "tests/support/convert.hpp"
#include "tests/support/levels.hpp"
#include "tests/support/rng.hpp"

namespace {

using icv_test::call;
using icv_test::conversion;
using icv_test::hex;
using icv_test::module;
using icv_test::rng;
using icv_test::utf8;

// ---- The levels ----------------------------------------------------------

using level = icv_test::kernel_level;

module &level_module(const level &l, bool reading)
{
    static std::vector<std::unique_ptr<module>> loaded;
    const std::string path = std::string(ICV_KERNEL_LEVEL_DIR "/") + l.name +
                             (reading ? "/JOHAP92%UTF-8.so" : "/UTF-8%JOHAP92.so");
    loaded.push_back(std::make_unique<module>(path));
    return *loaded.back();
}

// ---- Texts -----------------------------------------------------------------

std::string johab(uint32_t code)
{
    std::string s;
    s += static_cast<char>(code >> 8);
    s += static_cast<char>(code & 0xFF);
    return s;
}

std::string ascii_word(rng &r)
{
    std::string w;
    const size_t n = 1 + r.below(r.below(8) == 0 ? 130 : 9);
    for (size_t i = 0; i < n; ++i)
        w += static_cast<char>(r.below(6) == 0 ? "INL-c "[r.below(6)] : 'a' + r.below(26));
    return w;
}

// Things a run stops before, common to both directions: NUL, escapes.
std::string stopper(rng &r)
{
    static const char *const s[] = {"IL--41", "NI--c3", "IL--4G", "I", "N"};
    if (r.below(4) == 0)
        return std::string(1, '\0');
    return s[r.below(5)];
}

// A text of pieces, most of them common to both directions: words of
// syllables (`syllable` writes one in the direction's source form), spaces
// and ASCII words; `other(k)` gives the rest, k in 65-99.
template <class Syllable, class Other> std::string text_of_pieces(rng &r, Syllable syllable, Other other)
{
    std::string t;
    const size_t pieces = 10 + r.below(300);
    for (size_t p = 0; p < pieces; ++p) {
        const size_t k = r.below(100);
        if (k < 35)
            for (size_t n = 1 + r.below(8); n > 0; --n)
                t += syllable(r.in(0xAC00, 0xD7A3)); // a word of syllables
        else if (k < 55)
            t += ' ';
        else if (k < 65)
            t += ascii_word(r);
        else
            t += other(k);
    }
    return t;
}

std::string writing_text(rng &r, const johab_pair *tbl)
{
    return text_of_pieces(r, utf8, [&](size_t k) -> std::string {
        if (k < 77)
            return utf8(tbl[r.below(UTF2NJH_TBL_LEN)].from); // symbols, letters, Hanja
        if (k < 82)
            return utf8(r.in(0x80, 0xFFFF)); // anything of two or three bytes
        if (k < 84)
            return utf8(r.in(0xF700, 0xF8FF)); // the user-defined row and past it
        if (k < 86)
            return utf8(r.in(0x10000, 0x7FFFFFFF));
        if (k < 93) {
            static const char *const bad[] = {"\x80", "\xBF", "\xFF", "\xC0\x80", "\xC1\xBF", "\xE3\x41",
                                              "\xE3\x81\x41", "\xE0\x80\xAF", "\xE0\x82\xA7", "\xED\xA0\x80",
                                              "\xF0\x9F\x41", "\xC3", "\xE3\x81"};
            return bad[r.below(sizeof bad / sizeof bad[0])];
        }
        return stopper(r);
    });
}

std::string reading_text(rng &r, const johab_pair *tbl)
{
    const auto syllable = [](uint32_t u) { return johab(johab_syllable::code(u)); };
    return text_of_pieces(r, syllable, [&](size_t k) -> std::string {
        if (k < 77)
            return johab(tbl[r.below(NJH2UTF_TBL_LEN)].from);
        if (k < 85)
            return johab(r.in(0x8000, 0xFFFF)); // lone letters, bad fields, rows, gaps
        if (k < 87)
            return johab(r.in(0xD800, 0xD8FF)); // the user-defined row
        if (k < 92) {
            static const char *const bad[] = {"\x80", "\xFF", "\xD4", "\x84\x40", "\xD8\x7F", "\x88"};
            return bad[r.below(sizeof bad / sizeof bad[0])];
        }
        return stopper(r);
    });
}

// ---- Lock step -----------------------------------------------------------

struct pair_states {
    conversion direct, generic;
    encoding_desc from_copy, to_copy;
    pair_states(int flags, module &m, bool one_shot) : direct(flags, m), generic(flags, m)
    {
        from_copy = *generic.st->from_enc;
        to_copy = *generic.st->to_enc;
        generic.st->from_enc = &from_copy;
        generic.st->to_enc = &to_copy;
        direct.st->via_iconvstr = generic.st->via_iconvstr = one_shot ? 1 : 0;
    }
};

// Runs `text` through both states with the same calls; returns the calls made.
int lock_step(pair_states &p, const std::string &text, rng &r)
{
    static const size_t rooms[] = {1, 2, 3, 5, 17, 63, 64, 65, 95, 96, 97, 200, 4096};
    size_t at = 0, room = 4096;
    int calls = 0;
    while (at < text.size() && calls < 20000) {
        // Mostly long pieces and ample room, where the kernels run whole
        // windows; now and then a cut or a room anywhere.
        const size_t cut = r.below(2) == 0 ? text.size() - at : 1 + r.below(text.size() - at);
        room = r.below(4) == 0 ? rooms[r.below(sizeof rooms / sizeof rooms[0])] : 4096;
        const std::string piece = text.substr(at, cut);
        const call d = p.direct.convert(piece, room), g = p.generic.convert(piece, room);
        ++calls;
        const auto where = [&] { return "at " + std::to_string(at) + " of " + hex(text) + ", room " + std::to_string(room); };
        EXPECT_EQ(hex(d.out), hex(g.out)) << where();
        EXPECT_EQ(d.result, g.result) << where();
        EXPECT_EQ(d.err, g.err) << where();
        EXPECT_EQ(d.consumed, g.consumed) << where();
        if (::testing::Test::HasFailure())
            return calls;
        at += d.consumed;
        if (d.consumed == 0) {
            if (d.err == E2BIG)
                room = 4096;
            else if (d.err == EILSEQ || at + piece.size() >= text.size())
                at += 1; // step over what stops both
        }
    }
    return calls;
}

void check_level(const level &l, bool reading)
{
    if (!l.runs)
        GTEST_SKIP() << "this CPU lacks the " << l.name << " level";
    module &m = level_module(l, reading);
    const johab_pair *tbl = m.sym<const johab_pair *>(reading ? "njh2utf_tbl" : "utf2njh_tbl");
    const int flag_sets[] = {0,
                             GENERIC_ILLEGAL_DISCARD,
                             GENERIC_ILLEGAL_REPLACE | GENERIC_NON_ID_DISCARD,
                             GENERIC_ILLEGAL_REPLACE_HEX | GENERIC_RESTORE_MASK,
                             GENERIC_NON_ID_REPLACE_HEX | GENERIC_ILLEGAL_RESTORE_HEX,
                             GENERIC_NON_ID_TRANSLITERATE | GENERIC_IGNORE_NULL};
    rng r{0x5EED0000u + (reading ? 1u : 0u)};
    int texts = 0, calls = 0;
    for (int n = 0; n < 60; ++n) {
        const std::string text = reading ? reading_text(r, tbl) : writing_text(r, tbl);
        for (const int flags : flag_sets) {
            for (const bool one_shot : {false, true}) {
                pair_states p(flags, m, one_shot);
                calls += lock_step(p, text, r);
                ++texts;
                ASSERT_FALSE(::testing::Test::HasFailure()) << "flags 0x" << std::hex << flags << std::dec
                                                            << (one_shot ? ", one-shot" : "");
            }
        }
    }
    std::printf("  %s, %s: %d texts, %d calls in lock step\n", l.name, reading ? "reading" : "writing", texts, calls);
}

// ---- Reading: the codes at and just past each range, at every place -----

// The codes that sit on an edge of what a reading run takes, and those
// just past it: the lead bytes around the syllable area and the rows, the
// trail bytes around their ranges, the first and last syllable and the
// field codes after the last letter, the first and last code of every row
// of the table and the codes just outside them, characters of the table
// just below and from U+0800 (two and three UTF-8 bytes), and bytes that
// begin no code.
std::vector<std::string> reading_edges(const johab_pair *tbl)
{
    std::vector<std::string> e;
    for (const uint32_t code : {0x8861u, 0xD3BDu, 0xD3BEu, 0xD3BFu, 0xD3DDu, 0xD3FDu, 0x8441u, 0x8841u, 0x8C41u,
                                0x8440u, 0x887Eu, 0x887Fu, 0x8880u, 0x8881u, 0x88FEu, 0x88FFu, 0x8373u, 0xD461u,
                                0xD831u, 0xD8FEu, 0xD930u, 0xD97Fu, 0xD990u, 0xDEFFu, 0xDF31u, 0xE030u, 0xF9FFu,
                                0xFA31u})
        e.push_back(johab(code));
    for (unsigned lead = 0xD9; lead <= 0xF9; ++lead) {
        uint32_t first = 0, last = 0;
        for (size_t k = 0; k < NJH2UTF_TBL_LEN; ++k)
            if (tbl[k].from >> 8 == lead) {
                first = first == 0 ? tbl[k].from : first;
                last = tbl[k].from;
            }
        if (first == 0)
            continue;
        for (const uint32_t code : {first - 1, first, last, last + 1})
            e.push_back(johab(code));
    }
    uint32_t below = 0, from = 0; // the table's codes nearest U+0800 on each side
    for (size_t k = 0; k < NJH2UTF_TBL_LEN; ++k) {
        if (tbl[k].to < 0x800 && (below == 0 || tbl[k].to > tbl[below].to))
            below = static_cast<uint32_t>(k);
        if (tbl[k].to >= 0x800 && (from == 0 || tbl[k].to < tbl[from].to))
            from = static_cast<uint32_t>(k);
    }
    e.push_back(johab(tbl[below].from));
    e.push_back(johab(tbl[from].from));
    for (const char *bytes : {"\x80", "\x83", "\xD4", "\xDF", "\xFA", "\xFF"})
        e.push_back(bytes);
    return e;
}

// Each edge after 0 to 65 bytes of syllables, or of characters of the
// symbol and Hanja rows (a space first for an odd count), so that it lands
// at every place of a block of 16 or 32 bytes and of a window of 64, leads
// at even and at odd places, with syllables or table characters after it:
// blocks all of table characters, with a miss or a syllable in any lane.
void check_reading_edges(const level &l)
{
    if (!l.runs)
        GTEST_SKIP() << "this CPU lacks the " << l.name << " level";
    module &m = level_module(l, true);
    const johab_pair *tbl = m.sym<const johab_pair *>("njh2utf_tbl");
    rng r{0x5EED0002u};
    std::vector<uint32_t> rows; // the table's codes a run takes
    for (size_t k = 0; k < NJH2UTF_TBL_LEN; ++k)
        if (tbl[k].from >> 8 >= 0xD9 && tbl[k].from <= 0xFFFF)
            rows.push_back(tbl[k].from);
    const auto filler = [&](size_t bytes, bool table) {
        std::string s = bytes % 2 != 0 ? " " : "";
        while (s.size() < bytes)
            s += johab(table ? rows[r.below(rows.size())] : johab_syllable::code(r.in(0xAC00, 0xD7A3)));
        return s;
    };
    int texts = 0;
    for (const bool table : {false, true}) {
        for (const std::string &edge : reading_edges(tbl)) {
            for (size_t at = 0; at <= 65; ++at) {
                const std::string text =
                    filler(at, table) + edge + johab(tbl[r.below(NJH2UTF_TBL_LEN)].from) + filler(70, table);
                for (const int flags : {0, GENERIC_ILLEGAL_REPLACE_HEX}) {
                    pair_states p(flags, m, false);
                    p.direct.replay = p.generic.replay = false;
                    lock_step(p, text, r);
                    ++texts;
                    ASSERT_FALSE(::testing::Test::HasFailure())
                        << "edge " << hex(edge) << " after " << at << " bytes of " << (table ? "table characters" : "syllables")
                        << ", flags 0x" << std::hex << flags;
                }
            }
        }
    }
    std::printf("  %s, reading: %d texts with an edge code at every place\n", l.name, texts);
}

// The values just past each range a writing run takes, and what a run must
// stop before, at every place of the kernels' windows and chunks: after a
// prefix of pieces of syllables, of ASCII, of syllables and spaces, or of
// table characters, so that the probe lands on every byte position of
// a 64-byte chunk and of each 16-byte window, and in a window's every lane.
// (The ASCII prefixes alone reach every byte; the others every lane.)
void check_writing_edges(const level &l)
{
    if (!l.runs)
        GTEST_SKIP() << "this CPU lacks the " << l.name << " level";
    module &m = level_module(l, false);
    const std::string probes[] = {
        utf8(0x7F),   utf8(0x80),   utf8(0x7FF),  utf8(0x800),  utf8(0xABFF), utf8(0xAC00),
        utf8(0xD7A3), utf8(0xD7A4), utf8(0xF6FF), utf8(0xF700), utf8(0xF8FF), utf8(0xF900),
        utf8(0xFFFF), utf8(0x10000),
        "\xE0\x9F\xBF", // U+07FF in three bytes: overlong
        "\xC1\xBF",     // U+007F in two bytes: overlong
        "\xED\xA0\x80", // a surrogate
        "\xED\x95",     // a cut syllable, then the suffix's first byte
        "\x80",         // a stray continuation byte
        // The kernels send a window to the table by its lead bytes: those
        // of two bytes and of three other than 0xEA-0xED go, the rest only
        // when their lanes say so.  Characters of 0xEA-0xED that are not
        // syllables, one the table lacks, table characters of either
        // length, and what a run refuses right after one.
        utf8(0xA000), utf8(0xD7FF), utf8(0xA1), utf8(0x4E00), utf8(0xA1) + utf8(0x800),
        utf8(0x4E00) + "\xE0\x9F\xBF", utf8(0x4E00) + "\xED\xA0\x80", utf8(0x4E00) + utf8(0xF700),
        utf8(0xFFE6) + utf8(0xF8FF),
    };
    // Syllables, ASCII, words and spaces, a table character in every lane
    // of a window among syllables, and blocks of table characters only, of
    // three bytes and of two.
    const std::string fillers[] = {utf8(0xD55C), "a", utf8(0xAE00) + " ", utf8(0x4E00) + utf8(0xAC00),
                                   utf8(0x4E00), utf8(0xA1)};
    std::string suffix;
    for (int k = 0; k < 40; ++k)
        suffix += utf8(0xAC00 + 37 * static_cast<uint32_t>(k)) + (k % 7 == 6 ? " " : "");
    rng r{0xED6E5u};
    int texts = 0;
    for (const std::string &probe : probes) {
        for (const std::string &filler : fillers) {
            std::string prefix;
            // Prefixes up to 80 bytes: past a chunk and a window beyond.
            for (size_t pieces = 0; pieces * filler.size() <= 80; ++pieces, prefix += filler) {
                const std::string text = prefix + probe + suffix;
                for (const int flags : {0, GENERIC_ILLEGAL_REPLACE | GENERIC_NON_ID_REPLACE_HEX}) {
                    pair_states p(flags, m, false);
                    lock_step(p, text, r);
                    ++texts;
                    ASSERT_FALSE(::testing::Test::HasFailure())
                        << "probe " << hex(probe) << " after " << pieces << " pieces of " << hex(filler);
                }
            }
        }
    }
    std::printf("  %s: %d texts with a probe at every place\n", l.name, texts);
}

// Every level writes the same bytes, so only the variant itself can say
// which level it runs: each of its runs the highest level it has at or
// below the variant's, as far as this CPU goes.  A variant built without
// its cap, or whose cap the choice ignores, runs the top level.
void check_runs_its_level(const level &l)
{
    const int up_to = std::min(l.level, cpu_level::runs_up_to());
    const auto highest = [up_to](unsigned has) {
        int k = up_to;
        while (k > 0 && (has >> k & 1) == 0)
            --k;
        return k;
    };
    for (const bool reading : {false, true}) {
        const module &m = level_module(l, reading);
        const auto query = reinterpret_cast<int (*)(int)>(dlsym(m.handle, "_icv_kernel_level"));
        ASSERT_NE(query, nullptr) << l.name << (reading ? " reading" : " writing")
                                  << ": the variant does not say its level (built without one?)";
        const unsigned batch = reading ? johab_to_utf8::has_levels : utf8_to_johab::has_levels;
        EXPECT_EQ(query(0), highest(batch)) << l.name << (reading ? " reading" : " writing") << ", batch run";
        EXPECT_EQ(query(1), highest(wide_blocks::has_levels))
            << l.name << (reading ? " reading" : " writing") << ", wide blocks";
    }
}

class KernelLevel : public ::testing::TestWithParam<level> {};

TEST_P(KernelLevel, RunsTheLevelItIsNamedFor) { check_runs_its_level(GetParam()); }

TEST_P(KernelLevel, WritingEqualsTheGenericInstance) { check_level(GetParam(), false); }
TEST_P(KernelLevel, WritingStopsAtEveryEdgeInEveryPlace) { check_writing_edges(GetParam()); }
TEST_P(KernelLevel, ReadingEqualsTheGenericInstance) { check_level(GetParam(), true); }
TEST_P(KernelLevel, ReadingEdgeCodesAtEveryPlace) { check_reading_edges(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Levels, KernelLevel, ::testing::ValuesIn(icv_test::kernel_levels()),
                         [](const ::testing::TestParamInfo<level> &i) { return std::string(i.param.name); });

} // namespace
