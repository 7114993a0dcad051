// The C library's own iconv(3), the outside reference the differential tests
// hold the modules against.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace icv_test {

// Codes or code points first to last, where a module and the peer differ
// in the same way for the same reason.
struct code_range {
    uint32_t first, last;
};

class system_iconv {
public:
    system_iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~system_iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    system_iconv(const system_iconv &) = delete;
    system_iconv &operator=(const system_iconv &) = delete;

    // False where the C library lacks the pair.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    struct result {
        int err = 0;     // 0 when the whole input converted, else errno
        std::string out; // the bytes written
    };

    // The whole of `in` in one call from the initial state, with room for
    // any output it can give.
    result convert(const std::string &in)
    {
        std::vector<char> buf(in.size() * 4 + 16);
        std::string copy = in; // iconv(3) takes a pointer to mutable input
        char *ip = copy.data(), *op = buf.data();
        size_t il = copy.size(), ol = buf.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        result r;
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
            r.err = errno;
        r.out.assign(buf.data(), static_cast<size_t>(op - buf.data()));
        return r;
    }

private:
    iconv_t cd_;
};

// The whole of `in` from `from` to `to` by a descriptor of its own; `err` is
// EINVAL where the C library lacks the pair.
inline system_iconv::result peer_convert(const char *to, const char *from, const std::string &in)
{
    system_iconv cd(to, from);
    if (!cd.ok())
        return {EINVAL, {}};
    return cd.convert(in);
}

} // namespace icv_test
