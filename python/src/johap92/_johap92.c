/*
 * The JOHAP92 codec's conversions, over the host library libicv.
 *
 * Text goes to and from the modules in their wide form (one host-order
 * 32-bit value a character), which is how CPython holds a str of four-byte
 * kind and a cheap widening away from the one- and two-byte kinds, so a str
 * never takes a detour through UTF-8.  The escapes and transliteration keep
 * to the byte form, whose escapes name UTF-8 bytes, as icvconv's do.
 *
 * Errors follow CPython's multibyte codecs: one error a character when
 * writing, one a JOHAP92 sequence when reading (its length as the module
 * reads it), the handler called once per error with the exception, its
 * position honoured.  "ignore", "replace" and the package's own handlers
 * are the modules' flag bits and cost nothing per error.
 *
 * Open conversions are kept in small pools, one per direction, form and
 * flag word, taken and given back while holding the GIL; a conversion in
 * use belongs to one call, which may let the GIL go while it converts a
 * large buffer.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <icv/generic_iconv.h>
#include <icv/icv_host.h>

#define WIDE_CHUNK_MAX 4096 /* values per widening step */
#define SHORT 256           /* characters or bytes converted on the stack */
#define ESCAPE_MAX 32       /* values: more than the longest escape of one sequence */

/* What tests may change to reach the chunk and GIL logic with small inputs. */
static Py_ssize_t chunk_values = WIDE_CHUNK_MAX;
static Py_ssize_t nogil_bytes = 1 << 16; /* inputs from this size convert without the GIL */

enum direction { TO_JOHAP92 = 0, FROM_JOHAP92 = 1 };
enum form { WIDE = 0, BYTES = 1 };
enum handler { H_STRICT, H_IGNORE, H_REPLACE, H_TRANSLIT, H_HEX, H_UNHEX, H_CALLBACK };

static const char *const module_file[2] = {"UTF-8%JOHAP92.so", "JOHAP92%UTF-8.so"};
static const char illegal_reason[] = "illegal multibyte sequence";
static const char incomplete_reason[] = "incomplete multibyte sequence";

/* ---- pools of open conversions (GIL held) -------------------------------- */

#define POOL_KEEP 4
#define POOL_KINDS 32
typedef struct {
    int key;
    int n;
    icv_t free[POOL_KEEP];
} pool;
static pool pools[POOL_KINDS];
static int pool_count;
/* The plain (strict) wide conversion of each direction, which short calls
 * take and give back without a search of the pools. */
static icv_t idle_plain[2];

static int pool_key(int dir, int form, int flags) { return dir | form << 1 | flags << 2; }

static void set_open_error(int dir, int err)
{
    if (err == EINVAL)
        PyErr_Format(PyExc_LookupError,
                     "johap92: libicv finds no conversion module %s (it looks in the folders of "
                     "ICV_MODULE_PATH, then in its own module folder)",
                     module_file[dir]);
    else
        PyErr_Format(PyExc_OSError, "johap92: the conversion module %s does not open: %s",
                     module_file[dir], strerror(err));
}

static icv_t take_pooled(int dir, int form, int flags);

static inline icv_t take(int dir, int form, int flags)
{
    if (form == WIDE && flags == 0 && idle_plain[dir] != NULL) {
        icv_t cd = idle_plain[dir];
        idle_plain[dir] = NULL;
        return cd;
    }
    return take_pooled(dir, form, flags);
}

static icv_t take_pooled(int dir, int form, int flags)
{
    const int key = pool_key(dir, form, flags);
    for (int i = 0; i < pool_count; ++i)
        if (pools[i].key == key && pools[i].n > 0)
            return pools[i].free[--pools[i].n];
    const char *to = dir == TO_JOHAP92 ? "JOHAP92" : "UTF-8";
    const char *from = dir == TO_JOHAP92 ? "UTF-8" : "JOHAP92";
    errno = 0;
    icv_t cd = form == WIDE ? icv_open_wide(to, from, flags) : icv_open_flags(to, from, flags);
    if (cd == (icv_t)-1) {
        set_open_error(dir, errno);
        return NULL;
    }
    return cd;
}

/* Back to its pool, or closed when the pool is full.  Every call leaves a
 * conversion in its initial state when it ends well (it flushes what it
 * holds); one that ended otherwise is reset first. */
static void give_back_pooled(int dir, int form, int flags, icv_t cd);

static inline void give_back(int dir, int form, int flags, icv_t cd, int reset)
{
    if (cd == NULL)
        return;
    if (reset)
        (void)icv(cd, NULL, NULL, NULL, NULL);
    if (form == WIDE && flags == 0 && idle_plain[dir] == NULL) {
        idle_plain[dir] = cd;
        return;
    }
    give_back_pooled(dir, form, flags, cd);
}

static void give_back_pooled(int dir, int form, int flags, icv_t cd)
{
    const int key = pool_key(dir, form, flags);
    pool *p = NULL;
    for (int i = 0; i < pool_count && p == NULL; ++i)
        if (pools[i].key == key)
            p = &pools[i];
    if (p == NULL && pool_count < POOL_KINDS) {
        p = &pools[pool_count++];
        p->key = key;
        p->n = 0;
    }
    if (p != NULL && p->n < POOL_KEEP)
        p->free[p->n++] = cd;
    else
        icv_close(cd);
}

/* ---- error handlers -------------------------------------------------------- */

static enum handler parse_errors(const char *errors)
{
    if (errors == NULL || strcmp(errors, "strict") == 0) return H_STRICT;
    if (strcmp(errors, "ignore") == 0) return H_IGNORE;
    if (strcmp(errors, "replace") == 0) return H_REPLACE;
    if (strcmp(errors, "johap92-translit") == 0) return H_TRANSLIT;
    if (strcmp(errors, "johap92-hex") == 0) return H_HEX;
    if (strcmp(errors, "johap92-unhex") == 0) return H_UNHEX;
    return H_CALLBACK;
}

/* The handler's answer: the replacement and the position to go on from,
 * within 0..len.  -1 with an exception set when the answer is no answer. */
static Py_ssize_t handler_answer(PyObject *answer, Py_ssize_t len, int encoding, PyObject **rep)
{
    const char *what = encoding ? "encoding error handler must return (str/bytes, int) tuple"
                                : "decoding error handler must return (str, int) tuple";
    if (!PyTuple_Check(answer) || PyTuple_GET_SIZE(answer) != 2 ||
        !(PyUnicode_Check(PyTuple_GET_ITEM(answer, 0)) ||
          (encoding && PyBytes_Check(PyTuple_GET_ITEM(answer, 0)))) ||
        !PyLong_Check(PyTuple_GET_ITEM(answer, 1))) {
        PyErr_SetString(PyExc_TypeError, what);
        return -1;
    }
    Py_ssize_t pos = PyLong_AsSsize_t(PyTuple_GET_ITEM(answer, 1));
    if (pos == -1 && PyErr_Occurred()) return -1;
    if (pos < 0) pos += len;
    if (pos < 0 || pos > len) {
        PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", pos);
        return -1;
    }
    *rep = PyTuple_GET_ITEM(answer, 0);
    return pos;
}

/* Calls the handler named `errors`, looked up at its first error, with the
 * exception: the position to go on from, with the handler's answer in
 * *answer (a new reference) and its replacement in *rep; -1 with an
 * exception set. */
static Py_ssize_t call_handler(PyObject **callback, const char *errors, PyObject *exc, Py_ssize_t len,
                               int encoding, PyObject **answer, PyObject **rep)
{
    if (*callback == NULL && (*callback = PyCodec_LookupError(errors)) == NULL) return -1;
    if ((*answer = PyObject_CallOneArg(*callback, exc)) == NULL) return -1;
    const Py_ssize_t next = handler_answer(*answer, len, encoding, rep);
    if (next < 0) Py_CLEAR(*answer);
    return next;
}

/* ---- the output of encoding: a bytes object that grows --------------------- */

typedef struct {
    PyObject *bytes;
    size_t len, cap;
} outbytes;

static int out_init(outbytes *o, size_t cap)
{
    o->len = 0;
    o->cap = cap < 16 ? 16 : cap;
    if (o->cap > PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        return -1;
    }
    o->bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)o->cap);
    return o->bytes == NULL ? -1 : 0;
}

static int out_room(outbytes *o, size_t extra)
{
    if (o->cap - o->len >= extra) return 0;
    size_t cap = o->cap * 2;
    if (cap < o->len + extra) cap = o->len + extra;
    if (cap > PY_SSIZE_T_MAX || cap < o->cap) {
        PyErr_NoMemory();
        return -1;
    }
    if (_PyBytes_Resize(&o->bytes, (Py_ssize_t)cap) < 0) return -1;
    o->cap = cap;
    return 0;
}

static PyObject *out_finish(outbytes *o)
{
    if (_PyBytes_Resize(&o->bytes, (Py_ssize_t)o->len) < 0) return NULL;
    PyObject *b = o->bytes;
    o->bytes = NULL;
    return b;
}

/* ---- the output of decoding: a str of the narrowest kind ------------------- *
 * Built as a two-byte str (JOHAP92 holds nothing beyond the BMP), widened to
 * four bytes when a handler's replacement needs it, and narrowed at the end
 * to one byte when everything fits, so the result is in CPython's canonical
 * form. */

typedef struct {
    PyObject *str;
    int kind;
    size_t len, cap;
    uint32_t max;
} outstr;

static int str_init(outstr *w, size_t cap)
{
    w->kind = 2;
    w->len = 0;
    w->max = 0;
    w->cap = cap < 16 ? 16 : cap;
    if (w->cap > (size_t)PY_SSIZE_T_MAX / 4) {
        PyErr_NoMemory();
        return -1;
    }
    w->str = PyUnicode_New((Py_ssize_t)w->cap, 0xFFFF);
    return w->str == NULL ? -1 : 0;
}

static int str_room(outstr *w, size_t extra)
{
    if (w->cap - w->len >= extra) return 0;
    size_t cap = w->cap * 2;
    if (cap < w->len + extra) cap = w->len + extra;
    if (cap > (size_t)PY_SSIZE_T_MAX / 4) {
        PyErr_NoMemory();
        return -1;
    }
    if (PyUnicode_Resize(&w->str, (Py_ssize_t)cap) < 0) return -1;
    w->cap = cap;
    return 0;
}

static int str_widen(outstr *w)
{
    PyObject *wide = PyUnicode_New((Py_ssize_t)w->cap, 0x10FFFF);
    if (wide == NULL) return -1;
    const uint16_t *s = PyUnicode_DATA(w->str);
    Py_UCS4 *d = PyUnicode_DATA(wide);
    for (size_t i = 0; i < w->len; ++i) d[i] = s[i];
    Py_SETREF(w->str, wide);
    w->kind = 4;
    return 0;
}

/* Appends values, narrowed to the str's kind; the OR of all of them, which
 * tells the caller whether they fitted. */
static uint32_t str_put(outstr *w, const uint32_t *v, size_t n)
{
    uint32_t acc = 0;
    if (w->kind == 2) {
        uint16_t *d = (uint16_t *)PyUnicode_DATA(w->str) + w->len;
        for (size_t i = 0; i < n; ++i) {
            acc |= v[i];
            d[i] = (uint16_t)v[i];
        }
    } else {
        Py_UCS4 *d = (Py_UCS4 *)PyUnicode_DATA(w->str) + w->len;
        for (size_t i = 0; i < n; ++i) {
            acc |= v[i];
            d[i] = v[i];
        }
    }
    w->max |= acc;
    w->len += n;
    return acc;
}

/* Appends a replacement str (GIL held). */
static int str_put_str(outstr *w, PyObject *s)
{
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (str_room(w, (size_t)n) < 0) return -1;
    if (PyUnicode_MAX_CHAR_VALUE(s) > 0xFFFF && w->kind == 2 && str_widen(w) < 0) return -1;
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    uint32_t buf[256];
    for (Py_ssize_t i = 0; i < n;) {
        size_t k = 0;
        for (; k < 256 && i < n; ++k, ++i) buf[k] = PyUnicode_READ(kind, data, i);
        (void)str_put(w, buf, k);
    }
    return 0;
}

static PyObject *str_finish(outstr *w)
{
    PyObject *s = w->str;
    w->str = NULL;
    const uint32_t max = w->max;
    if (max < 0x100 || (w->kind == 4 && max < 0x10000)) {
        /* Narrower than it was built: a new str of the right kind. */
        PyObject *r = PyUnicode_FromKindAndData(w->kind, PyUnicode_DATA(s), (Py_ssize_t)w->len);
        Py_DECREF(s);
        return r;
    }
    if (PyUnicode_Resize(&s, (Py_ssize_t)w->len) < 0) return NULL;
    return s;
}

/* ---- GIL ------------------------------------------------------------------- */

typedef struct {
    PyThreadState *saved;
} gil;

static void gil_release(gil *g, int big) { g->saved = big ? PyEval_SaveThread() : NULL; }
static void gil_hold(gil *g)
{
    if (g->saved != NULL) PyEval_RestoreThread(g->saved);
}
static void gil_again(gil *g)
{
    if (g->saved != NULL) g->saved = PyEval_SaveThread();
}

/* ---- writing JOHAP92 ------------------------------------------------------- */

enum stop { DONE = 0, STOPPED = 1, FAILED = -1 };

/* Eight characters at a time, the last eight overlapping the ones before
 * when n is no multiple of eight: fixed-length loops, which the compiler
 * turns into a few vector moves, and no loop over the remainder, whose
 * varying length (a line's) would cost a mispredicted branch a call.  One
 * body for both kinds of storage. */
#define DEFINE_WIDEN(name, T)                                                 \
    static void name(uint32_t *d, const T *s, size_t n)                       \
    {                                                                         \
        if (n < 8) {                                                          \
            for (size_t i = 0; i < n; ++i) d[i] = s[i];                       \
            return;                                                           \
        }                                                                     \
        size_t i = 0;                                                         \
        for (; n - i >= 8; i += 8)                                            \
            for (size_t k = 0; k < 8; ++k) d[i + k] = s[i + k];               \
        if (i < n)                                                            \
            for (size_t k = 0, j = n - 8; k < 8; ++k) d[j + k] = s[j + k];    \
    }
DEFINE_WIDEN(widen1, uint8_t)
DEFINE_WIDEN(widen2, uint16_t)

static void widen(uint32_t *d, int kind, const void *data, size_t from, size_t n)
{
    if (kind == 1)
        widen1(d, (const uint8_t *)data + from, n);
    else
        widen2(d, (const uint16_t *)data + from, n);
}

/* Converts the characters [*pos, end) of a str through a wide conversion;
 * STOPPED with *pos at a character it cannot write, DONE at the end. */
static enum stop encode_wide(icv_t cd, int mode, PyObject *str, size_t *pos, size_t end, outbytes *o)
{
    const int kind = PyUnicode_KIND(str);
    const void *data = PyUnicode_DATA(str);
    uint32_t buf[WIDE_CHUNK_MAX];
    gil g;
    gil_release(&g, (end - *pos) * (size_t)kind >= (size_t)nogil_bytes);
    enum stop result = DONE;
    while (*pos < end) {
        size_t n = end - *pos;
        const uint32_t *src;
        if (kind == 4) {
            src = (const uint32_t *)data + *pos;
        } else {
            if (n > (size_t)chunk_values) n = (size_t)chunk_values;
            widen(buf, kind, data, *pos, n);
            src = buf;
        }
        const char *in = (const char *)src;
        size_t in_left = n * 4;
        for (;;) {
            char *out = PyBytes_AS_STRING(o->bytes) + o->len;
            size_t out_left = o->cap - o->len;
            const size_t r = icv_mode(cd, &in, &in_left, &out, &out_left, mode, NULL);
            const int err = errno;
            o->len = (size_t)(out - PyBytes_AS_STRING(o->bytes));
            if (r != (size_t)-1) break;
            if (err == E2BIG) {
                gil_hold(&g);
                const int grown = out_room(o, 2 * (in_left / 4) + 64);
                gil_again(&g);
                if (grown < 0) { result = FAILED; goto done; }
                continue;
            }
            *pos += (n * 4 - in_left) / 4;
            if (err == EILSEQ) {
                result = STOPPED;
            } else {
                gil_hold(&g);
                PyErr_Format(PyExc_OSError, "johap92: %s failed: %s", module_file[TO_JOHAP92], strerror(err));
                gil_again(&g);
                result = FAILED;
            }
            goto done;
        }
        *pos += n;
    }
done:
    gil_hold(&g);
    return result;
}

/* Characters [*pos, end) of UTF-8 text `u8`: the byte form. */
static enum stop encode_bytes(icv_t cd, int mode, const char *u8, size_t u8_len, size_t *pos, outbytes *o)
{
    const char *in = u8 + *pos;
    size_t in_left = u8_len - *pos;
    gil g;
    gil_release(&g, in_left >= (size_t)nogil_bytes);
    enum stop result = DONE;
    int flushing = 0;
    for (;;) {
        char *out = PyBytes_AS_STRING(o->bytes) + o->len;
        size_t out_left = o->cap - o->len;
        const size_t r = flushing ? icv(cd, NULL, NULL, &out, &out_left)
                                  : icv_mode(cd, &in, &in_left, &out, &out_left, mode, NULL);
        const int err = errno;
        o->len = (size_t)(out - PyBytes_AS_STRING(o->bytes));
        if (r != (size_t)-1) {
            if (flushing) break;
            flushing = 1;
            continue;
        }
        if (err == E2BIG) {
            gil_hold(&g);
            const int grown = out_room(o, o->cap / 2 + 64);
            gil_again(&g);
            if (grown < 0) { result = FAILED; break; }
            continue;
        }
        gil_hold(&g);
        if (err == EILSEQ)
            result = STOPPED;
        else {
            PyErr_Format(PyExc_OSError, "johap92: %s failed: %s", module_file[TO_JOHAP92], strerror(err));
            result = FAILED;
        }
        gil_again(&g);
        break;
    }
    *pos = (size_t)(in - u8);
    gil_hold(&g);
    return result;
}

static PyObject *encode_error(PyObject *str, Py_ssize_t start)
{
    return PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", "johap92", str, start, start + 1,
                                 illegal_reason);
}

static PyObject *johap92_encode_str(PyObject *str, const char *errors);

/* The handler's replacement appended: bytes as they are, a str written
 * strictly. */
static int put_replacement(outbytes *o, PyObject *rep)
{
    PyObject *b;
    if (PyBytes_Check(rep)) {
        b = rep;
        Py_INCREF(b);
    } else {
        b = johap92_encode_str(rep, NULL);
        if (b == NULL) return -1;
    }
    const size_t n = (size_t)PyBytes_GET_SIZE(b);
    int r = out_room(o, n);
    if (r == 0) {
        memcpy(PyBytes_AS_STRING(o->bytes) + o->len, PyBytes_AS_STRING(b), n);
        o->len += n;
    }
    Py_DECREF(b);
    return r;
}

/* The byte form's position in characters: the UTF-8 lead bytes before it. */
static size_t chars_before(const char *u8, size_t at)
{
    size_t n = 0;
    for (size_t i = 0; i < at; ++i) n += ((unsigned char)u8[i] & 0xC0) != 0x80;
    return n;
}

static PyObject *encode_through_bytes(PyObject *str, enum handler h)
{
    const int flags = h == H_TRANSLIT ? GENERIC_NON_ID_TRANSLITERATE
                      : h == H_HEX    ? GENERIC_NON_ID_REPLACE_HEX
                                      : GENERIC_ILLEGAL_RESTORE_HEX | GENERIC_NON_ID_RESTORE_HEX;
    PyObject *u8 = PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass");
    if (u8 == NULL) return NULL;
    icv_t cd = take(TO_JOHAP92, BYTES, flags);
    outbytes o = {NULL, 0, 0};
    PyObject *result = NULL;
    if (cd != NULL && out_init(&o, 2 * (size_t)PyBytes_GET_SIZE(u8)) == 0) {
        size_t pos = 0;
        const enum stop s = encode_bytes(cd, h == H_UNHEX ? ICV_MODE_STOP_NON_ID : 0, PyBytes_AS_STRING(u8), (size_t)PyBytes_GET_SIZE(u8), &pos, &o);
        if (s == DONE)
            result = out_finish(&o);
        else if (s == STOPPED) {
            PyObject *exc = encode_error(str, (Py_ssize_t)chars_before(PyBytes_AS_STRING(u8), pos));
            if (exc != NULL) {
                PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
                Py_DECREF(exc);
            }
        }
    }
    Py_XDECREF(o.bytes);
    give_back(TO_JOHAP92, BYTES, flags, cd, result == NULL);
    Py_DECREF(u8);
    return result;
}

static PyObject *johap92_encode_str(PyObject *str, const char *errors)
{
    const enum handler h = parse_errors(errors);
    if (h == H_TRANSLIT || h == H_HEX || h == H_UNHEX) return encode_through_bytes(str, h);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(str);
    if (PyUnicode_IS_ASCII(str)) /* JOHAP92 keeps ASCII as it is */
        return PyBytes_FromStringAndSize(PyUnicode_DATA(str), len);
    const int flags = h == H_IGNORE    ? GENERIC_ILLEGAL_DISCARD | GENERIC_NON_ID_DISCARD
                      : h == H_REPLACE ? GENERIC_ILLEGAL_REPLACE
                                       : 0;
    const int mode = flags == 0 ? ICV_MODE_STOP_NON_ID : 0;
    icv_t cd = take(TO_JOHAP92, WIDE, flags);
    if (cd == NULL) return NULL;
    if (len <= SHORT) { /* a line: on the stack, one allocation */
        uint32_t in[SHORT];
        char out[2 * SHORT];
        if (PyUnicode_KIND(str) == 4)
            memcpy(in, PyUnicode_DATA(str), (size_t)len * 4);
        else
            widen(in, PyUnicode_KIND(str), PyUnicode_DATA(str), 0, (size_t)len);
        const char *ip = (const char *)in;
        size_t in_left = (size_t)len * 4;
        char *op = out;
        size_t out_left = sizeof out;
        if (icv_mode(cd, &ip, &in_left, &op, &out_left, mode, NULL) != (size_t)-1) {
            give_back(TO_JOHAP92, WIDE, flags, cd, 0);
            return PyBytes_FromStringAndSize(out, op - out);
        }
        (void)icv(cd, NULL, NULL, NULL, NULL); /* again, with the errors */
    }
    outbytes o = {NULL, 0, 0};
    PyObject *result = NULL, *exc = NULL, *callback = NULL;
    if (out_init(&o, 2 * (size_t)len) < 0) goto done;
    size_t pos = 0;
    for (;;) {
        const enum stop s = encode_wide(cd, mode, str, &pos, (size_t)len, &o);
        if (s == FAILED) goto done;
        if (s == DONE) break;
        const Py_ssize_t at = (Py_ssize_t)pos;
        if (exc == NULL) {
            exc = encode_error(str, at);
            if (exc == NULL) goto done;
        } else if (PyUnicodeEncodeError_SetStart(exc, at) < 0 || PyUnicodeEncodeError_SetEnd(exc, at + 1) < 0) {
            goto done;
        }
        if (h == H_STRICT) {
            PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
            goto done;
        }
        PyObject *answer = NULL, *rep = NULL;
        const Py_ssize_t next = call_handler(&callback, errors, exc, len, 1, &answer, &rep);
        const int put = next < 0 ? -1 : put_replacement(&o, rep);
        Py_XDECREF(answer);
        if (put < 0) goto done;
        pos = (size_t)next;
        (void)icv(cd, NULL, NULL, NULL, NULL);
    }
    result = out_finish(&o);
done:
    Py_XDECREF(o.bytes);
    Py_XDECREF(exc);
    Py_XDECREF(callback);
    give_back(TO_JOHAP92, WIDE, flags, cd, result == NULL);
    return result;
}

/* The errors argument: None or a str; -1 with TypeError otherwise. */
static int errors_arg(PyObject *const *args, Py_ssize_t nargs, Py_ssize_t at, const char *fn, const char **errors)
{
    *errors = NULL;
    if (nargs <= at || args[at] == Py_None) return 0;
    if (!PyUnicode_Check(args[at])) {
        PyErr_Format(PyExc_TypeError, "%s() argument %zd must be str or None, not %.100s", fn, at + 1,
                     Py_TYPE(args[at])->tp_name);
        return -1;
    }
    *errors = PyUnicode_AsUTF8(args[at]);
    return *errors == NULL ? -1 : 0;
}

/* (result, consumed), the codec functions' answer. */
static PyObject *pair(PyObject *result, Py_ssize_t consumed)
{
    if (result == NULL) return NULL;
    PyObject *n = PyLong_FromSsize_t(consumed);
    PyObject *t = n == NULL ? NULL : PyTuple_New(2);
    if (t == NULL) {
        Py_DECREF(result);
        Py_XDECREF(n);
        return NULL;
    }
    PyTuple_SET_ITEM(t, 0, result);
    PyTuple_SET_ITEM(t, 1, n);
    return t;
}

static PyObject *py_encode(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    (void)self;
    const char *errors;
    if (!_PyArg_CheckPositional("encode", nargs, 1, 2) || errors_arg(args, nargs, 1, "encode", &errors) < 0)
        return NULL;
    PyObject *str = args[0];
    if (!PyUnicode_Check(str)) {
        PyErr_Format(PyExc_TypeError, "encode() argument 1 must be str, not %.100s", Py_TYPE(str)->tp_name);
        return NULL;
    }
    return pair(johap92_encode_str(str, errors), PyUnicode_GET_LENGTH(str));
}

/* ---- reading JOHAP92 ------------------------------------------------------- */

/* Converts the bytes [*pos, n) through a wide conversion into `w`; STOPPED
 * with *pos at an illegal sequence (*incomplete 0) or at a character that
 * the input ends inside (*incomplete 1). */
static enum stop decode_wide(icv_t cd, const unsigned char *data, size_t *pos, size_t n, outstr *w,
                             int *incomplete)
{
    /* Room for the chunk and for the longest escape one sequence becomes,
     * which is written whole or not at all. */
    uint32_t buf[WIDE_CHUNK_MAX + ESCAPE_MAX];
    const size_t room = (size_t)chunk_values + ESCAPE_MAX;
    const char *in = (const char *)data + *pos;
    size_t in_left = n - *pos;
    gil g;
    gil_release(&g, in_left >= (size_t)nogil_bytes);
    enum stop result = DONE;
    for (;;) {
        char *out = (char *)buf;
        size_t out_left = room * 4;
        const size_t r = icv(cd, &in, &in_left, &out, &out_left);
        const int err = r == (size_t)-1 ? errno : 0;
        const size_t got = room - out_left / 4;
        if (w->cap - w->len < got) { /* growing the str needs the GIL */
            gil_hold(&g);
            if (str_room(w, got) < 0) { result = FAILED; goto done_held; }
            gil_again(&g);
        }
        if (str_put(w, buf, got) > 0xFFFF && w->kind == 2) {
            /* Beyond two bytes: widen the str and write these again. */
            w->len -= got;
            gil_hold(&g);
            if (str_widen(w) < 0) { result = FAILED; goto done_held; }
            gil_again(&g);
            str_put(w, buf, got);
        }
        if (err == 0) break;
        if (err == E2BIG && got > 0) continue;
        if (err == EILSEQ || err == EINVAL) {
            *incomplete = err == EINVAL;
            result = STOPPED;
            break;
        }
        gil_hold(&g);
        PyErr_Format(PyExc_OSError, "johap92: %s failed: %s", module_file[FROM_JOHAP92], strerror(err));
        result = FAILED;
        goto done_held;
    }
    *pos = (size_t)(in - (const char *)data);
    gil_hold(&g);
    return result;
done_held:
    *pos = (size_t)(in - (const char *)data);
    return result;
}

/* The length of the illegal sequence at data[0], as the module reads it:
 * what replacing it consumes when there is room for that replacement
 * alone. */
static Py_ssize_t illegal_length(const unsigned char *data, size_t left)
{
    icv_t cd = take(FROM_JOHAP92, WIDE, GENERIC_ILLEGAL_REPLACE);
    if (cd == NULL) return -1;
    const char *in = (const char *)data;
    size_t in_left = left < 2 ? left : 2;
    uint32_t one;
    char *out = (char *)&one;
    size_t out_left = sizeof one;
    (void)icv(cd, &in, &in_left, &out, &out_left);
    give_back(FROM_JOHAP92, WIDE, GENERIC_ILLEGAL_REPLACE, cd, 1);
    const Py_ssize_t taken = in - (const char *)data;
    return taken < 1 ? 1 : taken;
}

/* A handler's exception: the input as a bytes object, made once. */
static PyObject *decode_error(PyObject *obj, const Py_buffer *view, PyObject **bytes, Py_ssize_t start,
                              Py_ssize_t end, const char *reason)
{
    if (*bytes == NULL) {
        if (PyBytes_CheckExact(obj)) {
            Py_INCREF(obj);
            *bytes = obj;
        } else if ((*bytes = PyBytes_FromStringAndSize(view->buf, view->len)) == NULL) {
            return NULL;
        }
    }
    return PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", "johap92", *bytes, start, end, reason);
}

/* Values that fit `kind` written as that kind. */
static void narrow(void *dst, int kind, const uint32_t *v, size_t n)
{
    if (kind == 1) {
        uint8_t *d = dst;
        for (size_t i = 0; i < n; ++i) d[i] = (uint8_t)v[i];
    } else if (kind == 2) {
        uint16_t *d = dst;
        for (size_t i = 0; i < n; ++i) d[i] = (uint16_t)v[i];
    } else {
        memcpy(dst, v, n * 4);
    }
}

/* Whether every byte is ASCII; stops at the first 64 bytes that are not. */
static int all_ascii(const unsigned char *p, size_t n)
{
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t acc = 0;
        for (size_t k = 0; k < 64; k += 8) {
            uint64_t v;
            memcpy(&v, p + i + k, 8);
            acc |= v;
        }
        if (acc & 0x8080808080808080ull) return 0;
    }
    unsigned char tail = 0;
    for (; i < n; ++i) tail |= p[i];
    return tail < 0x80;
}

static PyObject *decode_through_bytes(const unsigned char *data, size_t n, int final, size_t *consumed);

static PyObject *johap92_decode_buffer(PyObject *obj, const Py_buffer *view, const char *errors, int final,
                                       size_t *consumed)
{
    const unsigned char *data = view->buf;
    const size_t n = (size_t)view->len;
    const enum handler h = parse_errors(errors);
    if (h == H_UNHEX) return decode_through_bytes(data, n, final, consumed);
    if (all_ascii(data, n)) { /* JOHAP92 keeps ASCII as it is */
        *consumed = n;
        return PyUnicode_DecodeASCII((const char *)data, (Py_ssize_t)n, NULL);
    }
    const int flags = h == H_IGNORE    ? GENERIC_ILLEGAL_DISCARD
                      : h == H_REPLACE ? GENERIC_ILLEGAL_REPLACE
                      : h == H_HEX     ? GENERIC_ILLEGAL_REPLACE_HEX
                                       : 0;
    icv_t cd = take(FROM_JOHAP92, WIDE, flags);
    if (cd == NULL) return NULL;
    if (n <= SHORT) { /* a line: on the stack, one allocation */
        uint32_t out[SHORT];
        const char *ip = (const char *)data;
        size_t in_left = n;
        char *op = (char *)out;
        size_t out_left = sizeof out;
        if (icv(cd, &ip, &in_left, &op, &out_left) != (size_t)-1) {
            give_back(FROM_JOHAP92, WIDE, flags, cd, 0);
            *consumed = n;
            const size_t got = (size_t)(op - (char *)out) / 4;
            uint32_t acc = 0;
            for (size_t i = 0; i < got; ++i) acc |= out[i];
            /* The OR of the values is below a power of two exactly when
             * every value is: the narrowest kind. */
            PyObject *r = PyUnicode_New((Py_ssize_t)got, acc < 0x80 ? 0x7F : acc < 0x100 ? 0xFF : acc < 0x10000 ? 0xFFFF : 0x10FFFF);
            if (r == NULL) return NULL;
            narrow(PyUnicode_DATA(r), PyUnicode_KIND(r), out, got);
            return r;
        }
        (void)icv(cd, NULL, NULL, NULL, NULL); /* again, with the errors */
    }
    outstr w = {NULL, 2, 0, 0, 0};
    PyObject *result = NULL, *exc = NULL, *callback = NULL, *bytes = NULL;
    if (str_init(&w, h == H_HEX ? n + 64 : n) < 0) goto done;
    size_t pos = 0;
    for (;;) {
        int incomplete = 0;
        const enum stop s = decode_wide(cd, data, &pos, n, &w, &incomplete);
        if (s == FAILED) goto done;
        if (s == DONE) break;
        if (incomplete && !final) break;
        const Py_ssize_t start = (Py_ssize_t)pos;
        Py_ssize_t end = (Py_ssize_t)n;
        if (!incomplete) {
            const Py_ssize_t len = illegal_length(data + pos, n - pos);
            if (len < 0) goto done;
            end = start + len;
        }
        if (incomplete && h != H_STRICT && h != H_CALLBACK && h != H_TRANSLIT) {
            /* What the flag word does to an illegal sequence, to the piece
             * the input ends with. */
            static const uint32_t fffd = 0xFFFD;
            if (h == H_REPLACE) {
                if (str_room(&w, 1) < 0) goto done;
                (void)str_put(&w, &fffd, 1);
            } else if (h == H_HEX) {
                PyObject *hex = PyUnicode_FromFormat("IL--%02X", data[pos]);
                if (hex == NULL || str_put_str(&w, hex) < 0) { Py_XDECREF(hex); goto done; }
                Py_DECREF(hex);
            }
            pos = n;
            break;
        }
        const char *reason = incomplete ? incomplete_reason : illegal_reason;
        if (exc == NULL) {
            exc = decode_error(obj, view, &bytes, start, end, reason);
            if (exc == NULL) goto done;
        } else if (PyUnicodeDecodeError_SetStart(exc, start) < 0 || PyUnicodeDecodeError_SetEnd(exc, end) < 0 ||
                   PyUnicodeDecodeError_SetReason(exc, reason) < 0) {
            goto done;
        }
        if (h != H_CALLBACK) {
            PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
            goto done;
        }
        PyObject *answer = NULL, *rep = NULL;
        const Py_ssize_t next = call_handler(&callback, errors, exc, (Py_ssize_t)n, 0, &answer, &rep);
        const int put = next < 0 ? -1 : str_put_str(&w, rep);
        Py_XDECREF(answer);
        if (put < 0) goto done;
        pos = (size_t)next;
        (void)icv(cd, NULL, NULL, NULL, NULL);
    }
    *consumed = pos;
    result = str_finish(&w);
done:
    Py_XDECREF(w.str);
    Py_XDECREF(exc);
    Py_XDECREF(callback);
    Py_XDECREF(bytes);
    give_back(FROM_JOHAP92, WIDE, flags, cd, result == NULL || !final);
    return result;
}

/* Escapes restored while reading: the byte form, whose UTF-8 output may
 * now hold any byte, read back with surrogateescape so that none is lost.
 * Illegal input stays strict. */
static PyObject *decode_through_bytes(const unsigned char *data, size_t n, int final, size_t *consumed)
{
    const int flags = GENERIC_ILLEGAL_RESTORE_HEX | GENERIC_NON_ID_RESTORE_HEX;
    icv_t cd = take(FROM_JOHAP92, BYTES, flags);
    if (cd == NULL) return NULL;
    outbytes o = {NULL, 0, 0};
    PyObject *result = NULL;
    if (out_init(&o, 3 * n) < 0) goto done;
    const char *in = (const char *)data;
    size_t in_left = n;
    int flushing = 0;
    for (;;) {
        char *out = PyBytes_AS_STRING(o.bytes) + o.len;
        size_t out_left = o.cap - o.len;
        const size_t r = flushing ? icv(cd, NULL, NULL, &out, &out_left) : icv(cd, &in, &in_left, &out, &out_left);
        const int err = errno;
        o.len = (size_t)(out - PyBytes_AS_STRING(o.bytes));
        if (r != (size_t)-1) {
            if (flushing || !final) break;
            flushing = 1;
            continue;
        }
        if (err == E2BIG) {
            if (out_room(&o, o.cap / 2 + 64) < 0) goto done;
            continue;
        }
        const Py_ssize_t at = in - (const char *)data;
        if (err == EINVAL && !final) break;
        if (err == EILSEQ || err == EINVAL) {
            PyObject *bytes = PyBytes_FromStringAndSize((const char *)data, (Py_ssize_t)n);
            const Py_ssize_t end = err == EINVAL ? (Py_ssize_t)n : at + illegal_length(data + at, n - (size_t)at);
            PyObject *exc = bytes == NULL ? NULL
                            : PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", "johap92", bytes, at, end,
                                                    err == EINVAL ? incomplete_reason : illegal_reason);
            if (exc != NULL) PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
            Py_XDECREF(exc);
            Py_XDECREF(bytes);
        } else {
            PyErr_Format(PyExc_OSError, "johap92: %s failed: %s", module_file[FROM_JOHAP92], strerror(err));
        }
        goto done;
    }
    *consumed = (size_t)(in - (const char *)data);
    result = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(o.bytes), (Py_ssize_t)o.len, "surrogateescape");
done:
    Py_XDECREF(o.bytes);
    give_back(FROM_JOHAP92, BYTES, flags, cd, result == NULL || !final);
    return result;
}

static PyObject *py_decode(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    (void)self;
    const char *errors;
    if (!_PyArg_CheckPositional("decode", nargs, 1, 3) || errors_arg(args, nargs, 1, "decode", &errors) < 0)
        return NULL;
    PyObject *obj = args[0];
    int final = 1;
    if (nargs > 2 && (final = PyObject_IsTrue(args[2])) < 0) return NULL;
    Py_buffer view;
    size_t consumed = 0;
    PyObject *s;
    if (PyBytes_CheckExact(obj)) { /* immutable: no buffer to hold */
        view.buf = PyBytes_AS_STRING(obj);
        view.len = PyBytes_GET_SIZE(obj);
        s = johap92_decode_buffer(obj, &view, errors, final, &consumed);
    } else {
        if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) < 0) return NULL;
        s = johap92_decode_buffer(obj, &view, errors, final, &consumed);
        PyBuffer_Release(&view);
    }
    return pair(s, (Py_ssize_t)consumed);
}

/* ---- the module ------------------------------------------------------------ */

/* Both conversions open, or the error that says which is missing. */
static PyObject *py_check(PyObject *self, PyObject *noargs)
{
    (void)self;
    (void)noargs;
    for (int dir = TO_JOHAP92; dir <= FROM_JOHAP92; ++dir) {
        icv_t cd = take(dir, WIDE, 0);
        if (cd == NULL) return NULL;
        give_back(dir, WIDE, 0, cd, 0);
    }
    Py_RETURN_NONE;
}

static PyObject *py_set_limits(PyObject *self, PyObject *args)
{
    (void)self;
    Py_ssize_t chunk, nogil;
    if (!PyArg_ParseTuple(args, "nn:_set_limits", &chunk, &nogil)) return NULL;
    if (chunk < 1 || chunk > WIDE_CHUNK_MAX || nogil < 0) {
        PyErr_SetString(PyExc_ValueError, "chunk must be 1..4096 values, the GIL limit not negative");
        return NULL;
    }
    PyObject *old = Py_BuildValue("nn", chunk_values, nogil_bytes);
    chunk_values = chunk;
    nogil_bytes = nogil;
    return old;
}

static PyObject *py_translit_library(PyObject *self, PyObject *noargs)
{
    (void)self;
    (void)noargs;
    return PyUnicode_DecodeFSDefault(icv_translit_library());
}

static PyMethodDef methods[] = {
    {"encode", (PyCFunction)(void (*)(void))py_encode, METH_FASTCALL,
     "encode(str, errors=None) -> (bytes, length consumed): str to JOHAP92."},
    {"decode", (PyCFunction)(void (*)(void))py_decode, METH_FASTCALL,
     "decode(bytes_like, errors=None, final=True) -> (str, bytes consumed): JOHAP92 to str; with final "
     "false, a character the input ends inside is left unconsumed."},
    {"check", py_check, METH_NOARGS, "Raises LookupError or OSError when a conversion module does not open."},
    {"translit_library", py_translit_library, METH_NOARGS,
     "The path of the transliteration library the modules load."},
    {"_set_limits", py_set_limits, METH_VARARGS,
     "_set_limits(chunk, nogil) -> old: values per widening step, and the input size from which a "
     "call lets the GIL go (for tests)."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "johap92._johap92", "JOHAP92 conversions through libicv.", -1, methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__johap92(void) { return PyModule_Create(&module); }
