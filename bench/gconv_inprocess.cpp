// The gconv bridge in process: iconv(3) of the C library, with whatever
// module folder GCONV_PATH names, against the modules' own entry points,
// on the same Korean text, as a program converts a large text: the whole
// input, one output buffer of 64 KiB emptied after every call.  Both
// directions between UTF-8 and JOHAP92, and the chains through the
// library's internal form from UCS-4 (WCHAR_T) and UTF-16.  Rounds turn
// the order of the sides; speeds are medians, in MB of input per second,
// and each ratio the median of the per-round ratios.  Every side must
// write the same bytes as the module before any timing.
//
// Usage: gconv_inprocess MODULE_DIR TEXT [ROUNDS]
// MODULE_DIR holds UTF-8%JOHAP92.so and JOHAP92%UTF-8.so; TEXT is UTF-8
// that JOHAP92 has whole (corpora/korean.txt).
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

namespace {

constexpr size_t buffer_bytes = 64 * 1024;

[[noreturn]] void die(const std::string &m)
{
    fprintf(stderr, "gconv_inprocess: %s\n", m.c_str());
    exit(1);
}

// One call of a converter as iconv(3) has it.
using call_fn = std::function<size_t(char **, size_t *, char **, size_t *)>;

// The whole input through `call` with a 64 KiB buffer; the output, or only
// its length when `keep` is false.
std::string pass(const call_fn &call, const std::string &in, bool keep, size_t *written)
{
    static std::vector<char> buf(buffer_bytes);
    std::string out;
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    *written = 0;
    while (il != 0) {
        char *op = buf.data();
        size_t ol = buf.size();
        const size_t r = call(&ip, &il, &op, &ol);
        if (r == static_cast<size_t>(-1) && errno != E2BIG)
            die(std::string("a conversion failed: ") + strerror(errno));
        *written += static_cast<size_t>(op - buf.data());
        if (keep)
            out.append(buf.data(), op);
    }
    return out;
}

struct module_so {
    void *handle;
    void *(*open)(void);
    size_t (*iconv)(generic_state *, const char **, size_t *, char **, size_t *);
    void (*close)(generic_state *);
};

module_so load(const std::string &path)
{
    module_so m{};
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr)
        die(dlerror());
    m.open = reinterpret_cast<void *(*)(void)>(dlsym(m.handle, "_icv_open"));
    m.iconv = reinterpret_cast<size_t (*)(generic_state *, const char **, size_t *, char **, size_t *)>(
        dlsym(m.handle, "_icv_iconv"));
    m.close = reinterpret_cast<void (*)(generic_state *)>(dlsym(m.handle, "_icv_close"));
    if (m.open == nullptr || m.iconv == nullptr || m.close == nullptr)
        die(path + " lacks the module's entry points");
    return m;
}

call_fn module_call(const module_so &m, generic_state *st)
{
    return [&m, st](char **ip, size_t *il, char **op, size_t *ol) {
        return m.iconv(st, const_cast<const char **>(ip), il, op, ol);
    };
}

call_fn library_call(iconv_t cd)
{
    return [cd](char **ip, size_t *il, char **op, size_t *ol) { return iconv(cd, ip, il, op, ol); };
}

iconv_t open_library(const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        die(std::string("no iconv from ") + from + " to " + to);
    return cd;
}

std::string library_convert(const char *to, const char *from, const std::string &in)
{
    iconv_t cd = open_library(to, from);
    size_t n;
    std::string out = pass(library_call(cd), in, true, &n);
    iconv_close(cd);
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct side {
    std::string name;
    std::string input;
    call_fn call;
};

// Times each side over `rounds`, in turned order; prints speeds and the
// ratio of each side to the first.
void race(const char *title, const std::string &want, const std::vector<side> &sides, int rounds)
{
    for (const side &s : sides) {
        size_t n;
        if (pass(s.call, s.input, true, &n) != want)
            die(std::string(title) + ": " + s.name + " writes other bytes");
    }
    std::vector<std::vector<double>> speed(sides.size());
    std::vector<std::vector<double>> ratio(sides.size());
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> t(sides.size());
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(r)) % sides.size();
            size_t n;
            const auto t0 = std::chrono::steady_clock::now();
            pass(sides[i].call, sides[i].input, false, &n);
            t[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        for (size_t i = 0; i < sides.size(); ++i) {
            speed[i].push_back(static_cast<double>(sides[i].input.size()) / 1e6 / t[i]);
            ratio[i].push_back(speed[i].back() / speed[0].back());
        }
    }
    printf("%s, %d rounds, 64 KiB output buffers\n", title, rounds);
    for (size_t i = 0; i < sides.size(); ++i)
        printf("  %-36s %8.1f MB/s  %5.2fx\n", sides[i].name.c_str(), median(speed[i]), median(ratio[i]));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        die("usage: gconv_inprocess MODULE_DIR TEXT [ROUNDS]");
    const std::string dir = argv[1];
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 9;
    std::ifstream f(argv[2], std::ios::binary);
    const std::string utf8((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (utf8.empty())
        die(std::string("no text in ") + argv[2]);

    const module_so writer = load(dir + "/UTF-8%JOHAP92.so");
    const module_so reader = load(dir + "/JOHAP92%UTF-8.so");
    auto *wst = static_cast<generic_state *>(writer.open());
    auto *rst = static_cast<generic_state *>(reader.open());
    size_t n;
    const std::string johap = pass(module_call(writer, wst), utf8, true, &n);
    const std::string ucs4 = library_convert("WCHAR_T", "UTF-8", utf8);
    const std::string utf16 = library_convert("UTF-16LE", "UTF-8", utf8);

    iconv_t w8 = open_library("JOHAP92", "UTF-8"), w4 = open_library("JOHAP92", "WCHAR_T"),
            w16 = open_library("JOHAP92", "UTF-16LE");
    race("writing JOHAP92", johap,
         {{"the module, UTF-8", utf8, module_call(writer, wst)},
          {"iconv(3) from UTF-8", utf8, library_call(w8)},
          {"iconv(3) from WCHAR_T (internal form)", ucs4, library_call(w4)},
          {"iconv(3) from UTF-16LE", utf16, library_call(w16)}},
         rounds);
    iconv_t r8 = open_library("UTF-8", "JOHAP92"), r4 = open_library("WCHAR_T", "JOHAP92"),
            r16 = open_library("UTF-16LE", "JOHAP92");
    race("reading JOHAP92 to UTF-8", utf8,
         {{"the module", johap, module_call(reader, rst)}, {"iconv(3)", johap, library_call(r8)}}, rounds);
    race("reading JOHAP92 to WCHAR_T", ucs4, {{"iconv(3)", johap, library_call(r4)}}, rounds);
    race("reading JOHAP92 to UTF-16LE", utf16, {{"iconv(3)", johap, library_call(r16)}}, rounds);
    for (iconv_t cd : {w8, w4, w16, r8, r4, r16})
        iconv_close(cd);
    writer.close(wst);
    reader.close(rst);
    return 0;
}
