// The engine: open and close of the encodings' private data and the
// transliteration library, and the conversion call that either converts or
// ends a stretch of conversion.  Each module's `_generic_iconv_open`,
// `_generic_iconv` and `_icv_iconv_mode` reach the open and the call with
// what the module hands over: its loader of the library and its direct
// instances (module_direct.hpp).
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/conversion_loop.hpp"
#include "generic_iconv/encoding_data.hpp"
#include "generic_iconv/export.hpp"
#include "generic_iconv/module_direct.hpp"

int generic_engine::open_call(generic_state *st, translit_open_fn open_translit)
{
    ICV_ASSERT(st != nullptr && st->from_enc_udata == nullptr && st->to_enc_udata == nullptr);
    ICV_ASSERT(!(st->from_wchar && st->to_wchar));
    ICV_ASSERT(!st->from_wchar || st->from_enc->read_wchar != nullptr);
    ICV_ASSERT(!st->to_wchar || st->to_enc->output_wchar != nullptr);

    const bool success = init_encoding_data(st);

    // The library's path is fixed when the module is built, never taken
    // from the environment: a conversion must not load code a user named.
    // A one-shot conversion's state (marked before its open) goes without:
    // its flag word can never ask for transliteration, and the load would
    // cost every call a reference when the library is there and a failed
    // search of the file system when it is not.
    if (st->via_iconvstr)
        return success ? 1 : 0;
    const int saved = errno;
    errno = 0;
    st->translit_lib = open_translit();
    if (st->translit_lib != nullptr)
        st->translit_fn = reinterpret_cast<generic_translit_fn>(dlsym(st->translit_lib, "transliterate"));
    else if (errno == ENOMEM) {
        // A library that is there but could not be mapped for want of
        // memory is no missing library: going on would quietly write '?'
        // where the caller asked for transliteration.
        return 0;
    }
    errno = saved; // a missing library is no error, and must not mask one
    return success ? 1 : 0;
}

ICV_EXPORT void _generic_iconv_close(generic_state *st)
{
    generic_engine::free_encoding_data(st);
    if (st->translit_lib != nullptr) {
        dlclose(st->translit_lib);
        st->translit_lib = nullptr;
        st->translit_fn = nullptr;
    }
}

size_t generic_engine::iconv_call(direct_call_fn direct, generic_state *st, const char **inbuf,
                                  size_t *inbytesleft, char **outbuf, size_t *outbytesleft, int mode,
                                  icv_call_report *report)
{
    using engine = generic_engine::engine<generic_engine::descriptor_ops>;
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
        return engine::reset_or_flush(st, outbuf, outbytesleft);
    if (inbytesleft == nullptr || outbuf == nullptr || *outbuf == nullptr ||
        outbytesleft == nullptr) {
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    const call_options opt{(mode & ICV_MODE_STOP_NON_ID) != 0};
    call_tally unasked{};
    call_tally &tally = report != nullptr ? *report : unasked;
    size_t result;
    if (direct == nullptr || !direct(st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally, &result))
        result = engine::convert(st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally);
    return result;
}
