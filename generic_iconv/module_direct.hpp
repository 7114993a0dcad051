// What a module hands the engine, and the names a module defines for the
// entry points every module shares (iconv_common_impl.cpp): the engine
// itself needs nothing that a module defines.
//
// The engine converts through the descriptors' pointers; a module may give
// it a function that converts the call through an instance made for its own
// pair instead, and returns false when the state holds another pair (the
// pointer instance then converts).  Both give the same results.  A module
// also gives the engine's open its loader of the transliteration library,
// whose path is fixed where the module is linked.
#pragma once

#include <errno.h>

#include "generic_iconv/conversion_loop.hpp"
#include "generic_iconv/export.hpp"
#include "icv/generic_iconv.h"

namespace generic_engine {

using direct_call_fn = bool (*)(generic_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                                size_t *outbytesleft, const call_options &opt, call_tally &tally,
                                size_t *result);

using translit_open_fn = void *(*)(void);

// The open behind `_generic_iconv_open`: the encodings' private data, then
// the library `open_translit` loads, unless the state is a one-shot one.
int open_call(generic_state *st, translit_open_fn open_translit);

// The pointer instance's conversion, and the reset or flush that ends a
// stretch: the parts of a conversion call that stay in the engine.
size_t pointer_convert(generic_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                       size_t *outbytesleft, const call_options &opt, call_tally &tally);
size_t end_stretch(generic_state *st, char **outbuf, size_t *outbytesleft);

// The conversion call behind `_generic_iconv` and `_icv_iconv_mode`: checks,
// reset or flush, else a conversion through `Direct` (may be null) or the
// pointer instance, with `mode` and the report as _icv_iconv_mode has them.
// It is compiled into each module's entry points, so that the direct
// instance is called, and inlined, without a further call through a
// pointer: a short call (a line of text) costs little more than its text.
template <direct_call_fn Direct>
size_t iconv_call(generic_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft, int mode, icv_call_report *report)
{
    if (report != nullptr)
        *report = icv_call_report{};
    if (st == nullptr) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    if ((mode & ~ICV_MODE_STOP_NON_ID) != 0) {
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    if (inbuf == nullptr || *inbuf == nullptr)
        return end_stretch(st, outbuf, outbytesleft);
    if (inbytesleft == nullptr || outbuf == nullptr || *outbuf == nullptr ||
        outbytesleft == nullptr) {
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    const call_options opt{(mode & ICV_MODE_STOP_NON_ID) != 0};
    call_tally unasked{};
    call_tally &tally = report != nullptr ? *report : unasked;
    if constexpr (Direct != nullptr) {
        size_t result;
        if (Direct(st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally, &result))
            return result;
    }
    return pointer_convert(st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally);
}

} // namespace generic_engine

// The private state of a one-shot conversion, opened as `_icv_open` opens
// one but with `via_iconvstr` set from the start, so that the engine's open
// leaves the transliteration library alone.  Each module defines it beside
// its `_icv_open`, from the same pair of descriptors.
void *open_one_shot_state(void);

// The engine's entry points of a module, defined in the module's own source
// with its direct instance and its loader of the transliteration library.
#define ICV_MODULE_ENGINE_ENTRIES(direct, open_translit)                                                   \
    ICV_EXPORT int _generic_iconv_open(generic_state *st)                                                 \
    {                                                                                                      \
        return generic_engine::open_call(st, open_translit);                                               \
    }                                                                                                      \
    ICV_EXPORT size_t _generic_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,          \
                                     char **outbuf, size_t *outbytesleft)                                  \
    {                                                                                                      \
        return generic_engine::iconv_call<direct>(st, inbuf, inbytesleft, outbuf, outbytesleft, 0,         \
                                                   nullptr);                                               \
    }                                                                                                      \
    ICV_EXPORT size_t _icv_iconv_mode(generic_state *st, const char **inbuf, size_t *inbytesleft,         \
                                      char **outbuf, size_t *outbytesleft, int mode,                       \
                                      icv_call_report *report)                                             \
    {                                                                                                      \
        return generic_engine::iconv_call<direct>(st, inbuf, inbytesleft, outbuf, outbytesleft, mode,      \
                                                   report);                                                \
    }
