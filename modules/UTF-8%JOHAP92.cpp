// The UTF-8 to JOHAP92 module: pairs the two descriptors and carries the
// table that JOHAP92 searches for everything that is neither ASCII, a Hangul
// syllable nor the user-defined row.
#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"
#include "generic_iconv/module_direct.hpp"
#include "generic_iconv/worst_case.hpp"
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

ICV_EXPORT void *_icv_open(void)
{
    return module_common::open_pair(&utf8_desc, &johap92_desc);
}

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

// Where each 256-code-point page's pairs begin in the table: a look-up then
// searches one page (at most 256 pairs, 9 probes) instead of the whole table
// (14 probes), and still answers exactly what the table answers.
struct page_index {
    uint16_t start[257];
    constexpr page_index() : start()
    {
        size_t k = 0;
        for (uint32_t page = 0; page <= 256; ++page) {
            while (k < UTF2NJH_TBL_LEN && (utf2njh_tbl[k].from >> 8) < page)
                ++k;
            start[page] = static_cast<uint16_t>(k);
        }
    }
};
constexpr page_index pages{};

// The Johab code of a code point from the table, or 0.
inline uint32_t table_lookup(uint32_t u)
{
    const johab_pair *p =
        johap92_detail::search(utf2njh_tbl + pages.start[u >> 8], pages.start[(u >> 8) + 1] - pages.start[u >> 8], u);
    return p != nullptr ? p->to : 0;
}

// The same answers as ucs4_to_johap92_inc, with the paged look-up.
inline int paged_ucs4_to_johap92_inc(uint32_t *inc, const uint32_t *ucs4)
{
    const uint32_t u = *ucs4;
    if (u < 0x80 || u > 0xFFFF || (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF700 && u <= 0xF8FF))
        return ucs4_to_johap92_inc(inc, ucs4, 4);
    const uint32_t code = table_lookup(u);
    if (code == 0)
        return 0;
    *inc = code;
    return 4;
}

// This module's own pair as direct calls, for the loop to inline.
struct utf8_johap92_ops : module_common::stateless_ops {
    static int read(generic_state *st, const unsigned char *in, size_t left, uint32_t *inc)
    {
        return read_utf8_char(st, in, left, inc);
    }
    static int output(generic_state *st, uint32_t inc, unsigned char *out, size_t left)
    {
        return output_johap92_char(st, inc, out, left);
    }
    static int inc_to_ucs4(generic_state *, uint32_t *ucs4, size_t *len, uint32_t inc)
    {
        return dummy_inc_to_ucs4(ucs4, len, inc);
    }
    static int ucs4_to_inc(generic_state *, uint32_t *inc, const uint32_t *ucs4, size_t)
    {
        return paged_ucs4_to_johap92_inc(inc, ucs4);
    }
    static int hex_to_int(generic_state *, uint32_t inc) { return ascii_hex_to_int(inc); }

    // ASCII maps to itself; a well-formed two- or three-byte UTF-8
    // character that is a Hangul syllable or in the table becomes its two
    // Johab bytes.  Anything else (a stop value, a bad or cut sequence, a
    // character JOHAP92 lacks, the user-defined row, too little room) ends
    // the run and is left to the per-character path.
    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                          size_t *used_out)
    {
        size_t i = 0, o = 0;
        while (i < in_n && o < out_n) {
            const unsigned c = in[i];
            if (c < 0x80) {
                const size_t room = in_n - i < out_n - o ? in_n - i : out_n - o;
                const size_t n = module_common::ascii_run(in + i, room, out + o, stop_nul, stop_a, stop_b);
                if (n == 0)
                    break; // a stop value
                i += n;
                o += n;
                continue;
            }
            uint32_t u;
            size_t len;
            if (c >= 0xE0 && c < 0xF0) {
                if (in_n - i < 3 || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80)
                    break;
                u = (c & 0x0F) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu);
                if (u < 0x800)
                    break; // overlong: illegal, one at a time
                len = 3;
            } else if (c >= 0xC2 && c < 0xE0) {
                if (in_n - i < 2 || (in[i + 1] & 0xC0) != 0x80)
                    break;
                u = (c & 0x1F) << 6 | (in[i + 1] & 0x3Fu);
                len = 2;
            } else {
                break;
            }
            if (out_n - o < 2)
                break;
            uint32_t code;
            if (u >= 0xAC00 && u <= 0xD7A3)
                code = johap92_detail::fast_syllable_to_johab(u);
            else if ((u >= 0xF700 && u <= 0xF8FF) || (code = table_lookup(u)) == 0)
                break; // the user-defined row, or not in the table: one at a time
            out[o] = static_cast<unsigned char>(code >> 8);
            out[o + 1] = static_cast<unsigned char>(code);
            i += len;
            o += 2;
        }
        *used_in = i;
        *used_out = o;
    }
};

} // namespace

extern "C" bool icv_module_direct_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft, size_t *result)
{
    return module_common::direct_iconv<utf8_johap92_ops>(&utf8_desc, &johap92_desc, st, inbuf,
                                                         inbytesleft, outbuf, outbytesleft, result) ||
           wide_form::direct_iconv<wide_form::from_wide_ops<utf8_johap92_ops>>(
               &utf8_desc, &johap92_desc, &utf8_desc, st, inbuf, inbytesleft, outbuf, outbytesleft, result);
}
