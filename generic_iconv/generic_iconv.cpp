// The engine: open and close of the encodings' private data and the
// transliteration library, the pointer instance's conversion and the end of
// a stretch of conversion.  Each module's `_generic_iconv_open`,
// `_generic_iconv` and `_icv_iconv_mode` reach them with what the module
// hands over: its loader of the library and its direct instances; the
// call's checks are compiled into the module's entries (module_direct.hpp).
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

size_t generic_engine::pointer_convert(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                       char **outbuf, size_t *outbytesleft, const call_options &opt,
                                       call_tally &tally)
{
    return engine<descriptor_ops>::convert(st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally);
}

size_t generic_engine::end_stretch(generic_state *st, char **outbuf, size_t *outbytesleft)
{
    return engine<descriptor_ops>::reset_or_flush(st, outbuf, outbytesleft);
}
