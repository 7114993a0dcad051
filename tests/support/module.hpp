// Loads a built conversion module the way the host framework does: dlopen
// of the .so, every entry point found with dlsym.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "icv/generic_iconv.h"

namespace icv_test {

struct module {
    void *handle = nullptr;
    void *(*open)(void) = nullptr;
    void *(*open_attr)(int, void *) = nullptr;
    size_t (*iconv)(generic_state *, const char **, size_t *, char **, size_t *) = nullptr;
    void (*close)(generic_state *) = nullptr;
    int (*iconvctl)(generic_state *, int, void *) = nullptr;
    size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;
    size_t (*generic_iconv)(generic_state *, const char **, size_t *, char **, size_t *) = nullptr;
    const encoding_desc *utf8 = nullptr;
    const encoding_desc *johap92 = nullptr;

    template <class T> T sym(const char *name) const
    {
        void *p = dlsym(handle, name);
        if (p == nullptr) {
            std::fprintf(stderr, "missing symbol %s: %s\n", name, dlerror());
            std::abort();
        }
        return reinterpret_cast<T>(p);
    }

    explicit module(const std::string &path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            std::abort();
        }
        open = sym<decltype(open)>("_icv_open");
        open_attr = sym<decltype(open_attr)>("_icv_open_attr");
        iconv = sym<decltype(iconv)>("_icv_iconv");
        close = sym<decltype(close)>("_icv_close");
        iconvctl = sym<decltype(iconvctl)>("_icv_iconvctl");
        iconvstr = sym<decltype(iconvstr)>("_icv_iconvstr");
        generic_iconv = sym<decltype(generic_iconv)>("_generic_iconv");
        utf8 = sym<const encoding_desc *>("utf8_desc");
        johap92 = sym<const encoding_desc *>("johap92_desc");
    }
    ~module() { dlclose(handle); }
    module(const module &) = delete;
    module &operator=(const module &) = delete;
};

// The UTF-8 to JOHAP92 module of this build tree, loaded once per process.
inline module &utf8_johap92()
{
    static module m(ICV_TEST_MODULE_DIR "/UTF-8%JOHAP92.so");
    return m;
}

// The JOHAP92 to UTF-8 module of this build tree, loaded once per process.
inline module &johap92_utf8()
{
    static module m(ICV_TEST_MODULE_DIR "/JOHAP92%UTF-8.so");
    return m;
}

} // namespace icv_test
