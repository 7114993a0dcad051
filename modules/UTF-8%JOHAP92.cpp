// The UTF-8 to JOHAP92 module: pairs the two descriptors and carries the
// table that JOHAP92 searches for everything that is neither ASCII, a Hangul
// syllable nor the user-defined row.
#include <errno.h>
#include <stdlib.h>

#include "encodings/JOHAP92.hpp"
#include "encodings/UTF-8.hpp"

ICV_EXPORT const int32_t _lib_version = 1;

ICV_EXPORT const johab_pair utf2njh_tbl[UTF2NJH_TBL_LEN] = {
#include "modules/utf2njh_tbl.inc"
};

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
