// The UTF-8 to JOHAP92 module: pairs the two descriptors and carries the
// table that JOHAP92 searches for everything that is neither ASCII, a Hangul
// syllable nor the user-defined row.
#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"
#include "generic_iconv/worst_case.hpp"
#include "modules/kernels/utf8_to_johab.hpp"
#include "modules/module_common.hpp"
#include "modules/wide_form.hpp"

ICV_EXPORT const int32_t _lib_version = 1;

// constexpr, so that the direct path below can derive its page index from
// the table at compile time; it is still the one exported table.
ICV_EXPORT constexpr johab_pair utf2njh_tbl[] = {
#include "modules/utf2njh_tbl.inc"
};
// A short generated file would otherwise leave zero pairs at the end and
// break the sorted order the search relies on.
static_assert(sizeof utf2njh_tbl == UTF2NJH_TBL_LEN * sizeof(johab_pair));
extern "C" const size_t utf2njh_tbl_len = UTF2NJH_TBL_LEN;

// This module never reads JOHAP92; the reading side finds nothing here.
ICV_EXPORT const johab_pair njh2utf_tbl[] = {{0, 0}};
extern "C" const size_t njh2utf_tbl_len = 1;

// Worst-case output.  Escapes are ASCII, one Johab byte per character, six
// per shown byte.  A transliteration writes at most eight values of two
// bytes for a character JOHAP92 lacks, which is never a one-byte character
// (ASCII maps to itself): eight bytes per input byte, the most of any path.
ICV_EXPORT size_t _icv_max_output(size_t inbytes)
{
    using namespace generic_engine;
    constexpr size_t johab_code_bytes = 2; // the most of any code ucs4_to_johap92_inc gives
    constexpr size_t per_byte = larger(ESCAPE_CHARS_PER_BYTE * 1, TRANSLIT_VALUES * johab_code_bytes / 2);
    return max_output_bytes(inbytes, per_byte, 1);
}

namespace {

// The table again, indexed by code point at compile time: for each
// 256-code-point page that has pairs, a block of 256 Johab codes (0 where
// the table has none).  A look-up is two loads instead of a search, for
// the Hanja and symbols that the batch kernels meet between syllables, and
// answers exactly what the search answers.  The pages without pairs share
// block 0, all 0, so that a look-up has no branch.  About 120 pages have
// pairs, so the blocks take some 60 KB.
constexpr size_t pages_with_pairs()
{
    size_t n = 0;
    for (size_t k = 0; k < UTF2NJH_TBL_LEN; ++k)
        n += k == 0 || (utf2njh_tbl[k].from >> 8) != (utf2njh_tbl[k - 1].from >> 8);
    return n;
}
constexpr size_t TABLE_PAGES = pages_with_pairs();
static_assert(TABLE_PAGES < 256, "a page number must fit the block index");

// Every pair has a code point of the first plane and a two-byte code.
constexpr bool pairs_fit_the_blocks()
{
    for (size_t k = 0; k < UTF2NJH_TBL_LEN; ++k)
        if (utf2njh_tbl[k].from > 0xFFFF || utf2njh_tbl[k].to < 0x100 || utf2njh_tbl[k].to > 0xFFFF)
            return false;
    return true;
}
static_assert(pairs_fit_the_blocks());

struct paged_table {
    uint8_t block[256]; // page -> its block, or 0 for none: block 0 is all 0
    uint16_t code[TABLE_PAGES + 1][256];
    constexpr paged_table() : block(), code()
    {
        size_t blocks = 0;
        for (size_t k = 0; k < UTF2NJH_TBL_LEN; ++k) {
            const uint32_t u = utf2njh_tbl[k].from, page = u >> 8;
            if (block[page] == 0)
                block[page] = static_cast<uint8_t>(++blocks);
            code[block[page]][u & 0xFF] = static_cast<uint16_t>(utf2njh_tbl[k].to);
        }
    }
};
constexpr paged_table paged{};

// The Johab code of a code point (at most U+FFFF) from the table, or 0.
inline uint32_t table_lookup(uint32_t u)
{
    return paged.code[paged.block[u >> 8 & 0xFF]][u & 0xFF];
}

// The same answers as ucs4_to_johap92_inc, with the paged look-up.
inline int paged_ucs4_to_johap92_inc(uint32_t *inc, const uint32_t *ucs4, size_t /*ucs4_len*/)
{
    const uint32_t u = *ucs4;
    if (u < 0x80 || u > 0xFFFF || johab_space::is_syllable(u) || johab_space::is_user_defined(u))
        return ucs4_to_johap92_inc(inc, ucs4, 4);
    const uint32_t code = table_lookup(u);
    if (code == 0)
        return 0;
    *inc = code;
    return 4;
}

} // namespace

// ASCII, syllables and the table's characters, a run at a time
// (modules/kernels/utf8_to_johab.hpp says what a run takes).
ICV_BATCH_RUN(utf8_johap92_run, utf8_to_johab::pick<table_lookup>());

// Blocks of ASCII and syllables between the byte form and the wide form,
// by the kernel the loader bound for this CPU.
ICV_KERNEL_BINDING(wide_blocks::blocks_fn, wide_johap92_blocks, wide_blocks::pick_writing());
ICV_KERNEL_LEVEL_QUERY(utf8_to_johab::chosen_level(), wide_blocks::chosen_level());

// This module's own pair as direct calls, for the loop to inline: a named
// struct, not an alias of pair_ops (module_common.hpp says why).
struct utf8_johap92_ops : module_common::pair_ops<read_utf8_char, output_johap92_char, dummy_inc_to_ucs4,
                                                 paged_ucs4_to_johap92_inc, utf8_johap92_run, wide_johap92_blocks> {};

namespace {

bool direct_call(generic_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft,
                 const generic_engine::call_options &opt, generic_engine::call_tally &tally, size_t *result)
{
    return wide_form::byte_or_wide_iconv<utf8_johap92_ops, wide_form::from_wide_ops>(
        &utf8_desc, &johap92_desc, st, inbuf, inbytesleft, outbuf, outbytesleft, opt, tally, result);
}

} // namespace

ICV_MODULE_ENTRIES(&utf8_desc, &johap92_desc, direct_call)
