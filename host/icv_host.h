/*
 * The host side of the conversion modules: finds a module by the names of
 * its two code sets, loads it and offers the iconv-style calls on top of its
 * entry points.  C-callable; the implementation is C++.
 *
 * Modules are found by name: the conversion from F to T is the file "F%T.so"
 * in one of the module directories.  Those are the directories listed in the
 * environment variable ICV_MODULE_PATH (colon-separated, absolute paths only,
 * ignored in set-user-ID programs), then the installed module folder
 * (<libdir>/icv; the build tree's copy of the library uses the build tree's
 * module folder instead).
 *
 * Code-set names are letters, digits and "-_.:" only and must not begin with
 * '.'; anything else is refused before a path is built.  They are matched
 * without regard to case; a few aliases ("UTF8", "JOHAB") stand for the
 * canonical names, which are the module file names.  The target name may end
 * in "//IGNORE" (discard what cannot be converted) or "//TRANSLIT"
 * (transliterate characters the target lacks), or both.
 *
 * Failures follow iconv: (icv_t)-1 or (size_t)-1 with errno set.  EINVAL
 * from an open means the conversion is not available; ENOTSUP means the
 * module lacks the optional entry point that the call needs; EBADF means
 * the handle given is not open (closed already, or never opened), which
 * every call that takes a handle checks before it uses it.  No handle value
 * is given out twice in a process, so a closed handle stays closed: it
 * never names a conversion opened after it.  A handle is an opaque value,
 * not the address of anything the caller may read.  An open that the
 * module refused without saying why fails with errno 0.
 */
#ifndef ICV_HOST_H
#define ICV_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct icv_conversion *icv_t;

/* Opens the conversion from `fromcode` to `tocode`. */
icv_t icv_open(const char *tocode, const char *fromcode);
/* As icv_open, with a flag word (GENERIC_* bits of icv/generic_iconv.h)
 * handed to the module's _icv_open_attr; the bits that the target's
 * suffixes select are added to it.  Flags 0 without suffixes opens with
 * _icv_open, so that modules without _icv_open_attr serve it. */
icv_t icv_open_flags(const char *tocode, const char *fromcode, int flags);

/* As icv_open_flags, with the UTF-8 side of the conversion in its wide
 * form: one host-order 32-bit value per character (UCS-4, the C library's
 * internal form), read or written where the byte form has UTF-8.  A
 * character the target lacks, an escape or a transliteration is handled
 * as the byte form handles it, but the wide reader's own illegal input
 * (the values U+FFFE and U+FFFF) is four bytes, as is every character
 * counted or escaped.  EINVAL when the conversion is not available or
 * both sides are UTF-8; ENOTSUP when its module has no wide form. */
icv_t icv_open_wide(const char *tocode, const char *fromcode, int flags);

/* Converts, or resets (null input) or flushes (null input, output given),
 * exactly as iconv(3); the result on success is the module's count of
 * non-identical conversions. */
size_t icv(icv_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
           size_t *outbytesleft);

/* As icv, with a mode for this call alone (the ICV_MODE_* bits of
 * icv/generic_iconv.h, which also defines the report) and what the call did
 * in *report (may be null), also when it fails: as the module's
 * _icv_iconv_mode.  (size_t)-1 with ENOTSUP when the module has no such
 * entry point. */
struct icv_call_report;
size_t icv_mode(icv_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                size_t *outbytesleft, int mode, struct icv_call_report *report);

/* 0, or -1 with EBADF for a handle that is not open; once closed, a
 * handle is refused by every call for the life of the process. */
int icv_close(icv_t cd);

/* The most bytes one icv() call on `cd` can write for `inbytes` bytes of
 * input (0: a flush), as the module states it; (size_t)-1 with ENOTSUP when
 * the module does not say. */
size_t icv_max_output(icv_t cd, size_t inbytes);

/* A control command (CTL_*) on an open conversion; -1 with ENOTSUP when the
 * module has no control entry point or does not know the command. */
int icvctl(icv_t cd, int request, void *arg);

/* One-shot conversion of a whole string; the suffix bits of `tocode` are
 * added to `flags`.  -1 with ENOTSUP when the module has no such entry. */
size_t icvstr(const char *tocode, const char *fromcode, const char *inarray,
              size_t *inlen, char *outarray, size_t *outlen, int flags);

/* The flag bits that the suffixes of `tocode` select (0 for none), or -1
 * with EINVAL when the name or a suffix is not acceptable. */
int icv_suffix_flags(const char *tocode);

/* Calls `fn` once for every conversion found in the module directories, in
 * the order of the canonical names, with the two names; a conversion found
 * in several directories is listed once.  A non-zero result of `fn` stops
 * the walk and becomes the result.  0 when the walk went through. */
int icv_list(int (*fn)(const char *fromcode, const char *tocode, void *arg), void *arg);

/* Calls `fn` once for every alias the host knows, in the order of its
 * list, with the alias and the canonical name it stands for.  A non-zero
 * result of `fn` stops the walk and becomes the result; 0 otherwise. */
int icv_list_aliases(int (*fn)(const char *alias, const char *name, void *arg), void *arg);

/* Writes the canonical spelling of the code-set name `name` (without
 * suffixes), with its NUL, to `out`, which holds `size` bytes, and returns
 * its length; (size_t)-1 with EINVAL for a name that is not acceptable, or
 * with ERANGE when it does not fit. */
size_t icv_canonical_name(const char *name, char *out, size_t size);

/* Splits a target name: returns the flag bits of its suffixes, as
 * icv_suffix_flags, and stores in *name_len the length of the code-set name
 * before them.  When the target name is not acceptable, returns -1 with
 * EINVAL and stores in *bad_at and *bad_len where `tocode` holds the part
 * that was refused: the code-set name, or one suffix word.  Any of the
 * three pointers may be null. */
int icv_parse_target(const char *tocode, size_t *name_len, size_t *bad_at, size_t *bad_len);

/* Whether the open conversion `cd` can transliterate: 1 when its module
 * loaded the transliteration library and found "transliterate" in it, 0
 * when not, -1 with ENOTSUP for a module that is not built on the
 * conversion engine, and so cannot say, or EBADF for a handle that is not
 * open. */
int icv_translit_loaded(icv_t cd);

/* The character at `in` (`inbytesleft` bytes there) as the source side of
 * the open conversion `cd` reads it, for naming the character a call
 * stopped at: its length in bytes, with its UCS-4 value in *ucs4.  The
 * module's own reader reads it, in the form the conversion reads (byte or
 * wide); nothing of the conversion changes.  -1 with EILSEQ when the bytes
 * there are not one character of the source, with EINVAL when they end
 * inside one (or `in` or `ucs4` is null, or `inbytesleft` is 0), with
 * ENOTSUP for a module that is not built on the conversion engine, or
 * EBADF for a handle that is not open. */
int icv_source_char(icv_t cd, const char *in, size_t inbytesleft, uint32_t *ucs4);

/* The path of the transliteration library that the modules load. */
const char *icv_translit_library(void);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_H */
