// The output of icvconv.  A regular FILE of -o is never written as the run
// goes: the text goes to a temporary file, and FILE gets it only when the run
// completed.  Two ways to hand it over:
//
//   replace    the temporary file sits beside FILE, takes FILE's owner,
//              group and mode and is renamed over it: FILE changes in one
//              step and is never seen half-written.
//   copy_over  the temporary file is copied into FILE itself, which keeps its
//              inode: its other hard links, and its owner and group where a
//              rename could not keep them, or FILE's folder takes no new file.
//
// Set-user-ID and set-group-ID bits stay only when the file's owner writes
// it, and the group stays too: they must not come to mean someone else's
// content.  While a temporary file exists, every signal that would end the
// process and can be caught removes it first (ignored signals stay ignored),
// and the hand-over runs with signals held back.
#include "output.hpp"
#include "i18n.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace icvconv {

namespace {

// For the signal handler, which may not allocate: the temporary file's name
// and the actions it replaced.
char pending_temp[PATH_MAX + 64];
struct sigaction replaced[NSIG];
bool handlers_installed = false;

bool is_fault(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP ||
           sig == SIGSYS;
}

void remove_temp_and_resend(int sig, siginfo_t *info, void *)
{
    remove_pending_temp();
    sigaction(sig, &replaced[sig], nullptr);
    // A fault raised by the kernel happens again when the handler returns,
    // and then meets the action it replaced; anything else is sent again.
    if (!(is_fault(sig) && info != nullptr && info->si_code > 0)) raise(sig);
}

// Signals whose default action is not to end the process, and the two that
// cannot be caught.
bool leaves_process_running(int sig)
{
    switch (sig) {
    case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGTSTP: case SIGTTIN:
    case SIGTTOU: case SIGURG: case SIGWINCH:
        return true;
    default:
        return false;
    }
}

void install_handlers()
{
    if (handlers_installed) return;
    handlers_installed = true;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (leaves_process_running(sig)) continue;
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) continue; // reserved by the C library
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        replaced[sig] = old;
        struct sigaction act {};
        act.sa_sigaction = remove_temp_and_resend;
        act.sa_flags = SA_SIGINFO | SA_RESTART;
        sigfillset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

// Holds back every signal that can be held while alive: the temporary
// file's name and the file system change together.
struct signals_held {
    sigset_t old;
    signals_held()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;
};

void forget_temp(output &out)
{
    pending_temp[0] = '\0';
    out.temp.clear();
}

void remove_temp(output &out)
{
    if (out.temp.empty()) return;
    const signals_held held;
    close(out.fd);
    unlink(out.temp.c_str());
    forget_temp(out);
}

[[noreturn]] void fail(output &out, const std::string &msg)
{
    fprintf(stderr, "%s: %s\n", program, msg.c_str());
    abandon_output(out);
    exit(1);
}

[[noreturn]] void fail_open(output &out, int err)
{
    fail(out, format(_("cannot open output file `%s': %s"), out.shown.c_str(), strerror(err)));
}

// Creates the temporary file `prefix` + ".icvconv-XXXXXX"; false with errno.
// A last name part that would pass the folder's limit on a name is cut
// short (at a character's start): a FILE whose name is near the limit gets
// a temporary file all the same.
bool make_temp(output &out, const std::string &prefix)
{
    constexpr std::string_view suffix = ".icvconv-XXXXXX";
    const size_t slash = prefix.rfind('/');
    const size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string dir = base_at == 0 ? std::string(".") : prefix.substr(0, base_at);
    const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    size_t base_len = prefix.size() - base_at;
    if (base_len + suffix.size() > name_max) {
        base_len = name_max > suffix.size() ? name_max - suffix.size() : 0;
        while (base_len > 0 && (static_cast<unsigned char>(prefix[base_at + base_len]) & 0xC0) == 0x80) --base_len;
    }
    std::string name = prefix.substr(0, base_at + base_len) + std::string(suffix);
    if (name.size() >= sizeof pending_temp) {
        errno = ENAMETOOLONG;
        return false;
    }
    install_handlers();
    const signals_held held;
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    memcpy(pending_temp, name.c_str(), name.size() + 1);
    out.fd = fd;
    out.temp = name;
    return true;
}

// The descriptor a name of an open descriptor stands for: "/dev/fd/N" and
// "/proc/self/fd/N", which "/dev/stdout" and "/dev/stderr" link to.  -1 for
// any other name.
int descriptor_named(const std::string &path)
{
    for (const std::string_view dir : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(dir) || path.size() == dir.size() || path.size() > dir.size() + 9) continue;
        int fd = 0;
        for (size_t i = dir.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

// The file `path` names, through any symbolic links, dangling ones too.
// Stops at the name of an open descriptor, whose link the kernel does not
// give as a path ("pipe:[…]").
bool follow_links(std::string &path)
{
    for (int hops = 0; hops < 40; ++hops) {
        if (descriptor_named(path) >= 0) return true;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char buf[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) return false;
        if (static_cast<size_t>(n) == sizeof buf) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(buf, static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// FILE's old mode for its new content, without the set-ID bits that would
// now stand for someone else's content.
mode_t kept_mode(const output &out, uid_t uid, gid_t gid)
{
    mode_t mode = out.before.st_mode & 07777;
    const bool owner_writes = geteuid() == out.before.st_uid;
    if (!owner_writes || uid != out.before.st_uid) mode &= ~S_ISUID;
    if (!owner_writes || gid != out.before.st_gid) mode &= ~S_ISGID;
    return mode;
}

bool pread_all(int fd, char *p, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO; // the temporary file shrank
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

bool pwrite_all(int fd, const char *p, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

void commit_replace(output &out)
{
    const signals_held held;
    struct stat now;
    if (fstat(out.fd, &now) != 0) fail(out, format(_("cannot write `%s': %s"), out.shown.c_str(), strerror(errno)));
    const mode_t mode = out.existed ? kept_mode(out, now.st_uid, now.st_gid) : new_file_mode();
    if (fchmod(out.fd, mode) != 0 || fsync(out.fd) != 0)
        fail(out, format(_("cannot write `%s': %s"), out.shown.c_str(), strerror(errno)));
    const int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0 || rename(out.temp.c_str(), out.target.c_str()) != 0) {
        const int err = errno;
        unlink(out.temp.c_str());
        forget_temp(out);
        fail(out, format(_("cannot replace `%s': %s"), out.shown.c_str(), strerror(err)));
    }
    forget_temp(out);
}

void commit_copy_over(output &out)
{
    const signals_held held;
    struct stat st;
    if (fstat(out.fd, &st) != 0) fail(out, format(_("cannot write `%s': %s"), out.shown.c_str(), strerror(errno)));
    const off_t size = st.st_size;
    // Room first, so that a full disk is found before FILE is touched.
    if (size > 0 && fallocate(out.target_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        fail(out, format(_("cannot write `%s': %s"), out.shown.c_str(), strerror(errno)));
    if (geteuid() != out.before.st_uid && (out.before.st_mode & (S_ISUID | S_ISGID)))
        (void)fchmod(out.target_fd, kept_mode(out, out.before.st_uid, out.before.st_gid));
    static char block[64 * 1024];
    bool ok = true;
    for (off_t at = 0; ok && at < size;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(size - at, sizeof block));
        ok = pread_all(out.fd, block, n, at) && pwrite_all(out.target_fd, block, n, at);
        at += static_cast<off_t>(n);
    }
    ok = ok && ftruncate(out.target_fd, size) == 0 && fsync(out.target_fd) == 0;
    if (ok) ok = close(out.target_fd) == 0;
    else close(out.target_fd);
    out.target_fd = -1;
    if (!ok) {
        // FILE may hold part of the new text: keep the whole of it, and
        // name it without taking memory, which may be what failed.
        const int err = errno;
        close(out.fd);
        // TRANSLATORS: the file, the reason, then the temporary file that holds the text.
        fprintf(stderr, _("%s: cannot write `%s': %s; the converted text is in `%s'\n"), program,
                out.shown.c_str(), strerror(err), out.temp.c_str());
        forget_temp(out);
        exit(1);
    }
    remove_temp(out);
}

} // namespace

void remove_pending_temp()
{
    if (pending_temp[0] != '\0') unlink(pending_temp);
}

std_fds reserve_std_fds()
{
    std_fds fds;
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        fds.closed[fd] = true;
        // The lowest free descriptor: this one, as the lower ones are open.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) exit(1);
    }
    return fds;
}

output open_output(const char *path, const std_fds &fds)
{
    output out;
    if (path == nullptr) {
        if (fds.closed[1]) fail(out, format(_("cannot write to standard output: %s"), strerror(EBADF)));
        return out;
    }
    // "-" is standard output, as for an input it is standard input.
    if (strcmp(path, "-") == 0) return open_output(nullptr, fds);
    out.shown = path;
    out.target = path;
    if (!follow_links(out.target)) fail_open(out, errno);
    // A descriptor the caller handed over (-o /dev/stdout, /proc/self/fd/3)
    // is written as it is, where it stands and with its own flags (appending
    // if it was opened so), as standard output is: opening its name again
    // would truncate what the shell opened for appending, and replacing it
    // through a temporary file would leave the caller's descriptor on the
    // old file.
    if (const int fd = descriptor_named(out.target); fd >= 0) {
        const int flags = fd <= 2 && fds.closed[fd] ? -1 : fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) fail_open(out, EBADF);
        out.fd = fd;
        return out;
    }
    struct stat st;
    if (stat(out.target.c_str(), &st) == 0) {
        out.existed = true;
        out.before = st;
    } else if (errno != ENOENT) {
        fail_open(out, errno);
    }
    if (out.existed && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) fail_open(out, EISDIR);
        out.way = output_way::direct;
        out.fd = open(out.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (out.fd < 0) fail_open(out, errno);
        return out;
    }
    const size_t slash = out.target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : out.target.substr(0, slash + 1);
    const std::string beside = dir + "." + out.target.substr(slash == std::string::npos ? 0 : slash + 1);
    out.way = output_way::replace;
    if (!out.existed) {
        if (!make_temp(out, beside)) fail_open(out, errno);
        return out;
    }
    // A rename would split FILE's hard links, or fail in a folder that takes
    // no new file, or give FILE this process's owner or group.
    bool rename_keeps_all = st.st_nlink == 1;
    if (rename_keeps_all && !make_temp(out, beside)) {
        if (errno != EACCES && errno != EPERM && errno != EROFS) fail_open(out, errno);
        rename_keeps_all = false;
    }
    if (rename_keeps_all && fchown(out.fd, st.st_uid, st.st_gid) == 0) return out;
    out.target_fd = open(out.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out.target_fd < 0) {
        // A file this process may not write, in a folder it may: replaced
        // as `sed -i' does, now this process's own.
        if (rename_keeps_all && errno == EACCES) return out;
        fail_open(out, errno);
    }
    out.way = output_way::copy_over;
    if (out.temp.empty()) {
        const char *tmp = getenv("TMPDIR");
        const std::string where = tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp";
        if (!make_temp(out, where + "/icvconv")) fail_open(out, errno);
    }
    return out;
}

void commit_output(output &out)
{
    switch (out.way) {
    case output_way::standard:
        return;
    case output_way::direct:
        if (close(out.fd) != 0) fail(out, format(_("cannot write output: %s"), strerror(errno)));
        return;
    case output_way::replace:
        commit_replace(out);
        return;
    case output_way::copy_over:
        commit_copy_over(out);
        return;
    }
}

void abandon_output(output &out)
{
    remove_temp(out);
    if (out.target_fd >= 0) close(out.target_fd);
    out.target_fd = -1;
}

bool reads_own_output(const output &out, const struct stat &st)
{
    if (out.way != output_way::standard && out.way != output_way::direct)
        return false;
    struct stat o;
    return S_ISREG(st.st_mode) && fstat(out.fd, &o) == 0 && S_ISREG(o.st_mode) && o.st_dev == st.st_dev &&
           o.st_ino == st.st_ino;
}

bool write_output(output &out, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(out.fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace icvconv
