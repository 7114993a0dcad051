/*
 * The public contract of the conversion engine: the conversion state record,
 * the encoding descriptor, the flag bits, the control commands and the
 * composition entry.  Modules, the host library, the command-line converter
 * and the tests all build on this one header; its layouts are ABI and must
 * not change.
 *
 * Units.  An "inc value" is an encoding's own 32-bit code for one character
 * (UTF-8: the code point; JOHAP92: lead byte * 256 + trail byte).  UCS-4 is a
 * 32-bit Unicode value in host byte order.  Arrays of either are counted in
 * BYTES, four per value.
 *
 * Errors inside a conversion travel in the state's `_errno`; an entry point
 * publishes it through errno when the call ends.
 */
#ifndef ICV_GENERIC_ICONV_H
#define ICV_GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Flag word bits -------------------------------------------------- */

/* One-shot conversions only: skip a NUL instead of ending the text. */
#define GENERIC_IGNORE_NULL 0x0001
/* Illegal input becomes the target's replacement characters. */
#define GENERIC_ILLEGAL_REPLACE 0x0002
/* Illegal input is dropped (tested before the other illegal bits). */
#define GENERIC_ILLEGAL_DISCARD 0x0100
/* Illegal input becomes "IL--" plus two hex digits per byte. */
#define GENERIC_ILLEGAL_REPLACE_HEX 0x0200
/* "IL--hh" in the input is written back as the raw byte hh. */
#define GENERIC_ILLEGAL_RESTORE_HEX 0x0400
/* Characters the target lacks are dropped (still counted). */
#define GENERIC_NON_ID_DISCARD 0x0800
/* Characters the target lacks become "NI--" escapes of their bytes. */
#define GENERIC_NON_ID_REPLACE_HEX 0x1000
/* "NI--hh" in the input is written back as the raw byte hh. */
#define GENERIC_NON_ID_RESTORE_HEX 0x2000
/* Characters the target lacks go through the transliteration library. */
#define GENERIC_NON_ID_TRANSLITERATE 0x4000

/* The two discard bits, which the control commands treat as one setting. */
#define GENERIC_DISCARD_MASK (GENERIC_ILLEGAL_DISCARD | GENERIC_NON_ID_DISCARD)
/* Either restore bit switches on the restore step of the loop. */
#define GENERIC_RESTORE_MASK (GENERIC_ILLEGAL_RESTORE_HEX | GENERIC_NON_ID_RESTORE_HEX)

/* ---- Control commands (_icv_iconvctl) -------------------------------- */

#define CTL_GET_FLAGS 1         /* out: the whole flag word */
#define CTL_GET_DISCARD 2       /* out: 1 if either discard bit is set, else 0 */
#define CTL_GET_TRANSLITERATE 3 /* out: 1 if GENERIC_NON_ID_TRANSLITERATE, else 0 */
#define CTL_SET_FLAGS 4         /* in: replaces the whole flag word */
#define CTL_SET_DISCARD 5       /* in: non-zero sets both discard bits, 0 clears both */
#define CTL_SET_TRANSLITERATE 6 /* in: non-zero sets the transliterate bit, 0 clears it */
#define CTL_GET_WORD7 7         /* out: the state's ctl_word7 (always 0 here) */

/* ---- Call modes (_icv_iconv_mode) ------------------------------------- */

/* A character the target lacks ends the call with EILSEQ at that character
 * (the input pointer at its first byte; nothing of it written or counted),
 * whatever the flag word chooses for such characters: the convention of the
 * C library's iconv(3).  Illegal input is handled as the flag word says. */
#define ICV_MODE_STOP_NON_ID 0x1

/* What one _icv_iconv_mode call did, also when it failed: the pointers tell
 * how far it came, this what lies behind them. */
typedef struct icv_call_report {
    size_t non_id;          /* source bytes of characters the target lacks that were
                             * consumed (a substitute written, or dropped) */
    size_t illegal;         /* illegal sequences consumed (a substitute written, or dropped) */
    int32_t stopped_non_id; /* 1: the call ended at a character the target lacks */
} icv_call_report;

/* ---- Special inc values ---------------------------------------------- */

/* "No character": a reader that consumed bytes without producing one. */
#define GENERIC_NO_CHAR 0xFFFFFFFFu
/* Values from here up are composition markers while a table is installed. */
#define GENERIC_MARKER_MIN 0xFFFF0000u

struct generic_state;

/* A hexadecimal escape: a prefix of four characters ("IL--" or "NI--"), then
 * the high and the low digit of the byte it shows. */
#define GENERIC_ESCAPE_PREFIX_CHARS 4
#define GENERIC_ESCAPE_CHARS (GENERIC_ESCAPE_PREFIX_CHARS + 2)
/* The values a transliteration may give for one character. */
#define GENERIC_TRANSLIT_VALUES 8

/* Transliteration: out (room for GENERIC_TRANSLIT_VALUES UCS-4 values, 32
 * bytes), out length in bytes, the character's UCS-4 form and its length in
 * bytes.  Non-zero when a transliteration was produced. */
typedef int (*generic_translit_fn)(uint32_t *out, size_t *out_len,
                                   const uint32_t *in, size_t in_len);

/* Direct source-inc to target-inc converter: -1 illegal, 0 non-identical,
 * anything else success with exactly one value written. */
typedef int (*generic_inc_converter)(uint32_t *out, uint32_t inc);

/* One entry of a composition table.  compose_mode 0: a run of `count` source
 * values `incs` read from the input becomes the source value `result`.
 * compose_mode 1: the marker `result` about to be written becomes the target
 * values `incs`.  The first entry that fits wins. */
typedef struct compose_entry {
    uint32_t incs[4];
    size_t count;
    uint32_t result;
} compose_entry;

/* ---- Encoding descriptor --------------------------------------------- */

/*
 * Everything the engine knows about one encoding.  A descriptor is constant
 * data shared by every conversion; the engine never writes it.
 *
 * The contract of each operation (counts are signed 32-bit; 0 or less means
 * failure unless said otherwise):
 */
typedef struct encoding_desc {
    /* Replacement characters as UCS-4 (equal to their inc values here):
     * written for characters the target lacks and, with
     * GENERIC_ILLEGAL_REPLACE, for illegal input. */
    const uint32_t *non_id_chars;
    size_t non_id_chars_len; /* bytes */
    /* "NI--" and "IL--" as four values each, compared against source input
     * values when restoring escapes. The engine always compares four. */
    const uint32_t *non_id_prefix;
    size_t non_id_prefix_len; /* bytes: GENERIC_ESCAPE_PREFIX_CHARS values */
    const uint32_t *illegal_prefix;
    size_t illegal_prefix_len; /* bytes: GENERIC_ESCAPE_PREFIX_CHARS values */

    /* 0..15 for '0'-'9', 'A'-'F', 'a'-'f'; -1 for anything else.  Called on
     * source inc values while restoring; never null where a restore bit can
     * be set. */
    int (*hex_to_int)(uint32_t inc);

    /* May be null.  If *udata is null, malloc the private block and store it;
     * then (re)initialise it.  > 0 on success; on failure <= 0 with errno set.
     * Called at open and at every reset. */
    int (*init_udata)(void **udata);
    /* May be null; come as a pair.  Snapshot and roll back the private data
     * around one character (source) or one written unit (target). */
    void (*save_udata)(void *udata);
    void (*restore_udata)(void *udata);

    /* Read one character from `in` (at least 1 byte, `_errno` 0 on entry).
     * Success: bytes taken (>= 1), inc value stored.  Illegal bytes: `_errno`
     * EILSEQ, returns the illegal sequence's length.  Input ends inside a
     * character: `_errno` EINVAL (the count is only used by one-shot
     * conversions).  Leaving *inc untouched on success means "no character". */
    int (*read_char)(struct generic_state *st, const unsigned char *in,
                     size_t in_left, uint32_t *inc);
    /* As read_char, from the wide form; may be null. */
    int (*read_wchar)(struct generic_state *st, const unsigned char *in,
                      size_t in_left, uint32_t *inc);
    /* Write one inc value.  > 0: bytes written.  Room too small: `_errno`
     * E2BIG, nothing written, 0.  0 without E2BIG: the value has no form and
     * the engine drops the character.  Never records another error. */
    int (*output_char)(struct generic_state *st, uint32_t inc,
                       unsigned char *out, size_t out_left);
    /* As output_char, in the wide form; may be null. */
    int (*output_wchar)(struct generic_state *st, uint32_t inc,
                        unsigned char *out, size_t out_left);
    /* May be null.  Return the output to its initial shift state: bytes
     * written (may be 0); room too small: `_errno` E2BIG. */
    int (*output_reset)(struct generic_state *st, unsigned char *out,
                        size_t out_left);
    /* inc value to UCS-4: > 0 with the values and their byte length stored;
     * <= 0 when the inc value has no UCS-4 meaning (illegal input). */
    int (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
    /* The FIRST of the given UCS-4 values to inc values: bytes of inc values
     * written (> 0); <= 0 when the target has no identical character. */
    int (*ucs4_to_inc)(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
} encoding_desc;

/* ---- Conversion state record ----------------------------------------- */

/* One per open conversion; allocated zero-filled.  Not for two threads at
 * once; different records share nothing writable. */
typedef struct generic_state {
    int32_t _errno;          /* error of the call in progress: 0, E2BIG, EINVAL, EILSEQ */
    int32_t flags;           /* the flag word (GENERIC_* bits) */
    size_t non_id_count;     /* non-identical conversions of this call, in source bytes */
    int32_t from_wchar;      /* read the source in its wide form */
    int32_t to_wchar;        /* write the target in its wide form */
    int32_t ctl_word7;       /* reported by CTL_GET_WORD7 */
    const encoding_desc *from_enc;
    const encoding_desc *to_enc;
    int32_t hex_restored;    /* set once an escape has been restored */
    generic_translit_fn translit_fn;
    generic_inc_converter inc_converter;
    void *from_enc_udata;    /* owned: malloc'ed by the source's init_udata */
    void *to_enc_udata;      /* owned: malloc'ed by the target's init_udata */
    void *translit_lib;      /* owned: dlopen handle, or null */
    int32_t via_iconvstr;    /* serving a one-shot string conversion */
    int32_t compose_mode;    /* 0: compose while reading; 1: expand markers while writing */
    const compose_entry *compose_table;
    size_t compose_table_len;
    uint32_t compose_pending[4];
    size_t compose_pending_len;
    uint32_t restore_pending[GENERIC_ESCAPE_CHARS];
    size_t restore_pending_len;
    unsigned char saved_bytes[24];
    size_t saved_bytes_len;
} generic_state;

/* ---- Entry points ------------------------------------------------------ */

/* Engine. */
int _generic_iconv_open(generic_state *st);
size_t _generic_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,
                      char **outbuf, size_t *outbytesleft);
void _generic_iconv_close(generic_state *st);

/* Module.  Opens return (void *)-1 with errno set on failure. */
void *_icv_open(void);
void *_icv_open_attr(int flags, void *reserved);
size_t _icv_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,
                  char **outbuf, size_t *outbytesleft);
void _icv_close(generic_state *st);
int _icv_iconvctl(generic_state *cd, int command, void *arg);
size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray,
                     size_t *outlen, int flags);
/* Optional.  Worst-case output: the most bytes one conversion call can write
 * for `inbytes` bytes of input, under any flag word, counting what earlier
 * calls left pending; with 0, the most a flush writes.  SIZE_MAX when that
 * does not fit a size.  Holds for the module's own opens (no composition
 * table or direct converter installed by hand). */
size_t _icv_max_output(size_t inbytes);
/* Optional.  One conversion call as _icv_iconv, changed for this call alone
 * by `mode` (ICV_MODE_* bits; any other bit: -1 with EINVAL, nothing done),
 * with what it did in *report (may be null).  Without input it is
 * _icv_iconv's reset or flush, with a report of zeros.  Neither the flag
 * word nor anything else in the state remembers the mode. */
size_t _icv_iconv_mode(generic_state *st, const char **inbuf, size_t *inbytesleft,
                       char **outbuf, size_t *outbytesleft, int mode, icv_call_report *report);

#ifdef __cplusplus
}
#endif

#endif /* ICV_GENERIC_ICONV_H */
