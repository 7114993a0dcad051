// icvconv's conversions, messages and options, through the real binary.
#include <errno.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "host/icv_host.h"
#include "icv/generic_iconv.h"
#include "icvconv_support.hpp"
#include "tests/support/convert.hpp"
#include "tests/support/peer.hpp"

namespace {

using namespace icvconv_test;
// Runs the icvconv binary as a child process and compares its output, messages and exit status
// with literal text, with the C library's converter, or with the host library called in this
// process. The fixture gives each test a fresh folder; johab() puts the UTF-8 to JOHAP92 names in
// front of a test's arguments, while run() leaves the names to the test. Input arrives as standard
// input or as files written beforehand, and environment variables set the read size and the output
// buffer size, so that one text can be tried with many cuts. Messages are compared in full in most
// tests, so a change of wording in icvconv shows up here.
class Icvconv : public IcvconvTest {
protected:
    // Converts `first`, then a file holding `good`: whatever stops the first
    // input, the status says so and the next one is converted all the same.
    void expect_next_input_converted(const std::string &first, const std::string &good, const std::string &out,
                                     const std::string &err)
    {
        // `first` is a path, not text, and may name a file that does not exist. It must not be
        // good.txt in this folder, which is overwritten here.
        write_file(dir / "good.txt", good);
        // The failing input has to come first: only then does the output of `good` show that the
        // run went on after the failure, and status 1 that a later success does not hide it.
        const run_result r = johab({first, (dir / "good.txt").string()}, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
    }
};

// The line --verbose writes for an input converted by a module that
// reports each call: the bytes of characters `to` lacks, and the invalid
// sequences, that were replaced or omitted.
std::string counts(const std::string &name, size_t bytes, const std::string &to, size_t sequences)
{
    return "icvconv: " + name + ": replaced or omitted " + std::to_string(bytes) + " input bytes of characters " + to +
           " lacks and " + std::to_string(sequences) + " invalid sequence" + (sequences == 1 ? "" : "s") + "\n";
}

// The C library's own converter: an outside reference, trusted for ASCII and
// the Hangul syllables.
std::string system_johab(const std::string &utf8)
{
    const icv_test::system_iconv::result r = icv_test::peer_convert("JOHAB", "UTF-8", utf8);
    // EXPECT and not ASSERT, because a gtest ASSERT can only return from a function without a
    // value. After a failure here the caller still compares with whatever came back.
    EXPECT_EQ(r.err, 0);
    return r.out;
}

// What the host library writes for `input` in one call with the flag word
// `flags`: the reference for what icvconv must write.  `stopped` when the
// call failed, with its errno in `err`.
struct host_result {
    // Stays false when the conversion cannot be opened, which an empty `out` alone would not tell
    // from a conversion that wrote nothing.
    bool opened = false;
    std::string out;
    bool stopped = false;
    // Means something only when `stopped` is set: errno is copied after a successful call too and
    // then holds whatever was there before.
    int err = 0;
};

// Makes a single call and no flush, so text that a conversion holds back until it is flushed would
// be absent from `out`. Output must also fit the 256 bytes of `buf`; a longer one would end the
// call early and look like a stop. The inputs used here are a few dozen bytes at most, and even at
// six output bytes for each input byte they fit.
host_result host_convert(const std::string &input, int flags)
{
    host_result h;
    icv_t cd = icv_open_flags("JOHAP92", "UTF-8", flags);
    if (cd == reinterpret_cast<icv_t>(-1))
        return h;
    h.opened = true;
    const char *in = input.data();
    size_t left = input.size();
    char buf[256];
    char *o = buf;
    size_t room = sizeof buf;
    // A result other than -1 is a count of non-identically converted bytes, which is dropped here;
    // only failure matters to the callers.
    h.stopped = icv(cd, &in, &left, &o, &room) == static_cast<size_t>(-1);
    // Read before icv_close, which may change errno.
    h.err = errno;
    icv_close(cd);
    // The call moved `o` to the end of what it wrote, so the range is right also after a stop and
    // for output with zero bytes in it.
    h.out.assign(buf, o);
    return h;
}

// Every Hangul syllable with a line break now and then, so that characters
// start at every offset of a small chunk.
std::string all_syllables()
{
    std::string s;
    // 11172 syllables of three UTF-8 bytes and 301 line breaks make 33817 bytes. Without the
    // breaks a chunk size of 3 would begin each syllable at the start of a read and cut none; each
    // break moves the following ones by a byte.
    for (uint32_t c = 0xAC00; c <= 0xD7A3; ++c) {
        s += icv_test::utf8(c);
        if (c % 37 == 0) s += "\n";
    }
    return s;
}

TEST_F(Icvconv, ConvertsHangulAsTheSystemDoesAtEveryChunkSize)
{
    const std::string text = all_syllables();
    const std::string expected = system_johab(text);
    // Small sizes cut the three-byte syllables at their inner boundaries, while 65536 takes the
    // whole text in one read and serves as the uncut case.
    for (size_t n : {1, 2, 3, 4, 5, 7, 64, 65536}) {
        const run_result r = johab({}, text, chunk(n));
        EXPECT_EQ(r.status, 0) << "chunk " << n << ": " << r.err;
        EXPECT_EQ(r.err, "") << "chunk " << n;
        // Compared with EXPECT_TRUE so that a mismatch does not print two texts of more than 22000
        // bytes of Johab.
        EXPECT_TRUE(r.out == expected) << "chunk " << n << ": output differs";
    }
}

TEST_F(Icvconv, SampleTextRoundTripsThroughTheSystemDecoder)
{
    const fs::path sample = fs::path(ICV_SOURCE_DIR) / "examples" / "korean-sample.txt";
    const std::string text = read_file(sample);
    ASSERT_GT(text.size(), 1000u);
    const run_result r = johab({"--verbose", sample.string()}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, counts(sample.string(), 0, "JOHAP92", 0));
    const icv_test::system_iconv::result back = icv_test::peer_convert("UTF-8", "JOHAB", r.out);
    EXPECT_EQ(back.err, 0);
    EXPECT_TRUE(back.out == text) << "the decoded sample differs from the original";
}

// The other way, through the reading module: chunks end inside two-byte
// characters, and the text comes back whole.
TEST_F(Icvconv, ReadsJohabBackAtEveryChunkSize)
{
    const std::string text = all_syllables();
    const std::string johab = system_johab(text);
    for (size_t n : {1, 2, 3, 5, 64, 65536}) {
        const run_result r = run({"-f", "JOHAP92", "-t", "UTF-8", "--verbose"}, johab, chunk(n));
        EXPECT_EQ(r.status, 0) << "chunk " << n << ": " << r.err;
        EXPECT_TRUE(r.out == text) << "chunk " << n << ": output differs";
        EXPECT_EQ(r.err, counts("(standard input)", 0, "UTF-8", 0)) << "chunk " << n;
    }
}

TEST_F(Icvconv, ReadsStandardInputWithoutFileOrWithDash)
{
    write_file(dir / "a.txt", "a\xed\x95\x9c\n");
    const run_result none = johab({}, "x\xed\x95\x9c");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "x\xd0\x65");
    // The last argument is the content of standard input, a single dash, and not another option.
    // It shows up in the output between the two copies of a.txt, which proves the order of the
    // inputs and that a file may be named twice.
    const run_result mixed = johab({(dir / "a.txt").string(), "-", (dir / "a.txt").string()}, "-");
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(mixed.out, "a\xd0\x65\n-a\xd0\x65\n");
}

TEST_F(Icvconv, ErrorsAreReportedLikeIconv)
{
    // Positions are byte offsets from the start of the input, not of the read: with reads of 2,
    // the syllable's three bytes and `xyz` put the bad byte at 6. For an incomplete character the
    // position is that of its first byte, so `abcd` and three bytes of a four-byte form give 4.
    // Literals are split as in \"ab\\xff\" \"cd\" because a hex escape would take `cd` as further
    // digits, and the one with a zero byte needs its length given.
    const struct {
        const char *what;
        std::string input;
        size_t chunk;
        std::string out;
        std::string err;
    } cases[] = {
        {"illegal byte", "ab\xff" "cd", 65536, "ab", "icvconv: illegal input sequence at position 2\n"},
        {"position past chunks", "\xed\x95\x9cxyz\x80q", 2, "\xd0\x65xyz",
         "icvconv: illegal input sequence at position 6\n"},
        {"lone continuation", std::string("a\0b\x80", 4), 1, std::string("a\0b", 3),
         "icvconv: illegal input sequence at position 3\n"},
        {"incomplete at end", "ab\xed\x95", 65536, "ab",
         "icvconv: incomplete character or shift sequence at end of buffer, at position 2\n"},
        {"incomplete at end, small chunks", "ab\xed\x95", 1, "ab",
         "icvconv: incomplete character or shift sequence at end of buffer, at position 2\n"},
        {"incomplete after a chunk", "abcd\xf0\x9f\x98", 3, "abcd",
         "icvconv: incomplete character or shift sequence at end of buffer, at position 4\n"},
    };
    for (const auto &c : cases) {
        const run_result r = johab({}, c.input, chunk(c.chunk));
        EXPECT_EQ(r.status, 1) << c.what;
        // The text before the fault has to be written out although the run fails.
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST_F(Icvconv, ErrorInOneFileLeavesTheOthersConverted)
{
    const std::string missing = (dir / "missing.txt").string();
    // The message ends in the system's own error text, which is English here because the
    // environment of the child gets LC_MESSAGES=C and loses any LC_ALL.
    expect_next_input_converted(missing, "ok\n", "ok\n",
                                "icvconv: cannot open input file `" + missing + "': No such file or directory\n");
}

TEST_F(Icvconv, UnsupportedConversionOrSuffix)
{
    // The code sets are named as -l lists them, without the suffixes.
    const struct {
        const char *from, *to, *shown_from, *shown_to;
    } missing[] = {
        {"UTF-8", "EUC-KR", "UTF-8", "EUC-KR"},
        {"UTF-8", "JOHAP92/IGNORE", "UTF-8", "JOHAP92/IGNORE"},
        {"UTF-8", "../JOHAP92//IGNORE", "UTF-8", "../JOHAP92"},
        {"UTF-8//TRANSLIT", "EUC-KR//TRANSLIT//IGNORE", "UTF-8", "EUC-KR"},
        {"EUC-KR//IGNORE", "JOHAP92//TRANSLIT", "EUC-KR", "JOHAP92"},
    };
    for (const auto &m : missing) {
        const run_result r = run({"-f", m.from, "-t", m.to}, "a");
        EXPECT_EQ(r.status, 1) << m.to;
        EXPECT_EQ(r.out, "") << m.to;
        EXPECT_EQ(r.err, std::string("icvconv: conversion from `") + m.shown_from + "' to `" + m.shown_to +
                             "' is not supported\n")
            << m.from << " " << m.to;
    }
    const std::pair<const char *, const char *> unknown[] = {
        {"JOHAP92//BOGUS", "BOGUS"},
        {"JOHAP92//TRANSLIT,IGNOR", "IGNOR"},
        {"johab//translit//x", "x"},
        {"JOHAP92//IGNORE/", "/"},
    };
    for (const auto &[to, word] : unknown) {
        const run_result r = run({"-f", "UTF-8", "-t", to}, "a");
        EXPECT_EQ(r.status, 1) << to;
        EXPECT_EQ(r.out, "") << to;
        EXPECT_EQ(r.err, std::string("icvconv: unknown suffix `") + word + "' in `" + to + "'\n");
    }
}

TEST_F(Icvconv, UsageErrorsExitWithTwo)
{
    // Besides unknown options and values and a missing argument, these are contradictions: two
    // different choices for the same kind of input, or a suffix against an option. --flags stands
    // for the whole word and therefore excludes options and suffixes that would set part of it,
    // even with the value 0. The last value is 2 to the power of 32, one more than 32 bits can
    // hold.
    const std::vector<std::vector<std::string>> cases = {
        {"-f", "UTF-8", "-t", "JOHAP92", "--bogus"},
        {"-f", "UTF-8", "-t", "JOHAP92", "-x"},
        {"-f", "UTF-8", "-t"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--unmappable=maybe"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--illegal=maybe"},
        {"-f", "UTF-8", "-t", "JOHAP92", "-c", "--illegal=hex"},
        {"-f", "UTF-8", "-t", "JOHAP92", "-c", "--unmappable=hex"},
        {"-f", "UTF-8", "-t", "JOHAP92//IGNORE", "--unmappable=replace"},
        {"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT", "--unmappable=hex"},
        {"-f", "UTF-8", "-t", "JOHAP92//IGNORE", "--illegal=replace"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--illegal=hex", "--illegal=replace"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--flags=0x100", "-c"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--flags=0x100", "--restore-hex=both"},
        {"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT", "--flags=0"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--flags=zero"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--flags=0x100000000"},
    };
    for (const auto &args : cases) {
        const run_result r = run(args, "a");
        std::string joined;
        for (const auto &a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_EQ(r.out, "") << joined;
        // Only the program's name is looked for, so the wording of usage messages can change
        // without touching this test.
        EXPECT_NE(r.err.find("icvconv"), std::string::npos) << joined;
    }
    // A chunk size of 0 in the environment counts as a usage error too; a read of no bytes could
    // not be told from the end of the input.
    const run_result r = johab({}, "a", chunk(0));
    EXPECT_EQ(r.status, 2);
    // Agreeing choices are no conflict.
    EXPECT_EQ(johab({"-c", "--illegal=discard", "--unmappable=discard"}, "a").status, 0);
    EXPECT_EQ(run({"-c", "-f", "UTF-8", "-t", "JOHAP92//IGNORE"}, "a").status, 0);
}

TEST_F(Icvconv, OmitOptionDropsWhatCannotBeConverted)
{
    // Status 1 goes with any omission, even though the conversion ran to the end; the first case
    // omits nothing and must give 0 and no message.
    const struct {
        const char *what;
        std::string input;
        std::string out;
        int status;
    } cases[] = {
        {"clean input", "a\xed\x95\x9c", "a\xd0\x65", 0},
        {"illegal byte", "a\xff" "b", "ab", 1},
        {"illegal bytes in a row", "a\xff\xfe\x80\xed\x95\x9c", "a\xd0\x65", 1},
        {"unmappable", "a\xc3\xa9" "b", "ab", 1},
        {"both", "\xc3\xa9\xff!", "!", 1},
        // With a chunk of 3 the first read ends inside the syllable.
        {"unmappable before a cut character", "\xc3\xa9\xed\x95\x9c", "\xd0\x65", 1},
    };
    for (const auto &c : cases)
        for (size_t n : {1, 2, 3, 65536}) {
            const run_result r = johab({"-c"}, c.input, chunk(n));
            EXPECT_EQ(r.status, c.status) << c.what << ", chunk " << n;
            EXPECT_EQ(r.out, c.out) << c.what << ", chunk " << n;
            EXPECT_EQ(r.err, c.status == 0 ? "" : "icvconv: omitted input that cannot be converted\n") << c.what << ", chunk " << n;
            // Unless -s, which keeps the status.
            const run_result quiet = johab({"-c", "-s"}, c.input, chunk(n));
            EXPECT_EQ(quiet.status, c.status) << c.what << ", chunk " << n;
            EXPECT_EQ(quiet.err, "") << c.what << ", chunk " << n;
        }
}

// Whatever the chunk size, icvconv -c drops exactly what the module drops
// when it discards on its own over the whole input.
TEST_F(Icvconv, OmitDropsWhatTheModuleWouldDrop)
{
    // Mixes sequences broken off by ASCII, a lead byte cut short by an invalid one, a run of bad
    // bytes and a five-byte form. The ASCII characters between them show in the output how far
    // each omission reached.
    const std::string input = "x\xe0\x41y\xf0\x9f\x98z\xc0\x80w\xed\x95\xff\xfd\xfe\xbf!\xf8\x88\x80\x80\x80-";
    const host_result whole = host_convert(input, GENERIC_DISCARD_MASK);
    ASSERT_TRUE(whole.opened);
    // If the module had stopped, `whole.out` would hold just the beginning of the text and would
    // be no measure for a run that goes on to the end.
    ASSERT_FALSE(whole.stopped) << strerror(whole.err);
    const std::string &expected = whole.out;
    for (size_t n : {1, 2, 3, 4, 5, 6, 65536}) {
        const run_result r = johab({"-c"}, input, chunk(n));
        EXPECT_EQ(r.status, 1) << "chunk " << n;
        EXPECT_EQ(r.out, expected) << "chunk " << n;
    }
}

// The names below would reach a real module file if they were put into a
// path as given; icvconv must refuse them before.
TEST_F(Icvconv, NamesThatLeaveTheModuleFolderAreRefused)
{
    const fs::path module = fs::path(ICV_TEST_MODULE_DIR) / "UTF-8%JOHAP92.so";
    const fs::path mods = dir / "mods";
    // Module files are named FROM%TO.so. With the target `../evil/JOHAP92` the pasted path is
    // mods/UTF-8%../evil/JOHAP92.so, and since `UTF-8%..` is an ordinary folder name, that folder
    // has to exist for the path to lead anywhere.
    fs::create_directories(mods / "UTF-8%.." / "evil");
    fs::create_symlink(module, mods / "UTF-8%.." / "evil" / "JOHAP92.so");
    // Lies one level above the module folder: the source `../X` would turn into
    // mods/../X%JOHAP92.so, which is this link.
    fs::create_symlink(module, dir / "X%JOHAP92.so");
    // This one is inside the module folder, so what gets it refused is the leading dot of the name
    // and not its place.
    fs::create_symlink(module, mods / ".H%JOHAP92.so");
    const env_list env{{"ICV_MODULE_PATH", mods.string()}};
    // The fixture works: the module copy is loadable under an honest name.
    const env_list parent{{"ICV_MODULE_PATH", dir.string()}};
    EXPECT_EQ(run({"-f", "X", "-t", "JOHAP92"}, "a", parent).out, "a");

    const std::pair<const char *, const char *> refused[] = {
        {"UTF-8", "../evil/JOHAP92"},
        {"../X", "JOHAP92"},
        {".H", "JOHAP92"},
        {"UTF-8", mods.c_str()},
    };
    for (const auto &[from, to] : refused) {
        const run_result r = run({"-f", from, "-t", to}, "a", env);
        EXPECT_EQ(r.status, 1) << from << " " << to;
        EXPECT_EQ(r.out, "") << from << " " << to;
        EXPECT_EQ(r.err, std::string("icvconv: conversion from `") + from + "' to `" + to + "' is not supported\n");
    }
}

TEST_F(Icvconv, IgnoreSuffixOmitsLikeOmitOption)
{
    // The second spelling shows that the alias and the suffix are both read without regard to
    // case.
    for (const char *to : {"JOHAP92//IGNORE", "johab//ignore"}) {
        const run_result r = run({"-f", "UTF-8", "-t", to}, "a\xff\xc3\xa9 b");
        EXPECT_EQ(r.status, 1) << to;
        EXPECT_EQ(r.out, "a b") << to;
        EXPECT_EQ(r.err, "icvconv: omitted input that cannot be converted\n") << to;
    }
}

TEST_F(Icvconv, TranslitSuffixTransliterates)
{
    // Without the transliteration library, the module falls back to '?'.
    const run_result r = run({"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT", "--verbose"}, "caf\xc3\xa9");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, counts("(standard input)", 2, "JOHAP92", 0));
    if (!fs::exists(ICV_TEST_TRANSLIT_LIBRARY))
        GTEST_SKIP() << "no transliteration library at " << ICV_TEST_TRANSLIT_LIBRARY
                     << "; the output falls back to '?' (" << r.out << ")";
    EXPECT_EQ(r.out, "cafe");
}

// No file has an empty name: said as such, before anything is converted or
// a temporary file made, as the usage error it is.
TEST_F(Icvconv, EmptyOutputNameIsAUsageError)
{
    for (const std::vector<std::string> &o : {std::vector<std::string>{"-o", ""}, {"--output="}}) {
        const run_result r = johab(o, "a");
        EXPECT_EQ(r.status, 2) << o[0];
        EXPECT_EQ(r.out, "") << o[0];
        EXPECT_EQ(r.err, "icvconv: the name of the output file is empty\n"
                         "Try `icvconv --help' or `icvconv --usage' for more information.\n")
            << o[0];
        EXPECT_EQ(files_in_dir(), std::vector<std::string>{}) << o[0];
    }
}

TEST_F(Icvconv, ModulePathReachesFurtherModules)
{
    // The child's environment is stripped of any ICV_MODULE_PATH of the caller, so the extra
    // module cannot be found by accident here.
    const run_result without = run({"-f", "TEST-ASCII", "-t", "TEST-UPPER"}, "hello");
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.err, "icvconv: conversion from `TEST-ASCII' to `TEST-UPPER' is not supported\n");

    // A relative entry and an empty one stand before the real folder; neither may keep the search
    // from getting to it.
    const env_list env{{"ICV_MODULE_PATH", std::string("relative/dir::") + ICV_TEST_EXTRA_MODULE_DIR}};
    const run_result with = run({"-f", "test-ascii", "-t", "Test-Upper"}, "hello", env);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, "HELLO");
    // The compiled-in folder stays searched.
    EXPECT_EQ(johab({}, "ok", env).out, "ok");
    // That module has no flag word to set.
    const run_result c = run({"-c", "-f", "TEST-ASCII", "-t", "TEST-UPPER"}, "hello", env);
    EXPECT_EQ(c.status, 1);
    // The reason given is the system's text for ENOTSUP. The run has to fail, since -c could not
    // take effect, and must not convert as if it had not been given.
    EXPECT_EQ(c.err, "icvconv: failed to start conversion processing: Operation not supported\n");
}

// A module that reports no call tells only its count of characters the
// target lacks, from the calls that succeeded: "at least" once one failed.
TEST_F(Icvconv, VerboseCountsWhatAModuleWithoutModesReturns)
{
    const env_list env{{"ICV_MODULE_PATH", ICV_TEST_LACKING_MODULE_DIR}};
    const std::vector<std::string> args{"-f", "TEST-LATIN", "-t", "TEST-ASCII", "--unmappable=replace", "--verbose"};
    const std::string line = "icvconv: (standard input): replaced or omitted ";
    const run_result exact = run(args, "ab\xc3\xa9" "cd", env);
    EXPECT_EQ(exact.status, 0);
    EXPECT_EQ(exact.err, line + "2 input bytes of characters TEST-ASCII lacks\n");
    const run_result failed = run(args, "ab\xc3\xa9" "cd\xff", env);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "icvconv: illegal input sequence at position 6\n" + line +
                              "at least 0 input bytes of characters TEST-ASCII lacks\n");
}

// A module that takes no mode still stops where the target lacks a
// character, at that character, however the reads cut the input; only the
// default stops, and what the module writes otherwise comes through whole.
TEST_F(Icvconv, StopsAtWhatAModuleWithoutModesLacks)
{
    struct case_ {
        std::vector<std::string> args;
        std::string in;
        int status;
        std::string out, err;
    };
    const std::string lacks = "icvconv: cannot convert the character at position ";
    const case_ cases[] = {
        {{}, "a\xc2\xa0" "b", 0, "a b", ""},
        {{}, "ab\xc3\xa9" "cd\xc3\xa9", 1, "ab", lacks + "2 to TEST-ASCII\n"},
        {{}, "\xc2\xa0\xc2\xa9", 1, " ", lacks + "2 to TEST-ASCII\n"},
        {{"--unmappable=replace"}, "ab\xc3\xa9" "cd", 0, "ab?cd", ""},
        {{}, "a\xff\xc3\xa9", 1, "a", "icvconv: illegal input sequence at position 1\n"},
        {{}, "ab\xc3", 1, "ab", "icvconv: incomplete character or shift sequence at end of buffer, at position 2\n"},
    };
    for (const size_t size : {1, 2, 3, 65536})
        for (const case_ &c : cases) {
            std::vector<std::string> args{"-f", "TEST-LATIN", "-t", "TEST-ASCII"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            // chunk() returns a fresh list, so the module folder can be added for this run without
            // leaking into the next.
            env_list env = chunk(size);
            env.emplace_back("ICV_MODULE_PATH", ICV_TEST_LACKING_MODULE_DIR);
            const run_result r = run(args, c.in, env);
            EXPECT_EQ(r.status, c.status) << size << " " << c.in;
            EXPECT_EQ(r.out, c.out) << size << " " << c.in;
            EXPECT_EQ(r.err, c.err) << size << " " << c.in;
        }
}

// A module that takes a flag word but no mode (tests/icvconv/shift_module.cpp)
// reports nothing of the illegal input it omits, nor what a failed call
// omitted: icvconv must not claim a complete conversion there, and says
// what it knows where the module's count tells it.
TEST_F(Icvconv, ModuleWithoutAReportIsNotTakenToHaveOmittedNothing)
{
    const std::string omitted = "icvconv: omitted input that cannot be converted\n";
    const std::string maybe =
        "icvconv: input that cannot be converted may have been omitted: the module does not report omissions\n";
    const struct {
        std::vector<std::string> args;
        std::string in;
        std::vector<size_t> chunks;
        std::string out, err;
        int status;
    } cases[] = {
        {{"--illegal=discard"}, "a\x80" "b", {1, 2, 65536}, "ab", maybe, 1},
        {{"--illegal=discard"}, "ab", {1, 65536}, "ab", maybe, 1},
        {{"--illegal=discard", "-s"}, "a\x80" "b", {65536}, "ab", "", 1},
        {{"--illegal=discard"}, "", {65536}, "", "", 0},
        {{"--unmappable=discard"}, "a\xc2\xa2" "b", {1, 2, 65536}, "ab", omitted, 1},
        {{"--unmappable=discard"}, "ab", {1, 65536}, "ab", "", 0},
        // The call that omitted the character then failed, and told nothing.
        {{"--unmappable=discard"}, "a\xc2\xa2" "b\xc3", {65536}, "ab",
         "icvconv: incomplete character or shift sequence at end of buffer, at position 4\n" + maybe, 1},
        {{"-c"}, "a\x80" "b\xc2\xa2" "c", {1, 65536}, "abc", omitted, 1},
        {{"-c"}, "abc", {1, 65536}, "abc", maybe, 1},
        {{"--unmappable=replace"}, "a\xc2\xa2", {1, 65536}, "a?", "", 0},
    };
    for (const auto &c : cases) {
        std::vector<std::vector<std::string>> ways{{"-f", "TEST-LATIN", "-t", "TEST-SHIFT"}};
        ways[0].insert(ways[0].end(), c.args.begin(), c.args.end());
        if (c.args == std::vector<std::string>{"-c"}) ways.push_back({"-f", "TEST-LATIN", "-t", "TEST-SHIFT//IGNORE"});
        for (const std::vector<std::string> &args : ways)
            for (const size_t size : c.chunks) {
                env_list env = chunk(size);
                env.emplace_back("ICV_MODULE_PATH", ICV_TEST_SHIFT_MODULE_DIR);
                const run_result r = run(args, c.in, env);
                const std::string what = args[3] + " " + args.back() + " " + c.in + ", chunk " + std::to_string(size);
                EXPECT_EQ(r.out, c.out) << what;
                EXPECT_EQ(r.err, c.err) << what;
                EXPECT_EQ(r.status, c.status) << what;
            }
    }
}

// A module with a shift state and no mode, on the path that stops where it
// lacks a character: what it wrote before the character comes through, the
// stopped character's output and the shift back it held are not written,
// and the next input starts unshifted.
TEST_F(Icvconv, ModuleWithAShiftStateAndNoModesStopsAtWhatItLacks)
{
    const std::string shift_in = "\x0f" + std::string(79, '.');
    const std::string lacks = "icvconv: cannot convert the character at position ";
    const struct {
        std::string in;
        std::string out, err;
        int status;
    } cases[] = {
        {"a\xc3\xa9z", "a\x0ei" + shift_in + "z", "", 0},
        {"\xc3\xa9", "\x0ei" + shift_in, "", 0},
        {"a\xc3\xa9\xc3\xa8\xc2\xa2z", "a\x0eih", lacks + "5 to TEST-SHIFT\n", 1},
        {"\xc3\xa9" "b\xc2\xa2", "\x0ei" + shift_in + "b", lacks + "3 to TEST-SHIFT\n", 1},
        {"\xc3\xa9\x80", "\x0ei", "icvconv: illegal input sequence at position 2\n", 1},
    };
    write_file(dir / "next.txt", "b\xc3\xa9");
    for (const size_t size : {1, 2, 3, 65536})
        for (const auto &c : cases) {
            env_list env = chunk(size);
            env.emplace_back("ICV_MODULE_PATH", ICV_TEST_SHIFT_MODULE_DIR);
            const run_result r = run({"-f", "TEST-LATIN", "-t", "TEST-SHIFT", "-", (dir / "next.txt").string()},
                                     c.in, env);
            EXPECT_EQ(r.out, c.out + "b\x0ei" + shift_in) << c.in << ", chunk " << size;
            EXPECT_EQ(r.err, c.err) << c.in << ", chunk " << size;
            EXPECT_EQ(r.status, c.status) << c.in << ", chunk " << size;
        }
}

// An open that the module refused without a reason is reported as such,
// not with a reason left over from the search for the module.
TEST_F(Icvconv, ModuleThatRefusesAnOpenWithoutAReason)
{
    const env_list env{{"ICV_MODULE_PATH", std::string("/nonexistent:") + ICV_TEST_SHIFT_MODULE_DIR}};
    const run_result r = run({"-f", "TEST-LATIN", "-t", "TEST-SHIFT", "--flags=0x40000000"}, "a", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "icvconv: failed to start conversion processing: the module gave no reason\n");
    // A flag it knows goes through.
    EXPECT_EQ(run({"-f", "TEST-LATIN", "-t", "TEST-SHIFT", "--flags=0x100"}, "a\x80", env).out, "a");
    // The host's own answer, the module loaded afresh and then from its
    // cache, whatever errno held before.
    ASSERT_EQ(setenv("ICV_MODULE_PATH", ICV_TEST_SHIFT_MODULE_DIR, 1), 0);
    for (const int before : {ENOENT, EINVAL}) {
        errno = before;
        EXPECT_EQ(icv_open_flags("TEST-SHIFT", "TEST-LATIN", 0x40000000), reinterpret_cast<icv_t>(-1));
        EXPECT_EQ(errno, 0) << strerror(before);
    }
    unsetenv("ICV_MODULE_PATH");
}

TEST_F(Icvconv, ListsConversions)
{
    const run_result r = run({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("UTF-8 -> JOHAP92\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("TEST-ASCII"), std::string::npos) << r.out;
    // The aliases close the list, after the conversions.
    EXPECT_TRUE(r.out.ends_with("\nAliases:\nUTF8 = UTF-8\nJOHAB = JOHAP92\n")) << r.out;
    // The folder of ICV_MODULE_PATH adds its conversion to the same list.
    const run_result more = run({"--list"}, "", {{"ICV_MODULE_PATH", ICV_TEST_EXTRA_MODULE_DIR}});
    std::string without = more.out;
    const size_t at = without.find("TEST-ASCII -> TEST-UPPER\n");
    ASSERT_NE(at, std::string::npos) << more.out;
    // With its own line taken out, the longer list must equal the plain one exactly: the added
    // folder may neither reorder, repeat nor hide what was listed before.
    without.erase(at, std::string("TEST-ASCII -> TEST-UPPER\n").size());
    EXPECT_EQ(without, r.out);
}

TEST_F(Icvconv, VerboseCountsNonIdenticalBytesPerInput)
{
    write_file(dir / "one.txt", "\xc3\xa9\xed\x95\x9c\xf0\x9f\x98\x80"); // é 한 😀: 2 + 4
    write_file(dir / "two.txt", "plain");
    const run_result r = johab({"--unmappable=replace", "--verbose", (dir / "one.txt").string(),
                                (dir / "two.txt").string()}, "", chunk(3));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "?\xd0\x65?plain");
    EXPECT_EQ(r.err, counts((dir / "one.txt").string(), 6, "JOHAP92", 0) + counts((dir / "two.txt").string(), 0, "JOHAP92", 0));
}

// Calls that fail (an illegal byte, a full output buffer) return no count;
// the counts are exact all the same, and invalid input that became `?', an
// escape or nothing is counted as well as characters JOHAP92 lacks.
TEST_F(Icvconv, VerboseCountIsExactWhereCallsFail)
{
    std::string many;
    for (int i = 0; i < 100; ++i) many += "\xc3\xa9-";
    const struct {
        std::vector<std::string> args;
        std::string input;
        env_list env;
        size_t count;
        size_t sequences;
    } cases[] = {
        {{"-c"}, "\xc3\xa9\xff\xc3\xa9", {}, 4, 1},
        {{"-c"}, "a\xff\xc3\xa9\xff\xc3\xa9\xff", chunk(2), 4, 3},
        {{"--unmappable=replace"}, many, {{"ICVCONV_OUTPUT_SIZE", "64"}}, 200, 0},
        {{"-c"}, many, {{"ICVCONV_OUTPUT_SIZE", "64"}}, 200, 0},
        // The run stops at the second character: the first one counted.
        {{"--illegal=replace"}, "\xff\xc3\xa9", {}, 0, 1},
        {{"--unmappable=replace"}, "\xc3\xa9\xed\x95", {}, 2, 0},
        // Invalid input replaced or escaped; stopping there counts nothing.
        {{"--illegal=hex", "--unmappable=hex"}, "\xff\xfe\xc3\xa9-\xe3\x41", {}, 2, 3},
        {{"--illegal=stop", "--unmappable=replace"}, "\xc3\xa9\xff", {}, 2, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--verbose");
        const run_result r = johab(args, c.input, c.env);
        const std::string line = counts("(standard input)", c.count, "JOHAP92", c.sequences);
        EXPECT_TRUE(r.err.ends_with(line)) << c.args[0] << ": " << r.err;
    }
}

TEST_F(Icvconv, BehaviourOptionsReachTheModule)
{
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string out;
        int status;
    } cases[] = {
        {{"--illegal=replace"}, "a\xff" "b", "a?b", 0},
        {{"--illegal=hex"}, "a\xff\x80" "b", "aIL--FFIL--80b", 0},
        {{"--illegal=discard"}, "a\xff" "b", "ab", 1},
        {{"--illegal=stop"}, "a\xff" "b", "a", 1},
        // Stopping is icvconv's own, given or not: no flag reaches the module.
        {{"--unmappable=stop"}, "a\xc3\xa9" "b\xff" "c", "a", 1},
        {{"--unmappable=stop", "--illegal=replace"}, "a\xff" "b\xc3\xa9" "c", "a?b", 1},
        {{"--unmappable=replace"}, "\xc3\xa9", "?", 0},
        {{"--unmappable=hex"}, "\xc3\xa9", "NI--C3NI--A9", 0},
        {{"--unmappable=discard"}, "a\xc3\xa9", "a", 1},
        {{"--restore-hex=illegal"}, "IL--41NI--42", "ANI--42", 0},
        {{"--restore-hex=unmappable"}, "IL--41NI--42", "IL--41B", 0},
        {{"--restore-hex=both"}, "IL--41NI--c3", "A\xc3", 0},
        {{"--flags=0x1200"}, "\xff\xc3\xa9", "IL--FFNI--C3NI--A9", 0},
        {{"--flags=4096"}, "\xc3\xa9", "NI--C3NI--A9", 0},
        {{"--illegal=hex", "--unmappable=hex", "--restore-hex=both"}, "\xffIL--4", "IL--FFIL--4", 0},
    };
    for (const auto &c : cases)
        for (size_t n : {1, 4, 65536}) {
            const run_result r = johab(c.args, c.input, chunk(n));
            EXPECT_EQ(r.out, c.out) << c.args[0] << ", chunk " << n;
            EXPECT_EQ(r.status, c.status) << c.args[0] << ", chunk " << n << ": " << r.err;
        }
}

// What --unmappable=hex escapes, restoration gives back byte for byte: the
// escaped text is plain ASCII, and converting it with --restore-hex writes
// the original bytes of each escaped character in their place.
TEST_F(Icvconv, EscapedCharactersComeBackByRestoration)
{
    const std::string text = "caf\xc3\xa9 \xf0\x9f\x98\x80 \xed\x95\x9c";
    const run_result escaped = johab({"--unmappable=hex"}, text, chunk(5));
    ASSERT_EQ(escaped.status, 0) << escaped.err;
    EXPECT_EQ(escaped.out, "cafNI--C3NI--A9 NI--F0NI--9FNI--98NI--80 \xd0\x65");
    // The Johab syllable is not UTF-8; restore the ASCII part.
    const std::string ascii = escaped.out.substr(0, escaped.out.size() - 2);
    for (size_t n : {1, 3, 7, 65536}) {
        const run_result back = johab({"--restore-hex=unmappable"}, ascii, chunk(n));
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, text.substr(0, text.size() - 3)) << "chunk " << n;
    }
}

// A small output buffer makes every call end in E2BIG; the output is the same.
TEST_F(Icvconv, FullOutputBufferIsWrittenOutAndConversionGoesOn)
{
    std::string input;
    // Seven bytes a round: a syllable, an accented letter, a dash and an illegal byte.
    for (int i = 0; i < 200; ++i) input += "\xed\x95\x9c\xc3\xa9-\xff";
    const run_result whole = johab({"--illegal=hex", "--unmappable=hex"}, input);
    ASSERT_EQ(whole.status, 0);
    const run_result small = johab({"--illegal=hex", "--unmappable=hex"}, input, {{"ICVCONV_OUTPUT_SIZE", "64"}});
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_TRUE(small.out == whole.out);
    // Each round writes 2 bytes for the syllable, 12 for two escapes, 1 for the dash and 6 for the
    // illegal byte, 21 in all and 4200 for the text. As 64 is not a multiple of 21, the buffer
    // fills at changing places within a round.
    EXPECT_EQ(whole.out.size(), 200u * (2 + 12 + 1 + 6));
}

TEST_F(Icvconv, HelpUsageAndVersion)
{
    for (const char *opt : {"--help", "-?"}) {
        const run_result help = run({opt});
        EXPECT_EQ(help.status, 0) << opt;
        // Just the first line is pinned, which leaves the option texts below it free to change.
        EXPECT_TRUE(help.out.starts_with("Usage: icvconv [-f FROM] [-t TO] [OPTION...] [FILE...]\n")) << opt;
        EXPECT_EQ(help.err, "") << opt;
    }
    const run_result usage = run({"--usage"});
    EXPECT_EQ(usage.status, 0);
    EXPECT_TRUE(usage.out.starts_with("Usage: icvconv [-cls?V] [-f NAME] [-t NAME] [-o FILE]")) << usage.out;
    for (const char *opt : {"--version", "-V"}) {
        const run_result version = run({opt});
        EXPECT_EQ(version.status, 0) << opt;
        EXPECT_TRUE(version.out.starts_with("icvconv (icv) ")) << opt;
    }
}

// --illegal=replace writes `?' into JOHAP92 but U+FFFD into UTF-8, and the
// help and the manual page say so.
TEST_F(Icvconv, ReplacementIntoUtf8IsTheReplacementCharacter)
{
    const run_result r = run({"-f", "JOHAP92", "-t", "UTF-8", "--illegal=replace"}, "a\xFF" "b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(johab({"--illegal=replace"}, "a\xFF" "b").out, "a?b");
    const std::string man = read_file(fs::path(ICV_SOURCE_DIR) / "icvconv" / "icvconv.1");
    const size_t option = man.find(".BR \\-\\-illegal =");
    ASSERT_NE(option, std::string::npos);
    // Limits the search to the entry of this option, so that U+FFFD mentioned elsewhere in the
    // page does not count. If no .TP follows, substr runs to the end of the page.
    const size_t next = man.find(".TP", option);
    EXPECT_NE(man.substr(option, next - option).find("U+FFFD"), std::string::npos) << "icvconv.1, --illegal";
    const std::string help = run({"--help"}).out;
    // The phrase has to stand unbroken in the help; a line break inside it fails the test.
    EXPECT_NE(help.find("U+FFFD into UTF-8"), std::string::npos) << help;
}

// The manual page and --help describe the same options.
TEST_F(Icvconv, ManualPageNamesEveryOptionOfTheHelp)
{
    const std::string man = read_file(fs::path(ICV_SOURCE_DIR) / "icvconv" / "icvconv.1");
    ASSERT_FALSE(man.empty());
    const std::string help = run({"--help"}).out;
    size_t options = 0;
    // Finds each `--` in the help and takes the letters, digits and dashes after it as the name,
    // so `--illegal=...` gives `illegal`. The search goes on after the two dashes, not after the
    // name.
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < help.size() && (isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
        const std::string name = help.substr(at + 2, end - at - 2);
        if (name.empty() || (at > 0 && help[at - 1] != ' ')) continue; // not an option: IL--hh
        ++options;
        // roff writes a minus as \-.
        std::string roff = "\\-\\-";
        // Dashes inside the name are escaped as well: `restore-hex` is looked for as
        // \\-\\-restore\\-hex.
        for (char ch : name) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(man.find(roff), std::string::npos) << "--" << name << " is not in icvconv.1";
    }
    // Keeps the test from passing on a help text in which the loop recognised no options. Repeated
    // mentions count again.
    EXPECT_GT(options, 10u);
}

// The text before a character JOHAP92 lacks is written, the position is the
// byte offset of the character, and the exit status is 1, as with the
// system's iconv for characters that neither maps.
TEST_F(Icvconv, StopsAtACharacterTheTargetLacks)
{
    // Surrogates and the five-byte form belong here and not to the illegal input: the message must
    // be the one for a character the target lacks, although neither is valid UTF-8 by today's
    // standard.
    const std::pair<const char *, std::string> lacking[] = {
        {"e acute", "\xc3\xa9"},
        {"euro sign", "\xe2\x82\xac"},
        {"registered sign", "\xc2\xae"},
        {"circled korean character", "\xe3\x89\xbe"},
        {"byte-order mark", "\xef\xbb\xbf"},
        {"surrogate", "\xed\xa0\x80"},
        {"emoji", "\xf0\x9f\x98\x80"},
        {"five-byte form", "\xf8\x88\x80\x80\x80"},
    };
    // Three letters, three bytes of syllable and a space put the next character at offset 7, which
    // is the position in the message below, whatever the chunk size.
    const std::string before = "caf\xed\x95\x9c ";
    for (const auto &[what, c] : lacking)
        for (size_t n : {1, 2, 3, 5, 65536}) {
            const run_result r = johab({}, before + c + "tail", chunk(n));
            EXPECT_EQ(r.status, 1) << what << ", chunk " << n;
            EXPECT_EQ(r.out, "caf\xd0\x65 ") << what << ", chunk " << n;
            EXPECT_EQ(r.err, "icvconv: cannot convert the character at position 7 to JOHAP92\n")
                << what << ", chunk " << n;
        }
    // The system's iconv stops at the same place, with the same text written.
    for (const char *c : {"\xc3\xa9", "\xef\xbb\xbf", "\xed\xa0\x80", "\xf0\x9f\x98\x80"}) {
        const std::string input = before + c + "tail";
        iconv_t cd = iconv_open("JOHAB", "UTF-8");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        char buf[64];
        // iconv takes a pointer to non-const text but does not write through it, hence the cast.
        char *in = const_cast<char *>(input.data()), *o = buf;
        size_t left = input.size(), room = sizeof buf;
        EXPECT_EQ(iconv(cd, &in, &left, &o, &room), static_cast<size_t>(-1));
        iconv_close(cd);
        const run_result r = johab({}, input);
        EXPECT_EQ(r.out, std::string(buf, o));
        // iconv leaves its input pointer at the character it refused, so the size less what is
        // left is that character's offset.
        EXPECT_EQ(r.err, "icvconv: cannot convert the character at position " +
                             std::to_string(input.size() - left) + " to JOHAP92\n");
    }
    // Asked for, the character becomes `?'.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--unmappable=replace"}, {"--flags=0"}}) {
        // A word of 0 given explicitly differs from giving no option: without one the same
        // character stops the run.
        const run_result r = johab(args, "a\xc3\xa9" "b");
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, "a?b") << args[0];
    }
    // A later input is converted: only the one with the character stopped.
    write_file(dir / "bad.txt", "x\xc3\xa9y");
    const std::string bad = (dir / "bad.txt").string();
    expect_next_input_converted(bad, "ok", "xok",
                                "icvconv: " + bad + ": cannot convert the character at position 1 to JOHAP92\n");
}

// What comes before the character is exactly what the module writes for
// that text, escapes restored across every chunk boundary included.
TEST_F(Icvconv, StopsAtTheRightPlaceWhileRestoringEscapes)
{
    // Positions count input bytes, not restored ones. In `ILIL--42NI--43` the first `IL` is text
    // and the two escapes give B and C, so the output has 4 bytes while the stop is at 2 + 6 + 6 =
    // 14. An escape that the character breaks off, as in `xIL--4`, must be written as it stood
    // before the stop is reported.
    const struct {
        std::string input;
        std::string out;
        size_t position;
    } cases[] = {
        {"IL--41\xc3\xa9", "A", 6},
        {"xIL--4\xc3\xa9", "xIL--4", 6},
        {"ILIL--42NI--43\xc3\xa9", "ILBC", 14},
        {"IIIIIL--44\xc3\xa9", "IIIID", 10},
        {"\xed\x95\x9cNI--\xc3\xa9", "\xd0\x65NI--", 7},
    };
    // Sizes up to 8 go past the six characters of an escape, so reads end at each place within one
    // and also take a whole one with text around it.
    for (const auto &c : cases)
        for (size_t n = 1; n <= 8; ++n) {
            const run_result r = johab({"--restore-hex=both"}, c.input, chunk(n));
            EXPECT_EQ(r.status, 1) << c.input << ", chunk " << n;
            EXPECT_EQ(r.out, c.out) << c.input << ", chunk " << n;
            EXPECT_EQ(r.err, "icvconv: cannot convert the character at position " + std::to_string(c.position) +
                                 " to JOHAP92\n")
                << c.input << ", chunk " << n;
        }
}

TEST_F(Icvconv, MessagesNameTheFile)
{
    const struct {
        std::string content;
        std::string message;
        std::vector<std::string> args = {};
    } cases[] = {
        {"ab\xff", "illegal input sequence at position 2"},
        {"ab\xed\x95", "incomplete character or shift sequence at end of buffer, at position 2"},
        {"ab\xc3\xa9", "cannot convert the character at position 2 to JOHAP92"},
        {"a\xff\xc3\xa9", "omitted input that cannot be converted", {"-c"}},
    };
    for (const auto &c : cases) {
        const fs::path f = dir / "in.txt";
        write_file(f, c.content);
        std::vector<std::string> args = c.args;
        args.push_back(f.string());
        const run_result named = johab(args, "");
        EXPECT_EQ(named.status, 1);
        EXPECT_EQ(named.err, "icvconv: " + f.string() + ": " + c.message + "\n");
        // The same bytes on standard input give the message without any name, unlike the --verbose
        // line, which writes `(standard input)`.
        const run_result piped = johab(c.args, c.content);
        EXPECT_EQ(piped.err, "icvconv: " + c.message + "\n");
    }
}

// Where no stand-in exists the character becomes `?', and illegal input is
// omitted, as the system's iconv does for every spelling of the request.
TEST_F(Icvconv, OmitWithTransliterationWritesWhatTheSystemWrites)
{
    if (!fs::exists(ICV_TEST_TRANSLIT_LIBRARY)) GTEST_SKIP() << "no transliteration library at " << ICV_TEST_TRANSLIT_LIBRARY;
    if (!fs::exists("/usr/bin/iconv")) GTEST_SKIP() << "no system iconv";
    const std::string input = "a\xff" "b\xc3\xa9 \xe2\x98\x83x\xed\x95\x9c";
    spawn_options sys;
    sys.input = input;
    sys.program = "/usr/bin/iconv";
    const run_result expected = run_in(dir, {"-c", "-f", "UTF-8", "-t", "JOHAB//TRANSLIT"}, sys);
    ASSERT_EQ(expected.out, "abe ?x\xd0\x65");
    // -c together with --unmappable=translit is accepted, while -c with --unmappable=hex is a
    // usage error: here omission is left for the illegal input and what cannot be transliterated
    // becomes `?`.
    const std::vector<std::vector<std::string>> spellings = {
        {"-c", "-t", "JOHAP92//TRANSLIT"},
        {"-t", "JOHAP92//TRANSLIT//IGNORE"},
        {"-t", "JOHAP92//IGNORE//TRANSLIT"},
        {"-t", "JOHAP92//TRANSLIT,IGNORE"},
        {"-t", "johab//translit,ignore"},
        {"-c", "--unmappable=translit", "-t", "JOHAP92"},
        {"-c", "-t", "JOHAP92//TRANSLIT//IGNORE"},
    };
    for (const auto &args : spellings)
        for (size_t n : {1, 3, 65536}) {
            std::vector<std::string> all{"-f", "UTF-8"};
            all.insert(all.end(), args.begin(), args.end());
            const run_result r = run(all, input, chunk(n));
            EXPECT_EQ(r.out, expected.out) << args[1] << ", chunk " << n;
            EXPECT_EQ(r.status, 1) << args[1] << ": the invalid byte was omitted";
            EXPECT_EQ(r.err, "icvconv: omitted input that cannot be converted\n") << args[1];
        }
}

// --flags=WORD: the output is what the module writes with WORD, for every
// combination of the illegal-input and the non-identical bits.
TEST_F(Icvconv, FlagWordIsHandedToTheModuleAsItIs)
{
    const std::string input = "a\x80" "b\xc3\xa9" "c\xed\x95\x9c\xe0\x41" "d";
    const int illegal[] = {GENERIC_ILLEGAL_REPLACE, GENERIC_ILLEGAL_DISCARD, GENERIC_ILLEGAL_REPLACE_HEX};
    const int non_id[] = {GENERIC_NON_ID_DISCARD, GENERIC_NON_ID_REPLACE_HEX, GENERIC_NON_ID_TRANSLITERATE};
    // `i` and `u` are sets of three bits each, which gives 64 words, contradictory combinations
    // included. For example i = 5 and u = 2 give GENERIC_ILLEGAL_REPLACE,
    // GENERIC_ILLEGAL_REPLACE_HEX and GENERIC_NON_ID_REPLACE_HEX together; which of them wins is
    // for the module to decide, and icvconv has to follow.
    for (int i = 0; i < 8; ++i)
        for (int u = 0; u < 8; ++u) {
            int word = 0;
            for (int b = 0; b < 3; ++b) {
                if (i & (1 << b)) word |= illegal[b];
                if (u & (1 << b)) word |= non_id[b];
            }
            const host_result want = host_convert(input, word);
            ASSERT_TRUE(want.opened);
            char hex[16];
            snprintf(hex, sizeof hex, "0x%04x", word);
            for (size_t n : {1, 65536}) {
                const run_result r = johab({std::string("--flags=") + hex}, input, chunk(n));
                EXPECT_EQ(r.out, want.out) << "--flags=" << hex << ", chunk " << n;
                // The status is non-zero when the module stopped or when the word has a discard
                // bit. The second part holds because the input contains both illegal bytes and a
                // character JOHAP92 lacks, so either discard bit finds something to omit.
                EXPECT_EQ(r.status != 0, want.stopped || (word & GENERIC_DISCARD_MASK) != 0)
                    << "--flags=" << hex << ", chunk " << n << ": " << r.err;
            }
        }
}

TEST_F(Icvconv, CodeSetsDefaultToTheLocale)
{
    const run_result utf8 = run({"-t", "JOHAP92"}, "a\xed\x95\x9c", {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(utf8.status, 0) << utf8.err;
    EXPECT_EQ(utf8.out, "a\xd0\x65");
    const run_result back = run({"-f", "JOHAP92"}, "a\xd0\x65", {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(back.out, "a\xed\x95\x9c");
    const run_result ascii = run({"-t", "JOHAP92"}, "a", {{"LC_ALL", "C"}});
    EXPECT_EQ(ascii.status, 1);
    // The C locale's code set goes by this name in the C library, and there is no module for it;
    // the message shows which name the default led to.
    EXPECT_EQ(ascii.err, "icvconv: conversion from `ANSI_X3.4-1968' to `JOHAP92' is not supported\n");
}

// The spellings of a code set that iconv(1) users write, read as the
// system's iconv reads them: the same output, message and status from both
// for every spelling of the source, with JOHAB as the system's name.
TEST_F(Icvconv, CodeSetSpellingsAreReadAsTheSystemIconvReadsThem)
{
    const std::string text = "a\xed\x95\x9c\xff b"; // an illegal byte at position 4
    // Runs the system's command on the same text and makes its messages comparable: it calls
    // itself by its full path, and that part is exchanged for `icvconv` while the colon and space
    // after it are kept.
    const auto system_iconv = [&](const std::vector<std::string> &args) {
        spawn_options o;
        o.input = text;
        o.program = "/usr/bin/iconv";
        run_result r = run_in(dir, args, o);
        const std::string name = o.program + ": ";
        if (r.err.starts_with(name)) r.err.replace(0, name.size() - 2, "icvconv");
        return r;
    };
    const run_result plain = johab({}, text);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, "a\xd0\x65");
    for (const char *from : {"UTF-8//", "UTF-8//IGNORE", "UTF-8//TRANSLIT", "=UTF-8", "utf-8//translit"}) {
        const run_result r = run({"-f", from, "-t", "JOHAP92"}, text);
        const run_result sys = system_iconv({"-f", from, "-t", "JOHAB"});
        EXPECT_EQ(r.status, sys.status) << from;
        EXPECT_EQ(r.out, sys.out) << from;
        EXPECT_EQ(r.err, sys.err) << from;
        // A suffix on the source changes nothing: even //IGNORE there still stops at the illegal
        // byte, whereas on the target it would omit it.
        EXPECT_EQ(r.out, plain.out) << from;
        EXPECT_EQ(r.err, plain.err) << from;
    }
    // A short option takes the rest of its argument as the value, equals sign included, so this is
    // the `=UTF-8` of the list above arriving by another way.
    const run_result r = run({"-f=UTF-8", "-t=JOHAP92"}, text);
    const run_result sys = system_iconv({"-f=UTF-8", "-t=JOHAB"});
    EXPECT_EQ(r.status, sys.status);
    EXPECT_EQ(r.out, sys.out);
    EXPECT_EQ(r.err, sys.err);
    // An unknown suffix of the source is named, as one of the target is.
    const run_result bogus = run({"-f", "UTF-8//BOGUS", "-t", "JOHAP92"}, text);
    EXPECT_EQ(bogus.status, 1);
    EXPECT_EQ(bogus.err, "icvconv: unknown suffix `BOGUS' in `UTF-8//BOGUS'\n");
}

// An empty target name, bare or before its suffixes, is the locale's code
// set, as a missing -t is.
TEST_F(Icvconv, EmptyTargetNameIsTheLocalesCodeSet)
{
    const env_list utf8{{"LC_ALL", "C.UTF-8"}};
    // As in the reading test, this local hides the fixture's johab(). The second pair of Johab
    // bytes is the ideographic space, so the text has a character outside the syllables too.
    const std::string johab = "a\xd0\x65 \xd9\x31", text = "a\xed\x95\x9c \xe3\x80\x80";
    const run_result missing = run({"-f", "JOHAP92"}, johab, utf8);
    EXPECT_EQ(missing.status, 0) << missing.err;
    EXPECT_EQ(missing.out, text);
    // UTF-8 has every character of this text, so neither suffix has anything to do and the four
    // spellings must give the same output.
    for (const char *to : {"", "//TRANSLIT", "=", "//IGNORE"}) {
        const run_result r = run({"-f", "JOHAP92", "-t", to}, johab, utf8);
        EXPECT_EQ(r.status, 0) << to << ": " << r.err;
        EXPECT_EQ(r.out, text) << to;
    }
    const run_result from = run({"-f", "", "-t", "JOHAP92"}, text, utf8);
    EXPECT_EQ(from.out, johab) << from.err;
}

// -l lists what loads as a module, not every file named like one.
TEST_F(Icvconv, ListsOnlyFilesThatLoadAsModules)
{
    fs::create_directory(dir / "mods");
    write_file(dir / "mods" / "FOO%BAR.so", "not a shared object\n");
    // A module that does load stands beside the false one; its line in the list proves that the
    // folder was searched and not passed over as a whole.
    fs::copy_file(ICV_TEST_EXTRA_MODULE_DIR "/TEST-ASCII%TEST-UPPER.so", dir / "mods" / "TEST-ASCII%TEST-UPPER.so");
    const run_result r = run({"-l"}, "", {{"ICV_MODULE_PATH", (dir / "mods").string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("FOO"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TEST-ASCII -> TEST-UPPER\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UTF-8 -> JOHAP92\n"), std::string::npos) << r.out;
}

// The module's transliteration library did not load: said once, unless -s.
TEST_F(Icvconv, TellsWhenTransliterationIsNotThere)
{
    const env_list env{{"ICV_MODULE_PATH", ICV_TEST_NO_TRANSLIT_MODULE_DIR}};
    const std::string notice = std::string("icvconv: cannot load the transliteration library `") +
                               ICV_TEST_TRANSLIT_LIBRARY + "': characters JOHAP92 lacks become `?'\n";
    // Two characters need transliteration, yet the notice is expected once. The status stays 0,
    // because both were replaced and none was omitted.
    const run_result r = run({"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT"}, "caf\xc3\xa9 \xc3\xa9", env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "caf? ?");
    EXPECT_EQ(r.err, notice);
    EXPECT_EQ(run({"-s", "-f", "UTF-8", "-t", "JOHAP92//TRANSLIT"}, "\xc3\xa9", env).err, "");
    // Not asked for, or overridden by omission: nothing to tell.
    EXPECT_EQ(run({"-f", "UTF-8", "-t", "JOHAP92", "--unmappable=replace"}, "\xc3\xa9", env).err, "");
    EXPECT_EQ(run({"-f", "UTF-8", "-t", "JOHAP92", "--flags=0x4800"}, "\xc3\xa9", env).err, "icvconv: omitted input that cannot be converted\n");
    // The module of the build has it.
    if (fs::exists(ICV_TEST_TRANSLIT_LIBRARY)) {
        EXPECT_EQ(run({"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT"}, "\xc3\xa9").err, "");
    }
}

} // namespace
