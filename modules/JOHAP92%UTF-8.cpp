// The JOHAP92 to UTF-8 module: reads back what the UTF-8 to JOHAP92 module
// writes.  It pairs the same two descriptors the other way round and carries
// the table that JOHAP92 searches when reading the symbols, letters and Hanja
// of KS X 1001; the syllables and the user-defined row read by arithmetic.
#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"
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

// The encoding's code point of a code, with the rows' characters by one
// load from the table above instead of the search: the direct paths read
// text full of Hanja one character at a time wherever a run stops (the
// wide form's runs take syllables only), and the pairs are the same.
int johap92_rows_inc_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc)
{
    const uint32_t u = inc <= 0xFFFF ? rows.lookup(inc >> 8, inc & 0xFF) : 0;
    if (u == 0)
        return johap92_inc_to_ucs4(ucs4, len, inc);
    *ucs4 = u;
    *len = 4;
    return 4;
}

} // namespace

// ASCII, syllables and the characters of the table's rows, a run at a time
// (modules/kernels/johab_to_utf8.hpp says what a run takes).
ICV_BATCH_RUN(johap92_utf8_run, johab_to_utf8::pick<rows>());

// Blocks of ASCII and syllables between the byte form and the wide form,
// by the kernel the loader bound for this CPU.
ICV_KERNEL_BINDING(wide_blocks::blocks_fn, johap92_wide_blocks, wide_blocks::pick_reading());
ICV_KERNEL_LEVEL_QUERY(johab_to_utf8::chosen_level(), wide_blocks::chosen_level());

// This module's own pair as direct calls, for the loop to inline: a named
// struct, not an alias of pair_ops (module_common.hpp says why).
struct johap92_utf8_ops : module_common::pair_ops<read_johap92_char, output_utf8_char, johap92_rows_inc_to_ucs4,
                                                 dummy_ucs4_to_inc, johap92_utf8_run, johap92_wide_blocks> {};

namespace {

bool direct_call(generic_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft,
                 const generic_engine::call_options &opt, generic_engine::call_tally &tally, size_t *result)
{
    return wide_form::byte_or_wide_iconv<johap92_utf8_ops, wide_form::to_wide_ops>(
        &johap92_desc, &utf8_desc, st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally, result);
}

} // namespace

ICV_MODULE_ENTRIES(&johap92_desc, &utf8_desc, direct_call)
