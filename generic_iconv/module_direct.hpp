// How a module hands its direct instances of the loop to the engine.  The
// engine converts through the descriptors' pointers; a module may give it a
// function that converts the call through an instance made for its own pair
// instead, and returns false when the state holds another pair (the pointer
// instance then converts).  Both give the same results.
#pragma once

#include "generic_iconv/conversion_loop.hpp"
#include "generic_iconv/export.hpp"
#include "icv/generic_iconv.h"

namespace generic_engine {

using direct_iconv_fn = bool (*)(generic_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft, const call_options &opt, call_tally &tally,
                                 size_t *result);

// The conversion call behind `_generic_iconv` and `_icv_iconv_mode`: checks,
// reset or flush, else a conversion through `direct` (may be null) or the
// pointer instance, with `mode` and the report as _icv_iconv_mode has them.
size_t iconv_call(direct_iconv_fn direct, generic_state *st, const char **inbuf, size_t *inbytesleft,
                  char **outbuf, size_t *outbytesleft, int mode, icv_call_report *report);

} // namespace generic_engine

// The engine's entry points of a module, defined in the module's own source
// with its direct instance: the engine needs nothing that a module defines.
#define ICV_MODULE_ENGINE_ENTRIES(direct)                                                                  \
    ICV_EXPORT size_t _generic_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,          \
                                     char **outbuf, size_t *outbytesleft)                                  \
    {                                                                                                      \
        return generic_engine::iconv_call(direct, st, inbuf, inbytesleft, outbuf, outbytesleft, 0,         \
                                          nullptr);                                                        \
    }                                                                                                      \
    ICV_EXPORT size_t _icv_iconv_mode(generic_state *st, const char **inbuf, size_t *inbytesleft,         \
                                      char **outbuf, size_t *outbytesleft, int mode,                       \
                                      icv_call_report *report)                                             \
    {                                                                                                      \
        return generic_engine::iconv_call(direct, st, inbuf, inbytesleft, outbuf, outbytesleft, mode,      \
                                          report);                                                         \
    }
