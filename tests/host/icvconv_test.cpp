// icvconv run as a user runs it: a separate process with arguments, standard
// input, environment, and its output, messages and exit status looked at.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/icv_host.h"
#include "icv/generic_iconv.h"

// Runs icvconv as a child process and compares its exit status, output and messages with what is
// expected. The fixture gives each test a temporary directory; its run method puts the three
// standard streams in files there, builds the arguments and the environment, spawns the program
// and waits for it. Many tests repeat one conversion with several values of ICVCONV_CHUNK_SIZE, so
// that characters are cut at different places, and expect the same bytes each time. Expected
// output comes from literals, from the C library's iconv, or from the module called in process.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// The status is the exit code, or 128 plus the signal number when the process was killed, so a
// crash cannot pass for an ordinary exit with 1 or 2.
struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Reads in binary mode so that converted bytes arrive unchanged. A file that cannot be opened
// gives an empty string, just as an empty file does.
std::string read_file(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Truncates first, because several runs within one test reuse the same input file.
void write_file(const fs::path &p, const std::string &data)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
}

using env_list = std::vector<std::pair<std::string, std::string>>;

class Icvconv : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string and not a
        // literal. The directory name is valid once it has returned.
        std::string tmpl = (fs::temp_directory_path() / "icvconv-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    // Removes symbolic links themselves and not what they point to, so the links to real modules
    // that one test creates do no harm to the build.
    void TearDown() override { fs::remove_all(dir); }

    // Runs icvconv with `args`, `input` on standard input and the given
    // variables on top of an environment without the ones icvconv reads.
    run_result run(const std::vector<std::string> &args, const std::string &input = "",
                   const env_list &env = {})
    {
        // The leading dot keeps these three files out of files_in_dir, which would otherwise
        // report them next to a test's own files.
        const fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
        // Using files instead of pipes means that neither process can block on a full pipe,
        // however large the input or the output is.
        write_file(in, input);
        std::vector<std::string> env_strings;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            // Drops the module path and anything that starts with ICVCONV_, so settings of the
            // person running the tests cannot change a result.
            if (v.starts_with("ICV_MODULE_PATH=") || v.starts_with("ICVCONV_")) continue;
            env_strings.emplace_back(v);
        }
        for (const auto &[k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char *> envp, argv;
        // Pointers are taken once the vector of strings is complete. Adding a string later could
        // move the others and leave these pointers dangling. The argument list below follows the
        // same order.
        for (std::string &s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        // By convention the first argument is the program's own path; the caller's arguments
        // follow it.
        std::vector<std::string> all{ICVCONV_PATH};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string &s : all) argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child opens its streams itself, as descriptors 0, 1 and 2, so the test process keeps
        // its own streams untouched.
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        const int rc = posix_spawn(&pid, ICVCONV_PATH, &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns the error number instead of setting errno, so the message is made
        // from rc.
        EXPECT_EQ(rc, 0) << strerror(rc);
        int ws = 0;
        waitpid(pid, &ws, 0);
        const int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return {status, read_file(out), read_file(err)};
    }

    // Puts the extra arguments after the two encoding options, so file names given in them come
    // last on the command line.
    run_result johab(std::vector<std::string> extra, const std::string &input, const env_list &env = {})
    {
        std::vector<std::string> args{"-f", "UTF-8", "-t", "JOHAP92"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, input, env);
    }

    std::vector<fs::path> files_in_dir() const
    {
        std::vector<fs::path> v;
        // Skips the dot files that hold the streams, but keeps a dot file whose name contains
        // icvconv. That way a leftover temporary file of that name shows up in the listing.
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string()[0] != '.' || e.path().filename().string().find("icvconv") != std::string::npos)
                v.push_back(e.path().filename());
        return v;
    }
};

// The C library's own converter: an outside reference, trusted for ASCII and
// the Hangul syllables.
std::string system_johab(const std::string &utf8)
{
    iconv_t cd = iconv_open("JOHAB", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Twice the input plus 16 bytes is more than needed: a Hangul syllable shrinks from three
    // bytes to two, and ASCII keeps its size.
    std::string out(utf8.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t left = utf8.size();
    char *o = out.data();
    size_t room = out.size();
    EXPECT_NE(iconv(cd, &in, &left, &o, &room), static_cast<size_t>(-1));
    // iconv leaves the unused room in its last argument, so the size minus that room is the length
    // written.
    out.resize(out.size() - room);
    iconv_close(cd);
    return out;
}

// Encodes values up to U+FFFF in one, two or three bytes; larger values are outside its range.
// U+D55C gives 0xE0 | 0xD = ED, 0x80 | 0x15 = 95 and 0x80 | 0x1C = 9C.
std::string utf8_of(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Every Hangul syllable with a line break now and then, so that characters
// start at every offset of a small chunk.
std::string all_syllables()
{
    std::string s;
    for (uint32_t c = 0xAC00; c <= 0xD7A3; ++c) {
        s += utf8_of(c);
        // A syllable is three bytes long, so without these single bytes a chunk of 3 would end on
        // a character boundary every time.
        if (c % 37 == 0) s += "\n";
    }
    return s;
}

const env_list no_env;

env_list chunk(size_t n)
{
    return {{"ICVCONV_CHUNK_SIZE", std::to_string(n)}};
}

TEST_F(Icvconv, ConvertsHangulAsTheSystemDoesAtEveryChunkSize)
{
    const std::string text = all_syllables();
    const std::string expected = system_johab(text);
    // Sizes 1 and 2 cannot hold a whole syllable, so its bytes must be carried from one read to
    // the next. The largest size exceeds the text, whose 11172 syllables take 33516 bytes plus the
    // line breaks.
    for (size_t n : {1, 2, 3, 4, 5, 7, 64, 65536}) {
        const run_result r = johab({}, text, chunk(n));
        EXPECT_EQ(r.status, 0) << "chunk " << n << ": " << r.err;
        EXPECT_EQ(r.err, "") << "chunk " << n;
        // Compares inside EXPECT_TRUE so that a failure prints a short message and not two texts
        // of many thousand bytes.
        EXPECT_TRUE(r.out == expected) << "chunk " << n << ": output differs";
    }
}

TEST_F(Icvconv, SampleTextRoundTripsThroughTheSystemDecoder)
{
    const fs::path sample = fs::path(ICV_SOURCE_DIR) / "examples" / "korean-sample.txt";
    const std::string text = read_file(sample);
    // A missing sample would be read as an empty string and pass the round trip without testing
    // anything; the minimum size rules that out.
    ASSERT_GT(text.size(), 1000u);
    const run_result r = johab({"--verbose", sample.string()}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    // A count of 0 matters for the round trip: a character replaced on the way out could not come
    // back as the original.
    EXPECT_EQ(r.err, "icvconv: " + sample.string() + ": 0 input bytes converted non-identically\n");
    iconv_t cd = iconv_open("UTF-8", "JOHAB");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Decoding makes the text longer, as two Johab bytes of a syllable become three in UTF-8, so
    // twice the size leaves room.
    std::string back(r.out.size() * 2, '\0');
    char *in = const_cast<char *>(r.out.data());
    size_t left = r.out.size();
    char *o = back.data();
    size_t room = back.size();
    EXPECT_NE(iconv(cd, &in, &left, &o, &room), static_cast<size_t>(-1)) << "at " << r.out.size() - left;
    back.resize(back.size() - room);
    iconv_close(cd);
    EXPECT_TRUE(back == text) << "the decoded sample differs from the original";
}

TEST_F(Icvconv, ReadsStandardInputWithoutFileOrWithDash)
{
    write_file(dir / "a.txt", "a\xed\x95\x9c\n");
    const run_result none = johab({}, "x\xed\x95\x9c");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "x\xd0\x65");
    // The dash argument stands for standard input, whose content here is also a dash. It has to
    // appear between two copies of the file, which shows that inputs are handled in the order
    // given and that a file may be named twice.
    const run_result mixed = johab({(dir / "a.txt").string(), "-", (dir / "a.txt").string()}, "-");
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(mixed.out, "a\xd0\x65\n-a\xd0\x65\n");
}

TEST_F(Icvconv, ErrorsAreReportedLikeIconv)
{
    const struct {
        const char *what;
        // Some literals are split in two, as in \xff followed by cd, because a hex escape would
        // otherwise swallow the letters after it. The case with a zero byte passes its length, or
        // the string would end at that byte.
        std::string input;
        size_t chunk;
        // What was converted before the error is still written out.
        std::string out;
        // Positions count bytes from 0 over the whole input and not within a chunk: three bytes of
        // the syllable and the letters xyz put the bad byte at 6, although a chunk holds 2. An
        // incomplete character at the end gets a message of its own, without a position.
        std::string err;
    } cases[] = {
        {"illegal byte", "ab\xff" "cd", 65536, "ab", "icvconv: illegal input sequence at position 2\n"},
        {"position past chunks", "\xed\x95\x9cxyz\x80q", 2, "\xd0\x65xyz",
         "icvconv: illegal input sequence at position 6\n"},
        {"lone continuation", std::string("a\0b\x80", 4), 1, std::string("a\0b", 3),
         "icvconv: illegal input sequence at position 3\n"},
        {"incomplete at end", "ab\xed\x95", 65536, "ab",
         "icvconv: incomplete character or shift sequence at end of buffer\n"},
        {"incomplete at end, small chunks", "ab\xed\x95", 1, "ab",
         "icvconv: incomplete character or shift sequence at end of buffer\n"},
    };
    for (const auto &c : cases) {
        const run_result r = johab({}, c.input, chunk(c.chunk));
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST_F(Icvconv, ErrorInOneFileLeavesTheOthersConverted)
{
    write_file(dir / "good.txt", "ok\n");
    const std::string missing = (dir / "missing.txt").string();
    // The missing file comes first, so the good one is converted only if the program goes on after
    // the failure. The exit status still has to report it.
    const run_result r = johab({missing, (dir / "good.txt").string()}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.err, "icvconv: cannot open input file `" + missing + "': No such file or directory\n");
}

TEST_F(Icvconv, UnsupportedConversion)
{
    // An unknown encoding, an unknown suffix, and a single slash where a suffix needs two. The
    // message must repeat the target as it was typed, suffix included.
    for (const char *to : {"EUC-KR", "JOHAP92//NOSUCH", "JOHAP92/IGNORE"}) {
        const run_result r = run({"-f", "UTF-8", "-t", to}, "a");
        EXPECT_EQ(r.status, 1) << to;
        EXPECT_EQ(r.out, "") << to;
        EXPECT_EQ(r.err, std::string("icvconv: conversion from `UTF-8' to `") + to + "' is not supported\n");
    }
}

TEST_F(Icvconv, UsageErrorsExitWithTwo)
{
    // The cases are a missing encoding, an unknown option or value, options that contradict each
    // other or a target suffix, --flags mixed with another behaviour option, and flag words that
    // are no number or do not fit: 0x100000000 is 2 to the 32nd, one more than 32 bits can hold.
    const std::vector<std::vector<std::string>> cases = {
        {"-f", "UTF-8"},
        {"-t", "JOHAP92"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--bogus"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--illegal=maybe"},
        {"-f", "UTF-8", "-t", "JOHAP92", "-c", "--illegal=hex"},
        {"-f", "UTF-8", "-t", "JOHAP92", "-c", "--unmappable=translit"},
        {"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT", "--unmappable=hex"},
        {"-f", "UTF-8", "-t", "JOHAP92//IGNORE", "--illegal=replace"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--illegal=hex", "--illegal=replace"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--flags=0x100", "-c"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--flags=0x100", "--restore-hex=both"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--flags=zero"},
        {"-f", "UTF-8", "-t", "JOHAP92", "--flags=0x100000000"},
    };
    for (const auto &args : cases) {
        const run_result r = run(args, "a");
        std::string joined;
        for (const auto &a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_EQ(r.out, "") << joined;
        // Looks just for the program name, so the wording of usage messages may change without
        // breaking the test.
        EXPECT_NE(r.err.find("icvconv"), std::string::npos) << joined;
    }
    // A chunk size of 0 would leave nothing to read at a time, so this setting is rejected with
    // the status of a usage error.
    const run_result r = johab({}, "a", chunk(0));
    EXPECT_EQ(r.status, 2);
    // Agreeing choices are no conflict.
    EXPECT_EQ(johab({"-c", "--illegal=discard", "--unmappable=discard"}, "a").status, 0);
    EXPECT_EQ(run({"-c", "-f", "UTF-8", "-t", "JOHAP92//IGNORE"}, "a").status, 0);
}

TEST_F(Icvconv, OmitOptionDropsWhatCannotBeConverted)
{
    const struct {
        const char *what;
        std::string input;
        std::string out;
        // Dropping input gives status 1 even though conversion runs to the end and prints no
        // message, so a script can still notice the loss.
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
    // The chunk size must not influence what is dropped, so each input runs with cuts at different
    // places.
    for (const auto &c : cases)
        for (size_t n : {1, 2, 3, 65536}) {
            const run_result r = johab({"-c"}, c.input, chunk(n));
            EXPECT_EQ(r.status, c.status) << c.what << ", chunk " << n;
            EXPECT_EQ(r.out, c.out) << c.what << ", chunk " << n;
            EXPECT_EQ(r.err, "") << c.what << ", chunk " << n;
        }
}

// Whatever the chunk size, icvconv -c drops exactly what the module drops
// when it discards on its own over the whole input.
TEST_F(Icvconv, OmitDropsWhatTheModuleWouldDrop)
{
    // Broken in several ways: a lead byte followed by an ASCII letter, a four-byte character
    // without its last byte, an overlong form, a syllable cut short by FF, stray bytes, and an old
    // five-byte form. The ASCII characters between them show if too much is dropped.
    const std::string input = "x\xe0\x41y\xf0\x9f\x98z\xc0\x80w\xed\x95\xff\xfd\xfe\xbf!\xf8\x88\x80\x80\x80-";
    // The expected text is taken from the module itself in one call, so the test need not state
    // how many bytes each broken sequence costs.
    icv_t cd = icv_open_flags("JOHAP92", "UTF-8", GENERIC_DISCARD_MASK);
    ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
    const char *in = input.data();
    size_t left = input.size();
    char buf[256];
    char *o = buf;
    size_t room = sizeof buf;
    ASSERT_NE(icv(cd, &in, &left, &o, &room), static_cast<size_t>(-1)) << strerror(errno);
    icv_close(cd);
    const std::string expected(buf, o);
    for (size_t n : {1, 2, 3, 4, 5, 6, 65536}) {
        const run_result r = johab({"-c"}, input, chunk(n));
        // Something was dropped in each run, so the status is 1 whatever the chunk size.
        EXPECT_EQ(r.status, 1) << "chunk " << n;
        EXPECT_EQ(r.out, expected) << "chunk " << n;
    }
}

TEST_F(Icvconv, OutputOntoTheInputFileReplacesItWhole)
{
    const fs::path f = dir / "text.txt";
    write_file(f, "A\xed\x95\x9c\n");
    // Sets distinct permissions, which the replaced file has to carry over.
    chmod(f.c_str(), 0640);
    // With one byte per read, the input is still being read while output is produced. Truncating
    // the file at the start would destroy the text before it was converted.
    const run_result r = johab({"-o", f.string(), f.string()}, "", chunk(1));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(f), "A\xd0\x65\n");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The mask strips the file type bits from the mode and leaves the permission bits for
    // comparison.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(files_in_dir(), std::vector<fs::path>{"text.txt"}) << "temporary file left behind";
}

TEST_F(Icvconv, OutputThroughASymbolicLinkReplacesTheFileItNames)
{
    write_file(dir / "real.txt", "old");
    // The link target is relative, so it has to be resolved against the folder of the link and not
    // the current directory of the process.
    fs::create_symlink("real.txt", dir / "link.txt");
    const run_result r = johab({"-o", (dir / "link.txt").string()}, "new\xed\x95\x9c");
    EXPECT_EQ(r.status, 0) << r.err;
    // Replacing the link itself would leave a regular file here and the old text in real.txt.
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read_file(dir / "real.txt"), "new\xd0\x65");
    const run_result into_dir = johab({"-o", dir.string()}, "x");
    EXPECT_EQ(into_dir.status, 1);
    EXPECT_EQ(into_dir.err, "icvconv: cannot open output file `" + dir.string() + "': Is a directory\n");
}

TEST_F(Icvconv, OutputFileHoldsWhatWasConvertedBeforeAnError)
{
    const fs::path f = dir / "out.txt";
    const run_result r = johab({"-o", f.string()}, "ok\xed\x95\x9c\xff", chunk(2));
    EXPECT_EQ(r.status, 1);
    // Two letters and a three-byte syllable come before the bad byte, which gives position 5,
    // across chunks of 2.
    EXPECT_EQ(r.err, "icvconv: illegal input sequence at position 5\n");
    EXPECT_EQ(read_file(f), "ok\xd0\x65");
    EXPECT_EQ(files_in_dir(), std::vector<fs::path>{"out.txt"});
}

TEST_F(Icvconv, NoOutputFileForAnUnsupportedConversion)
{
    const fs::path f = dir / "out.txt";
    const run_result r = run({"-f", "UTF-8", "-t", "EUC-KR", "-o", f.string()}, "a");
    EXPECT_EQ(r.status, 1);
    // The output file may not be created before the conversion is known to exist, or a mistyped
    // encoding would leave an empty file.
    EXPECT_FALSE(fs::exists(f));
    EXPECT_TRUE(files_in_dir().empty());
}

// The names below would reach a real module file if they were put into a
// path as given; icvconv must refuse them before.
TEST_F(Icvconv, NamesThatLeaveTheModuleFolderAreRefused)
{
    const fs::path module = fs::path(ICV_TEST_MODULE_DIR) / "UTF-8%JOHAP92.so";
    const fs::path mods = dir / "mods";
    // A module path is the folder, the source name, a percent sign, the target name and .so. With
    // the target ../evil/JOHAP92 this gives mods/UTF-8%../evil/JOHAP92.so, and the folder named
    // UTF-8%.. makes that a path that exists.
    fs::create_directories(mods / "UTF-8%.." / "evil");
    fs::create_symlink(module, mods / "UTF-8%.." / "evil" / "JOHAP92.so");
    // The source ../X joined to the mods folder would lead up to this link. The control run below
    // uses the same link through its plain name.
    fs::create_symlink(module, dir / "X%JOHAP92.so");
    fs::create_symlink(module, mods / ".H%JOHAP92.so");
    const env_list env{{"ICV_MODULE_PATH", mods.string()}};
    // The fixture works: the module copy is loadable under an honest name.
    const env_list parent{{"ICV_MODULE_PATH", dir.string()}};
    // If this run failed, the refusals below would prove nothing, since the links might simply be
    // broken.
    EXPECT_EQ(run({"-f", "X", "-t", "JOHAP92"}, "a", parent).out, "a");

    const std::pair<const char *, const char *> refused[] = {
        {"UTF-8", "../evil/JOHAP92"},
        {"../X", "JOHAP92"},
        {".H", "JOHAP92"},
        {"UTF-8", mods.c_str()},
    };
    // Each name must be refused with the message used for an unknown encoding, with the names
    // repeated as given.
    for (const auto &[from, to] : refused) {
        const run_result r = run({"-f", from, "-t", to}, "a", env);
        EXPECT_EQ(r.status, 1) << from << " " << to;
        EXPECT_EQ(r.out, "") << from << " " << to;
        EXPECT_EQ(r.err, std::string("icvconv: conversion from `") + from + "' to `" + to + "' is not supported\n");
    }
}

TEST_F(Icvconv, IgnoreSuffixOmitsLikeOmitOption)
{
    for (const char *to : {"JOHAP92//IGNORE", "johab//ignore"}) {
        // The input holds an illegal byte and a character the target lacks, and the suffix must
        // drop both. The second spelling checks that the suffix may be in lower case.
        const run_result r = run({"-f", "UTF-8", "-t", to}, "a\xff\xc3\xa9 b");
        EXPECT_EQ(r.status, 1) << to;
        EXPECT_EQ(r.out, "a b") << to;
        EXPECT_EQ(r.err, "") << to;
    }
}

TEST_F(Icvconv, TranslitSuffixTransliterates)
{
    // Without the transliteration library, the module falls back to '?'.
    const run_result r = run({"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT", "--verbose"}, "caf\xc3\xa9");
    // Status and count are checked before the possible skip, since they hold with and without the
    // library: a replacement is no failure here, and the accented letter counts as its 2 input
    // bytes.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "icvconv: (standard input): 2 input bytes converted non-identically\n");
    if (!fs::exists(ICV_TEST_TRANSLIT_LIBRARY))
        GTEST_SKIP() << "no transliteration library at " << ICV_TEST_TRANSLIT_LIBRARY
                     << "; the output falls back to '?' (" << r.out << ")";
    EXPECT_EQ(r.out, "cafe");
}

TEST_F(Icvconv, ModulePathReachesFurtherModules)
{
    // Establishes that the conversion is unknown without the variable, so the later success has to
    // come from the added folder.
    const run_result without = run({"-f", "TEST-ASCII", "-t", "TEST-UPPER"}, "hello");
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.err, "icvconv: conversion from `TEST-ASCII' to `TEST-UPPER' is not supported\n");

    // The list begins with a relative folder and an empty entry, and neither may stop the search
    // from reaching the folder after them.
    const env_list env{{"ICV_MODULE_PATH", std::string("relative/dir::") + ICV_TEST_EXTRA_MODULE_DIR}};
    const run_result with = run({"-f", "test-ascii", "-t", "Test-Upper"}, "hello", env);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, "HELLO");
    // The compiled-in folder stays searched.
    EXPECT_EQ(johab({}, "ok", env).out, "ok");
    // That module has no flag word to set.
    const run_result c = run({"-c", "-f", "TEST-ASCII", "-t", "TEST-UPPER"}, "hello", env);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "icvconv: failed to start conversion processing: Operation not supported\n");
}

TEST_F(Icvconv, ListsConversions)
{
    const run_result r = run({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("UTF-8 -> JOHAP92\n"), std::string::npos) << r.out;
    // The extra module must be absent at first, or the comparison with the longer list would show
    // nothing.
    EXPECT_EQ(r.out.find("TEST-ASCII"), std::string::npos) << r.out;
    // The folder of ICV_MODULE_PATH adds its conversion to the same list.
    const run_result more = run({"--list"}, "", {{"ICV_MODULE_PATH", ICV_TEST_EXTRA_MODULE_DIR}});
    std::string without = more.out;
    const size_t at = without.find("TEST-ASCII -> TEST-UPPER\n");
    ASSERT_NE(at, std::string::npos) << more.out;
    // Taking out the one added line must give back the first list exactly, which also proves that
    // the other lines kept their order.
    without.erase(at, std::string("TEST-ASCII -> TEST-UPPER\n").size());
    EXPECT_EQ(without, r.out);
}

TEST_F(Icvconv, VerboseCountsNonIdenticalBytesPerInput)
{
    write_file(dir / "one.txt", "\xc3\xa9\xed\x95\x9c\xf0\x9f\x98\x80"); // é 한 😀: 2 + 4
    write_file(dir / "two.txt", "plain");
    // A chunk of 3 cuts both the syllable and the four-byte character, so the count has to add up
    // across reads. The second file must begin again from 0.
    const run_result r = johab({"--verbose", (dir / "one.txt").string(), (dir / "two.txt").string()}, "", chunk(3));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "?\xd0\x65?plain");
    EXPECT_EQ(r.err, "icvconv: " + (dir / "one.txt").string() + ": 6 input bytes converted non-identically\n" +
                         "icvconv: " + (dir / "two.txt").string() + ": 0 input bytes converted non-identically\n");
}

TEST_F(Icvconv, BehaviourOptionsReachTheModule)
{
    const struct {
        std::vector<std::string> args;
        std::string input;
        // An escape is IL-- or NI-- and two hex digits for each byte. Restoring writes the bytes
        // as they are, without converting them, so a lone C3 may appear in the output.
        std::string out;
        // Replacing and escaping keep a trace of the input and give 0; discarding it or stopping
        // at it gives 1.
        int status;
    } cases[] = {
        {{"--illegal=replace"}, "a\xff" "b", "a?b", 0},
        {{"--illegal=hex"}, "a\xff\x80" "b", "aIL--FFIL--80b", 0},
        {{"--illegal=discard"}, "a\xff" "b", "ab", 1},
        {{"--illegal=stop"}, "a\xff" "b", "a", 1},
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
    // An escape is six characters long, so chunks of 1 and 4 cut it in the middle. Its start must
    // be held until the rest arrives, and at the end of the input an unfinished one such as IL--4
    // must come out as ordinary text.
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
    // The two-byte letter becomes 12 characters and the four-byte one 24, while the syllable is
    // converted as usual.
    EXPECT_EQ(escaped.out, "cafNI--C3NI--A9 NI--F0NI--9FNI--98NI--80 \xd0\x65");
    // The Johab syllable is not UTF-8; restore the ASCII part.
    const std::string ascii = escaped.out.substr(0, escaped.out.size() - 2);
    for (size_t n : {1, 3, 7, 65536}) {
        const run_result back = johab({"--restore-hex=unmappable"}, ascii, chunk(n));
        EXPECT_EQ(back.status, 0) << back.err;
        // The syllable was 2 bytes when cut from the escaped text, but it is 3 bytes in the
        // original, hence the different lengths.
        EXPECT_EQ(back.out, text.substr(0, text.size() - 3)) << "chunk " << n;
    }
}

// A small output buffer makes every call end in E2BIG; the output is the same.
TEST_F(Icvconv, FullOutputBufferIsWrittenOutAndConversionGoesOn)
{
    std::string input;
    // One round is 7 bytes and holds a convertible syllable, an unmappable letter, an ASCII dash
    // and an illegal byte, so the buffer can fill up at any of these kinds of output.
    for (int i = 0; i < 200; ++i) input += "\xed\x95\x9c\xc3\xa9-\xff";
    const run_result whole = johab({"--illegal=hex", "--unmappable=hex"}, input);
    ASSERT_EQ(whole.status, 0);
    const run_result small = johab({"--illegal=hex", "--unmappable=hex"}, input, {{"ICVCONV_OUTPUT_SIZE", "64"}});
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_TRUE(small.out == whole.out);
    // A round gives 2 bytes for the syllable, 12 for two escaped bytes, 1 for the dash and 6 for
    // the illegal byte, together 21. The 4200 bytes in total need at least 66 fillings of a
    // 64-byte buffer.
    EXPECT_EQ(whole.out.size(), 200u * (2 + 12 + 1 + 6));
}

TEST_F(Icvconv, HelpAndVersion)
{
    const run_result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: icvconv -f FROM -t TO"), std::string::npos);
    const run_result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // Checks the fixed beginning alone, so the version that follows can change without touching
    // the test.
    EXPECT_TRUE(version.out.starts_with("icvconv (icv_johab) "));
}

} // namespace
