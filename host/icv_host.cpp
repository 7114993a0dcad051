// The module loader behind icv_host.h.  Every call that reaches a module goes
// through the entry points looked up here; nothing of the module's inside is
// known to the host but the public header, and for a module built on the
// engine, the engine's way of reading its source (icv_source_char).
#include "host/icv_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/handles.hpp"
#include "host/names.hpp"
#include "generic_iconv/conversion_loop.hpp"
#include "host/paths.hpp"
#include "icv/generic_iconv.h"

namespace {

using open_fn = void *(*)(void);
using open_attr_fn = void *(*)(int, void *);
using iconv_fn = size_t (*)(generic_state *, const char **, size_t *, char **, size_t *);
using close_fn = void (*)(generic_state *);
using iconvctl_fn = int (*)(generic_state *, int, void *);
using iconvstr_fn = size_t (*)(const char *, size_t *, char *, size_t *, int);
using max_output_fn = size_t (*)(size_t);
using iconv_mode_fn = size_t (*)(generic_state *, const char **, size_t *, char **, size_t *, int,
                                 icv_call_report *);

struct module {
    void *dl = nullptr;
    open_fn open = nullptr;
    open_attr_fn open_attr = nullptr; // optional
    iconv_fn iconv = nullptr;
    close_fn close = nullptr;
    iconvctl_fn iconvctl = nullptr; // optional
    iconvstr_fn iconvstr = nullptr; // optional
    max_output_fn max_output = nullptr; // optional
    iconv_mode_fn iconv_mode = nullptr; // optional
    // Built on the conversion engine: its handles are generic_state records,
    // which tell whether the transliteration library is there.
    bool engine = false;
};

void *const open_failed = reinterpret_cast<void *>(-1);

std::vector<std::string> module_dirs()
{
    // secure_getenv: a set-user-ID program must not load modules that the
    // caller chose.
    std::vector<std::string> dirs = icv_host::module_path_dirs(secure_getenv("ICV_MODULE_PATH"));
    dirs.push_back(icv_host::module_dir);
    return dirs;
}

bool is_regular_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <class T> T symbol(void *dl, const char *name)
{
    return reinterpret_cast<T>(dlsym(dl, name));
}

// Modules stay loaded once found, for the life of the process, so that an
// open does not search the module folders again.  Entries are never removed,
// so a module found here stays valid for every caller.  The transliteration
// library needs nothing from the host: the modules' own loader keeps it
// mapped (modules/translit_path.cpp).
struct loaded_module {
    std::string path;
    module m;
};

std::mutex cache_mutex;

std::vector<loaded_module> &cache()
{
    static std::vector<loaded_module> *modules = new std::vector<loaded_module>;
    return *modules;
}

// The module in the file `path`, from the cache or loaded now; false when
// the file is no conversion module (not a regular file, not a shared
// object, or without the three entry points every module has); throws
// std::bad_alloc when memory ran out.
bool load_path(const std::string &path, module &m)
{
    if (!is_regular_file(path)) return false;
    const std::lock_guard<std::mutex> lock(cache_mutex);
    for (const loaded_module &l : cache())
        if (l.path == path) {
            m = l.m;
            return true;
        }
    errno = 0;
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A load that ran out of memory says nothing about the file.
    if (dl == nullptr && errno == ENOMEM) throw std::bad_alloc();
    if (dl == nullptr) return false;
    module found;
    found.dl = dl;
    found.open = symbol<open_fn>(dl, "_icv_open");
    found.open_attr = symbol<open_attr_fn>(dl, "_icv_open_attr");
    found.iconv = symbol<iconv_fn>(dl, "_icv_iconv");
    found.close = symbol<close_fn>(dl, "_icv_close");
    found.iconvctl = symbol<iconvctl_fn>(dl, "_icv_iconvctl");
    found.iconvstr = symbol<iconvstr_fn>(dl, "_icv_iconvstr");
    found.max_output = symbol<max_output_fn>(dl, "_icv_max_output");
    found.iconv_mode = symbol<iconv_mode_fn>(dl, "_icv_iconv_mode");
    found.engine = dlsym(dl, "_generic_iconv") != nullptr;
    if (found.open == nullptr || found.iconv == nullptr || found.close == nullptr) {
        dlclose(dl); // not a conversion module
        return false;
    }
    cache().push_back({path, found});
    m = found;
    return true;
}

// Loads "from%to.so" from the first module directory that has a usable one.
// Both names are canonical, hence valid: the path cannot leave the directory.
bool load_module(const std::string &from, const std::string &to, module &m)
{
    const std::string file = icv_host::module_file_name(from, to);
    for (const std::string &dir : module_dirs()) {
        const std::string path = dir + "/" + file;
        if (load_path(path, m)) return true;
    }
    errno = EINVAL;
    return false;
}

// The canonical names and suffix flags of a request, or EINVAL.
bool parse_request(const char *tocode, const char *fromcode, std::string &from,
                   icv_host::target_name &to)
{
    if (tocode == nullptr || fromcode == nullptr) {
        errno = EINVAL;
        return false;
    }
    std::optional<std::string> f = icv_host::canonical_name(fromcode);
    std::optional<icv_host::target_name> t = icv_host::parse_target(tocode);
    if (!f || !t) {
        errno = EINVAL;
        return false;
    }
    from = std::move(*f);
    to = std::move(*t);
    return true;
}

// An open conversion: the module and the state its open gave.  An icv_t
// is no pointer to it but a handle value (handles.hpp) that finds it.
struct conversion {
    module m;
    generic_state *cd;
};

// The handles that are open.  Every entry that takes a handle looks it up
// here first (open_conversion), so that one closed or never opened is an
// EBADF and not a use of freed memory: the host never reads behind a handle
// it has not found here, and a handle's value is never given out again
// (handles.hpp), so a closed one cannot name a later conversion.  Open and
// close take the lock; a look-up takes none (handles.hpp says why that is
// safe), so that a conversion call costs no more than the module's own.  As
// with a file descriptor, using a handle while another thread closes it is
// the caller's race.
std::mutex open_mutex;

icv_host::handle_table<conversion> &open_handles()
{
    static auto *handles = new icv_host::handle_table<conversion>;
    return *handles;
}

uintptr_t handle_value(icv_t cd) { return reinterpret_cast<uintptr_t>(cd); }

[[gnu::always_inline]] inline conversion *open_conversion(icv_t cd)
{
    if (conversion *c = icv_host::handle_find(open_handles(), handle_value(cd))) return c;
    errno = EBADF;
    return nullptr;
}

// The module trusts a conversion call's pointers: a caller's mistake stops
// here, as EINVAL.
[[gnu::always_inline]] inline bool buffers_usable(const char **inbuf, const size_t *inbytesleft, char **outbuf, const size_t *outbytesleft)
{
    const bool converting = inbuf != nullptr && *inbuf != nullptr;
    const bool writing = outbuf != nullptr && *outbuf != nullptr;
    if ((converting && (inbytesleft == nullptr || !writing || outbytesleft == nullptr)) ||
        (!converting && writing && outbytesleft == nullptr)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace

extern "C" icv_t icv_open_flags(const char *tocode, const char *fromcode, int flags)
{
    icv_t const failed = reinterpret_cast<icv_t>(-1);
    try {
        std::string from;
        icv_host::target_name to;
        if (!parse_request(tocode, fromcode, from, to)) return failed;
        flags |= to.flags;
        module m;
        if (!load_module(from, to.name, m)) return failed;
        if (flags != 0 && m.open_attr == nullptr) {
            errno = ENOTSUP;
            return failed;
        }
        conversion *c = new (std::nothrow) conversion{m, nullptr};
        if (c == nullptr) {
            errno = ENOMEM;
            return failed;
        }
        errno = 0; // what a module that fails without a reason leaves
        void *cd = flags != 0 ? m.open_attr(flags, nullptr) : m.open();
        if (cd == open_failed || cd == nullptr) {
            if (cd == nullptr) errno = ENOMEM;
            delete c;
            return failed;
        }
        c->cd = static_cast<generic_state *>(cd);
        uintptr_t handle = 0;
        try {
            const std::lock_guard<std::mutex> lock(open_mutex);
            handle = icv_host::handle_insert(open_handles(), c);
        } catch (const std::bad_alloc &) {
        }
        if (handle == 0) {
            m.close(c->cd);
            delete c;
            errno = ENOMEM;
            return failed;
        }
        return reinterpret_cast<icv_t>(handle);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return failed;
    }
}

extern "C" icv_t icv_open(const char *tocode, const char *fromcode)
{
    return icv_open_flags(tocode, fromcode, 0);
}

extern "C" icv_t icv_open_wide(const char *tocode, const char *fromcode, int flags)
{
    icv_t const failed = reinterpret_cast<icv_t>(-1);
    icv_t cd = icv_open_flags(tocode, fromcode, flags);
    if (cd == failed) return failed;
    // The UTF-8 side is the side whose encoding has a wide form, as the
    // engine's record tells; a module of its own kind cannot be asked.
    conversion *c = open_conversion(cd);
    if (c == nullptr) return failed; // closed already by a caller's race: EBADF
    generic_state *st = c->cd;
    const bool wide_source = c->m.engine && st->from_enc != nullptr && st->from_enc->read_wchar != nullptr;
    const bool wide_target = c->m.engine && st->to_enc != nullptr && st->to_enc->output_wchar != nullptr;
    if (wide_source == wide_target) {
        icv_close(cd);
        errno = wide_source ? EINVAL : ENOTSUP; // both sides UTF-8, or neither has a wide form
        return failed;
    }
    (wide_source ? st->from_wchar : st->to_wchar) = 1;
    return cd;
}

extern "C" size_t icv(icv_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                      size_t *outbytesleft)
{
    conversion *c = open_conversion(cd);
    if (c == nullptr) return static_cast<size_t>(-1);
    if (!buffers_usable(inbuf, inbytesleft, outbuf, outbytesleft)) return static_cast<size_t>(-1);
    return c->m.iconv(c->cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

extern "C" size_t icv_mode(icv_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                           size_t *outbytesleft, int mode, icv_call_report *report)
{
    if (report != nullptr) *report = icv_call_report{};
    conversion *c = open_conversion(cd);
    if (c == nullptr) return static_cast<size_t>(-1);
    if (c->m.iconv_mode == nullptr) {
        errno = ENOTSUP;
        return static_cast<size_t>(-1);
    }
    if (!buffers_usable(inbuf, inbytesleft, outbuf, outbytesleft)) return static_cast<size_t>(-1);
    return c->m.iconv_mode(c->cd, inbuf, inbytesleft, outbuf, outbytesleft, mode, report);
}

extern "C" int icv_close(icv_t cd)
{
    conversion *c;
    {
        const std::lock_guard<std::mutex> lock(open_mutex);
        c = icv_host::handle_erase(open_handles(), handle_value(cd));
    }
    if (c == nullptr) {
        errno = EBADF;
        return -1;
    }
    c->m.close(c->cd);
    delete c;
    return 0;
}

extern "C" size_t icv_max_output(icv_t cd, size_t inbytes)
{
    conversion *c = open_conversion(cd);
    if (c == nullptr) return static_cast<size_t>(-1);
    if (c->m.max_output == nullptr) {
        errno = ENOTSUP;
        return static_cast<size_t>(-1);
    }
    return c->m.max_output(inbytes);
}

extern "C" int icvctl(icv_t cd, int request, void *arg)
{
    conversion *c = open_conversion(cd);
    if (c == nullptr) return -1;
    if (c->m.iconvctl == nullptr) {
        errno = ENOTSUP;
        return -1;
    }
    if (arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return c->m.iconvctl(c->cd, request, arg);
}

extern "C" size_t icvstr(const char *tocode, const char *fromcode, const char *inarray,
                         size_t *inlen, char *outarray, size_t *outlen, int flags)
{
    const size_t failed = static_cast<size_t>(-1);
    try {
        if (inlen == nullptr || outlen == nullptr || (outarray == nullptr && *outlen != 0)) {
            errno = EINVAL;
            return failed;
        }
        std::string from;
        icv_host::target_name to;
        if (!parse_request(tocode, fromcode, from, to)) return failed;
        module m;
        if (!load_module(from, to.name, m)) return failed;
        if (m.iconvstr == nullptr) {
            errno = ENOTSUP;
            return failed;
        }
        const size_t r = m.iconvstr(inarray, inlen, outarray, outlen, flags | to.flags);
        return r;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return failed;
    }
}

extern "C" int icv_suffix_flags(const char *tocode)
{
    try {
        std::optional<icv_host::target_name> t;
        if (tocode != nullptr) t = icv_host::parse_target(tocode);
        if (!t) {
            errno = EINVAL;
            return -1;
        }
        return t->flags;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

extern "C" int icv_list(int (*fn)(const char *, const char *, void *), void *arg)
{
    try {
        std::set<std::pair<std::string, std::string>> found;
        for (const std::string &dir : module_dirs()) {
            DIR *d = opendir(dir.c_str());
            if (d == nullptr && errno == ENOMEM) throw std::bad_alloc(); // not a folder missing
            if (d == nullptr) continue;
            while (const dirent *e = readdir(d)) {
                auto names = icv_host::split_module_file_name(e->d_name);
                // Listed only when it loads as a module: what icv_open
                // would take, not every file that is named like one.
                module m;
                const std::string path = dir + "/" + e->d_name;
                if (names && !found.contains(*names) && load_path(path, m))
                    found.insert(*names);
            }
            closedir(d);
        }
        for (const auto &[from, to] : found)
            if (int r = fn(from.c_str(), to.c_str(), arg); r != 0) return r;
        return 0;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

extern "C" int icv_list_aliases(int (*fn)(const char *, const char *, void *), void *arg)
{
    for (const icv_host::alias &a : icv_host::aliases())
        if (int r = fn(a.name, a.canonical, arg); r != 0) return r;
    return 0;
}

extern "C" size_t icv_canonical_name(const char *name, char *out, size_t size)
{
    const size_t failed = static_cast<size_t>(-1);
    try {
        std::optional<std::string> c;
        if (name != nullptr) c = icv_host::canonical_name(name);
        if (!c) {
            errno = EINVAL;
            return failed;
        }
        if (out == nullptr || c->size() >= size) {
            errno = ERANGE;
            return failed;
        }
        memcpy(out, c->c_str(), c->size() + 1);
        return c->size();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return failed;
    }
}

extern "C" int icv_parse_target(const char *tocode, size_t *name_len, size_t *bad_at, size_t *bad_len)
{
    try {
        if (tocode == nullptr) {
            errno = EINVAL;
            return -1;
        }
        const std::string_view t(tocode);
        if (std::optional<icv_host::name_part> bad = icv_host::refused_part(t)) {
            if (bad_at != nullptr) *bad_at = bad->at;
            if (bad_len != nullptr) *bad_len = bad->len;
            errno = EINVAL;
            return -1;
        }
        if (name_len != nullptr) *name_len = std::min(t.find("//"), t.size());
        return icv_host::parse_target(t)->flags;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

extern "C" int icv_translit_loaded(icv_t cd)
{
    const conversion *c = open_conversion(cd);
    if (c == nullptr) return -1;
    if (!c->m.engine) {
        errno = ENOTSUP;
        return -1;
    }
    return c->cd->translit_fn != nullptr ? 1 : 0;
}

extern "C" int icv_source_char(icv_t cd, const char *in, size_t inbytesleft, uint32_t *ucs4)
{
    const conversion *c = open_conversion(cd);
    if (c == nullptr) return -1;
    if (!c->m.engine) {
        errno = ENOTSUP;
        return -1;
    }
    if (in == nullptr || inbytesleft == 0 || ucs4 == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The engine's read, on a copy of the record so that the conversion's
    // error stays its own, and with the source's private data rolled back
    // as after a character the engine reads again.
    using ops = generic_engine::descriptor_ops;
    generic_state reader = *c->cd;
    reader._errno = 0;
    uint32_t inc = GENERIC_NO_CHAR;
    ops::src_save(&reader);
    const int n = ops::read(&reader, generic_engine::bytes_at(in), inbytesleft, &inc);
    ops::src_restore(&reader);
    uint32_t values[generic_engine::UCS4_VALUES];
    size_t values_len = 0;
    if (reader._errno == EINVAL) {
        errno = EINVAL;
        return -1;
    }
    if (reader._errno != 0 || n <= 0 || inc == GENERIC_NO_CHAR ||
        ops::inc_to_ucs4(&reader, values, &values_len, inc) <= 0 || values_len != sizeof values[0]) {
        errno = EILSEQ;
        return -1;
    }
    *ucs4 = values[0];
    return n;
}

extern "C" const char *icv_translit_library(void)
{
    return icv_host::translit_library;
}
