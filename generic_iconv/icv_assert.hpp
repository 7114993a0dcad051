// Internal invariants.  They stay on in every build type: a broken invariant
// means a broken descriptor or engine, and going on would write garbage or
// past a buffer.  Bad input from a caller never reaches one.
#pragma once

extern "C" [[noreturn]] void icv_assert_fail(const char *cond, const char *file,
                                             int line, const char *func);

#define ICV_ASSERT(cond) \
    ((cond) ? (void)0 : icv_assert_fail(#cond, __FILE__, __LINE__, __func__))
