/*
 * Reports a broken invariant on stderr, then ends the process.
 */
#include "generic_iconv/icv_assert.hpp"

#include <stdio.h>
#include <stdlib.h>

extern "C" void icv_assert_fail(const char *cond, const char *file, int line,
                                const char *func)
{
    fprintf(stderr, "icv: assertion \"%s\" failed in %s, file %s, line %d\n",
            cond, func, file, line);
    // abort() need not flush stdio streams.
    fflush(stderr);
    abort();
}
