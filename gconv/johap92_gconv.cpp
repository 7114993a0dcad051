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
// And two direct steps, which the library takes over the chain through its
// internal form because they cost less:
//   ISO-10646/UTF8/ -> JOHAP92//   and   JOHAP92// -> ISO-10646/UTF8/
// They run the modules on the caller's buffers with UTF-8 in its byte form,
// so that the modules' batch kernels convert the long runs; whatever a
// module stops at (bytes that are not UTF-8 or not JOHAP92, a character
// JOHAP92 lacks, a character cut by the end of the input or by the room
// left) goes, that stretch alone, through the rules the chain applies: the
// library's own rules for reading UTF-8, then the internal-form step above.
// A program sees what the chain would give it (output, errno, the count of
// irreversible conversions, where the pointers stop), down to the places
// where the chain's answer depends on its rounds of internal-form text
// (see write_direct and read_direct).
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
#include "generic_iconv/encoding_data.hpp"
#include "generic_iconv/export.hpp"
#include "generic_iconv/icv_assert.hpp"
#include "icv/generic_iconv.h"

namespace {

constexpr const char internal_name[] = "INTERNAL";
constexpr const char utf8_name[] = "ISO-10646/UTF8/";
constexpr const char johap92_name[] = "JOHAP92//";

// One character of the internal form.
constexpr int ucs4_bytes = 4;
// A JOHAP92 character is one or two bytes.
constexpr int johap92_char_bytes = 2;
// No character of the internal form is more than four bytes of UTF-8, so
// the module's worst case for four bytes bounds what one character becomes.
constexpr size_t utf8_char_bytes = 4;
// Every JOHAP92 character is in the first plane: at most three bytes of UTF-8.
constexpr int johap92_utf8_bytes = 3;

// How much a step that is not the last writes before it hands over.  When
// the next step fills the caller's buffer it takes only part of a round,
// and the rest of the round is converted again on the next call (the
// library's protocol); short rounds keep that repeated work small.
constexpr size_t round_bytes = 4096;

// The rounds of the chains the direct steps stand in for, in characters of
// the internal form.  Writing, the library's UTF-8 step fills its buffer of
// 8160 characters (the library's goal for one step's buffer) before the
// JOHAP92 step sees them; reading, the JOHAP92 step above writes rounds of
// round_bytes.  Under //IGNORE the chain's answer depends on them.
constexpr size_t writing_round_chars = 8160;
constexpr size_t reading_round_chars = round_bytes / ucs4_bytes;

using engine_fn = size_t (*)(generic_state *, const char **, size_t *, char **, size_t *, int, icv_call_report *);

enum class direction { to_johap92, from_johap92 };

// What gconv_init finds; read-only afterwards, so that every descriptor and
// thread using this step can share it.
struct bridge {
    direction dir;
    bool direct; // UTF-8 in byte form on the library's side, not its internal form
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

// A conversion state as a module's own open would leave it, with the UTF-8
// side in its wide form (the library's internal form) or in its byte form,
// and the step's transliteration library.  False (errno ENOMEM) when an
// encoding cannot set up its private data.
bool open_state(generic_state *st, const bridge *b, int32_t flags, bool wide)
{
    memset(st, 0, sizeof *st);
    if (b->dir == direction::to_johap92) {
        st->from_enc = b->wide;
        st->from_wchar = wide;
        st->to_enc = b->johap92;
        st->translit_fn = b->translit;
    } else {
        st->from_enc = b->johap92;
        st->to_enc = b->wide;
        st->to_wchar = wide;
    }
    st->flags = flags;
    return generic_engine::init_encoding_data(st);
}

void close_state(generic_state *st) { generic_engine::free_encoding_data(st); }

// The outcome of one engine call.
struct engine_call {
    size_t result;
    int err;
    icv_call_report report;
};

engine_call run_engine(const bridge *b, int32_t flags, int mode, bool wide, const unsigned char **in,
                       const unsigned char *inend, unsigned char **out, const unsigned char *outend)
{
    generic_state st;
    if (!open_state(&st, b, flags, wide)) {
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

// Converts [*inptrp, inend) of the internal form into [*outptr, outend) by
// the library's rules, adding to *lirreversible one per character transliterated, replaced or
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
        const engine_call c = run_engine(b, flag_word(b, gconv_flags), mode, true, inptrp, inend, outptr, outend);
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

// One character of UTF-8 read by the C library's own rules, those of its
// UTF-8 step (which the chain through the internal form applies, and which
// differ from the module's reader): the 31-bit layout of one to six bytes,
// a lead byte C2-DF, E0-EF, F0-F7, F8-FB or FC-FD and its continuation
// bytes make a character unless the value is an overlong form or a
// surrogate (values above U+10FFFF pass, and the internal-form step is
// left to refuse them); where the input ends first, the sequence is
// incomplete if every byte after the lead is a continuation byte (whatever
// its value would be).  An illegal sequence is the lead byte and the
// continuation bytes before the first byte that breaks it (all of them for
// a bad value); a byte that no character begins with goes with the
// continuation bytes after it, five bytes at most.
struct utf8_char {
    enum { character, illegal, incomplete } kind;
    size_t length;
    uint32_t value;
};

utf8_char read_library_utf8(const unsigned char *p, const unsigned char *end)
{
    const size_t left = static_cast<size_t>(end - p);
    const uint32_t lead = p[0];
    if (lead < 0x80)
        return {utf8_char::character, 1, lead};
    size_t count;
    uint32_t v;
    if (lead >= 0xC2 && lead < 0xE0) {
        count = 2;
        v = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        v = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        v = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        count = 5;
        v = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        count = 6;
        v = lead & 0x01;
    } else {
        size_t i = 1;
        while (i < left && (p[i] & 0xC0) == 0x80 && i < 5)
            ++i;
        return {utf8_char::illegal, i, 0};
    }
    size_t i = 1;
    while (i < count && i < left && (p[i] & 0xC0) == 0x80) {
        v = (v << 6) | (p[i] & 0x3F);
        ++i;
    }
    if (i == left && i < count)
        return {utf8_char::incomplete, left, 0};
    if (i < count || (count > 2 && (v >> (5 * count - 4)) == 0) || (v >= 0xD800 && v <= 0xDFFF))
        return {utf8_char::illegal, i, 0};
    return {utf8_char::character, count, v};
}

// UTF-8 characters in a stretch of valid UTF-8: its bytes that are not
// continuation bytes.
size_t utf8_characters(const unsigned char *p, const unsigned char *end)
{
    size_t n = 0;
    for (; p != end; ++p)
        n += (*p & 0xC0) != 0x80;
    return n;
}

// The direct step UTF-8 -> JOHAP92: the module converts byte-form UTF-8
// until it stops, with no flags and stopping at a character JOHAP92 lacks;
// there the library's reader takes one character and the internal-form
// step (convert) converts it, or the bytes are the library's illegal input.
//
// Under //IGNORE the chain's answer depends on its rounds of 8160
// characters, counted from the start of the call, and this step counts
// characters to give the same:
//   - a character dropped (or an illegal one of the internal form skipped)
//     ends the call with EILSEQ at the end of its round, as the JOHAP92
//     step's status ends the chain's call after it converted the round;
//   - illegal UTF-8 skipped ends the call with EILSEQ only when it lies in
//     the round that reaches the end of the input (the library's UTF-8 step
//     forgets it when a round fills);
//   - illegal bytes skipped after the last character that went through are
//     given back when the output fills (the library converts again up to
//     what the JOHAP92 step took, and stops before them).
int write_direct(const bridge *b, int gconv_flags, const unsigned char **inptrp, const unsigned char *inend,
                 unsigned char **outptr, const unsigned char *outend, size_t *lirreversible)
{
    const bool ignore = ignoring(gconv_flags);
    constexpr size_t none = static_cast<size_t>(-1);
    const unsigned char *p = *inptrp;
    size_t chars = 0;              // characters read since the call began (under //IGNORE)
    size_t end_chars = none;       // where the round of a dropped character ends
    size_t skip_round = none;      // the round of the last illegal UTF-8 skipped
    const unsigned char *skipped_from = nullptr; // illegal bytes skipped since the last character
    int status;
    for (;;) {
        if (chars == end_chars) {
            status = __GCONV_ILLEGAL_INPUT;
            break;
        }
        if (p == inend) {
            if (end_chars != none)
                status = __GCONV_ILLEGAL_INPUT;
            else if (skip_round != none &&
                     (skipped_from != nullptr || skip_round == (chars - 1) / writing_round_chars))
                status = __GCONV_ILLEGAL_INPUT;
            else
                status = __GCONV_EMPTY_INPUT;
            break;
        }
        // A run of the module, up to the end of a dropped character's round.
        const unsigned char *limit = inend;
        if (end_chars != none && static_cast<size_t>(inend - p) > end_chars - chars)
            limit = p + (end_chars - chars);
        const unsigned char *q = p;
        const engine_call c = run_engine(b, 0, ICV_MODE_STOP_NON_ID, false, &q, limit, outptr, outend);
        if (c.err == ENOMEM)
            return __GCONV_NOMEM;
        if (q != p) {
            if (ignore)
                chars += utf8_characters(p, q);
            skipped_from = nullptr;
            p = q;
        }
        if (c.result != static_cast<size_t>(-1))
            continue;
        // The module stopped at p: the library's rules decide.
        const utf8_char u = read_library_utf8(p, inend);
        if (u.kind == utf8_char::incomplete) {
            status = end_chars != none ? __GCONV_ILLEGAL_INPUT : __GCONV_INCOMPLETE_INPUT;
            break;
        }
        if (u.kind == utf8_char::illegal) {
            if (!ignore) {
                status = __GCONV_ILLEGAL_INPUT;
                break;
            }
            if (skipped_from == nullptr)
                skipped_from = p;
            skip_round = chars / writing_round_chars;
            p += u.length;
            continue;
        }
        const uint32_t ucs4 = u.value;
        const unsigned char *const one = reinterpret_cast<const unsigned char *>(&ucs4);
        const unsigned char *taken = one;
        status = convert(b, gconv_flags, &taken, one + ucs4_bytes, outptr, outend, lirreversible);
        if (status == __GCONV_NOMEM)
            return status;
        if (taken == one)
            break; // no room, or a character the call stops at
        p += u.length;
        skipped_from = nullptr;
        if (ignore) {
            ++chars;
            if (status == __GCONV_ILLEGAL_INPUT && end_chars == none)
                end_chars = ((chars - 1) / writing_round_chars + 1) * writing_round_chars;
        }
    }
    if (status == __GCONV_FULL_OUTPUT && skipped_from != nullptr)
        p = skipped_from;
    *inptrp = p;
    return status;
}

// The direct step JOHAP92 -> UTF-8: the module converts to byte-form UTF-8
// until it stops at bytes that are not JOHAP92, a code cut by the end of
// the input, or the end of the room.  Under //IGNORE the chain skips the
// bytes the reader names and reports EILSEQ only when they lie in its
// last round of reading_round_chars characters, the one that reaches the
// end of the input (its JOHAP92 step forgets the skip when a round fills,
// and a full round ends before the bytes after it are read);
// its irreversible count never includes them (the library adds only the
// last step's).  Where the room ends, illegal bytes skipped after the last
// character written are given back (the chain converts again up to what its
// UTF-8 step took, and stops there).
int read_direct(const bridge *b, int gconv_flags, const unsigned char **inptrp, const unsigned char *inend,
                unsigned char **outptr, const unsigned char *outend)
{
    const bool ignore = ignoring(gconv_flags);
    constexpr size_t none = static_cast<size_t>(-1);
    // Characters written before `counted`, counted only where a skip needs them.
    const unsigned char *counted = *outptr;
    size_t chars = 0;
    auto written_chars = [&] {
        chars += utf8_characters(counted, *outptr);
        counted = *outptr;
        return chars;
    };
    size_t skip_round = none;
    const unsigned char *skipped_from = nullptr; // illegal bytes skipped since the last character
    while (*inptrp != inend) {
        const unsigned char *const run_start = *inptrp;
        const engine_call c = run_engine(b, 0, 0, false, inptrp, inend, outptr, outend);
        if (c.err == ENOMEM)
            return __GCONV_NOMEM;
        if (*inptrp != run_start)
            skipped_from = nullptr;
        if (c.result != static_cast<size_t>(-1))
            break;
        int err = c.err;
        if (err == E2BIG) {
            // No room: what the module makes of the next character, given room for it.
            unsigned char scratch[johap92_utf8_bytes];
            unsigned char *o = scratch;
            const unsigned char *q = *inptrp;
            const engine_call first = run_engine(b, 0, 0, false, &q, inend, &o, scratch + sizeof scratch);
            if (first.err == ENOMEM)
                return __GCONV_NOMEM;
            if (q != *inptrp || first.err == E2BIG) {
                if (skipped_from != nullptr)
                    *inptrp = skipped_from;
                return __GCONV_FULL_OUTPUT;
            }
            err = first.err;
        }
        if (err == EINVAL)
            return __GCONV_INCOMPLETE_INPUT;
        // The engine reports nothing else for a valid state and buffers.
        ICV_ASSERT(err == EILSEQ);
        if (!ignore)
            return __GCONV_ILLEGAL_INPUT;
        skip_round = written_chars() / reading_round_chars;
        if (skipped_from == nullptr)
            skipped_from = *inptrp;
        *inptrp += illegal_length(b, *inptrp, inend);
    }
    // Illegal bytes at the very end were skipped in the last round; else
    // the last round is that of the last character.
    if (skip_round != none &&
        (skipped_from != nullptr || skip_round == (written_chars() - 1) / reading_round_chars))
        return __GCONV_ILLEGAL_INPUT;
    return __GCONV_EMPTY_INPUT;
}

// One step's conversion, by the step's kind.
int step_convert(const bridge *b, int gconv_flags, const unsigned char **inptrp, const unsigned char *inend,
                 unsigned char **outptr, const unsigned char *outend, size_t *lirreversible)
{
    if (!b->direct)
        return convert(b, gconv_flags, inptrp, inend, outptr, outend, lirreversible);
    if (b->dir == direction::to_johap92)
        return write_direct(b, gconv_flags, inptrp, inend, outptr, outend, lirreversible);
    return read_direct(b, gconv_flags, inptrp, inend, outptr, outend);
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
    // The other side: the library's internal form, or UTF-8 for a direct step.
    const char *other;
    direction dir;
    if (strcmp(step->__to_name, johap92_name) == 0) {
        dir = direction::to_johap92;
        other = step->__from_name;
    } else if (strcmp(step->__from_name, johap92_name) == 0) {
        dir = direction::from_johap92;
        other = step->__to_name;
    } else {
        return __GCONV_NOCONV;
    }
    const bool direct = strcmp(other, utf8_name) == 0;
    if (!direct && strcmp(other, internal_name) != 0)
        return __GCONV_NOCONV;

    bridge *b = static_cast<bridge *>(calloc(1, sizeof(bridge)));
    if (b == nullptr)
        return __GCONV_NOMEM;
    b->dir = dir;
    b->direct = direct;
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
    // UTF-8 as the library's own UTF-8 steps read and write it: one to four
    // bytes a character, and at most three for a JOHAP92 character.
    if (dir == direction::to_johap92) {
        step->__min_needed_from = direct ? 1 : ucs4_bytes;
        step->__max_needed_from = direct ? static_cast<int>(utf8_char_bytes) : ucs4_bytes;
        step->__min_needed_to = 1;
        step->__max_needed_to = static_cast<int>(max_output(utf8_char_bytes));
    } else {
        step->__min_needed_from = 1;
        step->__max_needed_from = johap92_char_bytes;
        step->__min_needed_to = direct ? 1 : ucs4_bytes;
        step->__max_needed_to = direct ? johap92_utf8_bytes : ucs4_bytes;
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
// how far the whole chain got.  The direct steps, always the last one
// where the library ends at UTF-8 or JOHAP92, follow the same protocol.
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
    // is always the last step (the hand-over below relies on a next step
    // that takes whole characters, which a reader of JOHAP92 would not do
    // at a cut two-byte code).  Reading, the next step reads the internal
    // form or UTF-8, whole characters both.  A chain this step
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
        status = step_convert(b, data->__flags, inptrp, inend, &outbuf, round_end, &lirreversible);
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
                    const int again = step_convert(b, data->__flags, inptrp, inend, &redo, outerr, &ignored);
                    // The same input fills exactly that room: the next step
                    // takes whole characters, and the same input gives the
                    // same characters.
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
