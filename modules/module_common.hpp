// What every conversion module does the same way: the open of its pair of
// descriptors, and the pieces of a direct instance of the loop that do not
// depend on the pair.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/encoding_common.hpp"
#include "generic_iconv/conversion_loop.hpp"
#include "generic_iconv/export.hpp"
#include "generic_iconv/module_direct.hpp"
#include "icv/generic_iconv.h"
#include "modules/kernels/batch_kernel.hpp"
#include "modules/translit_path.hpp"

namespace module_common {

// A zero-filled state for the pair, with the encodings' private data set up
// and the transliteration library loaded; (void *)-1 with errno on failure.
// A one-shot conversion's state is marked as such and loads no library.
inline void *open_pair(const encoding_desc *from, const encoding_desc *to, bool one_shot = false)
{
    generic_state *st = static_cast<generic_state *>(calloc(1, sizeof(generic_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    st->from_enc = from;
    st->to_enc = to;
    st->via_iconvstr = one_shot ? 1 : 0;
    if (_generic_iconv_open(st) == 0) {
        const int saved = errno; // as the failing step set it (ENOMEM)
        _icv_close(st);          // frees whatever the open had set up
        errno = saved;
        return reinterpret_cast<void *>(-1);
    }
    return st;
}

// The entry points of a module of one pair of descriptors, `from` to `to`,
// beyond its tables and its worst case: its two opens (`_icv_open`, and the
// one-shot state behind the shared `_icv_iconvstr`), and the engine's
// entries with the module's direct instances (`direct`) and its loader of
// the transliteration library.
#define ICV_MODULE_ENTRIES(from, to, direct)                                                               \
    ICV_EXPORT void *_icv_open(void) { return module_common::open_pair(from, to); }                      \
    void *open_one_shot_state(void) { return module_common::open_pair(from, to, true); }                 \
    ICV_MODULE_ENGINE_ENTRIES(direct, icv_translit_open)

// The operations of a direct instance for encodings without private data.
struct stateless_ops {
    static void src_save(generic_state *) {}
    static void src_restore(generic_state *) {}
    static void dst_save(generic_state *) {}
    static void dst_restore(generic_state *) {}
    static bool same_encoding(const generic_state *) { return false; }
};

// A module's own pair of encodings without private data as direct calls,
// for the loop to inline: the pair's reader and writer, the two sides of
// its internal code, `Run`, its runs of plain text (ICV_BATCH_RUN), and
// `WideBlocks`, its blocks between the byte form and the wide form.
// A module names its pair as a struct derived from this one, never as an
// alias of it: the loop's instance for the pair must have external linkage,
// and an alias whose arguments are functions of the module's file alone
// gives it internal linkage, under which GCC inlines the loop by other rules
// and the direct path's machine code changes.
template <int (*Read)(generic_state *, const unsigned char *, size_t, uint32_t *),
          int (*Output)(generic_state *, uint32_t, unsigned char *, size_t),
          int (*IncToUcs4)(uint32_t *, size_t *, uint32_t), int (*Ucs4ToInc)(uint32_t *, const uint32_t *, size_t),
          batch_kernel::run_fn *Run,
          size_t (*WideBlocks)(const unsigned char *, size_t, unsigned char *, size_t, size_t *)>
struct pair_ops : stateless_ops {
    static int read(generic_state *st, const unsigned char *in, size_t left, uint32_t *inc)
    {
        return Read(st, in, left, inc);
    }
    static int output(generic_state *st, uint32_t inc, unsigned char *out, size_t left)
    {
        return Output(st, inc, out, left);
    }
    static int inc_to_ucs4(generic_state *, uint32_t *ucs4, size_t *len, uint32_t inc)
    {
        return IncToUcs4(ucs4, len, inc);
    }
    static int ucs4_to_inc(generic_state *, uint32_t *inc, const uint32_t *ucs4, size_t len)
    {
        return Ucs4ToInc(inc, ucs4, len);
    }
    static int hex_to_int(generic_state *, uint32_t inc) { return ascii_hex_to_int(inc); }
    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_il, uint32_t stop_ni, size_t *used_in,
                          size_t *used_out)
    {
        Run(in, in_n, out, out_n, stop_nul, stop_il, stop_ni, used_in, used_out);
    }
    static size_t wide_blocks(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                              size_t *written)
    {
        return WideBlocks(in, in_n, out, out_n, written);
    }
};

// Converts through the direct instance when the state holds exactly the
// module's pair, in byte form on both sides.
template <class Ops>
bool convert_as_bytes(const encoding_desc *from, const encoding_desc *to, generic_state *st,
                      const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft,
                      const generic_engine::call_options &opt, generic_engine::call_tally &tally,
                      size_t *result)
{
    if (st->from_enc != from || st->to_enc != to || st->from_wchar || st->to_wchar)
        return false;
    *result = generic_engine::engine<Ops>::convert(st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally);
    return true;
}

} // namespace module_common
