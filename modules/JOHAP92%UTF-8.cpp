// The JOHAP92 to UTF-8 module: reads back what the UTF-8 to JOHAP92 module
// writes.  It pairs the same two descriptors the other way round and carries
// the table that JOHAP92 searches when reading the symbols, letters and Hanja
// of KS X 1001; the syllables and the user-defined row read by arithmetic.
#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"
#include "generic_iconv/module_direct.hpp"
#include "generic_iconv/worst_case.hpp"
#include "modules/kernels/johab_to_utf8.hpp"
#include "modules/module_common.hpp"
#include "modules/wide_form.hpp"

ICV_EXPORT const int32_t _lib_version = 1;

// constexpr, so that the direct path below can derive its look-up by row
// from the table at compile time; it is still the one exported table.
ICV_EXPORT constexpr johab_pair njh2utf_tbl[] = {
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
    return module_common::open_pair(&johap92_desc, &utf8_desc);
}

// Worst-case output.  UTF-8 has every character, so nothing is
// transliterated; the most a byte can become is its escape, six ASCII
// characters ("IL--" and two digits).  A replacement U+FFFD is three bytes
// for at least one byte, a two-byte code at most three bytes of UTF-8.
ICV_EXPORT size_t _icv_max_output(size_t inbytes)
{
    using namespace generic_engine;
    return max_output_bytes(inbytes, ESCAPE_CHARS_PER_BYTE * 1, 1);
}

namespace {

constexpr johab_to_utf8::row_table rows{njh2utf_tbl, NJH2UTF_TBL_LEN};

// This module's own pair as direct calls, for the loop to inline.
struct johap92_utf8_ops : module_common::stateless_ops {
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

    // ASCII, syllables and the characters of the table's rows, a run at a
    // time (modules/kernels/johab_to_utf8.hpp says what a run takes), by the
    // kernel the loader bound for this CPU.
    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                          size_t *used_out);
    // Blocks of ASCII and syllables to wide values, by the kernel the
    // loader bound.
    static size_t wide_blocks(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                              size_t *written);
};

} // namespace

// The resolver has C linkage for the ifunc to name it; the version script
// keeps it out of the exported names.
extern "C" {
ICV_RESOLVER batch_kernel::run_fn *resolve_johap92_utf8_run()
{
    return johab_to_utf8::pick<rows>();
}
}
static batch_kernel::run_fn johap92_utf8_run __attribute__((ifunc("resolve_johap92_utf8_run")));

extern "C" {
ICV_RESOLVER wide_form::blocks_fn *resolve_johap92_wide_blocks() { return wide_form::pick_reading_blocks(); }
}
static wide_form::blocks_fn johap92_wide_blocks __attribute__((ifunc("resolve_johap92_wide_blocks")));

size_t johap92_utf8_ops::wide_blocks(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                                     size_t *written)
{
    return johap92_wide_blocks(in, in_n, out, out_n, written);
}

void johap92_utf8_ops::batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                                 bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                                 size_t *used_out)
{
    johap92_utf8_run(in, in_n, out, out_n, stop_nul, stop_a, stop_b, used_in, used_out);
}

extern "C" bool icv_module_direct_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft, size_t *result)
{
    return module_common::direct_iconv<johap92_utf8_ops>(&johap92_desc, &utf8_desc, st, inbuf,
                                                         inbytesleft, outbuf, outbytesleft, result) ||
           wide_form::direct_iconv<wide_form::to_wide_ops<johap92_utf8_ops>>(
               &johap92_desc, &utf8_desc, &utf8_desc, st, inbuf, inbytesleft, outbuf, outbytesleft, result);
}
