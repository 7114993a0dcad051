// The JOHAP92 to UTF-8 module: reads back what the UTF-8 to JOHAP92 module
// writes.  It pairs the same two descriptors the other way round and carries
// the table that JOHAP92 searches when reading the symbols, letters and Hanja
// of KS X 1001; the syllables and the user-defined row read by arithmetic.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"
#include "generic_iconv/conversion_loop.hpp"
#include "generic_iconv/module_direct.hpp"

ICV_EXPORT const int32_t _lib_version = 1;

ICV_EXPORT const johab_pair njh2utf_tbl[] = {
#include "modules/njh2utf_tbl.inc"
};
// A short generated file would otherwise leave zero pairs at the end and
// break the sorted order the search relies on.
static_assert(sizeof njh2utf_tbl == NJH2UTF_TBL_LEN * sizeof(johab_pair));
extern "C" const size_t njh2utf_tbl_len = NJH2UTF_TBL_LEN;

// This module never writes JOHAP92; the writing side finds nothing here.
ICV_EXPORT const johab_pair utf2njh_tbl[] = {{0, 0}};
extern "C" const size_t utf2njh_tbl_len = 1;

ICV_EXPORT void *_icv_open(void)
{
    generic_state *st = static_cast<generic_state *>(calloc(1, sizeof(generic_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    st->from_enc = &johap92_desc;
    st->to_enc = &utf8_desc;
    if (_generic_iconv_open(st) == 0) {
        const int saved = errno; // as the failing step set it (ENOMEM)
        _icv_close(st);          // frees whatever the open had set up
        errno = saved;
        return reinterpret_cast<void *>(-1);
    }
    return st;
}

namespace {

// This module's own pair as direct calls, for the loop to inline.  ASCII
// is one byte on both sides, so runs of it are copied whole.
struct johap92_utf8_ops {
    static int read(generic_state *st, const unsigned char *in, size_t left, uint32_t *inc)
    {
        return read_johap92_char(st, in, left, inc);
    }
    static int output(generic_state *st, uint32_t inc, unsigned char *out, size_t left)
    {
        return output_utf8_char(st, inc, out, left);
    }
    static int inc_to_ucs4(generic_state *, uint32_t *ucs4, size_t *len, uint32_t inc)
    {
        return johap92_inc_to_ucs4(ucs4, len, inc);
    }
    static int ucs4_to_inc(generic_state *, uint32_t *inc, const uint32_t *ucs4, size_t len)
    {
        return dummy_ucs4_to_inc(inc, ucs4, len);
    }
    static int hex_to_int(generic_state *, uint32_t inc) { return ascii_hex_to_int(inc); }
    static void src_save(generic_state *) {}
    static void src_restore(generic_state *) {}
    static void dst_save(generic_state *) {}
    static void dst_restore(generic_state *) {}
    static bool same_encoding(const generic_state *) { return false; }

    static size_t identity_run(const unsigned char *in, size_t n, unsigned char *out, bool stop_nul,
                               uint32_t stop_a, uint32_t stop_b)
    {
        size_t i = 0;
        if (!stop_nul && stop_a > 0x7F && stop_b > 0x7F) {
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
            if (c >= 0x80 || (c == 0 && stop_nul) || c == stop_a || c == stop_b)
                break;
            out[i] = static_cast<unsigned char>(c);
        }
        return i;
    }
    // The same runs where the loop asks for a batch with input and output
    // counted apart: ASCII is one byte on both sides, so the two are equal.
    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                          size_t *used_out)
    {
        *used_in = *used_out = identity_run(in, in_n < out_n ? in_n : out_n, out, stop_nul, stop_a, stop_b);
    }
};

} // namespace

extern "C" bool icv_module_direct_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft, size_t *result)
{
    if (st->from_enc != &johap92_desc || st->to_enc != &utf8_desc || st->from_wchar || st->to_wchar)
        return false;
    *result = generic_engine::engine<johap92_utf8_ops>::convert(st, inbuf, inbytesleft, outbuf,
                                                                outbytesleft);
    return true;
}
