// How the C library keeps the function pointers of the gconv steps it
// loaded from a module: mangled with the process's pointer guard, each
// architecture in its own way.  The bridge needs the plain pointer of the
// next step to hand its output on; this is the one place that knows the
// rule, so that a port adds its architecture here and nowhere else.
//
// An architecture not named below has no rule: the bridge refuses to build
// there rather than guess one (gconv/CMakeLists.txt leaves it out of such a
// build, saying why).  A guessed rule would call a wrong address.
#pragma once

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

namespace pointer_guard {

#if defined(__x86_64__)

// The guard is the word at %fs:0x30 of the thread's control block, and a
// mangled pointer is rol(p ^ guard, 17); demangling is the reverse.
inline void *demangle(const void *mangled)
{
    uintptr_t guard;
    __asm__("mov %%fs:0x30, %0" : "=r"(guard));
    const uintptr_t p = reinterpret_cast<uintptr_t>(mangled);
    return reinterpret_cast<void *>(((p >> 17) | (p << (64 - 17))) ^ guard);
}

#elif defined(__aarch64__)

// The guard is the dynamic loader's word __pointer_chk_guard, and a mangled
// pointer is p ^ guard (no rotation), its own inverse.  The word is the
// loader's private symbol: looked up at run time, so that the bridge asks
// for no private symbol version when it is loaded.  Without it there is no
// plain pointer to give: null.
inline void *demangle(const void *mangled)
{
    const auto *guard = static_cast<const uintptr_t *>(dlsym(RTLD_DEFAULT, "__pointer_chk_guard"));
    if (guard == nullptr)
        return nullptr;
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(mangled) ^ *guard);
}

#elif defined(__s390x__)

// The guard is the thread's stack-protector word, 0x28 bytes past the
// thread pointer (where the compiler's -fstack-protector code reads it as
// well), and a mangled pointer is p ^ guard.
inline void *demangle(const void *mangled)
{
    const auto *tcb = static_cast<const unsigned char *>(__builtin_thread_pointer());
    uintptr_t guard;
    memcpy(&guard, tcb + 0x28, sizeof guard);
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(mangled) ^ guard);
}

#else
#error "the gconv bridge does not know how this architecture's C library mangles pointers"
#endif

} // namespace pointer_guard
