// What the batch kernels of both directions share: their signature (the
// loop's `batch_run`), the stop values, and the ASCII run of the portable
// runs.  Nothing here includes the module layer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "modules/kernels/cpu_level.hpp"

namespace batch_kernel {

// A batch run as the conversion loop calls it (see the contract at the top
// of generic_iconv/conversion_loop.hpp).
using run_fn = void(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                    bool stop_nul, uint32_t stop_il, uint32_t stop_ni, size_t *used_in,
                    size_t *used_out);

// The ASCII values a run stops before: a NUL, and the first letters of the
// escape prefixes being restored, `il` of the illegal input's ("IL--") and
// `ni` of the non-identical one's ("NI--"), or no character at all (a value
// above ASCII).  Only an ASCII byte can be one of them.
struct stops {
    bool nul;
    uint32_t il, ni;
    bool any() const { return nul || il < 0x80 || ni < 0x80; }
    bool at(unsigned c) const { return (c == 0 && nul) || c == il || c == ni; }
};

// Copies the longest run (at most n bytes) of ASCII that maps to itself,
// stopping before a NUL when `stop_nul` and before `stop_il` and `stop_ni`.
inline size_t ascii_run(const unsigned char *in, size_t n, unsigned char *out, bool stop_nul,
                        uint32_t stop_il, uint32_t stop_ni)
{
    size_t i = 0;
    if (!stop_nul && stop_il > 0x7F && stop_ni > 0x7F) {
        // Eight bytes at a time while none has its top bit set.
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            memcpy(&w, in + i, 8);
            if (w & 0x8080808080808080u)
                break;
            memcpy(out + i, &w, 8);
        }
        for (; i < n && in[i] < 0x80; ++i)
            out[i] = in[i];
        return i;
    }
    for (; i < n; ++i) {
        const unsigned c = in[i];
        if (c >= 0x80 || (c == 0 && stop_nul) || c == stop_il || c == stop_ni)
            break;
        out[i] = static_cast<unsigned char>(c);
    }
    return i;
}

} // namespace batch_kernel

// Declares `name`, a function of type `fn` bound once, when the loader
// relocates the module, to the kernel that `pick` chooses for this CPU (an
// ifunc).  The resolver has C linkage for the ifunc to name it; the version
// script keeps it out of the exported names.  At namespace scope, after
// what `pick` names.
#define ICV_KERNEL_BINDING(fn, name, pick)                                                         \
    extern "C" ICV_RESOLVER fn *resolve_##name() { return pick; }                                  \
    static fn name __attribute__((ifunc("resolve_" #name)))

// A batch run so bound.
#define ICV_BATCH_RUN(name, pick) ICV_KERNEL_BINDING(batch_kernel::run_fn, name, pick)

// A build that names its kernel level (ICV_KERNEL_LEVEL_MAX: the level
// variants the tests load, never installed) exports `_icv_kernel_level`,
// which gives the level of the batch run (`which` 0) and of the wide form's
// blocks (1) that its resolvers bind on this CPU: every level writes the
// same bytes, so only this tells a variant that runs another level than its
// name.  Other builds export nothing more.  At namespace scope.
#if ICV_KERNEL_LEVEL_NAMED
#define ICV_KERNEL_LEVEL_QUERY(batch_level, wide_level)                                            \
    extern "C" __attribute__((visibility("default"))) int _icv_kernel_level(int which);            \
    extern "C" int _icv_kernel_level(int which) { return which == 0 ? (batch_level) : (wide_level); }
#else
#define ICV_KERNEL_LEVEL_QUERY(batch_level, wide_level) static_assert(true, "")
#endif
