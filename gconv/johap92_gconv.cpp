// A gconv module: lets the C library's iconv(3), and every program built on
// it, convert UTF-8 to JOHAP92 with this project's conversion module.
//
// The C library loads this object through a gconv-modules file that
// registers exactly one conversion, ISO-10646/UTF8/ to JOHAP92//.  The
// library reaches JOHAP92 from any other code set through its own UTF-8
// step, so this step is always the last of a chain: it writes straight into
// the step data's output buffer and never calls a further step.  Placed
// anywhere else it refuses with the library's no-conversion status.
//
// The work is done by the module's exported engine, `_generic_iconv`, on a
// conversion state set up afresh for every call.  The flag word follows the
// descriptor's error handling (//IGNORE or -c: both discard bits; //TRANSLIT:
// transliteration), and with those bits nothing is ever left pending between
// calls, so a call leaves no state behind and a flush is only a reset.  The
// library (2.36) sets its transliterate flag only on the steps after its
// internal form: from UTF-16 or EUC-KR //TRANSLIT reaches the bridge, from
// UTF-8, where the bridge is the only step, it does not.
//
// The library's irreversible count receives the module's non-identical
// count, which is measured in source bytes: U+00E9 (two UTF-8 bytes) adds 2,
// not 1.
//
// Only the library's public <gconv.h> and dlopen are used; nothing of its
// private interface.

#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "generic_iconv/export.hpp"
#include "generic_iconv/icv_assert.hpp"
#include "icv/generic_iconv.h"

namespace {

constexpr const char from_name[] = "ISO-10646/UTF8/";
constexpr const char to_name[] = "JOHAP92//";

// The longest UTF-8 sequence the module's reader accepts, and the room for
// the output of one such sequence; the module's own bound for it
// (`_icv_max_output`) must fit.
constexpr int max_utf8_bytes = 6;
constexpr size_t max_johap_bytes = 64;

using engine_fn = size_t (*)(generic_state *, const char **, size_t *, char **, size_t *);

// What gconv_init finds; read-only afterwards, so that every descriptor and
// thread using this step can share it.
struct bridge {
    void *module;
    void *translit_lib;
    engine_fn convert;
    const encoding_desc *from;
    const encoding_desc *to;
    generic_translit_fn translit;
};

bool same_file(const char *a, const char *b)
{
    char ra[PATH_MAX];
    char rb[PATH_MAX];
    return realpath(a, ra) != nullptr && realpath(b, rb) != nullptr && strcmp(ra, rb) == 0;
}

// The bridge of the build tree uses the module of the build tree, an
// installed bridge the installed module.  Never a path from the environment:
// GCONV_PATH already decides which bridge runs, and the module it loads must
// not be the caller's choice as well.
const char *module_path()
{
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&module_path), &self) != 0 && self.dli_fname != nullptr
        && same_file(self.dli_fname, ICV_GCONV_BUILD_BRIDGE))
        return ICV_GCONV_BUILD_MODULE;
    return ICV_GCONV_INSTALL_MODULE;
}

void unload(bridge *b)
{
    if (b->translit_lib != nullptr)
        dlclose(b->translit_lib);
    if (b->module != nullptr)
        dlclose(b->module);
    free(b);
}

int32_t flag_word(int gconv_flags)
{
    int32_t flags = 0;
    if (gconv_flags & __GCONV_IGNORE_ERRORS)
        flags |= GENERIC_DISCARD_MASK;
    if (gconv_flags & __GCONV_TRANSLIT)
        flags |= GENERIC_NON_ID_TRANSLITERATE;
    return flags;
}

// A conversion state as the module's own open would leave it, but with no
// transliteration library of its own: the step's is shared.  Returns false
// (errno ENOMEM) when an encoding cannot set up its private data.
bool open_state(generic_state *st, const bridge *b, int gconv_flags)
{
    memset(st, 0, sizeof *st);
    st->from_enc = b->from;
    st->to_enc = b->to;
    st->flags = flag_word(gconv_flags);
    st->translit_fn = b->translit;
    if (st->from_enc->init_udata != nullptr && st->from_enc->init_udata(&st->from_enc_udata) <= 0)
        return false;
    if (st->to_enc->init_udata != nullptr && st->to_enc->init_udata(&st->to_enc_udata) <= 0)
        return false;
    return true;
}

void close_state(generic_state *st)
{
    free(st->from_enc_udata);
    free(st->to_enc_udata);
    st->from_enc_udata = nullptr;
    st->to_enc_udata = nullptr;
}

// The engine counts a non-identical character before writing its
// substitute, so a call that stops with E2BIG at a character it had read has
// counted that character although it is still unconverted.  This finds the
// count of the first character at `in` by converting the shortest prefix
// that holds a whole character; ASCII and Hangul count 0.
size_t count_of_first_char(const bridge *b, int gconv_flags, const char *in, size_t in_left)
{
    const size_t limit = in_left < max_utf8_bytes ? in_left : max_utf8_bytes;
    for (size_t n = 1; n <= limit; ++n) {
        generic_state st;
        if (!open_state(&st, b, gconv_flags)) {
            close_state(&st);
            return 0;
        }
        char scratch[max_johap_bytes];
        const char *p = in;
        size_t left = n;
        char *o = scratch;
        size_t room = sizeof scratch;
        const size_t r = b->convert(&st, &p, &left, &o, &room);
        const int32_t err = st._errno;
        close_state(&st);
        if (r != static_cast<size_t>(-1))
            return r;
        if (err != EINVAL)
            return 0;
    }
    return 0;
}

int status_of(int err)
{
    switch (err) {
    case E2BIG:
        return __GCONV_FULL_OUTPUT;
    case EINVAL:
        return __GCONV_INCOMPLETE_INPUT;
    default:
        // The engine reports nothing else for a valid state and buffers.
        ICV_ASSERT(err == EILSEQ);
        return __GCONV_ILLEGAL_INPUT;
    }
}

} // namespace

ICV_EXPORT int gconv_init(struct __gconv_step *step)
{
    if (step->__from_name == nullptr || step->__to_name == nullptr
        || strcmp(step->__from_name, from_name) != 0 || strcmp(step->__to_name, to_name) != 0)
        return __GCONV_NOCONV;

    bridge *b = static_cast<bridge *>(calloc(1, sizeof(bridge)));
    if (b == nullptr)
        return __GCONV_NOMEM;
    b->module = dlopen(module_path(), RTLD_NOW | RTLD_LOCAL);
    if (b->module == nullptr) {
        unload(b);
        return __GCONV_NOCONV;
    }
    b->convert = reinterpret_cast<engine_fn>(dlsym(b->module, "_generic_iconv"));
    b->from = static_cast<const encoding_desc *>(dlsym(b->module, "utf8_desc"));
    b->to = static_cast<const encoding_desc *>(dlsym(b->module, "johap92_desc"));
    const auto max_output = reinterpret_cast<size_t (*)(size_t)>(dlsym(b->module, "_icv_max_output"));
    const size_t char_out = max_output != nullptr ? max_output(max_utf8_bytes) : SIZE_MAX;
    if (b->convert == nullptr || b->from == nullptr || b->to == nullptr || char_out > max_johap_bytes) {
        unload(b);
        return __GCONV_NOCONV;
    }
    // Loaded the way the module loads it; without it //TRANSLIT falls back
    // to '?', as the module does.
    b->translit_lib = dlopen(ICV_GCONV_TRANSLIT_LIBRARY, RTLD_LAZY);
    if (b->translit_lib != nullptr)
        b->translit = reinterpret_cast<generic_translit_fn>(dlsym(b->translit_lib, "transliterate"));

    step->__data = b;
    step->__min_needed_from = 1;
    step->__max_needed_from = max_utf8_bytes;
    step->__min_needed_to = 1;
    step->__max_needed_to = static_cast<int>(char_out);
    step->__stateful = 0;
    return __GCONV_OK;
}

ICV_EXPORT void gconv_end(struct __gconv_step *step)
{
    if (step->__data != nullptr)
        unload(static_cast<bridge *>(step->__data));
    step->__data = nullptr;
}

// consume_incomplete (asked for only by the library's multibyte-to-wide
// functions, which never reach a JOHAP92 step) is not honoured: a character
// cut by the end of the input stays unconsumed and is reported as
// incomplete input, as iconv(3) expects.
ICV_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                     const unsigned char **inptrp, const unsigned char *inend,
                     unsigned char **outbufstart, size_t *irreversible, int do_flush,
                     int /*consume_incomplete*/)
{
    if ((data->__flags & __GCONV_IS_LAST) == 0)
        return __GCONV_NOCONV;

    if (do_flush != 0) {
        // Nothing is pending after any call, so there is nothing to write.
        if (data->__statep != nullptr)
            memset(data->__statep, 0, sizeof *data->__statep);
        return __GCONV_OK;
    }

    const bridge *b = static_cast<const bridge *>(step->__data);
    unsigned char *const out_start = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    const char *in = reinterpret_cast<const char *>(*inptrp);
    size_t in_left = static_cast<size_t>(inend - *inptrp);
    char *out = reinterpret_cast<char *>(out_start);
    size_t out_left = static_cast<size_t>(data->__outbufend - out_start);

    const int saved_errno = errno;
    generic_state st;
    if (!open_state(&st, b, data->__flags)) {
        close_state(&st);
        errno = saved_errno;
        return __GCONV_NOMEM;
    }
    const size_t r = b->convert(&st, &in, &in_left, &out, &out_left);
    const int32_t err = st._errno;
    size_t counted = st.non_id_count;
    close_state(&st);

    int status = __GCONV_EMPTY_INPUT;
    if (r == static_cast<size_t>(-1)) {
        status = status_of(err);
        // Room left means the engine read the character that did not fit
        // (with no room at all it stops before reading).
        if (err == E2BIG && out_left > 0) {
            const size_t unconverted = count_of_first_char(b, data->__flags, in, in_left);
            ICV_ASSERT(unconverted <= counted);
            counted -= unconverted;
        }
    } else {
        ICV_ASSERT(in_left == 0);
    }
    errno = saved_errno;

    *inptrp = reinterpret_cast<const unsigned char *>(in);
    if (outbufstart != nullptr)
        *outbufstart = reinterpret_cast<unsigned char *>(out);
    else
        data->__outbuf = reinterpret_cast<unsigned char *>(out);
    if (irreversible != nullptr)
        *irreversible += counted;
    ++data->__invocation_counter;
    return status;
}
