// icvconv run as a user runs it: a separate process with arguments, standard
// descriptors, environment and signal dispositions of the test's choosing,
// and its output, messages, exit status and the file system looked at.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace icvconv_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const fs::path &p, const std::string &data)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
}

using env_list = std::vector<std::pair<std::string, std::string>>;

inline env_list chunk(size_t n)
{
    return {{"ICVCONV_CHUNK_SIZE", std::to_string(n)}};
}

struct run_result {
    int status; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct spawn_options {
    std::string input;                // standard input, unless one of the next two
    bool stdin_closed = false;
    bool stdin_pipe = false;          // holding `input`, and the test writes the rest: process::feed
    bool stdin_nonblocking = false;   // the pipe's reads do not wait (EAGAIN)
    std::optional<fs::path> stdin_file;
    bool stdout_closed = false;
    std::optional<fs::path> stdout_append; // standard output opened O_APPEND on this file
    bool stderr_closed = false;
    env_list env;
    std::vector<int> ignored_signals;
    bool as_nobody = false;
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes, -1: as it is
    std::string program = ICVCONV_PATH; // argv[0] and the file run
};

// A started process; finish() waits for it.
struct process {
    pid_t pid = -1;
    int feed = -1; // write end of standard input when stdin_pipe
    fs::path out, err;

    run_result finish()
    {
        if (feed >= 0) close(feed);
        feed = -1;
        int ws = 0;
        waitpid(pid, &ws, 0);
        const int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return {status, read_file(out), read_file(err)};
    }
};

// Environment without the variables icvconv reads, then `extra`.  Messages
// are English, whatever language the test runs under, unless `extra` names
// the locale itself.
inline std::vector<std::string> clean_environment(const env_list &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("ICV_MODULE_PATH=") || v.starts_with("ICVCONV_") || v.starts_with("LC_ALL=") ||
            v.starts_with("LC_MESSAGES=") || v.starts_with("LANGUAGE="))
            continue;
        bool replaced = false; // by `extra`, which must win
        for (const auto &kv : extra) replaced = replaced || v.starts_with(kv.first + "=");
        if (replaced) continue;
        env.emplace_back(v);
    }
    bool names_locale = false;
    for (const auto &[k, v] : extra) {
        env.push_back(k + "=" + v);
        names_locale = names_locale || k == "LANG" || k == "LC_ALL" || k == "LC_MESSAGES" || k == "LANGUAGE";
    }
    if (!names_locale) env.push_back("LC_MESSAGES=C");
    return env;
}

// Starts `o.program` with `args`; `scratch` holds the files for the
// standard descriptors (names beginning with ".run-").
inline process start(const fs::path &scratch, const std::vector<std::string> &args, const spawn_options &o = {})
{
    process p;
    const fs::path in = scratch / ".run-stdin";
    p.out = scratch / ".run-stdout";
    p.err = scratch / ".run-stderr";
    write_file(in, o.input);
    write_file(p.out, "");
    write_file(p.err, "");
    std::vector<std::string> env_strings = clean_environment(o.env);
    std::vector<std::string> all{o.program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> envp, argv;
    for (std::string &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (std::string &s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (o.stdin_pipe) {
        if (pipe2(pipe_fds, O_CLOEXEC | (o.stdin_nonblocking ? O_NONBLOCK : 0)) != 0)
            ADD_FAILURE() << "pipe: " << strerror(errno);
        // Less than the pipe holds, so that this does not wait.
        else if (write(pipe_fds[1], o.input.data(), o.input.size()) != static_cast<ssize_t>(o.input.size()))
            ADD_FAILURE() << "write to the pipe: " << strerror(errno);
    }

    p.pid = fork();
    if (p.pid == 0) {
        // The child: only calls that are safe after fork, then exec.
        auto onto = [](const char *path, int flags, int fd) {
            const int f = open(path, flags | O_CLOEXEC, 0666);
            if (f < 0 || dup2(f, fd) < 0) _exit(126);
            close(f);
        };
        if (o.stdin_pipe) {
            if (dup2(pipe_fds[0], 0) < 0) _exit(126);
        } else {
            onto(o.stdin_file ? o.stdin_file->c_str() : in.c_str(), O_RDONLY, 0);
        }
        onto(o.stdout_append ? o.stdout_append->c_str() : p.out.c_str(),
             O_WRONLY | (o.stdout_append ? O_APPEND : O_TRUNC), 1);
        onto(p.err.c_str(), O_WRONLY | O_TRUNC, 2);
        if (o.stdin_closed) close(0);
        if (o.stdout_closed) close(1);
        if (o.stderr_closed) close(2);
        signal(SIGPIPE, SIG_DFL); // the test may ignore it for itself
        for (int sig : o.ignored_signals) signal(sig, SIG_IGN);
        const struct rlimit limit{static_cast<rlim_t>(o.file_size_limit), static_cast<rlim_t>(o.file_size_limit)};
        if (o.file_size_limit >= 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        if (o.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        execve(o.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (o.stdin_pipe) {
        close(pipe_fds[0]);
        p.feed = pipe_fds[1];
    }
    EXPECT_GT(p.pid, 0) << strerror(errno);
    return p;
}

inline run_result run_in(const fs::path &scratch, const std::vector<std::string> &args, const spawn_options &o = {})
{
    return start(scratch, args, o).finish();
}

// A fresh folder for one test, removed afterwards, with the helpers that run
// icvconv in it.
class IcvconvTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "icvconv-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    run_result run(const std::vector<std::string> &args, const std::string &input = "", const env_list &env = {})
    {
        spawn_options o;
        o.input = input;
        o.env = env;
        return run_in(dir, args, o);
    }

    run_result johab(std::vector<std::string> extra, const std::string &input, const env_list &env = {})
    {
        std::vector<std::string> args{"-f", "UTF-8", "-t", "JOHAP92"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, input, env);
    }

    // The files of the folder, the runs' own aside.
    std::vector<std::string> files_in_dir() const
    {
        std::vector<std::string> v;
        for (const auto &e : fs::directory_iterator(dir))
            if (!e.path().filename().string().starts_with(".run-")) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
};

} // namespace icvconv_test
