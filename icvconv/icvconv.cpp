// icvconv: converts files from one code set to another through the
// conversion modules, in the manner of iconv(1).
//
// Memory stays bounded whatever the input size: input is read in chunks into
// one fixed buffer (an incomplete character at the end of a chunk moves to
// its front and is completed by the next read), and every conversion call
// has an output buffer large enough for anything a chunk can grow into, so
// that the module's count of non-identical conversions, which only a
// successful call returns, is never lost to an E2BIG.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/icv_host.h"
#include "host/names.hpp"
#include "icv/generic_iconv.h"

namespace {

constexpr const char *program = "icvconv";
constexpr size_t default_chunk = 64 * 1024;
// Room after the chunk for the bytes carried from the previous one: the
// start of one character, which no reader makes longer than this.
constexpr size_t carry_room = 64;
// For a module that does not state its worst-case output: as much as 8
// bytes per input byte, plus the largest single unit it writes at once.
constexpr size_t growth = 8;
constexpr size_t unit_room = 1024;
constexpr size_t min_output = 64;

[[noreturn]] void usage_error(const std::string &msg)
{
    if (!msg.empty()) fprintf(stderr, "%s: %s\n", program, msg.c_str());
    fprintf(stderr, "Try `%s --help' for more information.\n", program);
    exit(2);
}

void print_help()
{
    printf("Usage: %s -f FROM -t TO [OPTION...] [FILE...]\n"
           "Convert the text of the FILEs (standard input when none or `-') from\n"
           "code set FROM to code set TO and write it to standard output.\n"
           "\n"
           "  -f, --from-code=NAME    code set of the input\n"
           "  -t, --to-code=NAME      code set of the output; NAME//IGNORE omits what\n"
           "                          cannot be converted, NAME//TRANSLIT transliterates\n"
           "                          characters that TO lacks\n"
           "  -c                      omit what cannot be converted (exit status 1 when\n"
           "                          something was omitted)\n"
           "  -o, --output=FILE       write to FILE (replaced only when done; FILE may\n"
           "                          be one of the inputs)\n"
           "  -s, --silent            suppress warnings (icvconv prints none; accepted\n"
           "                          for iconv compatibility)\n"
           "  -l, --list              list the conversions found in the module folders\n"
           "      --illegal=stop|discard|replace|hex\n"
           "                          invalid input: stop with an error (default), omit\n"
           "                          it, write `?', or write IL--hh per byte\n"
           "      --unmappable=replace|discard|hex|translit\n"
           "                          characters TO lacks: write `?' (default), omit\n"
           "                          them, write NI--hh per byte, or transliterate\n"
           "      --restore-hex=illegal|unmappable|both\n"
           "                          turn IL--hh and/or NI--hh in the input back into\n"
           "                          the byte hh\n"
           "      --flags=WORD        the module's raw flag word (e.g. 0x0900)\n"
           "      --verbose           report per input how many input bytes were\n"
           "                          converted non-identically\n"
           "      --help              show this help\n"
           "      --version           show the version\n"
           "\n"
           "Modules are looked up in $ICV_MODULE_PATH (colon-separated absolute\n"
           "folders), then in the folder compiled in.\n"
           "Exit status: 0 success; 1 when input could not be converted, something\n"
           "was omitted, or on an I/O error; 2 usage error.\n",
           program);
}

// One behaviour chosen by an option; remembers who chose it so that a
// conflicting choice can name both.
struct choice {
    int bits = 0;
    std::string by; // empty: not chosen
};

void choose(choice &c, int bits, const std::string &by)
{
    if (!c.by.empty() && c.bits != bits) usage_error(by + " conflicts with " + c.by);
    if (c.by.empty()) {
        c.bits = bits;
        c.by = by;
    }
}

struct named_bits {
    const char *name;
    int bits;
};

constexpr named_bits illegal_choices[] = {
    {"stop", 0},
    {"discard", GENERIC_ILLEGAL_DISCARD},
    {"replace", GENERIC_ILLEGAL_REPLACE},
    {"hex", GENERIC_ILLEGAL_REPLACE_HEX},
};
constexpr named_bits unmappable_choices[] = {
    {"replace", 0},
    {"discard", GENERIC_NON_ID_DISCARD},
    {"hex", GENERIC_NON_ID_REPLACE_HEX},
    {"translit", GENERIC_NON_ID_TRANSLITERATE},
};
constexpr named_bits restore_choices[] = {
    {"illegal", GENERIC_ILLEGAL_RESTORE_HEX},
    {"unmappable", GENERIC_NON_ID_RESTORE_HEX},
    {"both", GENERIC_RESTORE_MASK},
};

template <size_t N>
int lookup(const named_bits (&table)[N], const char *option, const char *value)
{
    for (const named_bits &n : table)
        if (strcmp(n.name, value) == 0) return n.bits;
    usage_error(std::string("invalid value `") + value + "' for --" + option);
}

std::optional<size_t> parse_size(const char *s)
{
    if (s == nullptr || *s < '0' || *s > '9') return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(s, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0 || v > (1ull << 26)) return std::nullopt;
    return static_cast<size_t>(v);
}

size_t size_from_env(const char *name, size_t fallback, size_t minimum)
{
    const char *v = getenv(name);
    if (v == nullptr) return fallback;
    std::optional<size_t> n = parse_size(v);
    if (!n || *n < minimum)
        usage_error(std::string("invalid ") + name + " `" + v + "'");
    return *n;
}

struct options {
    const char *from = nullptr;
    const char *to = nullptr;
    const char *output = nullptr;
    bool list = false;
    bool verbose = false;
    choice illegal, unmappable, restore;
    std::optional<int> raw_flags;
    std::vector<const char *> inputs;
};

enum long_only { opt_illegal = 256, opt_unmappable, opt_restore, opt_flags, opt_verbose, opt_help, opt_version };

options parse_options(int argc, char **argv)
{
    static const option longs[] = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"silent", no_argument, nullptr, 's'},
        {"list", no_argument, nullptr, 'l'},
        {"illegal", required_argument, nullptr, opt_illegal},
        {"unmappable", required_argument, nullptr, opt_unmappable},
        {"restore-hex", required_argument, nullptr, opt_restore},
        {"flags", required_argument, nullptr, opt_flags},
        {"verbose", no_argument, nullptr, opt_verbose},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    options o;
    bool omit = false;
    int c;
    while ((c = getopt_long(argc, argv, "f:t:o:csl", longs, nullptr)) != -1) {
        switch (c) {
        case 'f': o.from = optarg; break;
        case 't': o.to = optarg; break;
        case 'o': o.output = optarg; break;
        case 'c': omit = true; break;
        case 's': break; // no warnings to suppress
        case 'l': o.list = true; break;
        case opt_illegal:
            choose(o.illegal, lookup(illegal_choices, "illegal", optarg), std::string("--illegal=") + optarg);
            break;
        case opt_unmappable:
            choose(o.unmappable, lookup(unmappable_choices, "unmappable", optarg),
                   std::string("--unmappable=") + optarg);
            break;
        case opt_restore:
            choose(o.restore, lookup(restore_choices, "restore-hex", optarg),
                   std::string("--restore-hex=") + optarg);
            break;
        case opt_flags: {
            char *end = nullptr;
            errno = 0;
            const unsigned long v = strtoul(optarg, &end, 0);
            if (*optarg == '\0' || *optarg == '-' || *end != '\0' || errno != 0 || v > 0xFFFFFFFFul)
                usage_error(std::string("invalid flag word `") + optarg + "'");
            if (o.raw_flags && *o.raw_flags != static_cast<int>(static_cast<uint32_t>(v)))
                usage_error("--flags given twice");
            o.raw_flags = static_cast<int>(static_cast<uint32_t>(v));
            break;
        }
        case opt_verbose: o.verbose = true; break;
        case opt_help: print_help(); exit(0);
        case opt_version: printf("%s (icv_johab) %s\n", program, ICVCONV_VERSION); exit(0);
        default: usage_error("");
        }
    }
    for (int i = optind; i < argc; ++i) o.inputs.push_back(argv[i]);
    if (o.list) return o;
    if (o.from == nullptr || o.to == nullptr) usage_error("both -f and -t must be given");

    if (omit) {
        choose(o.illegal, GENERIC_ILLEGAL_DISCARD, "-c");
        choose(o.unmappable, GENERIC_NON_ID_DISCARD, "-c");
    }
    // The suffixes are behaviours too: icvconv takes them off the name and
    // sets their bits itself, so that they meet the options on equal terms.
    const int suffix = icv_suffix_flags(o.to);
    if (suffix > 0) {
        if (suffix & GENERIC_DISCARD_MASK) {
            choose(o.illegal, GENERIC_ILLEGAL_DISCARD, "//IGNORE");
            choose(o.unmappable, GENERIC_NON_ID_DISCARD, "//IGNORE");
        }
        if (suffix & GENERIC_NON_ID_TRANSLITERATE)
            choose(o.unmappable, GENERIC_NON_ID_TRANSLITERATE, "//TRANSLIT");
    }
    if (o.raw_flags) {
        for (const choice *ch : {&o.illegal, &o.unmappable, &o.restore})
            if (!ch->by.empty()) usage_error("--flags conflicts with " + ch->by);
    }
    return o;
}

// ---- output ---------------------------------------------------------------

// The temporary output file, for the signal handler to remove: a fixed
// array, since a handler may not allocate.
char pending_temp[PATH_MAX + 64];

void remove_temp_and_die(int sig)
{
    if (pending_temp[0] != '\0') unlink(pending_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

struct output {
    int fd = 1;
    std::string final_path; // empty: written in place
    std::string temp_path;
};

[[noreturn]] void fatal(output &out, const std::string &msg)
{
    fprintf(stderr, "%s: %s\n", program, msg.c_str());
    if (!out.temp_path.empty()) unlink(out.temp_path.c_str());
    exit(1);
}

void write_all(output &out, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(out.fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fatal(out, std::string("cannot write output: ") + strerror(errno));
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// A regular (or not yet existing) FILE is written through a temporary file
// beside it and renamed at the end: FILE is never seen half-written, and it
// may be one of the inputs, which are read before the rename.
output open_output(const char *path)
{
    output out;
    if (path == nullptr) return out;
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        out.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out.fd < 0) fatal(out, std::string("cannot open output file `") + path + "': " + strerror(errno));
        return out;
    }
    // A symbolic link stays one: the file it names is replaced.
    std::string p(path);
    struct stat lst;
    if (exists && lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char real[PATH_MAX];
        if (realpath(path, real) == nullptr)
            fatal(out, std::string("cannot open output file `") + path + "': " + strerror(errno));
        p = real;
    }
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string temp = dir + "." + base + ".icvconv-XXXXXX";
    if (temp.size() >= sizeof pending_temp) {
        errno = ENAMETOOLONG;
        fatal(out, std::string("cannot open output file `") + path + "': " + strerror(errno));
    }
    for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM}) signal(sig, remove_temp_and_die);
    out.fd = mkostemp(temp.data(), O_CLOEXEC);
    if (out.fd < 0) fatal(out, std::string("cannot open output file `") + path + "': " + strerror(errno));
    out.temp_path = temp;
    out.final_path = p;
    memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(out.fd, mode) != 0) fatal(out, std::string("cannot set the mode of `") + temp + "': " + strerror(errno));
    return out;
}

void close_output(output &out)
{
    if (out.final_path.empty()) return;
    if (close(out.fd) != 0) fatal(out, std::string("cannot write output: ") + strerror(errno));
    if (rename(out.temp_path.c_str(), out.final_path.c_str()) != 0)
        fatal(out, "cannot replace `" + out.final_path + "': " + strerror(errno));
    pending_temp[0] = '\0';
    out.temp_path.clear();
}

// ---- conversion -----------------------------------------------------------

// The length of the longest start of a UTF-8 text that does not end inside
// a character.  Continuation bytes are 10xxxxxx; the lead byte tells the
// length (up to six bytes).  Anything malformed counts as complete: the
// module reports it as illegal, not as incomplete.
size_t utf8_complete_prefix(const char *p, size_t n)
{
    for (size_t back = 1; back <= 6 && back <= n; ++back) {
        const unsigned char b = static_cast<unsigned char>(p[n - back]);
        if ((b & 0xC0) == 0x80) continue;
        const size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 1;
        return back < len ? n - back : n;
    }
    return n;
}

struct boundary_rule {
    const char *code_set; // canonical name
    size_t (*complete_prefix)(const char *, size_t);
};

constexpr boundary_rule boundary_rules[] = {
    {"UTF-8", utf8_complete_prefix},
};

// For a source without a rule every chunk goes to the module whole, and a
// character cut by the chunk's end costs the count of that call.
size_t (*complete_prefix_rule(const char *fromcode))(const char *, size_t)
{
    const std::optional<std::string> name = icv_host::canonical_name(fromcode);
    for (const boundary_rule &r : boundary_rules)
        if (name && *name == r.code_set) return r.complete_prefix;
    return nullptr;
}

struct converter {
    icv_t cd;
    int flags;          // the word the conversion runs with
    bool probe_illegal; // illegal input is discarded here, one sequence at a time
    size_t chunk;       // bytes per read
    size_t (*complete_prefix)(const char *, size_t); // null: source unknown here
    std::vector<char> in;
    std::vector<char> out;
    output *dest;
};

struct input_result {
    bool failed = false;  // stopped by an error
    bool omitted = false; // something was dropped
    size_t non_id = 0;
    bool non_id_exact = true;
};

void set_flags(converter &cv, int flags)
{
    int arg = flags;
    if (icvctl(cv.cd, CTL_SET_FLAGS, &arg) != 0)
        fatal(*cv.dest, std::string("cannot change the conversion flags: ") + strerror(errno));
}

// One conversion call with a fresh output buffer, whose content is written
// out at once.  Returns the module's result; `wrote` tells whether anything
// came out.
size_t call(converter &cv, const char **in, size_t *left, bool &wrote)
{
    char *o = cv.out.data();
    size_t room = cv.out.size();
    const size_t r = icv(cv.cd, in, left, &o, &room);
    const int saved = errno;
    const size_t n = static_cast<size_t>(o - cv.out.data());
    write_all(*cv.dest, cv.out.data(), n);
    wrote = n > 0;
    errno = saved;
    return r;
}

void flush(converter &cv, const char *name)
{
    while (true) {
        bool wrote;
        if (call(cv, nullptr, nullptr, wrote) != static_cast<size_t>(-1)) return;
        if (errno == E2BIG && wrote) continue;
        fatal(*cv.dest, std::string("cannot finish the conversion of `") + name + "': " + strerror(errno));
    }
}

enum class step { done, need_more, stopped };

// Moves past the illegal sequence at *in with the discard bit switched on,
// offering the module one more byte at a time until it consumes something:
// so exactly the sequence it would have dropped is dropped, and icvconv knows
// that it was.
step skip_illegal(converter &cv, const char *&in, size_t &left, bool eof, input_result &res)
{
    set_flags(cv, cv.flags);
    step s = step::need_more;
    for (size_t k = 1; k <= left && s == step::need_more; ++k) {
        const char *p = in;
        size_t kl = k;
        bool wrote;
        const size_t r = call(cv, &p, &kl, wrote);
        if (p != in || r != static_cast<size_t>(-1)) {
            if (r != static_cast<size_t>(-1)) res.non_id += r;
            left -= static_cast<size_t>(p - in);
            in = p;
            s = step::done;
        } else if (errno == E2BIG && wrote) {
            --k; // the output was full; offer the same again
        } else if (errno != EINVAL) {
            fprintf(stderr, "%s: conversion failed: %s\n", program, strerror(errno));
            res.failed = true;
            s = step::stopped;
        }
    }
    if (s == step::need_more && eof) {
        // The sequence runs to the end of the input.
        fprintf(stderr, "%s: incomplete character or shift sequence at end of buffer\n", program);
        res.failed = true;
        s = step::stopped;
    }
    set_flags(cv, cv.flags & ~GENERIC_ILLEGAL_DISCARD);
    return s;
}

// Converts the buffered input.  need_more: `left` bytes at `in` wait for the
// next read.
step convert_buffer(converter &cv, const char *&in, size_t &left, bool eof, size_t base,
                    const char *name, bool &probing, input_result &res)
{
    const char *const start = cv.in.data();
    while (left > 0) {
        if (probing) {
            const step s = skip_illegal(cv, in, left, eof, res);
            if (s != step::done) return s;
            probing = false;
            continue;
        }
        bool wrote;
        const size_t r = call(cv, &in, &left, wrote);
        if (r != static_cast<size_t>(-1)) {
            res.non_id += r;
            continue;
        }
        switch (errno) {
        case E2BIG:
            if (!wrote) fatal(*cv.dest, std::string("conversion of `") + name + "' writes more at once than the output buffer holds");
            res.non_id_exact = false; // that call's count is gone
            continue;
        case EINVAL:
            if (!eof) return step::need_more;
            fprintf(stderr, "%s: incomplete character or shift sequence at end of buffer\n", program);
            res.failed = true;
            return step::stopped;
        case EILSEQ:
            if (cv.probe_illegal) {
                probing = true;
                res.omitted = true;
                continue;
            }
            fprintf(stderr, "%s: illegal input sequence at position %zu\n", program,
                    base + static_cast<size_t>(in - start));
            res.failed = true;
            return step::stopped;
        default:
            fprintf(stderr, "%s: cannot convert `%s': %s\n", program, name, strerror(errno));
            res.failed = true;
            return step::stopped;
        }
    }
    return step::done;
}

input_result convert_fd(converter &cv, int fd, const char *name)
{
    input_result res;
    size_t carry = 0; // bytes at the front of the buffer from the last read
    size_t base = 0;  // input offset of the buffer's first byte
    bool probing = false;
    while (true) {
        ssize_t n;
        do {
            n = read(fd, cv.in.data() + carry, std::min(cv.chunk, cv.in.size() - carry));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            fprintf(stderr, "%s: cannot read `%s': %s\n", program, name, strerror(errno));
            res.failed = true;
            break;
        }
        const bool eof = n == 0;
        const char *in = cv.in.data();
        const size_t avail = carry + static_cast<size_t>(n);
        // Before the end of the input, stop short of a character that the
        // chunk cuts: a call that ends in EINVAL loses its count.
        const size_t whole = eof || cv.complete_prefix == nullptr ? avail : cv.complete_prefix(in, avail);
        size_t left = whole;
        const step s = convert_buffer(cv, in, left, eof, base, name, probing, res);
        left += avail - whole;
        if (s == step::stopped || eof) break;
        // Keep what waits for more input at the front of the buffer.
        base += static_cast<size_t>(in - cv.in.data());
        memmove(cv.in.data(), in, left);
        carry = left;
        if (carry == cv.in.size()) {
            fprintf(stderr, "%s: incomplete character or shift sequence at end of buffer\n", program);
            res.failed = true;
            break;
        }
    }
    flush(cv, name); // pending values out, conversion back to its initial state
    if ((cv.flags & GENERIC_NON_ID_DISCARD) && res.non_id > 0) res.omitted = true;
    return res;
}

int list_one(const char *from, const char *to, void *)
{
    printf("%s -> %s\n", from, to);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o = parse_options(argc, argv);
    if (o.list) {
        if (icv_list(list_one, nullptr) != 0) {
            fprintf(stderr, "%s: cannot list the conversions: %s\n", program, strerror(errno));
            return 1;
        }
        return 0;
    }

    const size_t chunk = size_from_env("ICVCONV_CHUNK_SIZE", default_chunk, 1);

    const int flags = o.raw_flags ? *o.raw_flags : (o.illegal.bits | o.unmappable.bits | o.restore.bits);
    icv_t cd = reinterpret_cast<icv_t>(-1);
    errno = EINVAL;
    bool probe = false;
    if (icv_suffix_flags(o.to) >= 0) {
        // The bare target name: the suffixes are already part of `flags`.
        const std::string to(o.to, std::string_view(o.to).find("//") == std::string_view::npos
                                       ? strlen(o.to)
                                       : std::string_view(o.to).find("//"));
        // Illegal input to be discarded is left to skip_illegal, which needs
        // the control entry to switch the discard bit on and off.
        probe = (flags & GENERIC_ILLEGAL_DISCARD) != 0;
        cd = icv_open_flags(to.c_str(), o.from, probe ? flags & ~GENERIC_ILLEGAL_DISCARD : flags);
        int current;
        if (probe && cd != reinterpret_cast<icv_t>(-1) && icvctl(cd, CTL_GET_FLAGS, &current) != 0) {
            // No control entry: the module discards on its own, and what it
            // drops goes unnoticed.
            icv_close(cd);
            probe = false;
            cd = icv_open_flags(to.c_str(), o.from, flags);
        }
    }
    if (cd == reinterpret_cast<icv_t>(-1)) {
        if (errno == EINVAL)
            fprintf(stderr, "%s: conversion from `%s' to `%s' is not supported\n", program, o.from, o.to);
        else
            fprintf(stderr, "%s: failed to start conversion processing: %s\n", program, strerror(errno));
        return 1;
    }

    const size_t stated = icv_max_output(cd, chunk + carry_room);
    const size_t out_size = size_from_env(
        "ICVCONV_OUTPUT_SIZE", stated != static_cast<size_t>(-1) ? stated : (chunk + carry_room) * growth + unit_room,
        min_output);
    output dest = open_output(o.output);
    converter cv{cd, flags, probe, chunk, complete_prefix_rule(o.from), std::vector<char>(chunk + carry_room), std::vector<char>(out_size), &dest};
    if (o.inputs.empty()) o.inputs.push_back("-");
    int status = 0;
    for (const char *name : o.inputs) {
        const bool is_stdin = strcmp(name, "-") == 0;
        const int fd = is_stdin ? 0 : open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "%s: cannot open input file `%s': %s\n", program, name, strerror(errno));
            status = 1;
            continue;
        }
        const char *shown = is_stdin ? "(standard input)" : name;
        const input_result r = convert_fd(cv, fd, shown);
        if (!is_stdin) close(fd);
        if (r.failed || r.omitted) status = 1;
        if (o.verbose)
            fprintf(stderr, "%s: %s: %s%zu input bytes converted non-identically\n", program, shown,
                    r.non_id_exact ? "" : "at least ", r.non_id);
    }
    icv_close(cd);
    close_output(dest);
    return status;
}
