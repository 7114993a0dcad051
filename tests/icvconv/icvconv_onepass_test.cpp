// icvconv converts each input in one pass from the conversion's initial
// state: where the reads are cut, and which files came before, must not
// change a byte of the output, a word of the messages or the exit status.
// Through the real binary, against the module's own answer for the whole
// text in one call.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/icv_host.h"
#include "icv/generic_iconv.h"
#include "icvconv_support.hpp"
#include "tests/support/convert.hpp"
#include "tests/support/ksx1001.hpp"
#include "tests/support/peer.hpp"
#include "tests/support/rng.hpp"

namespace {

using namespace icvconv_test;

struct option_set {
    std::vector<std::string> args;
    int word;  // the flag word icvconv runs the module with
    bool stop; // a character JOHAP92 lacks ends the input
};

const option_set option_sets[] = {
    {{}, 0, true},
    {{"-c"}, GENERIC_DISCARD_MASK, false},
    {{"--illegal=discard"}, GENERIC_ILLEGAL_DISCARD, true},
    {{"--illegal=replace"}, GENERIC_ILLEGAL_REPLACE, true},
    {{"--illegal=hex"}, GENERIC_ILLEGAL_REPLACE_HEX, true},
    {{"--unmappable=replace"}, 0, false},
    {{"--unmappable=discard"}, GENERIC_NON_ID_DISCARD, false},
    {{"--unmappable=hex"}, GENERIC_NON_ID_REPLACE_HEX, false},
    {{"--unmappable=translit"}, GENERIC_NON_ID_TRANSLITERATE, false},
    {{"--restore-hex=illegal"}, GENERIC_ILLEGAL_RESTORE_HEX, true},
    {{"--restore-hex=unmappable"}, GENERIC_NON_ID_RESTORE_HEX, true},
    {{"--restore-hex=both"}, GENERIC_RESTORE_MASK, true},
    {{"--verbose"}, 0, true},
    {{"-c", "--restore-hex=both", "--verbose"}, GENERIC_DISCARD_MASK | GENERIC_RESTORE_MASK, false},
    {{"--illegal=hex", "--unmappable=hex", "--restore-hex=both", "--verbose"},
     GENERIC_ILLEGAL_REPLACE_HEX | GENERIC_NON_ID_REPLACE_HEX | GENERIC_RESTORE_MASK, false},
    {{"--illegal=replace", "--unmappable=discard", "--restore-hex=illegal", "--verbose"},
     GENERIC_ILLEGAL_REPLACE | GENERIC_NON_ID_DISCARD | GENERIC_ILLEGAL_RESTORE_HEX, false},
};

std::string joined(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args) s += a + " ";
    return s;
}

// Texts of escapes whole and cut, bad bytes, characters JOHAP92 lacks and
// long runs of escape letters among Korean text; two of them start with
// enough ASCII that their pieces cross the first 64 KiB read.
std::vector<std::string> random_texts()
{
    const std::vector<std::string> pieces = {
        "abc ", "\xed\x95\x9c", "\xea\xb0\x80\xeb\x82\x98", "\xe4\xb8\x80", "\n",  // clean
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\xb7",                 // JOHAP92 lacks them
        "\xff", "\x80", "\xed\x95" "a", "\xc0\x80", "\xf8\x88\x80\x80\x80",         // illegal
        "IL--41", "NI--C3", "IL--ff", "NI--c3NI--a9", "IL--E", "NI--ED",            // escapes
        "IL--", "NI-", "IL--4", "I", "N", "IL", "NI--",                             // cut escapes
    };
    icv_test::rng r{21};
    std::vector<std::string> texts;
    for (int t = 0; t < 8; ++t) {
        std::string s = t % 4 == 1 ? std::string(65536 - 40 - t, 'a') : "";
        const size_t n = 20 + r.below(40);
        for (size_t i = 0; i < n; ++i) {
            if (r.chance(8)) {
                // A run of escape letters longer than the engine's escape.
                const char *letters[] = {"I", "IL", "N", "NI", "-", "IL-"};
                const std::string l = letters[r.below(6)];
                for (size_t k = 0, m = 11 + r.below(30); k < m; ++k) s += l;
            } else {
                s += pieces[r.below(pieces.size())];
            }
        }
        // Some end inside a character or an escape.
        if (t % 3 == 0) s += "\xed\x95";
        if (t % 3 == 1) s += "NI--C";
        texts.push_back(s);
    }
    return texts;
}

// The module's output for the whole text in one call with `word`, then a
// flush if the call went through.
std::string whole_text_output(const std::string &text, const option_set &o)
{
    icv_t cd = icv_open_flags("JOHAP92", "UTF-8", o.word);
    EXPECT_NE(cd, reinterpret_cast<icv_t>(-1));
    std::string out(text.size() * 8 + 64, '\0');
    const char *in = text.data();
    size_t left = text.size();
    char *op = out.data();
    size_t room = out.size();
    icv_call_report rep;
    const size_t r = icv_mode(cd, &in, &left, &op, &room, o.stop ? ICV_MODE_STOP_NON_ID : 0, &rep);
    if (r != static_cast<size_t>(-1)) {
        EXPECT_NE(icv(cd, nullptr, nullptr, &op, &room), static_cast<size_t>(-1));
    }
    icv_close(cd);
    out.resize(static_cast<size_t>(op - out.data()));
    return out;
}

class IcvconvOnePass : public IcvconvTest {};

TEST_F(IcvconvOnePass, ChunkSizeChangesNothing)
{
    for (const std::string &text : random_texts())
        for (const option_set &o : option_sets) {
            const run_result whole = johab(o.args, text, chunk(65536));
            EXPECT_TRUE(whole.out == whole_text_output(text, o)) << joined(o.args) << whole.err;
            for (size_t n : {1, 2, 3, 7, 64}) {
                // Reads of a few bytes cut a long text everywhere; its
                // 64 KiB boundary is what the long ones are for.
                if (text.size() > 65536 && n < 7) continue;
                const run_result r = johab(o.args, text, chunk(n));
                EXPECT_TRUE(r.out == whole.out) << joined(o.args) << "chunk " << n << ", " << r.out.size()
                                                << " bytes against " << whole.out.size();
                EXPECT_EQ(r.err, whole.err) << joined(o.args) << "chunk " << n;
                EXPECT_EQ(r.status, whole.status) << joined(o.args) << "chunk " << n;
            }
        }
}

TEST_F(IcvconvOnePass, FilesInOneRunGiveWhatEachGivesAlone)
{
    std::vector<std::string> texts = random_texts();
    // What the conversion holds at the end of one file (a run of escape
    // letters) must not begin an escape in the next.
    texts.push_back(std::string(65496, 'a') + std::string(40, 'I') + "\xc3\xa9" + std::string(40, 'I'));
    texts.push_back("L--41 rest\n");
    texts.push_back("xyz IL");
    texts.push_back("--42 NI--");
    std::vector<std::string> names;
    for (size_t i = 0; i < texts.size(); ++i) {
        names.push_back((dir / ("f" + std::to_string(i) + ".txt")).string());
        write_file(names.back(), texts[i]);
    }
    for (const option_set &o : option_sets)
        for (size_t i = 0; i + 1 < texts.size(); ++i) {
            std::vector<std::string> both = o.args, first = o.args, second = o.args;
            both.insert(both.end(), {names[i], names[i + 1]});
            first.push_back(names[i]);
            second.push_back(names[i + 1]);
            const size_t n = texts[i].size() + texts[i + 1].size() > 65536 ? 65536 : 3 + i;
            const run_result b = johab(both, "", chunk(n));
            const run_result r1 = johab(first, "", chunk(n));
            const run_result r2 = johab(second, "", chunk(n));
            EXPECT_TRUE(b.out == r1.out + r2.out) << joined(both);
            EXPECT_EQ(b.err, r1.err + r2.err) << joined(both);
            EXPECT_EQ(b.status, std::max(r1.status, r2.status)) << joined(both);
        }
}

// The cases that the command once got wrong, with what it must write.
TEST_F(IcvconvOnePass, RestoringNeitherChangesNorLosesBytes)
{
    const std::string at2 = "icvconv: cannot convert the character at position 2 to JOHAP92\n";
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--restore-hex=both"}, "ab\xc3\xa9NI--4\xff", "ab", at2},
        {{"--restore-hex=illegal"}, "12\xc3\xa9IL--\xff", "12", at2},
        {{"--illegal=discard", "--restore-hex=both"}, "ab\xe3\x86\x95NI--\xff", "ab", at2},
        // A run of escape letters across the first 64 KiB read.
        {{"--restore-hex=illegal"}, std::string(65496, 'a') + std::string(80, 'I') + "\xc3\xa9tail",
         std::string(65496, 'a') + std::string(80, 'I'),
         "icvconv: cannot convert the character at position 65576 to JOHAP92\n"},
        {{"--restore-hex=illegal", "--unmappable=replace"},
         std::string(65496, 'a') + std::string(80, 'I') + "\xc3\xa9tail",
         std::string(65496, 'a') + std::string(80, 'I') + "?tail", ""},
    };
    for (const auto &c : cases)
        for (size_t n : {1, 3, 65536}) {
            if (c.input.size() > 65536 && n == 1) continue;
            const run_result r = johab(c.args, c.input, chunk(n));
            EXPECT_TRUE(r.out == c.out) << joined(c.args) << "chunk " << n << ": " << r.out.size() << " bytes";
            EXPECT_EQ(r.err, c.err) << joined(c.args) << "chunk " << n;
            EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << joined(c.args) << "chunk " << n;
        }

    // What the first file held is dropped, not carried into the second.
    write_file(dir / "g1.txt", std::string(65496, 'a') + std::string(40, 'I') + "\xc3\xa9" + std::string(40, 'I'));
    write_file(dir / "g2.txt", "L--41 rest\n");
    const run_result r = johab({"--restore-hex=illegal", (dir / "g1.txt").string(), (dir / "g2.txt").string()}, "");
    EXPECT_TRUE(r.out == std::string(65496, 'a') + std::string(40, 'I') + "L--41 rest\n") << r.out.size();
    EXPECT_EQ(r.err, "icvconv: " + (dir / "g1.txt").string() +
                         ": cannot convert the character at position 65536 to JOHAP92\n");
    // And what a file that went through held at its end is written there.
    write_file(dir / "g1.txt", "xIL");
    const run_result held = johab({"--restore-hex=illegal", (dir / "g1.txt").string(), (dir / "g2.txt").string()}, "");
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(held.out, "xILL--41 rest\n");
}

// -c says when it omitted something, also where the character it dropped
// was in a call that then filled the output buffer.
TEST_F(IcvconvOnePass, OmissionIsNoticedInACallThatFillsTheOutput)
{
    const std::string input = "\xc3\xa9" + std::string(200, 'b');
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-c"}, {"--unmappable=discard"}}) {
        const run_result r = johab(args, input, {{"ICVCONV_OUTPUT_SIZE", "64"}});
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, std::string(200, 'b')) << args[0];
        EXPECT_EQ(r.err, "icvconv: omitted input that cannot be converted\n") << args[0];
    }
    // The same for illegal input.
    const run_result r = johab({"-c"}, "\xff" + std::string(200, 'b'), {{"ICVCONV_OUTPUT_SIZE", "64"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: omitted input that cannot be converted\n");
}

// The C library's JOHAB bytes for a code point.
std::string system_johab(uint32_t u)
{
    const icv_test::system_iconv::result r = icv_test::peer_convert("JOHAB", "UTF-8", icv_test::utf8(u));
    EXPECT_EQ(r.err, 0);
    return r.out;
}

// The host hands the mode and the report through, and says when a module
// has no such entry point.
TEST(HostMode, ModeAndReportReachTheModule)
{
    icv_t cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
    const std::string in = "a\xc3\xa9" "b";
    const char *ip = in.data();
    size_t left = in.size();
    char buf[16];
    char *op = buf;
    size_t room = sizeof buf;
    icv_call_report rep;
    EXPECT_EQ(icv_mode(cd, &ip, &left, &op, &room, ICV_MODE_STOP_NON_ID, &rep), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(std::string(buf, op), "a");
    EXPECT_EQ(left, 3u);
    EXPECT_EQ(rep.stopped_non_id, 1);
    EXPECT_EQ(icv_mode(cd, &ip, &left, &op, &room, 0, &rep), 2u);
    EXPECT_EQ(std::string(buf, op), "a?b");
    EXPECT_EQ(rep.non_id, 2u);
    // What icv() checks, icv_mode checks too.
    EXPECT_EQ(icv_mode(cd, &ip, &left, nullptr, &room, 0, &rep), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(icv_close(cd), 0);

    setenv("ICV_MODULE_PATH", ICV_TEST_EXTRA_MODULE_DIR, 1);
    icv_t upper = icv_open("TEST-UPPER", "TEST-ASCII");
    unsetenv("ICV_MODULE_PATH");
    ASSERT_NE(upper, reinterpret_cast<icv_t>(-1));
    ip = in.data();
    left = 1;
    op = buf;
    room = sizeof buf;
    EXPECT_EQ(icv_mode(upper, &ip, &left, &op, &room, 0, &rep), static_cast<size_t>(-1));
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(icv_close(upper), 0);
    EXPECT_EQ(icv_mode(reinterpret_cast<icv_t>(-1), nullptr, nullptr, nullptr, nullptr, 0, &rep),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
}

// A code point that the C library's JOHAB has in a cell JOHAP92 reads as
// another character: the message says so and names //TRANSLIT, which
// writes the library's bytes.
TEST_F(IcvconvOnePass, StopAtAMovedCellNamesTranslit)
{
    for (const icv_test::deviating_cell &d : icv_test::DEVIATING_CELLS) {
        if (d.published == 0xFF5E) continue; // JOHAP92 has it, in another cell
        const std::string bytes = system_johab(d.published);
        ASSERT_EQ(bytes.size(), 2u);
        char hint[200];
        snprintf(hint, sizeof hint,
                 " (U+%04X is %02X %02X in the C library's JOHAB, which JOHAP92 reads as U+%04X; "
                 "//TRANSLIT writes %02X %02X for it)",
                 d.published, bytes[0] & 0xFF, bytes[1] & 0xFF, d.ours, bytes[0] & 0xFF, bytes[1] & 0xFF);
        const run_result r = johab({}, "x" + icv_test::utf8(d.published) + "y");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "x");
        EXPECT_EQ(r.err, std::string("icvconv: cannot convert the character at position 1 to JOHAP92") + hint + "\n");
        const run_result t = run({"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT"}, "x" + icv_test::utf8(d.published));
        EXPECT_EQ(t.out, "x" + bytes) << std::hex << d.published;
        EXPECT_EQ(run({"-f", "JOHAP92", "-t", "UTF-8"}, bytes).out, icv_test::utf8(d.ours)) << std::hex << d.published;
    }
    // Another character the target lacks has no such note, also one a bit
    // away from a moved cell's code point (U+04B7 from U+00B7, U+A015 from
    // U+2015): one input each, so that each stops on its own.
    EXPECT_EQ(johab({}, "\xc3\xa9").err, "icvconv: cannot convert the character at position 0 to JOHAP92\n");
    std::vector<std::string> args, named;
    for (const icv_test::deviating_cell &d : icv_test::DEVIATING_CELLS)
        for (int bit = 0; bit <= 20; ++bit) {
            const uint32_t u = d.published ^ (1u << bit);
            bool moved = false;
            for (const icv_test::deviating_cell &e : icv_test::DEVIATING_CELLS) moved = moved || e.published == u;
            if (moved || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) continue;
            const fs::path f = dir / ("u" + std::to_string(u));
            write_file(f, "x" + icv_test::utf8(u) + "y");
            args.push_back(f.string());
            if (u == 0x04B7 || u == 0xA015)
                named.push_back("icvconv: " + f.string() + ": cannot convert the character at position 1 to JOHAP92\n");
        }
    const run_result near = johab(args, "");
    EXPECT_EQ(near.status, 1);
    std::istringstream lines(near.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.ends_with(": cannot convert the character at position 1 to JOHAP92")) << line;
    ASSERT_EQ(named.size(), 2u);
    for (const std::string &line : named) EXPECT_NE(near.err.find(line), std::string::npos) << line;
}

// The hint belongs to the code set written: a module into JOHAP92 from
// another source gives it, one of the same tables into another code set
// does not (renamed-modules/: the UTF-8 to JOHAP92 module under other
// names); aliases and case name the same code set.
TEST_F(IcvconvOnePass, MovedCellHintGoesWithTheTarget)
{
    const std::string hint = " (U+00B7 is D9 34 in the C library's JOHAB, which JOHAP92 reads as U+30FB; "
                             "//TRANSLIT writes D9 34 for it)";
    const struct {
        const char *from, *to;
        std::string hint;
    } cases[] = {
        {"TEST-UTF", "JOHAP92", hint},
        {"test-utf", "johab", hint},
        {"UTF-8", "TEST-JOHAB", ""},
        {"utf8", "JOHAB", hint},
    };
    for (const auto &c : cases) {
        const run_result r = run({"-f", c.from, "-t", c.to}, "x\xc2\xb7y", {{"ICV_MODULE_PATH", ICV_TEST_RENAMED_MODULE_DIR}});
        EXPECT_EQ(r.status, 1) << c.from << " " << c.to;
        EXPECT_EQ(r.out, "x") << c.from << " " << c.to;
        EXPECT_EQ(r.err, std::string("icvconv: cannot convert the character at position 1 to ") + c.to + c.hint + "\n");
    }
}

} // namespace
