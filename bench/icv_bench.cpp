// icv_bench: the UTF-8 to JOHAP92 module against the C library's iconv(3)
// "UTF-8" to "JOHAB", side by side in one process.
//
// The module is loaded with dlopen from its file, as the host library loads
// it, and reached only through its exported names.  Two instances of our
// conversion loop are measured: the direct one, which the module picks for
// a state holding its own two descriptors, and the generic one, reached with
// a state that holds copies of the descriptors (the same operations at other
// addresses, so every character goes through the function pointers).
//
// Every case runs in rounds; within a round each side makes the same number
// of passes over the same input, and the order of the sides turns from round
// to round so that neither always runs on a warm or a cold cache.  The ratio
// reported for a pair of sides is the median of the per-round ratios of
// their speeds.  Before any timing, all sides of a case must produce the
// same bytes and the same result; a difference stops the program.
//
// Usage: icv_bench --module PATH --corpora DIR [--translit PATH]
//                  [--rounds N] [--case NAME] [--side NAME] [--passes N] [--cpu-time]
// --case and --side restrict the run (for a profiler: one side, one case).
// --cpu-time times by the process's CPU time instead of the wall clock, for
// setting the module beside a command timed by its CPU time on a loaded
// machine (bench/whole_path.sh).
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/utf8_decode.hpp"
#include "icv/generic_iconv.h"

namespace {

constexpr size_t chunk_size = 64 * 1024; // what icvconv hands the module per call

[[noreturn]] void die(const std::string &msg)
{
    fprintf(stderr, "icv_bench: %s\n", msg.c_str());
    exit(1);
}

// ---- The module, as the host sees it ------------------------------------

struct module_api {
    void *(*open_attr)(int, void *);
    size_t (*iconv)(generic_state *, const char **, size_t *, char **, size_t *);
    void (*close)(generic_state *);
    size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int);
    const encoding_desc *utf8;
    const encoding_desc *johap92;
};

template <class T> T symbol(void *dl, const char *name)
{
    void *p = dlsym(dl, name);
    if (p == nullptr)
        die(std::string("module lacks ") + name);
    return reinterpret_cast<T>(p);
}

module_api load_module(const std::string &path)
{
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr)
        die(std::string("cannot load ") + path + ": " + dlerror());
    module_api m;
    m.open_attr = symbol<void *(*)(int, void *)>(dl, "_icv_open_attr");
    m.iconv = symbol<size_t (*)(generic_state *, const char **, size_t *, char **, size_t *)>(
        dl, "_icv_iconv");
    m.close = symbol<void (*)(generic_state *)>(dl, "_icv_close");
    m.iconvstr = symbol<size_t (*)(const char *, size_t *, char *, size_t *, int)>(dl, "_icv_iconvstr");
    m.utf8 = symbol<const encoding_desc *>(dl, "utf8_desc");
    m.johap92 = symbol<const encoding_desc *>(dl, "johap92_desc");
    return m;
}

// Copies of the descriptors: a state that holds them is converted by the
// generic instance of the loop.  One pair per open state, never freed (the
// run opens a handful).
generic_state *open_ours(const module_api &m, bool generic, int flags = 0)
{
    void *cd = m.open_attr(flags, nullptr);
    if (cd == reinterpret_cast<void *>(-1))
        die(std::string("module open failed: ") + strerror(errno));
    generic_state *st = static_cast<generic_state *>(cd);
    if (generic) {
        encoding_desc *copies = new encoding_desc[2]{*st->from_enc, *st->to_enc};
        st->from_enc = &copies[0];
        st->to_enc = &copies[1];
    }
    return st;
}

// ---- One conversion interface over both sides ---------------------------

struct ours_conv {
    const module_api *m;
    generic_state *st;
    size_t convert(const char **in, size_t *in_left, char **out, size_t *out_left)
    {
        return m->iconv(st, in, in_left, out, out_left);
    }
    size_t flush(char **out, size_t *out_left) { return m->iconv(st, nullptr, nullptr, out, out_left); }
    void reset() { (void)m->iconv(st, nullptr, nullptr, nullptr, nullptr); }
};

struct peer_conv {
    iconv_t cd;
    size_t convert(const char **in, size_t *in_left, char **out, size_t *out_left)
    {
        return ::iconv(cd, const_cast<char **>(in), in_left, out, out_left);
    }
    size_t flush(char **out, size_t *out_left) { return ::iconv(cd, nullptr, nullptr, out, out_left); }
    void reset() { (void)::iconv(cd, nullptr, nullptr, nullptr, nullptr); }
};

iconv_t open_peer(bool reading = false)
{
    iconv_t cd = reading ? iconv_open("UTF-8", "JOHAB") : iconv_open("JOHAB", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        die("the C library has no converter between UTF-8 and JOHAB");
    return cd;
}

// What the other sides are measured against: a plain copy of the input.
struct copy_conv {
    size_t convert(const char **in, size_t *in_left, char **out, size_t *out_left)
    {
        const size_t n = std::min(*in_left, *out_left);
        memcpy(*out, *in, n);
        *in += n;
        *out += n;
        *in_left -= n;
        *out_left -= n;
        return 0;
    }
    size_t flush(char **, size_t *) { return 0; }
    void reset() {}
};

// What one pass produced: the bytes written, and the sum of the results.
// A decoder of utf8_decode.hpp as a converter: UTF-8 to UTF-16, a ceiling
// for the writing kernels at its width (not compared with the others).
struct decode_conv {
    size_t (*decode)(const unsigned char *, size_t, uint16_t *, size_t *);
    size_t convert(const char **in, size_t *in_left, char **out, size_t *out_left)
    {
        size_t used = 0;
        const size_t units = decode(reinterpret_cast<const unsigned char *>(*in), std::min(*in_left, *out_left / 2),
                                    reinterpret_cast<uint16_t *>(*out), &used);
        *in += used;
        *in_left -= used;
        *out += 2 * units;
        *out_left -= 2 * units;
        return 0;
    }
    size_t flush(char **, size_t *) { return 0; }
    void reset() {}
};

struct outcome {
    size_t written = 0;
    size_t result = 0;
};

void check_call(size_t r, const char *what)
{
    if (r == static_cast<size_t>(-1))
        die(std::string(what) + " failed: " + strerror(errno));
}

template <class C> outcome whole(C &c, const std::string &in, std::vector<char> &out)
{
    c.reset();
    const char *p = in.data();
    size_t left = in.size();
    char *o = out.data();
    size_t room = out.size();
    outcome res;
    res.result = c.convert(&p, &left, &o, &room);
    check_call(res.result, "conversion of the whole buffer");
    if (left != 0)
        die("the whole buffer was not consumed");
    check_call(c.flush(&o, &room), "flush");
    res.written = out.size() - room;
    return res;
}

// 64 KiB per call; a character cut by a chunk's end begins the next chunk.
template <class C> outcome chunked(C &c, const std::string &in, std::vector<char> &out)
{
    c.reset();
    const char *p = in.data();
    size_t rest = in.size();
    char *o = out.data();
    size_t room = out.size();
    outcome res;
    while (rest != 0) {
        const size_t take = std::min(chunk_size, rest);
        size_t left = take;
        const size_t r = c.convert(&p, &left, &o, &room);
        if (r == static_cast<size_t>(-1)) {
            if (errno != EINVAL || take == rest || left == take)
                die(std::string("chunked conversion failed: ") + strerror(errno));
        } else {
            res.result += r;
        }
        rest -= take - left;
    }
    check_call(c.flush(&o, &room), "flush");
    res.written = out.size() - room;
    return res;
}

// ---- Short lines ----------------------------------------------------------

struct line_set {
    std::vector<const char *> start;
    std::vector<size_t> len;
    size_t bytes = 0;
};

line_set split_lines(const std::string &text)
{
    line_set ls;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        ls.start.push_back(text.data() + pos);
        ls.len.push_back(end - pos);
        pos = end;
    }
    ls.bytes = text.size();
    return ls;
}

// Writes every line's output after the previous one, so that the whole
// output can be compared.
template <class F> outcome per_line(const line_set &ls, std::vector<char> &out, F convert_line)
{
    outcome res;
    char *o = out.data();
    for (size_t i = 0; i < ls.start.size(); ++i) {
        size_t in_left = ls.len[i];
        size_t room = out.data() + out.size() - o;
        const size_t before = room;
        const size_t r = convert_line(ls.start[i], &in_left, o, &room);
        check_call(r, "line conversion");
        if (in_left != 0)
            die("a line was not consumed");
        res.result += r;
        o += before - room;
    }
    res.written = o - out.data();
    return res;
}

// The peer's whole one-shot: open, convert, flush, close.
size_t peer_open_convert_close(const char *in, size_t *in_left, char *out, size_t *room)
{
    iconv_t cd = open_peer();
    peer_conv p{cd};
    char *o = out;
    const size_t r = p.convert(&in, in_left, &o, room);
    if (r != static_cast<size_t>(-1))
        check_call(p.flush(&o, room), "flush");
    iconv_close(cd);
    return r;
}

// Our one-shot call rebuilt from the entry points it is made of, so that
// it can run on a state with the descriptor copies (the generic instance).
size_t generic_iconvstr(const module_api &m, const char *in, size_t *in_left, char *out,
                        size_t *room)
{
    generic_state *st = open_ours(m, true);
    st->via_iconvstr = 1;
    char *o = out;
    size_t r = m.iconv(st, &in, in_left, &o, room);
    if (r != static_cast<size_t>(-1) && m.iconv(st, nullptr, in_left, &o, room) == static_cast<size_t>(-1))
        r = static_cast<size_t>(-1);
    m.close(st);
    return r;
}

// ---- Cases, sides and rounds ----------------------------------------------

struct side {
    std::string name;
    std::function<outcome(std::vector<char> &)> pass;
    std::function<void()> before, after; // around each timed stretch (may be empty)
    bool reference = false;              // a yardstick (memcpy): not compared
};

struct comparison {
    std::string label;
    size_t a, b; // sides: speed of a over speed of b
};

struct bench_case {
    std::string name;
    std::string unit;    // "MB/s" or "lines/s"
    double per_pass = 0; // units of work in one pass (MB or lines)
    size_t out_size = 0;
    std::vector<side> sides;
    std::vector<comparison> ratios;
    std::function<void()> setup; // before the case's first pass (may be empty)
};

bool cpu_time = false; // --cpu-time

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_of(const std::function<outcome(std::vector<char> &)> &pass, std::vector<char> &out,
                  int passes)
{
    if (cpu_time) {
        const double c0 = cpu_seconds();
        for (int i = 0; i < passes; ++i)
            (void)pass(out);
        return (cpu_seconds() - c0) / passes;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i)
        (void)pass(out);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / passes;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every side must write the same bytes with the same result as the first.
void verify(bench_case &c)
{
    std::vector<char> first(c.out_size), other(c.out_size);
    if (c.sides[0].before)
        c.sides[0].before();
    const outcome ref = c.sides[0].pass(first);
    if (c.sides[0].after)
        c.sides[0].after();
    for (size_t i = 1; i < c.sides.size(); ++i) {
        side &s = c.sides[i];
        if (s.reference)
            continue;
        if (s.before)
            s.before();
        const outcome got = s.pass(other);
        if (s.after)
            s.after();
        if (got.written != ref.written || memcmp(first.data(), other.data(), ref.written) != 0) {
            size_t at = 0;
            while (at < std::min(got.written, ref.written) && first[at] == other[at])
                ++at;
            die(c.name + ": " + s.name + " writes other bytes than " + c.sides[0].name + " (" +
                std::to_string(got.written) + " against " + std::to_string(ref.written) +
                " bytes, first difference at byte " + std::to_string(at) + ")");
        }
        if (got.result != ref.result)
            die(c.name + ": " + s.name + " returns " + std::to_string(got.result) + ", " +
                c.sides[0].name + " " + std::to_string(ref.result));
    }
    printf("%-22s identical output on %zu sides (%zu bytes)\n", c.name.c_str(), c.sides.size(),
           ref.written);
}

void run_case(bench_case &c, int rounds, int forced_passes)
{
    std::vector<char> out(c.out_size);
    const size_t n = c.sides.size();
    // Each side makes as many passes as fill about 40 ms; its time is the
    // time of one pass.
    std::vector<int> passes(n, forced_passes);
    for (size_t k = 0; k < n && forced_passes == 0; ++k) {
        side &s = c.sides[k];
        if (s.before)
            s.before();
        passes[k] = std::clamp(static_cast<int>(0.04 / seconds_of(s.pass, out, 1)), 1, 1000);
        if (s.after)
            s.after();
    }
    std::vector<std::vector<double>> secs(n);
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < n; ++k) {
            side &s = c.sides[(k + r) % n];
            if (s.before)
                s.before();
            secs[(k + r) % n].push_back(seconds_of(s.pass, out, passes[(k + r) % n]));
            if (s.after)
                s.after();
        }
    }
    printf("\n%s (%d rounds)\n", c.name.c_str(), rounds);
    for (size_t k = 0; k < n; ++k)
        printf("  %-26s %12.1f %s  (%d passes a round)\n", c.sides[k].name.c_str(),
               c.per_pass / median(secs[k]), c.unit.c_str(), passes[k]);
    // One line a side for scripts (bench/chart.py): case, side, speed.
    for (size_t k = 0; k < n; ++k)
        printf("result\t%s\t%s\t%.1f\t%s\n", c.name.c_str(), c.sides[k].name.c_str(),
               c.per_pass / median(secs[k]), c.unit.c_str());
    for (const comparison &q : c.ratios) {
        std::vector<double> per_round;
        for (int r = 0; r < rounds; ++r)
            per_round.push_back(secs[q.b][r] / secs[q.a][r]);
        printf("  ratio %-38s %6.2f\n", q.label.c_str(), median(per_round));
    }
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        die("cannot read " + path + " (run gen_corpora.py first)");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct options {
    std::string module, reading_module, levels, corpora, translit, only_case, only_side;
    int rounds = 9;
    int passes = 0;
};

options parse(int argc, char **argv)
{
    options o;
#ifdef ICV_BENCH_TRANSLIT_LIBRARY
    o.translit = ICV_BENCH_TRANSLIT_LIBRARY;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--module") o.module = value();
        else if (a == "--reading-module") o.reading_module = value();
        else if (a == "--levels") o.levels = value();
        else if (a == "--corpora") o.corpora = value();
        else if (a == "--translit") o.translit = value();
        else if (a == "--rounds") o.rounds = std::max(1, atoi(value().c_str()));
        else if (a == "--passes") o.passes = std::max(1, atoi(value().c_str()));
        else if (a == "--case") o.only_case = value();
        else if (a == "--side") o.only_side = value();
        else if (a == "--cpu-time") cpu_time = true;
        else die("unknown argument " + a);
    }
    if (o.module.empty() || o.corpora.empty())
        die("usage: icv_bench --module PATH --corpora DIR [--reading-module PATH] [--levels DIR] "
            "[--translit PATH] [--rounds N] "
            "[--case NAME] [--side NAME] [--passes N] [--cpu-time]");
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const options opt = parse(argc, argv);
    const module_api m = load_module(opt.module);

    // The states live for the whole run; each pass resets its own.
    ours_conv direct{&m, open_ours(m, false)};
    ours_conv generic{&m, open_ours(m, true)};
    peer_conv peer{open_peer()};
    copy_conv copy;
    // The decoding ceilings this CPU can run.
    std::vector<std::pair<std::string, decode_conv>> decoders = {{"decode (scalar)", {utf8_decode::scalar}}};
#define ICV_DECODER(level)                                                                         \
    if (cpu_level::runs_up_to() >= cpu_level::level)                                               \
        decoders.push_back({"decode (" #level ")", {utf8_decode::level::run}});
    ICV_WIDTH_LEVELS(ICV_DECODER)
#undef ICV_DECODER

    // The same modules at each kernel level (modules/CMakeLists.txt builds
    // them into LEVELS/<level>/), both directions.
    struct level_sides {
        std::string name;
        module_api writing, reading;
        ours_conv w, r;
    };
    std::vector<level_sides *> levels;
    for (const cpu_level::named_level &built : cpu_level::built_levels) {
        const char *name = built.name;
        const std::string dir = opt.levels + "/" + name;
        // A level above the CPU's would measure the one below it again.
        if (opt.levels.empty() || built.level > cpu_level::runs_up_to() ||
            access((dir + "/UTF-8%JOHAP92.so").c_str(), R_OK) != 0)
            continue;
        level_sides *l = new level_sides{name, load_module(dir + "/UTF-8%JOHAP92.so"),
                                         load_module(dir + "/JOHAP92%UTF-8.so"), {}, {}};
        l->w = {&l->writing, open_ours(l->writing, false)};
        l->r = {&l->reading, open_ours(l->reading, false)};
        levels.push_back(l);
    }
    module_api reading_m{};
    ours_conv reading_direct{}, reading_generic{};
    peer_conv reading_peer{};
    if (!opt.reading_module.empty()) {
        reading_m = load_module(opt.reading_module);
        reading_direct = {&reading_m, open_ours(reading_m, false)};
        reading_generic = {&reading_m, open_ours(reading_m, true)};
        reading_peer = {open_peer(true)};
    }

    std::vector<bench_case> cases;
    std::vector<std::string> texts; // kept alive for the passes' lambdas
    texts.reserve(8);
    for (const char *corpus : {"korean", "hanja", "ascii"}) {
        texts.push_back(read_file(opt.corpora + "/" + corpus + ".txt"));
        const std::string &t = texts.back();
        // The reading cases read what the C library writes for the corpus.
        std::string *johab_text = nullptr;
        if (!opt.reading_module.empty()) {
            std::vector<char> out(t.size() + 64);
            const outcome o = whole(peer, t, out);
            texts.push_back(std::string(out.data(), o.written));
            johab_text = &texts.back();
        }
        for (const bool reading : {false, true}) {
            if (reading && johab_text == nullptr)
                continue;
            const std::string &in = reading ? *johab_text : t;
            for (const char *how : {"whole", "chunks"}) {
                bench_case c;
                c.name = std::string(corpus) + (reading ? "/read-" : "/") + how;
                c.unit = "MB/s";
                c.per_pass = in.size() / 1e6;
                c.out_size = in.size() * 2 + 64;
                const bool w = how[0] == 'w';
                auto pass_of = [&in, w](auto *conv) {
                    return [&in, w, conv](std::vector<char> &out) {
                        return w ? whole(*conv, in, out) : chunked(*conv, in, out);
                    };
                };
                if (reading) {
                    c.sides = {{"ours (direct)", pass_of(&reading_direct), {}, {}},
                               {"ours (generic)", pass_of(&reading_generic), {}, {}},
                               {"peer iconv(3)", pass_of(&reading_peer), {}, {}}};
                } else {
                    c.sides = {{"ours (direct)", pass_of(&direct), {}, {}},
                               {"ours (generic)", pass_of(&generic), {}, {}},
                               {"peer iconv(3)", pass_of(&peer), {}, {}}};
                }
                c.ratios = {{"direct / peer", 0, 2}, {"generic / peer", 1, 2}, {"direct / generic", 0, 1}};
                for (level_sides *l : levels) {
                    c.ratios.push_back({l->name + " / peer", c.sides.size(), 2});
                    c.sides.push_back({"ours (" + l->name + ")", pass_of(reading ? &l->r : &l->w), {}, {}});
                }
                c.ratios.push_back({"direct / memcpy", 0, c.sides.size()});
                c.sides.push_back({"memcpy", pass_of(&copy), {}, {}, true});
                if (!reading && w && std::string(corpus) != "ascii") {
                    for (auto &d : decoders) {
                        c.ratios.push_back({d.first + " / peer", c.sides.size(), 2});
                        c.sides.push_back({d.first, pass_of(&d.second), {}, {}, true});
                    }
                }
                cases.push_back(std::move(c));
            }
        }
    }

    // Short lines.  "pinned" holds a reference to the transliteration
    // library of its own, as a program with a conversion open does, "cold"
    // leaves it out.  A one-shot conversion loads no library, so the two
    // should cost the same.
    texts.push_back(read_file(opt.corpora + "/lines.txt"));
    const line_set lines = split_lines(texts.back());
    void *pin = nullptr;
    auto pin_on = [&]() {
        if (!opt.translit.empty())
            pin = dlopen(opt.translit.c_str(), RTLD_LAZY);
    };
    auto pin_off = [&]() {
        if (pin != nullptr)
            dlclose(pin);
        pin = nullptr;
    };
    {
        bench_case c;
        c.name = "lines/one-shot";
        c.unit = "lines/s";
        c.per_pass = static_cast<double>(lines.start.size());
        c.out_size = lines.bytes + 64;
        auto ours_str = [&](std::vector<char> &out) {
            return per_line(lines, out, [&](const char *in, size_t *il, char *o, size_t *ol) {
                return m.iconvstr(in, il, o, ol, 0);
            });
        };
        c.sides = {
            {"ours iconvstr, pinned", ours_str, pin_on, pin_off},
            {"peer open-convert-close",
             [&](std::vector<char> &out) { return per_line(lines, out, peer_open_convert_close); },
             {}, {}},
            {"peer reset per line",
             [&](std::vector<char> &out) {
                 return per_line(lines, out, [&](const char *in, size_t *il, char *o, size_t *ol) {
                     peer.reset();
                     char *oo = o;
                     const size_t r = peer.convert(&in, il, &oo, ol);
                     if (r != static_cast<size_t>(-1))
                         check_call(peer.flush(&oo, ol), "flush");
                     return r;
                 });
             },
             {}, {}},
        };
        c.ratios = {{"pinned / peer open-convert-close", 0, 1}, {"pinned / peer reset", 0, 2}};
        cases.push_back(std::move(c));
    }
    // A tenth of the lines is enough for the cold case.
    const line_set few{std::vector<const char *>(lines.start.begin(), lines.start.begin() + lines.start.size() / 10),
                       std::vector<size_t>(lines.len.begin(), lines.len.begin() + lines.len.size() / 10),
                       lines.bytes};
    {
        bench_case c;
        c.name = "lines/one-shot-cold";
        c.unit = "lines/s";
        c.per_pass = static_cast<double>(few.start.size());
        c.out_size = few.bytes + 64;
        auto ours_str = [&](std::vector<char> &out) {
            return per_line(few, out, [&](const char *in, size_t *il, char *o, size_t *ol) {
                return m.iconvstr(in, il, o, ol, 0);
            });
        };
        c.sides = {
            {"ours iconvstr, cold", ours_str, {}, {}},
            {"ours generic, cold",
             [&](std::vector<char> &out) {
                 return per_line(few, out, [&](const char *in, size_t *il, char *o, size_t *ol) {
                     return generic_iconvstr(m, in, il, o, ol);
                 });
             },
             {}, {}},
            {"peer open-convert-close",
             [&](std::vector<char> &out) { return per_line(few, out, peer_open_convert_close); },
             {}, {}},
        };
        // The long-lived states of the other cases hold the library too;
        // closed here, so that "cold" is cold.
        c.setup = [&]() {
            std::vector<ours_conv *> all = {&direct, &generic, &reading_direct, &reading_generic};
            for (level_sides *l : levels) {
                all.push_back(&l->w);
                all.push_back(&l->r);
            }
            for (ours_conv *o : all) {
                if (o->st != nullptr)
                    o->m->close(o->st);
                o->st = nullptr;
            }
        };
        c.ratios = {{"cold / peer open-convert-close", 0, 2},
                    {"generic cold / peer open-convert-close", 1, 2}};
        cases.push_back(std::move(c));
    }

    printf("module %s\ncorpora %s\ntransliteration library %s\n\n", opt.module.c_str(),
           opt.corpora.c_str(), opt.translit.empty() ? "(none named)" : opt.translit.c_str());
    for (bench_case &c : cases) {
        if (!opt.only_case.empty() && c.name != opt.only_case)
            continue;
        if (c.setup)
            c.setup();
        if (!opt.only_side.empty()) {
            // One side alone, for a profiler: no comparison, no check.
            for (side &s : c.sides) {
                if (s.name.rfind(opt.only_side, 0) != 0)
                    continue;
                std::vector<char> out(c.out_size);
                if (s.before)
                    s.before();
                const double t = seconds_of(s.pass, out, opt.passes ? opt.passes : 1);
                if (s.after)
                    s.after();
                printf("%s: %s %.1f %s\n", c.name.c_str(), s.name.c_str(), c.per_pass / t, c.unit.c_str());
            }
            continue;
        }
        verify(c);
        run_case(c, opt.rounds, opt.passes);
    }

    for (ours_conv *o : {&direct, &generic, &reading_direct, &reading_generic})
        if (o->st != nullptr)
            o->m->close(o->st);
    iconv_close(peer.cd);
    return 0;  // the level and reading states end with the process
}
