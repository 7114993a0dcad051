// icvconv and the user's files: every case runs the real binary and then
// looks at the file system.  A FILE of -o keeps its bytes, owner, group and
// mode unless the run completed; no temporary file survives.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "icvconv_support.hpp"

// Each case names only the spawn options it sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace icvconv_test;
using IcvconvFiles = IcvconvTest;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

struct stat stat_of(const fs::path &p)
{
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st;
}

std::vector<std::string> johab_args(std::vector<std::string> extra)
{
    std::vector<std::string> args{"-f", "UTF-8", "-t", "JOHAP92"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

#define REQUIRE_ROOT()                                                                              \
    do {                                                                                            \
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files as another user";             \
    } while (0)

// Whether nobody can run the icvconv under test: not when the build tree
// lies in a folder closed to other users, as a checkout in a mktemp folder
// does.
bool nobody_can_run_icvconv()
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0) _exit(2);
        _exit(access(ICVCONV_PATH, X_OK) == 0 ? 0 : 1);
    }
    int ws = 0;
    return pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

#define REQUIRE_ROOT_AND_NOBODY()                                                                   \
    do {                                                                                            \
        REQUIRE_ROOT();                                                                             \
        if (!nobody_can_run_icvconv())                                                              \
            GTEST_SKIP() << "user nobody cannot reach " ICVCONV_PATH                                \
                            " (a folder on its path is closed to others)";                          \
    } while (0)

TEST_F(IcvconvFiles, FailedRunLeavesTheOutputFileAsItWas)
{
    const fs::path out = dir / "out.bin", in = dir / "in.txt", good = dir / "good.txt";
    const std::string missing = (dir / "missing.txt").string();
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string input;
        std::string message;
    } cases[] = {
        {"missing input", {"-o", out.string(), missing},
         "", "icvconv: cannot open input file `" + missing + "': No such file or directory\n"},
        {"missing second input", {"-o", out.string(), good.string(), missing},
         "", "icvconv: cannot open input file `" + missing + "': No such file or directory\n"},
        {"illegal byte", {"-o", out.string()}, "ok\xff", "icvconv: illegal input sequence at position 2\n"},
        {"character JOHAP92 lacks", {"-o", out.string(), in.string()},
         "", "icvconv: " + in.string() + ": cannot convert the character at position 3 to JOHAP92\n"},
        {"incomplete at the end", {"-o", out.string()}, "ok\xed\x95",
         "icvconv: incomplete character or shift sequence at end of buffer, at position 2\n"},
    };
    for (const auto &c : cases)
        for (const bool existed : {true, false}) {
            write_file(in, "caf\xc3\xa9");
            write_file(good, "good");
            fs::remove(out);
            if (existed) {
                write_file(out, "old bytes");
                ASSERT_EQ(chmod(out.c_str(), 0640), 0);
            }
            const run_result r = run_in(dir, johab_args(c.args), {.input = c.input});
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.err, c.message) << c.what;
            EXPECT_EQ(r.out, "") << c.what;
            std::vector<std::string> expected{"good.txt", "in.txt"};
            if (existed) {
                EXPECT_EQ(read_file(out), "old bytes") << c.what;
                EXPECT_EQ(stat_of(out).st_mode & 07777, 0640u) << c.what;
                expected.push_back("out.bin");
            }
            EXPECT_EQ(files_in_dir(), expected) << c.what << (existed ? "" : ", new file");
        }
}

// A write that fails (here: past the file size limit, its signal ignored)
// ends the run with FILE as it was.
TEST_F(IcvconvFiles, WriteErrorLeavesTheOutputFileAsItWas)
{
    const fs::path f = dir / "out.txt";
    write_file(f, "old");
    const run_result r = run_in(dir, johab_args({"-o", f.string()}),
                                {.input = std::string(10000, 'a'), .ignored_signals = {SIGXFSZ}, .file_size_limit = 4096});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: cannot write output: File too large\n");
    EXPECT_EQ(read_file(f), "old");
    EXPECT_EQ(files_in_dir(), std::vector<std::string>{"out.txt"});
}

// A module that states no worst case gets an output buffer of icvconv's
// guess, which the module may exceed (tests/icvconv/spread_module.cpp
// writes 16 bytes per input byte): a call that fills the buffer has its
// output written and is called again, so the text comes through whole, to
// standard output and to FILE of -o, with the default buffer and with the
// smallest.
TEST_F(IcvconvFiles, ModuleWritingMoreThanTheGuessIsConvertedWhole)
{
    std::string input;
    for (size_t i = 0; i < 150000; ++i) input += static_cast<char>(i % 100 == 99 ? '\n' : 'a' + i % 26);
    std::string want;
    for (const char c : input) want.append(16, c);
    const fs::path out = dir / "out.txt";
    const std::vector<std::string> spread{"-f", "TEST-ASCII", "-t", "TEST-SPREAD"};
    for (env_list env : {env_list{}, env_list{{"ICVCONV_OUTPUT_SIZE", "64"}}}) {
        env.emplace_back("ICV_MODULE_PATH", ICV_TEST_SPREAD_MODULE_DIR);
        const run_result r = run(spread, input, env);
        EXPECT_EQ(r.status, 0) << env.size();
        EXPECT_EQ(r.err, "") << env.size();
        EXPECT_TRUE(r.out == want) << r.out.size() << " bytes of " << want.size();
        std::vector<std::string> args = spread;
        args.insert(args.end(), {"-o", out.string()});
        write_file(out, "old");
        const run_result o = run(args, input, env);
        EXPECT_EQ(o.status, 0) << env.size();
        EXPECT_EQ(o.err, "") << env.size();
        EXPECT_TRUE(read_file(out) == want) << env.size();
    }
}

// The errors that end an input or the whole run, with FILE of -o as it
// was: a read that fails (a folder; a pipe with nothing to read now, after
// the start of an escape that --restore-hex held, of which nothing may be
// written), a device that is full, a module that writes more at once than
// the output buffer holds, and its flush that does not fit
// (tests/icvconv/shift_module.cpp).
TEST_F(IcvconvFiles, FatalErrorsLeaveTheOutputFileAsItWas)
{
    const fs::path out = dir / "out.txt", folder = dir / "folder", next = dir / "next.txt";
    fs::create_directory(folder);
    write_file(next, "ok");
    const env_list shift{{"ICV_MODULE_PATH", ICV_TEST_SHIFT_MODULE_DIR}, {"ICVCONV_OUTPUT_SIZE", "64"}};
    const std::vector<std::string> to_shift{"-f", "TEST-LATIN", "-t", "TEST-SHIFT"};
    const struct {
        const char *what;
        std::vector<std::string> args;
        spawn_options how;
        std::string out, err;
    } cases[] = {
        {"a folder", johab_args({folder.string(), next.string()}), {},
         "ok", "icvconv: " + folder.string() + ": cannot read: Is a directory\n"},
        {"an empty pipe that does not wait", johab_args({"--restore-hex=illegal"}),
         {.input = "xIL", .stdin_pipe = true, .stdin_nonblocking = true},
         "x", "icvconv: cannot read: Resource temporarily unavailable\n"},
        {"a full device", johab_args({}), {.input = "text", .stdout_append = fs::path("/dev/full")},
         "", "icvconv: cannot write output: No space left on device\n"},
        {"a unit larger than the output buffer", to_shift, {.input = "\xc3\xa9z", .env = shift},
         "\x0ei", "icvconv: the conversion writes more at once than the output buffer holds\n"},
        {"a flush larger than the output buffer", to_shift, {.input = "\xc3\xa9", .env = shift},
         "\x0ei", "icvconv: cannot finish the conversion: Argument list too long\n"},
    };
    // A pipe's write end stays open until icvconv ends: its reads find it empty.
    const auto run_held = [&](const std::vector<std::string> &args, const spawn_options &how) {
        process p = start(dir, args, how);
        const int held = how.stdin_pipe ? fcntl(p.feed, F_DUPFD_CLOEXEC, 3) : -1;
        const run_result r = p.finish();
        if (held >= 0) close(held);
        return r;
    };
    for (const auto &c : cases) {
        const run_result r = run_held(c.args, c.how);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.how.stdout_append ? "" : c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        if (c.how.stdout_append) continue; // written to the device itself
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-o", out.string()});
        write_file(out, "old");
        const run_result o = run_held(args, c.how);
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_EQ(read_file(out), "old") << c.what;
        EXPECT_EQ(files_in_dir(), (std::vector<std::string>{"folder", "next.txt", "out.txt"})) << c.what;
    }
    // -o names the device.
    const run_result full = run_in(dir, johab_args({"-o", "/dev/full"}), {.input = "text"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "icvconv: cannot write output: No space left on device\n");
}

// icvconv with tests/support/failing_alloc.cpp preloaded, failing what the
// variables in `fail` ask for.
spawn_options failing_allocations(env_list fail, std::string input = "")
{
    if (ICV_TEST_EMULATED)
        fail.emplace_back("QEMU_SET_ENV", std::string("LD_PRELOAD=") + ICV_FAILING_ALLOC); // for the guest alone
    else
        fail.emplace_back("LD_PRELOAD", ICV_FAILING_ALLOC);
    return {.input = std::move(input), .env = std::move(fail)};
}

#define REQUIRE_PRELOAD()                                                                           \
    do {                                                                                            \
        if (ICV_TEST_SANITIZED) GTEST_SKIP() << "the sanitizers' runtime must be loaded first";     \
    } while (0)

// Memory that runs out ends the run with a message and exit status 1, with
// FILE of -o as it was and no temporary file left: the buffers of a large
// chunk, and every allocation from the command's start in turn (each alone,
// and each with all after it), until the run needs none that fails.
TEST_F(IcvconvFiles, OutOfMemoryLeavesTheOutputFileAsItWas)
{
    REQUIRE_PRELOAD();
    const fs::path out = dir / "out.txt", in = dir / "in.txt";
    write_file(in, "caf\xed\x95\x9c\n");
    write_file(out, "old");
    const run_result big = run_in(dir, johab_args({"-o", out.string(), in.string()}),
                                  failing_allocations({{"ICV_TEST_ALLOC_FAIL_ABOVE", "1048576"},
                                                       {"ICVCONV_CHUNK_SIZE", "67108864"}}));
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.err, "icvconv: out of memory\n");
    EXPECT_EQ(read_file(out), "old");
    EXPECT_EQ(files_in_dir(), (std::vector<std::string>{"in.txt", "out.txt"}));

    const std::string oom_reasons[] = {"icvconv: out of memory\n",
                                       "icvconv: failed to start conversion processing: Cannot allocate memory\n",
                                       "icvconv: cannot list the conversions: Cannot allocate memory\n"};
    // The list as it is, to compare with.
    const run_result list = run_in(dir, {"-l"});
    ASSERT_EQ(list.status, 0);
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string out; // standard output for -l, FILE otherwise
    } runs[] = {
        {"-o", johab_args({"-o", out.string(), in.string()}), "caf\xd0\x65\n"},
        {"-o and //TRANSLIT", {"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT", "-o", out.string(), in.string()},
         "caf\xd0\x65\n"},
        {"-l", {"-l"}, list.out},
    };
    // One run failing the allocations `fail` asks for: it converts, or ends
    // for want of memory, leaving FILE as it was; true when it converted.
    const auto run_failing = [&](const auto &r, const env_list &fail, const std::string &where) {
        write_file(out, "old");
        const run_result got = run_in(dir, r.args, failing_allocations(fail));
        if (got.status == 0) {
            EXPECT_EQ(got.err, "") << where;
            EXPECT_EQ(r.args[0] == "-l" ? got.out : read_file(out), r.out) << where;
        } else {
            EXPECT_EQ(got.status, 1) << where << ": " << got.err;
            EXPECT_NE(std::find(std::begin(oom_reasons), std::end(oom_reasons), got.err), std::end(oom_reasons))
                << where << ": " << got.err;
            EXPECT_EQ(read_file(out), "old") << where;
        }
        EXPECT_EQ(files_in_dir(), (std::vector<std::string>{"in.txt", "out.txt"})) << where;
        return got.status == 0;
    };
    for (const auto &r : runs) {
        // Every allocation from n on fails, until n is past the last one.
        unsigned total = 0;
        while (!run_failing(r, {{"ICV_TEST_ALLOC_FAIL_FROM", std::to_string(total)}},
                            std::string(r.what) + ", allocations from " + std::to_string(total))) {
            ASSERT_FALSE(HasFailure());
            ASSERT_LT(++total, 5000u) << r.what;
        }
        EXPECT_GT(total, 10u) << r.what; // the preload took effect
        // Each of them alone fails.
        for (unsigned n = 0; n < total && !HasFailure(); ++n)
            run_failing(r, {{"ICV_TEST_ALLOC_FAIL_FROM", std::to_string(n)}, {"ICV_TEST_ALLOC_FAIL_COUNT", "1"}},
                        std::string(r.what) + ", allocation " + std::to_string(n));
    }
}

TEST_F(IcvconvFiles, InputFileConvertedOntoItselfIsReplacedWholeOrNotAtAll)
{
    const fs::path f = dir / "text.txt";
    write_file(f, "A\xed\x95\x9c\n\xff rest");
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);
    const run_result bad = run_in(dir, johab_args({"-o", f.string(), f.string()}), {.env = chunk(1)});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(read_file(f), "A\xed\x95\x9c\n\xff rest");

    write_file(f, "A\xed\x95\x9c\n");
    const run_result good = run_in(dir, johab_args({"-o", f.string(), f.string()}), {.env = chunk(1)});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(read_file(f), "A\xd0\x65\n");
    EXPECT_EQ(stat_of(f).st_mode & 07777, 0640u);
    EXPECT_EQ(files_in_dir(), std::vector<std::string>{"text.txt"}) << "temporary file left behind";

    // Omitting what -c omits is a completed run: FILE is replaced, status 1.
    write_file(f, "a\xff" "b");
    const run_result omitted = run_in(dir, johab_args({"-c", "-o", f.string(), f.string()}));
    EXPECT_EQ(omitted.status, 1);
    EXPECT_EQ(read_file(f), "ab");
}

TEST_F(IcvconvFiles, NoOutputFileForAnUnsupportedConversion)
{
    const fs::path f = dir / "out.txt";
    const run_result r = run({"-f", "UTF-8", "-t", "EUC-KR", "-o", f.string()}, "a");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(files_in_dir().empty());
}

TEST_F(IcvconvFiles, SymbolicLinksAreFollowedDanglingOnesToo)
{
    write_file(dir / "real.txt", "old");
    fs::create_symlink("real.txt", dir / "link.txt");
    const run_result r = run_in(dir, johab_args({"-o", (dir / "link.txt").string()}), {.input = "new\xed\x95\x9c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read_file(dir / "real.txt"), "new\xd0\x65");

    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/made.txt", dir / "dangling.txt");
    const run_result d = run_in(dir, johab_args({"-o", (dir / "dangling.txt").string()}), {.input = "x"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
    EXPECT_EQ(read_file(dir / "sub" / "made.txt"), "x");

    const run_result into_dir = run_in(dir, johab_args({"-o", dir.string()}), {.input = "x"});
    EXPECT_EQ(into_dir.status, 1);
    EXPECT_EQ(into_dir.err, "icvconv: cannot open output file `" + dir.string() + "': Is a directory\n");
}

// A hard-linked FILE is written in place: every name sees the new text.
TEST_F(IcvconvFiles, HardLinkedFileKeepsItsLinks)
{
    const fs::path f = dir / "f.txt", g = dir / "g.txt";
    write_file(f, "old");
    fs::create_hard_link(f, g);
    const ino_t ino = stat_of(f).st_ino;
    const run_result r = run_in(dir, johab_args({"-o", f.string()}), {.input = "\xed\x95\x9c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(g), "\xd0\x65");
    EXPECT_EQ(stat_of(f).st_ino, ino);
    EXPECT_EQ(stat_of(f).st_nlink, 2u);
    EXPECT_EQ(files_in_dir(), (std::vector<std::string>{"f.txt", "g.txt"}));
}

// Set-ID bits never come to stand for content someone else wrote.
TEST_F(IcvconvFiles, SetIdBitsStayOnlyWhenTheOwnerWrites)
{
    REQUIRE_ROOT_AND_NOBODY();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const fs::path f = dir / "tool";
    const struct {
        const char *what;
        uid_t owner;
        gid_t group;
        bool as_nobody;
        mode_t after;
    } cases[] = {
        {"root over nobody's file", nobody, nogroup, false, 0755},
        {"root over its own file", 0, 0, false, 06755},
        {"nobody over its own file", nobody, nogroup, true, 06755},
        // nobody may not write its file, so it is replaced by one of nobody's
        // group: the set-group-ID bit would now be that group's.
        {"nobody over its own file of root's group", nobody, 0, true, 04555},
    };
    for (const auto &c : cases) {
        write_file(f, "old");
        ASSERT_EQ(chown(f.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(f.c_str(), c.after == 04555 ? 06555 : 06755), 0);
        spawn_options o{.input = "new"};
        o.as_nobody = c.as_nobody;
        const run_result r = run_in(dir, johab_args({"-o", f.string()}), o);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(f), "new") << c.what;
        const struct stat st = stat_of(f);
        EXPECT_EQ(st.st_uid, c.owner) << c.what;
        EXPECT_EQ(st.st_gid, c.after == 04555 ? nogroup : c.group) << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.after) << c.what;
    }
}

// A process that cannot give a new file FILE's owner, or cannot add a file
// to FILE's folder, copies the new text into FILE.
TEST_F(IcvconvFiles, FileAnotherUserOwnsOrInAFolderThatTakesNoFile)
{
    REQUIRE_ROOT_AND_NOBODY();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const fs::path tmp = dir / "tmp", shared = dir / "shared";
    fs::create_directories(tmp);
    fs::create_directories(shared);
    ASSERT_EQ(chown(tmp.c_str(), nobody, nogroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    spawn_options o{.input = "new", .env = {{"TMPDIR", tmp.string()}}};
    o.as_nobody = true;

    // The folder is root's; the file is nobody's.
    const fs::path locked = dir / "locked.txt";
    write_file(locked, "old");
    ASSERT_EQ(chown(locked.c_str(), nobody, nogroup), 0);
    const ino_t ino = stat_of(locked).st_ino;
    run_result r = run_in(dir, johab_args({"-o", locked.string()}), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(locked), "new");
    EXPECT_EQ(stat_of(locked).st_ino, ino);
    EXPECT_EQ(stat_of(locked).st_uid, nobody);
    EXPECT_TRUE(fs::is_empty(tmp)) << "temporary file left behind";

    // nobody may write root's file and its folder, but not give it root.
    const fs::path theirs = shared / "theirs.txt";
    write_file(theirs, "old");
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    r = run_in(dir, johab_args({"-o", theirs.string()}), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(theirs), "new");
    EXPECT_EQ(stat_of(theirs).st_uid, 0u);
    EXPECT_EQ(stat_of(theirs).st_mode & 07777, 0666u);

    // Not writable, in a folder that is: replaced, as `sed -i' does.
    ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
    r = run_in(dir, johab_args({"-o", theirs.string()}), {.input = "newer", .env = o.env, .as_nobody = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(theirs), "newer");
    EXPECT_EQ(stat_of(theirs).st_uid, nobody);
    EXPECT_EQ(stat_of(theirs).st_mode & 07777, 0644u);
    EXPECT_EQ(fs::directory_iterator(shared)->path().filename(), "theirs.txt");
}

// A standard descriptor closed at start is never what a file icvconv opens
// becomes: reading or writing it is an error, and messages never land in
// the output file.
TEST_F(IcvconvFiles, ClosedStandardDescriptorsAreNotReused)
{
    const fs::path out = dir / "out.txt", in = dir / "in.txt";
    write_file(in, "\xed\x95\x9c");

    run_result r = run_in(dir, johab_args({"-o", out.string()}), {.stdin_closed = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: cannot read standard input: Bad file descriptor\n");
    EXPECT_FALSE(fs::exists(out));

    r = run_in(dir, johab_args({in.string()}), {.stdout_closed = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: cannot write to standard output: Bad file descriptor\n");

    for (const bool out_closed : {false, true}) {
        r = run_in(dir, johab_args({"--verbose", "-o", out.string(), in.string()}),
                   {.stdout_closed = out_closed, .stderr_closed = true});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(out), "\xd0\x65");
    }
    EXPECT_EQ(files_in_dir(), (std::vector<std::string>{"in.txt", "out.txt"}));
}

// `icvconv F >> F' would read what it writes, without end.
TEST_F(IcvconvFiles, InputThatIsTheOutputIsRefused)
{
    const fs::path f = dir / "f.txt", other = dir / "other.txt";
    write_file(f, "abc");
    write_file(other, "x");
    run_result r = run_in(dir, johab_args({other.string(), f.string()}), {.stdout_append = f});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: " + f.string() + ": input file is output file\n");
    EXPECT_EQ(read_file(f), "abc") << "nothing is written";

    r = run_in(dir, johab_args({"-"}), {.stdin_file = f, .stdout_append = f});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: -: input file is output file\n");
    EXPECT_EQ(read_file(f), "abc");

    // Another file on standard output is fine.
    r = run_in(dir, johab_args({f.string()}), {.stdout_append = other});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(other), "xabc");
}

// Names iconv(1) users write for the standard descriptors: written through
// the descriptor as it stands (a pipe, a file opened for appending), never
// replaced and never made a file of their own.
TEST_F(IcvconvFiles, OutputNamesOfStandardOutputAndOpenDescriptors)
{
    const std::string text = "a\xed\x95\x9c", johab = "a\xd0\x65";
    const auto in_dir = [&](const std::string &command) {
        spawn_options o{.input = text, .program = "/bin/sh"};
        return run_in(dir, {"-c", "cd '" + dir.string() + "' && " + command, "sh", ICVCONV_PATH}, o);
    };
    struct {
        const char *command;
        bool on_stderr;
    } cases[] = {
        {"\"$1\" -f UTF-8 -t JOHAP92 -o -", false},
        {"\"$1\" -f UTF-8 -t JOHAP92 -o /dev/stdout", false},
        {"\"$1\" -f UTF-8 -t JOHAP92 -o /dev/stdout | cat", false},
        {"\"$1\" -f UTF-8 -t JOHAP92 -o /proc/self/fd/1 | cat", false},
        {"\"$1\" -f UTF-8 -t JOHAP92 -o /dev/fd/3 3>&1 | cat", false},
        {"\"$1\" -f UTF-8 -t JOHAP92 -o /dev/stderr", true},
    };
    for (const auto &c : cases) {
        const run_result r = in_dir(c.command);
        EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
        EXPECT_EQ(c.on_stderr ? r.err : r.out, johab) << c.command;
        EXPECT_EQ(files_in_dir(), std::vector<std::string>{}) << c.command;
    }
    // Standard output opened for appending is appended to.
    const fs::path log = dir / "log";
    write_file(log, "old ");
    run_result r = run_in(dir, johab_args({"-o", "/dev/stdout"}), {.input = text, .stdout_append = log});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(log), "old " + johab);
    // A descriptor that is not open, or open only for reading.
    for (const char *name : {"/proc/self/fd/9", "/dev/stdin"}) {
        r = run_in(dir, johab_args({"-o", name}), {.input = text});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, std::string("icvconv: cannot open output file `") + name + "': Bad file descriptor\n");
    }
}

// A FILE whose name is close to the file system's limit still gets its
// temporary file (cut short to fit) and is replaced.
TEST_F(IcvconvFiles, OutputFileWithALongName)
{
    for (const std::string &name : {std::string(245, 'n'), std::string(255, 'x'), "\xc3\xa9" + std::string(242, 'e')}) {
        const fs::path f = dir / name;
        const run_result r = run_in(dir, johab_args({"-o", f.string()}), {.input = "a\xed\x95\x9c"});
        EXPECT_EQ(r.status, 0) << name.size() << ": " << r.err;
        EXPECT_EQ(read_file(f), "a\xd0\x65") << name.size();
        // Over an old FILE too.
        const run_result again = run_in(dir, johab_args({"-o", f.string()}), {.input = "b"});
        EXPECT_EQ(again.status, 0) << name.size() << ": " << again.err;
        EXPECT_EQ(read_file(f), "b");
        EXPECT_EQ(files_in_dir(), std::vector<std::string>{name});
        fs::remove(f);
    }
}

// A new FILE is made as a program makes a text file: 0666 less the umask,
// never executable.
TEST_F(IcvconvFiles, NewOutputFileTakesTheUmask)
{
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        const fs::path f = dir / "new.txt";
        const mode_t old = umask(mask);
        const run_result r = run_in(dir, johab_args({"-o", f.string()}), {.input = "a"});
        umask(old);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(stat_of(f).st_mode & 07777, 0666u & ~mask) << std::oct << mask;
        fs::remove(f);
    }
}

bool wait_for_temp(const fs::path &dir)
{
    for (int i = 0; i < 500; ++i) {
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string().find(".icvconv-") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(IcvconvFiles, SignalsLeaveNoTemporaryFileAndIgnoredOnesStayIgnored)
{
    const fs::path f = dir / "out.txt";
    // A process that died early must fail the test, not end it.
    struct sigaction ignore {}, old;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ}) {
        write_file(f, "old");
        process p = start(dir, johab_args({"-o", f.string()}), {.stdin_pipe = true});
        ASSERT_EQ(write(p.feed, "a", 1), 1);
        ASSERT_TRUE(wait_for_temp(dir)) << strsignal(sig);
        kill(p.pid, sig);
        const run_result r = p.finish();
        EXPECT_EQ(r.status, 128 + sig) << strsignal(sig);
        EXPECT_EQ(read_file(f), "old") << strsignal(sig);
        EXPECT_EQ(files_in_dir(), std::vector<std::string>{"out.txt"}) << strsignal(sig);
    }
    // Under nohup.
    process p = start(dir, johab_args({"-o", f.string()}), {.stdin_pipe = true, .ignored_signals = {SIGHUP}});
    ASSERT_EQ(write(p.feed, "a", 1), 1);
    ASSERT_TRUE(wait_for_temp(dir));
    kill(p.pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(p.feed, "b", 1), 1);
    const run_result r = p.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f), "ab");
    EXPECT_EQ(files_in_dir(), std::vector<std::string>{"out.txt"});
    sigaction(SIGPIPE, &old, nullptr);
}

} // namespace
