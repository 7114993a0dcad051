// The UTF-8 to JOHAP92 module: pairs the two descriptors and carries the
// table that JOHAP92 searches for everything that is neither ASCII, a Hangul
// syllable nor the user-defined row.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"
#include "generic_iconv/conversion_loop.hpp"
#include "generic_iconv/module_direct.hpp"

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
    generic_state *st = static_cast<generic_state *>(calloc(1, sizeof(generic_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    st->from_enc = &utf8_desc;
    st->to_enc = &johap92_desc;
    if (_generic_iconv_open(st) == 0) {
        const int saved = errno; // as the failing step set it (ENOMEM)
        _icv_close(st);          // frees whatever the open had set up
        errno = saved;
        return reinterpret_cast<void *>(-1);
    }
    return st;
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
struct utf8_johap92_ops {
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
    static void src_save(generic_state *) {}
    static void src_restore(generic_state *) {}
    static void dst_save(generic_state *) {}
    static void dst_restore(generic_state *) {}
    static bool same_encoding(const generic_state *) { return false; }

    // ASCII maps to itself; a well-formed two- or three-byte UTF-8
    // character that is a Hangul syllable or in the table becomes its two
    // Johab bytes.  Anything else (a stop value, a bad or cut sequence, a
    // character JOHAP92 lacks, the user-defined row, too little room) ends
    // the run and is left to the per-character path.
    static void batch_run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                          bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                          size_t *used_out)
    {
        const bool plain = !stop_nul && stop_a > 0x7F && stop_b > 0x7F;
        size_t i = 0, o = 0;
        while (i < in_n && o < out_n) {
            const unsigned c = in[i];
            if (c < 0x80) {
                if (plain) {
                    // Eight bytes at a time while none has its top bit set.
                    while (i + 8 <= in_n && o + 8 <= out_n) {
                        uint64_t w;
                        memcpy(&w, in + i, 8);
                        if (w & 0x8080808080808080u)
                            break;
                        memcpy(out + o, &w, 8);
                        i += 8;
                        o += 8;
                    }
                    if (i == in_n || o == out_n || in[i] >= 0x80)
                        continue;
                    out[o++] = in[i++];
                    continue;
                }
                if ((c == 0 && stop_nul) || c == stop_a || c == stop_b)
                    break;
                out[o++] = static_cast<unsigned char>(c);
                ++i;
                continue;
            }
            uint32_t u;
            size_t len;
            if (c >= 0xE0 && c < 0xF0) {
                if (in_n - i < 3 || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80)
                    break;
                u = (c & 0x0F) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu);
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
            else if (u < 0x800 || (u >= 0xF700 && u <= 0xF8FF) || (code = table_lookup(u)) == 0)
                break; // overlong, user-defined row or not in the table: one at a time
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
    if (st->from_enc != &utf8_desc || st->to_enc != &johap92_desc || st->from_wchar || st->to_wchar)
        return false;
    *result = generic_engine::engine<utf8_johap92_ops>::convert(st, inbuf, inbytesleft, outbuf,
                                                                outbytesleft);
    return true;
}
