/*
 * The host side of the conversion modules: finds a module by the names of
 * its two code sets, loads it and offers the iconv-style calls on top of its
 * entry points.  C-callable; the implementation is C++.
 *
 * Modules are found by name: the conversion from F to T is the file "F%T.so"
 * in one of the module directories.  Those are the directories listed in the
 * environment variable ICV_MODULE_PATH (colon-separated, absolute paths only,
 * ignored in set-user-ID programs), then the directory compiled in: the
 * build tree's module folder for a program run from the build tree, the
 * installed module folder otherwise.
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
 * module lacks the optional entry point that the call needs.
 */
#ifndef ICV_HOST_H
#define ICV_HOST_H

#include <stddef.h>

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

/* Converts, or resets (null input) or flushes (null input, output given),
 * exactly as iconv(3); the result on success is the module's count of
 * non-identical conversions. */
size_t icv(icv_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
           size_t *outbytesleft);

/* 0, or -1 with EBADF for a handle that is not open. */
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

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_H */
