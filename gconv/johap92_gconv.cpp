// A gconv module: gives the C library's iconv(3), and every program built
// on it, JOHAP92 in both directions with this project's conversion modules.
//
// The C library converts every code set to and from its internal form, UCS-4
// in host byte order, one 32-bit value per character.  This bridge adds the
// two steps of JOHAP92, as the library's own converters do:
//   INTERNAL  -> JOHAP92//   through the UTF-8 to JOHAP92 module
//   JOHAP92// -> INTERNAL    through the JOHAP92 to UTF-8 module
// The internal form is the wide form of the modules' UTF-8 descriptor (one
// host-order 32-bit value per character), so each step is the module's own
// pair of descriptors with the UTF-8 side in its wide form, run through the
// module's `_icv_iconv_mode`.
//
// The C library's conventions, where they differ from the module's:
//   - a character that JOHAP92 lacks, without //TRANSLIT or //IGNORE, stops
//     the call with EILSEQ at that character (the module's mode for it;
//     by its flag word the module would write '?');
//   - //TRANSLIT transliterates through the project's library and writes
//     '?' where it has nothing, as the library's locales do;
//   - //IGNORE (and iconv -c) skips what it cannot convert, converts the
//     rest and then reports EILSEQ, so that a caller knows something was
//     dropped;
//   - the irreversible count is one per character transliterated, replaced
//     or skipped (the module counts source bytes).
// Illegal input is left to the bridge (no illegal-input bits are set): it
// stops the engine at the bad bytes, and the bridge either reports it or,
// under //IGNORE, skips the sequence the reader names and goes on.
//
// Every call sets up a fresh conversion state: nothing is ever pending
// between calls (a character cut by the end of the input stays unconsumed
// and the library passes it again), so a flush writes nothing.
//
// The library's public <gconv.h>, dlopen and dladdr are used, and one fact
// the library keeps private: how it mangles the function pointer of a step
// it loaded from a gconv module with its pointer guard, which a step that
// is not the last must undo to call the next (next_step_function below;
// gconv/pointer_guard.hpp holds each architecture's rule, and the bridge is
// built only where it knows one).  A wrong rule gives a pointer that dladdr
// does not name as a module's "gconv" function, and the step then refuses
// to convert rather than call it: iconv(3) fails with EBADF.  The rule is
// checked wherever the tests chain the bridge to a loaded step (JOHAP92 to
// EUC-KR and to JOHAP92 itself in tests/gconv/gconv_iconv_test.cpp),
// natively and under each emulated architecture: under a wrong rule those
// conversions fail.

#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "gconv/pointer_guard.hpp"
#include "generic_iconv/export.hpp"
#include "generic_iconv/icv_assert.hpp"
#include "icv/generic_iconv.h"

namespace {

constexpr const char internal_name[] = "INTERNAL";
constexpr const char johap92_name[] = "JOHAP92//";

// One character of the internal form.
constexpr int ucs4_bytes = 4;
// A JOHAP92 character is one or two bytes.
constexpr int johap92_char_bytes = 2;
// No character of the internal form is more than four bytes of UTF-8, so
// the module's worst case for four bytes bounds what one character becomes.
constexpr size_t utf8_char_bytes = 4;

// How much a step that is not the last writes before it hands over.  When
// the next step fills the caller's buffer it takes only part of a round,
// and the rest of the round is converted again on the next call (the
// library's protocol); short rounds keep that repeated work small.
constexpr size_t round_bytes = 4096;

using engine_fn = size_t (*)(generic_state *, const char **, size_t *, char **, size_t *, int, icv_call_report *);

enum class direction { to_johap92, from_johap92 };

// What gconv_init finds; read-only afterwards, so that every descriptor and
// thread using this step can share it.
struct bridge {
    direction dir;
    void *module;
    void *translit_lib;
    engine_fn convert;
    const encoding_desc *wide; // the modules' UTF-8 descriptor, used in its wide form
    const encoding_desc *johap92;
    generic_translit_fn translit;
};

// Fixed when the bridge is built: the installed bridge loads the installed
// modules, the build tree's test bridge those of the build tree.  Never a
// path from the environment: GCONV_PATH already decides which bridge runs,
// and the module it loads must not be the caller's choice as well.
const char *module_path(direction dir)
{
    return dir == direction::to_johap92 ? ICV_GCONV_MODULE_DIR "/UTF-8%JOHAP92.so"
                                        : ICV_GCONV_MODULE_DIR "/JOHAP92%UTF-8.so";
}

void unload(bridge *b)
{
    if (b->translit_lib != nullptr)
        dlclose(b->translit_lib);
    if (b->module != nullptr)
        dlclose(b->module);
    free(b);
}

bool ignoring(int gconv_flags) { return (gconv_flags & __GCONV_IGNORE_ERRORS) != 0; }
bool transliterating(int gconv_flags) { return (gconv_flags & __GCONV_TRANSLIT) != 0; }

// The engine's flag word.  Only characters that JOHAP92 lacks are left to
// the engine: transliterated, or dropped under //IGNORE (both counted).
int32_t flag_word(const bridge *b, int gconv_flags)
{
    if (b->dir != direction::to_johap92)
        return 0;
    if (transliterating(gconv_flags))
        return GENERIC_NON_ID_TRANSLITERATE;
    if (ignoring(gconv_flags))
        return GENERIC_NON_ID_DISCARD;
    return 0;
}

// A conversion state as a module's own open would leave it, with the wide
// form on the library's side and the step's transliteration library.
// False (errno ENOMEM) when an encoding cannot set up its private data.
bool open_state(generic_state *st, const bridge *b, int gconv_flags)
{
    memset(st, 0, sizeof *st);
    if (b->dir == direction::to_johap92) {
        st->from_enc = b->wide;
        st->from_wchar = 1;
        st->to_enc = b->johap92;
        st->translit_fn = b->translit;
    } else {
        st->from_enc = b->johap92;
        st->to_enc = b->wide;
        st->to_wchar = 1;
    }
    st->flags = flag_word(b, gconv_flags);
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

// The outcome of one engine call.
struct engine_call {
    size_t result;
    int err;
    icv_call_report report;
};

engine_call run_engine(const bridge *b, int gconv_flags, int mode, const unsigned char **in,
                       const unsigned char *inend, unsigned char **out, const unsigned char *outend)
{
    generic_state st;
    if (!open_state(&st, b, gconv_flags)) {
        close_state(&st);
        return {static_cast<size_t>(-1), ENOMEM, {}};
    }
    const char *ip = reinterpret_cast<const char *>(*in);
    size_t il = static_cast<size_t>(inend - *in);
    char *op = reinterpret_cast<char *>(*out);
    size_t ol = static_cast<size_t>(outend - *out);
    engine_call c{};
    c.result = b->convert(&st, &ip, &il, &op, &ol, mode, &c.report);
    c.err = c.result == static_cast<size_t>(-1) ? st._errno : 0;
    close_state(&st);
    *in = reinterpret_cast<const unsigned char *>(ip);
    *out = reinterpret_cast<unsigned char *>(op);
    return c;
}

// How many bytes of illegal input the engine stopped at `p` for: what
// //IGNORE skips.  Either the reader refuses them and names their length,
// or it reads a code that has no character (an unassigned two-byte code),
// which goes as a whole.
size_t illegal_length(const bridge *b, const unsigned char *p, const unsigned char *end)
{
    const size_t left = static_cast<size_t>(end - p);
    if (b->dir == direction::to_johap92)
        return left < ucs4_bytes ? left : ucs4_bytes;
    generic_state st;
    memset(&st, 0, sizeof st);
    uint32_t inc = GENERIC_NO_CHAR;
    const int n = b->johap92->read_char(&st, p, left, &inc);
    // A reader takes at least one byte and never more than it was given;
    // the engine stopped with EILSEQ, not EINVAL, so the bytes are there.
    ICV_ASSERT(n > 0 && static_cast<size_t>(n) <= left);
    return static_cast<size_t>(n);
}

// Converts [*inptrp, inend) into [*outptr, outend) by the library's rules,
// adding to *lirreversible one per character transliterated, replaced or
// skipped.  Returns the step's status; the pointers are left where the
// conversion stopped.
int convert(const bridge *b, int gconv_flags, const unsigned char **inptrp,
            const unsigned char *inend, unsigned char **outptr, const unsigned char *outend,
            size_t *lirreversible)
{
    const bool ignore = ignoring(gconv_flags);
    const bool discarding = (flag_word(b, gconv_flags) & GENERIC_NON_ID_DISCARD) != 0;
    const bool strict = b->dir == direction::to_johap92 && !ignore && !transliterating(gconv_flags);
    const int mode = strict ? ICV_MODE_STOP_NON_ID : 0;
    // //IGNORE ends a call that dropped anything with EILSEQ, after the rest.
    int status = __GCONV_EMPTY_INPUT;
    for (;;) {
        const engine_call c = run_engine(b, gconv_flags, mode, inptrp, inend, outptr, outend);
        if (c.err == ENOMEM)
            return __GCONV_NOMEM;
        // Only the wide source counts: four bytes a character.
        const size_t counted = c.report.non_id / ucs4_bytes;
        *lirreversible += counted;
        if (discarding && counted != 0)
            status = __GCONV_ILLEGAL_INPUT;
        if (c.report.stopped_non_id != 0)
            return __GCONV_ILLEGAL_INPUT; // before the character, as the library stops
        if (c.result != static_cast<size_t>(-1)) {
            ICV_ASSERT(*inptrp == inend);
            return status;
        }
        switch (c.err) {
        case E2BIG:
            return __GCONV_FULL_OUTPUT;
        case EINVAL:
            return __GCONV_INCOMPLETE_INPUT;
        default:
            // The engine reports nothing else for a valid state and buffers.
            ICV_ASSERT(c.err == EILSEQ);
            break;
        }
        if (!ignore)
            return __GCONV_ILLEGAL_INPUT;
        *inptrp += illegal_length(b, *inptrp, inend);
        ++*lirreversible;
        status = __GCONV_ILLEGAL_INPUT;
    }
}

// The next step's function.  The library keeps the function pointers of
// steps it loaded from a gconv module mangled with the process's pointer
// guard (those of its built-in steps are plain), and demangles them before a
// call; a step that is not the last must do the same to hand on its output
// (gconv/pointer_guard.hpp has each architecture's rule).  Should a rule
// ever change, the result would not be a module's "gconv" function; then the
// chain is refused rather than called.
__gconv_fct next_step_function(const __gconv_step *next)
{
    if (next->__shlib_handle == nullptr)
        return next->__fct;
    void *const fct = pointer_guard::demangle(reinterpret_cast<const void *>(next->__fct));
    Dl_info info;
    if (fct == nullptr || dladdr(fct, &info) == 0 || info.dli_saddr != fct || info.dli_sname == nullptr ||
        strcmp(info.dli_sname, "gconv") != 0)
        return nullptr;
    return reinterpret_cast<__gconv_fct>(fct);
}

} // namespace

ICV_EXPORT int gconv_init(struct __gconv_step *step)
{
    if (step->__from_name == nullptr || step->__to_name == nullptr)
        return __GCONV_NOCONV;
    direction dir;
    if (strcmp(step->__from_name, internal_name) == 0 && strcmp(step->__to_name, johap92_name) == 0)
        dir = direction::to_johap92;
    else if (strcmp(step->__from_name, johap92_name) == 0 && strcmp(step->__to_name, internal_name) == 0)
        dir = direction::from_johap92;
    else
        return __GCONV_NOCONV;

    bridge *b = static_cast<bridge *>(calloc(1, sizeof(bridge)));
    if (b == nullptr)
        return __GCONV_NOMEM;
    b->dir = dir;
    b->module = dlopen(module_path(dir), RTLD_NOW | RTLD_LOCAL);
    if (b->module == nullptr) {
        unload(b);
        return __GCONV_NOCONV;
    }
    b->convert = reinterpret_cast<engine_fn>(dlsym(b->module, "_icv_iconv_mode"));
    b->wide = static_cast<const encoding_desc *>(dlsym(b->module, "utf8_desc"));
    b->johap92 = static_cast<const encoding_desc *>(dlsym(b->module, "johap92_desc"));
    const auto max_output = reinterpret_cast<size_t (*)(size_t)>(dlsym(b->module, "_icv_max_output"));
    if (b->convert == nullptr || b->wide == nullptr || b->johap92 == nullptr ||
        b->wide->read_wchar == nullptr || b->wide->output_wchar == nullptr ||
        (dir == direction::to_johap92 && (max_output == nullptr || max_output(utf8_char_bytes) > INT_MAX))) {
        unload(b);
        return __GCONV_NOCONV;
    }
    if (dir == direction::to_johap92) {
        // Loaded the way the module loads it; without it //TRANSLIT writes
        // '?', as the module does.
        b->translit_lib = dlopen(ICV_GCONV_TRANSLIT_LIBRARY, RTLD_LAZY);
        if (b->translit_lib != nullptr)
            b->translit = reinterpret_cast<generic_translit_fn>(dlsym(b->translit_lib, "transliterate"));
    }

    step->__data = b;
    if (dir == direction::to_johap92) {
        step->__min_needed_from = ucs4_bytes;
        step->__max_needed_from = ucs4_bytes;
        step->__min_needed_to = 1;
        step->__max_needed_to = static_cast<int>(max_output(utf8_char_bytes));
    } else {
        step->__min_needed_from = 1;
        step->__max_needed_from = johap92_char_bytes;
        step->__min_needed_to = ucs4_bytes;
        step->__max_needed_to = ucs4_bytes;
    }
    step->__stateful = 0;
    return __GCONV_OK;
}

ICV_EXPORT void gconv_end(struct __gconv_step *step)
{
    if (step->__data != nullptr)
        unload(static_cast<bridge *>(step->__data));
    step->__data = nullptr;
}

// The step function, following the library's protocol for a step: convert
// into this step's buffer; when this is not the last step, hand what was
// written to the next step, and where that step takes less than all of it,
// convert again up to exactly what it took, so that the input pointer says
// how far the whole chain got.
//
// consume_incomplete (asked for only by the library's multibyte-to-wide
// functions) is passed on, not honoured: a character cut by the end of the
// input stays unconsumed and is reported as incomplete input, as iconv(3)
// expects.
ICV_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                     const unsigned char **inptrp, const unsigned char *inend,
                     unsigned char **outbufstart, size_t *irreversible, int do_flush,
                     int consume_incomplete)
{
    const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
    __gconv_step *next_step = step + 1;
    __gconv_step_data *next_data = data + 1;
    const bridge *b = static_cast<const bridge *>(step->__data);
    // JOHAP92 is never the library's way to anything else, so writing it
    // is always the last step (the hand-over below relies on output units
    // of one size, which only the internal form has).  A chain this step
    // cannot run ends the call as an unusable descriptor: iconv(3) reports
    // that as EBADF, where the status of a refused open would abort it.
    if (b->dir == direction::to_johap92 && !last)
        return __GCONV_ILLEGAL_DESCRIPTOR;
    const __gconv_fct next_fct = last ? nullptr : next_step_function(next_step);
    if (!last && next_fct == nullptr)
        return __GCONV_ILLEGAL_DESCRIPTOR;

    if (do_flush != 0) {
        // Nothing is pending after any call: a flush writes nothing here,
        // and the steps after this one flush their own state.
        if (data->__statep != nullptr)
            memset(data->__statep, 0, sizeof *data->__statep);
        if (last)
            return __GCONV_OK;
        return next_fct(next_step, next_data, nullptr, nullptr, nullptr, irreversible, do_flush,
                        consume_incomplete);
    }

    const int saved_errno = errno;
    size_t lirreversible = 0;
    unsigned char *outbuf = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    int status;
    for (;;) {
        const unsigned char *const in_before = *inptrp;
        unsigned char *const out_before = outbuf;
        const unsigned char *round_end = data->__outbufend;
        if (!last && outbufstart == nullptr && static_cast<size_t>(round_end - outbuf) > round_bytes)
            round_end = outbuf + round_bytes;
        status = convert(b, data->__flags, inptrp, inend, &outbuf, round_end, &lirreversible);
        if (outbufstart != nullptr) {
            // A caller that names its own output start wants just this step.
            *outbufstart = outbuf;
            break;
        }
        ++data->__invocation_counter;
        if (last) {
            data->__outbuf = outbuf;
            break;
        }
        if (outbuf > out_before) {
            const unsigned char *outerr = data->__outbuf;
            const int result = next_fct(next_step, next_data, &outerr, outbuf, nullptr, irreversible, 0,
                                        consume_incomplete);
            if (result != __GCONV_EMPTY_INPUT) {
                if (outerr != outbuf) {
                    // Convert again, with room up to what the next step took.
                    *inptrp = in_before;
                    unsigned char *redo = out_before;
                    size_t ignored = 0;
                    const int again = convert(b, data->__flags, inptrp, inend, &redo, outerr, &ignored);
                    // The same input fills exactly that room: every unit on
                    // the library's side is four bytes.
                    ICV_ASSERT(redo == outerr && again == __GCONV_FULL_OUTPUT);
                    if (redo == out_before)
                        --data->__invocation_counter;
                }
                status = result;
            } else if (status == __GCONV_FULL_OUTPUT) {
                // The next step took everything: room for another round.
                status = __GCONV_OK;
            }
        }
        if (status != __GCONV_OK)
            break;
        outbuf = data->__outbuf;
    }
    if (irreversible != nullptr && last)
        *irreversible += lirreversible;
    errno = saved_errno;
    return status;
}
