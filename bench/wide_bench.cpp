// The modules' wide form (host-order 32-bit values, the C library's
// internal form, which the gconv bridge hands them) at each kernel level,
// in process, against the C library's own step between its internal form
// and JOHAB (iconv(3) from and to WCHAR_T, which on glibc is that form), on
// the same Korean text, side by side in one run.  Rounds turn the order of
// the sides; each ratio is the median of the per-round ratios of speeds.
// Every side must write the same bytes as the C library before any timing.
//
// Usage: wide_bench LEVELS_DIR TEXT [ROUNDS]
// LEVELS_DIR holds the build's kernel-levels (portable/, and sse41/, avx2/,
// avx512/ on x86-64) with both modules; levels the CPU lacks are left out.  TEXT is
// UTF-8 drawn on what both converters map alike (corpora/korean.txt).
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "icv/generic_iconv.h"
#include "modules/kernels/cpu_level.hpp"

namespace {

[[noreturn]] void die(const std::string &m)
{
    fprintf(stderr, "wide_bench: %s\n", m.c_str());
    exit(1);
}

// One whole conversion from `in` into `out` (large enough); the bytes written.
using pass_fn = std::function<size_t(const std::string &in, std::vector<char> &out)>;

std::string glibc_convert(const char *from, const char *to, const std::string &in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        die(std::string("no iconv from ") + from + " to " + to);
    std::string out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
        die(std::string("iconv from ") + from + " failed: " + strerror(errno));
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

pass_fn glibc_pass(const char *from, const char *to)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        die(std::string("no iconv from ") + from + " to " + to);
    return [cd](const std::string &in, std::vector<char> &out) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *ip = const_cast<char *>(in.data()), *op = out.data();
        size_t il = in.size(), ol = out.size();
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
            die("iconv failed");
        return out.size() - ol;
    };
}

struct module {
    void *h;
    void *(*open_attr)(int, void *);
    size_t (*conv)(generic_state *, const char **, size_t *, char **, size_t *);
    explicit module(const std::string &path) : h(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (h == nullptr)
            die(dlerror());
        open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(h, "_icv_open_attr"));
        conv = reinterpret_cast<decltype(conv)>(dlsym(h, "_icv_iconv"));
        if (open_attr == nullptr || conv == nullptr)
            die(path + " lacks its entry points");
    }
};

pass_fn wide_pass(const module &m, bool wide_source)
{
    generic_state *st = static_cast<generic_state *>(m.open_attr(0, nullptr));
    if (st == reinterpret_cast<generic_state *>(-1))
        die("cannot open the module");
    (wide_source ? st->from_wchar : st->to_wchar) = 1;
    return [&m, st](const std::string &in, std::vector<char> &out) {
        const char *ip = in.data();
        char *op = out.data();
        size_t il = in.size(), ol = out.size();
        if (m.conv(st, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
            die(std::string("the module failed: ") + strerror(errno));
        return out.size() - ol;
    };
}

double seconds(const pass_fn &p, const std::string &in, std::vector<char> &out, int passes)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i)
        (void)p(in, out);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void compare(const char *title, const std::string &in, const std::string &expected,
             const std::vector<std::pair<std::string, pass_fn>> &sides, int rounds)
{
    std::vector<char> out(in.size() * 2 + expected.size() + 64);
    for (const auto &[name, pass] : sides) {
        const size_t n = pass(in, out);
        if (std::string(out.data(), n) != expected)
            die(std::string(title) + ": " + name + " writes other bytes than the C library");
    }
    const int passes = std::clamp(static_cast<int>(0.05 / seconds(sides[0].second, in, out, 1)), 1, 100);
    std::vector<std::vector<double>> t(sides.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t s = (k + static_cast<size_t>(r)) % sides.size();
            t[s].push_back(seconds(sides[s].second, in, out, passes));
        }
    printf("%s: %.1f MB of input, %d rounds\n", title, static_cast<double>(in.size()) / 1e6, rounds);
    for (size_t s = 0; s < sides.size(); ++s) {
        std::vector<double> to_glibc, to_below;
        for (int r = 0; r < rounds; ++r) {
            to_glibc.push_back(t[0][r] / t[s][r]);
            if (s >= 2)
                to_below.push_back(t[s - 1][r] / t[s][r]);
        }
        printf("  %-10s %8.1f MB/s  ratio to glibc %5.2f", sides[s].first.c_str(),
               static_cast<double>(in.size()) / 1e6 / median(t[s]), median(to_glibc));
        if (s >= 2)
            printf("  to the level below %5.2f", median(to_below));
        printf("\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        die("usage: wide_bench LEVELS_DIR TEXT [ROUNDS]");
    const std::string dir = argv[1];
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 11;
    std::ifstream f(argv[2], std::ios::binary);
    const std::string utf8((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (utf8.empty())
        die(std::string("cannot read ") + argv[2]);
    const std::string wide = glibc_convert("UTF-8", "WCHAR_T", utf8);
    const std::string johab = glibc_convert("UTF-8", "JOHAB", utf8);

    std::vector<module *> writing, reading;
    std::vector<std::string> names;
    // A level above the CPU's would measure the one below it again.
    for (const cpu_level::named_level &l : cpu_level::built_levels)
        if (l.level <= cpu_level::runs_up_to()) {
            const std::string name = l.name;
            names.push_back(name);
            writing.push_back(new module(dir + "/" + name + "/UTF-8%JOHAP92.so"));
            reading.push_back(new module(dir + "/" + name + "/JOHAP92%UTF-8.so"));
        }
    std::vector<std::pair<std::string, pass_fn>> w{{"glibc", glibc_pass("WCHAR_T", "JOHAB")}},
        r{{"glibc", glibc_pass("JOHAB", "WCHAR_T")}};
    for (size_t k = 0; k < names.size(); ++k) {
        w.emplace_back(names[k], wide_pass(*writing[k], true));
        r.emplace_back(names[k], wide_pass(*reading[k], false));
    }
    compare("wide -> JOHAP92", wide, johab, w, rounds);
    compare("JOHAP92 -> wide", johab, wide, r, rounds);
    return 0;
}
