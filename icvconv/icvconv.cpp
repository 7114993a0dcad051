// icvconv: converts files from one code set to another through the
// conversion modules, in the manner of iconv(1).  Memory stays bounded
// whatever the input size (convert.cpp); a FILE of -o keeps its old content
// unless the run completes (output.cpp).
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/icv_host.h"
#include "icv/generic_iconv.h"
#include "convert.hpp"
#include "i18n.hpp"
#include "output.hpp"

namespace {

using namespace icvconv;

constexpr size_t default_chunk = 64 * 1024;
// Room after the chunk for the bytes carried from the previous one: the
// start of one character, which the conversion left unread.
constexpr size_t carry_room = 64;

// How much output a chunk can grow into: what the module states as its
// worst case (_icv_max_output), as the modules of this project do.
// A module that does not say, a third party's, still converts, with room
// guessed: 8 bytes per input byte (a transliteration of up to 8 two-byte
// characters for a two-byte character) plus room for a large unit written
// at once.  A module that writes more only fills the buffer sooner: a call
// that finds it full has its output written and is called again, and only
// a single unit larger than the whole buffer ends the run
// (convert_buffer, end_input).
size_t output_room(icv_t cd, size_t input)
{
    const size_t stated = icv_max_output(cd, input);
    if (stated != failed_call) return stated;
    constexpr size_t guessed_growth = 8;
    constexpr size_t guessed_unit = 1024;
    return input * guessed_growth + guessed_unit;
}
constexpr size_t min_output = 64;

[[noreturn]] void usage_error(const std::string &msg)
{
    if (!msg.empty()) fprintf(stderr, "%s: %s\n", program, msg.c_str());
    fprintf(stderr, _("Try `%s --help' or `%s --usage' for more information.\n"), program, program);
    exit(2);
}

void print_help()
{
    // TRANSLATORS: the option names, the words after --illegal= etc., the
    // suffixes and IL--hh and NI--hh stay as they are; %s is "icvconv".
    printf(_("Usage: %s [-f FROM] [-t TO] [OPTION...] [FILE...]\n"
           "Convert the text of the FILEs (standard input when none or `-') from\n"
           "code set FROM to code set TO and write it to standard output.  FROM or\n"
           "TO, when left out, is the code set of the locale.\n"
           "\n"
           "  -f, --from-code=NAME    code set of the input\n"
           "  -t, --to-code=NAME      code set of the output; NAME//IGNORE omits what\n"
           "                          cannot be converted, NAME//TRANSLIT transliterates\n"
           "                          characters that TO lacks; both may be given, in\n"
           "                          either order, also as NAME//TRANSLIT,IGNORE\n"
           "  -c                      omit what cannot be converted (exit status 1 when\n"
           "                          something was omitted); with //TRANSLIT, omit\n"
           "                          invalid input and transliterate the rest\n"
           "  -o, --output=FILE       write to FILE, which is replaced only when the run\n"
           "                          completes; FILE may be one of the inputs; `-' and\n"
           "                          /dev/stdout are standard output\n"
           "  -s, --silent            suppress warnings\n"
           "  -l, --list              list the conversions found and the aliases\n"
           "      --illegal=stop|discard|replace|hex\n"
           "                          invalid input: stop with an error (default), omit\n"
           "                          it, write `?' (U+FFFD into UTF-8), or write IL--hh\n"
           "                          per byte\n"
           "      --unmappable=stop|replace|discard|hex|translit\n"
           "                          characters TO lacks: stop with an error (default),\n"
           "                          write `?', omit them, write NI--hh per byte, or\n"
           "                          transliterate (`?' where there is no stand-in)\n"
           "      --restore-hex=illegal|unmappable|both\n"
           "                          turn IL--hh and/or NI--hh in the input back into\n"
           "                          the byte hh\n"
           "      --flags=WORD        hand the module the flag word WORD (e.g. 0x0900)\n"
           "                          as it is, instead of the options above\n"
           "      --verbose           report per input how many bytes of characters TO\n"
           "                          lacks, and how many invalid sequences, were\n"
           "                          replaced or omitted\n"
           "  -?, --help              show this help\n"
           "      --usage             show a short usage message\n"
           "  -V, --version           show the version\n"
           "\n"
           "Modules are looked up in $ICV_MODULE_PATH (colon-separated absolute\n"
           "folders; relative ones are ignored), then in the folder compiled in.\n"
           "Exit status: 0 when everything was converted; 1 when an input could not\n"
           "be opened or converted, something was omitted, or on an I/O error; 2 for\n"
           "a usage error.\n"),
           program);
}

void print_usage()
{
    // TRANSLATORS: only "Usage:" and the words in capitals may change.
    printf(_("Usage: %s [-cls?V] [-f NAME] [-t NAME] [-o FILE] [--from-code=NAME]\n"
           "            [--to-code=NAME] [--list] [--output=FILE] [--silent] [--verbose]\n"
           "            [--illegal=WHAT] [--unmappable=WHAT] [--restore-hex=WHICH]\n"
           "            [--flags=WORD] [--help] [--usage] [--version] [FILE...]\n"),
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
    // TRANSLATORS: two options or suffixes that choose differently for the
    // same thing, e.g. "--illegal=hex conflicts with -c".
    if (!c.by.empty() && c.bits != bits) usage_error(format(_("%s conflicts with %s"), by.c_str(), c.by.c_str()));
    if (c.by.empty()) {
        c.bits = bits;
        c.by = by;
    }
}

struct named_bits {
    const char *name;
    int bits;
};

// "stop" for characters the target lacks is icvconv's own: the module writes
// `?' for them without a flag, and icvconv runs its calls in the module's
// mode that stops there instead.
constexpr int stop_bits = -1;

constexpr named_bits illegal_choices[] = {
    {"stop", 0},
    {"discard", GENERIC_ILLEGAL_DISCARD},
    {"replace", GENERIC_ILLEGAL_REPLACE},
    {"hex", GENERIC_ILLEGAL_REPLACE_HEX},
};
constexpr named_bits unmappable_choices[] = {
    {"stop", stop_bits},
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
    // TRANSLATORS: "invalid value `hexx' for --illegal".
    usage_error(format(_("invalid value `%s' for --%s"), value, option));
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
    // TRANSLATORS: the name of an environment variable and its value.
    if (!n || *n < minimum) usage_error(format(_("invalid %s `%s'"), name, v));
    return *n;
}

struct options {
    std::string from, to; // to: without its suffixes
    std::string to_given; // as given
    const char *output = nullptr;
    bool list = false;
    bool verbose = false;
    bool silent = false;
    int word = 0;
    bool stop_unmappable = false;
    std::vector<const char *> inputs;
};

enum long_only {
    opt_illegal = 256, opt_unmappable, opt_restore, opt_flags, opt_verbose, opt_usage,
};

// A code-set name without its suffixes, in `name`, and their bits; -1 when
// the name is refused without a suffix to blame.  An unknown suffix is
// named; exit status 1, as for a conversion that is not available.
int split_suffixes(const std::string &given, std::string &name)
{
    size_t name_len = 0, bad_at = 0, bad_len = 0;
    const int flags = icv_parse_target(given.c_str(), &name_len, &bad_at, &bad_len);
    if (flags < 0 && bad_at > 0) {
        fprintf(stderr, _("%s: unknown suffix `%s' in `%s'\n"), program,
                given.substr(bad_at, std::max<size_t>(bad_len, 1)).c_str(), given.c_str());
        exit(1);
    }
    name = given.substr(0, std::min(given.find("//"), given.size()));
    return flags;
}

// The conversion asked for is not there: no module for the pair, or a
// target name that is refused without a suffix to blame.
void tell_not_supported(const options &o)
{
    fprintf(stderr, _("%s: conversion from `%s' to `%s' is not supported\n"), program, o.from.c_str(), o.to.c_str());
}

// The target's suffixes, taken off its name: icvconv sets their bits
// itself, so that they meet the options on equal terms.
int target_suffixes(options &o)
{
    const int flags = split_suffixes(o.to_given, o.to);
    if (flags < 0) {
        tell_not_supported(o);
        exit(1);
    }
    return flags;
}

// A code-set name as the C library's iconv reads it: characters that no
// code-set name holds are dropped (so `-f=UTF-8' names UTF-8, as getopt
// hands it "=UTF-8"), and a name that is empty before its suffixes, or
// missing, is the locale's.
std::string code_set_name(const char *given, const char *locale_set)
{
    std::string name;
    for (const char *p = given != nullptr ? given : ""; *p != '\0'; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
            strchr("-_.,:/", ch) != nullptr)
            name += static_cast<char>(ch);
    }
    if (name.empty() || name.starts_with("//")) name.insert(0, locale_set);
    return name;
}

// The source name without its suffixes: the C library's iconv takes
// "UTF-8//", "UTF-8//IGNORE" and "UTF-8//TRANSLIT" as UTF-8, since the
// suffixes speak of the output.  An unknown suffix is named, as on the
// target.
std::string source_name(const std::string &given)
{
    std::string name;
    split_suffixes(given, name);
    return name;
}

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
        {"help", no_argument, nullptr, 'h'},
        {"usage", no_argument, nullptr, opt_usage},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    options o;
    const char *from = nullptr, *to = nullptr;
    bool omit = false;
    choice illegal, unmappable, restore;
    std::optional<int> raw_flags;
    // `-?' is no option to getopt: it answers '?' with optopt '?' for it, as
    // for every option it refuses, about which icvconv speaks itself.
    opterr = 0;
    while (true) {
        const int c = getopt_long(argc, argv, "f:t:o:cslV", longs, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'f': from = optarg; break;
        case 't': to = optarg; break;
        case 'o': o.output = optarg; break;
        case 'c': omit = true; break;
        case 's': o.silent = true; break;
        case 'l': o.list = true; break;
        case opt_illegal:
            choose(illegal, lookup(illegal_choices, "illegal", optarg), std::string("--illegal=") + optarg);
            break;
        case opt_unmappable:
            choose(unmappable, lookup(unmappable_choices, "unmappable", optarg),
                   std::string("--unmappable=") + optarg);
            break;
        case opt_restore:
            choose(restore, lookup(restore_choices, "restore-hex", optarg), std::string("--restore-hex=") + optarg);
            break;
        case opt_flags: {
            char *end = nullptr;
            errno = 0;
            const unsigned long v = strtoul(optarg, &end, 0);
            if (*optarg == '\0' || *optarg == '-' || *end != '\0' || errno != 0 || v > 0xFFFFFFFFul)
                usage_error(format(_("invalid flag word `%s'"), optarg));
            if (raw_flags && *raw_flags != static_cast<int>(static_cast<uint32_t>(v)))
                usage_error(_("--flags given twice"));
            raw_flags = static_cast<int>(static_cast<uint32_t>(v));
            break;
        }
        case opt_verbose: o.verbose = true; break;
        case 'h': print_help(); exit(0);
        case opt_usage: print_usage(); exit(0);
        case 'V': printf("%s (icv) %s\n", program, ICVCONV_VERSION); exit(0);
        case '?':
            if (optopt == '?') {
                print_help();
                exit(0);
            }
            usage_error(format(_("invalid option or missing argument: `%s'"), argv[optind - 1]));
        default: usage_error("");
        }
    }
    for (int i = optind; i < argc; ++i) o.inputs.push_back(argv[i]);
    // No file has an empty name; said before anything is converted.
    if (o.output != nullptr && *o.output == '\0') usage_error(_("the name of the output file is empty"));
    if (o.list) return o;

    // As POSIX asks, the locale's code set stands in for a missing name;
    // as the C library's iconv does, also for an empty one ("-t //TRANSLIT").
    const char *locale_set = nl_langinfo(CODESET);
    o.to_given = code_set_name(to, locale_set);
    o.from = source_name(code_set_name(from, locale_set));
    const int suffix = target_suffixes(o);

    // Transliteration and omission combine as the C library's iconv has
    // them: invalid input is omitted, characters the target lacks are
    // transliterated where they have a stand-in and become `?' where not.
    const bool translit = (suffix & GENERIC_NON_ID_TRANSLITERATE) ||
                          (!unmappable.by.empty() && unmappable.bits == GENERIC_NON_ID_TRANSLITERATE);
    if (suffix & GENERIC_NON_ID_TRANSLITERATE) choose(unmappable, GENERIC_NON_ID_TRANSLITERATE, "//TRANSLIT");
    for (const auto &[given, by] : {std::pair{omit, "-c"}, std::pair{(suffix & GENERIC_DISCARD_MASK) != 0, "//IGNORE"}}) {
        if (!given) continue;
        choose(illegal, GENERIC_ILLEGAL_DISCARD, by);
        if (!translit) choose(unmappable, GENERIC_NON_ID_DISCARD, by);
    }
    if (raw_flags) {
        for (const choice *ch : {&illegal, &unmappable, &restore})
            if (!ch->by.empty()) usage_error(format(_("%s conflicts with %s"), "--flags", ch->by.c_str()));
        o.word = *raw_flags;
        return o;
    }
    o.stop_unmappable = unmappable.by.empty() || unmappable.bits == stop_bits;
    o.word = illegal.bits | (o.stop_unmappable ? 0 : unmappable.bits) | restore.bits;
    return o;
}

int list_conversion(const char *from, const char *to, void *)
{
    printf("%s -> %s\n", from, to);
    return 0;
}

int list_alias(const char *alias, const char *name, void *first)
{
    if (*static_cast<bool *>(first)) printf("\n%s\n", _("Aliases:"));
    *static_cast<bool *>(first) = false;
    printf("%s = %s\n", alias, name);
    return 0;
}

// Refuses, before anything is written, an input that is the file written as
// the run goes: it would read its own output, without end with `>>'.
void refuse_own_output(const options &o, const output &out)
{
    for (const char *name : o.inputs) {
        struct stat st;
        const bool is_stdin = strcmp(name, "-") == 0;
        if ((is_stdin ? fstat(0, &st) : stat(name, &st)) != 0) continue; // reported when opened
        if (reads_own_output(out, st)) {
            fprintf(stderr, _("%s: %s: input file is output file\n"), program, name);
            exit(1);
        }
    }
}

// The module loads the transliteration library at open; say once when it
// did not, for a run that asked for it.
void tell_missing_translit(const options &o, icv_t cd)
{
    const int non_id = o.word & (GENERIC_NON_ID_DISCARD | GENERIC_NON_ID_REPLACE_HEX | GENERIC_NON_ID_TRANSLITERATE);
    if (o.silent || non_id != GENERIC_NON_ID_TRANSLITERATE || icv_translit_loaded(cd) != 0) return;
    // TRANSLATORS: the library's path, then the name of the target code set.
    fprintf(stderr, _("%s: cannot load the transliteration library `%s': characters %s lacks become `?'\n"),
            program, icv_translit_library(), o.to.c_str());
}

// What --verbose tells of an input: the bytes of characters the target
// lacks, and the invalid sequences, that the flag word replaced or omitted.
// A module that reports no call counts only the former, and only over the
// calls that succeeded.
void report_counts(const options &o, const converter &cv, const char *name, const input_result &r)
{
    if (cv.with_mode)
        fprintf(stderr,
                // TRANSLATORS: the input's name, the count of bytes, the name of
                // the target code set, and the count of sequences (which chooses
                // the form).
                ngettext("%s: %s: replaced or omitted %zu input bytes of characters %s lacks and %zu invalid "
                         "sequence\n",
                         "%s: %s: replaced or omitted %zu input bytes of characters %s lacks and %zu invalid "
                         "sequences\n",
                         r.illegal),
                program, name, r.non_id, o.to.c_str(), r.illegal);
    else
        // TRANSLATORS: the input's name, then "at least " or nothing, the
        // count of bytes, and the name of the target code set.
        fprintf(stderr, _("%s: %s: replaced or omitted %s%zu input bytes of characters %s lacks\n"), program, name,
                r.non_id_exact ? "" : _("at least "), r.non_id, o.to.c_str());
}

int run(int argc, char **argv, const std_fds &fds)
{
    options o = parse_options(argc, argv);
    if (o.list) {
        bool first = true;
        if (icv_list(list_conversion, nullptr) != 0 || icv_list_aliases(list_alias, &first) != 0) {
            fprintf(stderr, _("%s: cannot list the conversions: %s\n"), program, strerror(errno));
            return 1;
        }
        return 0;
    }

    const size_t chunk = size_from_env("ICVCONV_CHUNK_SIZE", default_chunk, 1);
    icv_t cd = icv_open_flags(o.to.c_str(), o.from.c_str(), o.word);
    if (cd == reinterpret_cast<icv_t>(-1)) {
        if (errno == EINVAL)
            tell_not_supported(o);
        else if (errno == 0)
            fprintf(stderr, _("%s: failed to start conversion processing: the module gave no reason\n"), program);
        else
            fprintf(stderr, _("%s: failed to start conversion processing: %s\n"), program, strerror(errno));
        return 1;
    }
    tell_missing_translit(o, cd);
    const size_t out_size = size_from_env("ICVCONV_OUTPUT_SIZE", output_room(cd, chunk + carry_room), min_output);

    output dest = open_output(o.output, fds);
    refuse_own_output(o, dest);
    // A module without modes reports no call, and is stopped where it lacks
    // a character by calls of a character each; asking one with no input is
    // a reset, which a fresh conversion ignores.
    const bool with_mode = icv_mode(cd, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != failed_call;
    converter cv{.cd = cd,
                 .to = o.to,
                 .word = o.word,
                 .stop_unmappable = o.stop_unmappable,
                 .with_mode = with_mode,
                 .moved_cells = has_moved_cells(o.to),
                 .chunk = chunk,
                 .in = std::vector<char>(chunk + carry_room),
                 .out = std::vector<char>(out_size),
                 .dest = &dest};
    if (o.inputs.empty()) o.inputs.push_back("-");
    bool failed = false, omitted = false;
    for (const char *name : o.inputs) {
        const bool is_stdin = strcmp(name, "-") == 0;
        if (is_stdin && fds.closed[0]) {
            fprintf(stderr, _("%s: cannot read standard input: %s\n"), program, strerror(EBADF));
            failed = true;
            continue;
        }
        const int fd = is_stdin ? 0 : open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            fprintf(stderr, _("%s: cannot open input file `%s': %s\n"), program, name, strerror(errno));
            failed = true;
            continue;
        }
        const input_result r = convert_fd(cv, fd, is_stdin ? nullptr : name);
        if (!is_stdin) close(fd);
        failed = failed || r.failed;
        // What may have been omitted counts as omitted: icvconv does not
        // claim a whole conversion where it cannot tell.
        omitted = omitted || r.omitted || r.maybe_omitted;
        if (r.omitted && !o.silent) report(is_stdin ? nullptr : name, _("omitted input that cannot be converted"));
        if (r.maybe_omitted && !o.silent)
            report(is_stdin ? nullptr : name,
                   _("input that cannot be converted may have been omitted: the module does not report omissions"));
        if (o.verbose) report_counts(o, cv, is_stdin ? _("(standard input)") : name, r);
    }
    icv_close(cd);
    // A run that stopped anywhere leaves FILE as it was; one that omitted
    // what it was asked to omit completed.
    if (failed) {
        abandon_output(dest);
        return 1;
    }
    commit_output(dest);
    return omitted ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std_fds fds = reserve_std_fds();
    init_i18n();
    try {
        return run(argc, argv, fds);
    } catch (const std::bad_alloc &) {
        // Whatever was being done, FILE stays as it was.  Nothing here
        // needs memory: the temporary file's name was kept for this, and
        // gettext gives the English text where it cannot load the catalogue.
        remove_pending_temp();
        fprintf(stderr, "%s: %s\n", program, _("out of memory"));
        return 1;
    }
}
