/*
 * A C program of the kind the host library is for, built against an
 * installed tree only (through pkg-config or find_package(icv)) and linked
 * by the C compiler, without the C++ runtime:
 *
 *   icv_convert FROM TO < input > output
 *
 * converts standard input through icv_open/icv/icv_close and reports the
 * byte offset of input it cannot convert.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <icv/icv_host.h>

static int fail(const char *what)
{
    fprintf(stderr, "icv_convert: %s: %s\n", what, strerror(errno));
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FROM TO < input > output\n", argv[0]);
        return 2;
    }

    size_t size = 0, cap = 1 << 16;
    char *text = malloc(cap);
    if (text == NULL) return fail("malloc");
    for (size_t n; (n = fread(text + size, 1, cap - size, stdin)) > 0;) {
        size += n;
        if (size == cap && (text = realloc(text, cap *= 2)) == NULL) return fail("realloc");
    }

    icv_t cd = icv_open(argv[2], argv[1]);
    if (cd == (icv_t)-1) return fail("icv_open");

    const char *in = text;
    size_t left = size;
    for (int flushing = 0;;) {
        char out[4096];
        char *o = out;
        size_t room = sizeof out;
        size_t r = flushing ? icv(cd, NULL, NULL, &o, &room) : icv(cd, &in, &left, &o, &room);
        fwrite(out, 1, (size_t)(o - out), stdout);
        if (r == (size_t)-1 && errno != E2BIG) {
            fprintf(stderr, "icv_convert: at byte %zu: %s\n", size - left, strerror(errno));
            return 1;
        }
        if (r != (size_t)-1) {
            if (flushing) break;
            flushing = 1;
        }
    }
    free(text);
    if (icv_close(cd) != 0) return fail("icv_close");
    return fflush(stdout) == 0 ? 0 : fail("write");
}
