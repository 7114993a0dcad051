// An allocator that fails on request, preloaded into a program under test
// (LD_PRELOAD), so that the program's own handling of a failed allocation
// is what a test sees.  malloc, calloc, realloc and reallocarray, and with
// them operator new, which takes its memory from malloc, give null with
// ENOMEM for
//
//   ICV_TEST_ALLOC_FAIL_ABOVE=N   every request of more than N bytes,
//   ICV_TEST_ALLOC_FAIL_FROM=N    request number N (counted from 0) and
//                                 every later one, or with
//   ICV_TEST_ALLOC_FAIL_COUNT=K   the K requests from number N,
//
// counted from the program's main: what the dynamic linker and the
// libraries' initialisers take before (the C++ runtime's reserve for
// throwing an exception when memory is short among it) always succeeds.
// Everything else goes to the C library's allocator, which also frees.
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

namespace {

using main_fn = int (*)(int, char **, char **);
using start_fn = int (*)(main_fn, int, char **, void (*)(), void (*)(), void (*)(), void *);

// Set once in main's thread before main runs, read afterwards.
main_fn real_main = nullptr;
bool counting = false;
size_t fail_above = SIZE_MAX;
unsigned long fail_from = ~0ul;
unsigned long fail_count = ~0ul;
unsigned long requests = 0;

unsigned long number_from_env(const char *name, unsigned long fallback)
{
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char *end = nullptr;
    const unsigned long n = strtoul(v, &end, 10);
    return *end == '\0' ? n : fallback;
}

int counting_main(int argc, char **argv, char **envp)
{
    fail_above = number_from_env("ICV_TEST_ALLOC_FAIL_ABOVE", SIZE_MAX);
    fail_from = number_from_env("ICV_TEST_ALLOC_FAIL_FROM", ~0ul);
    fail_count = number_from_env("ICV_TEST_ALLOC_FAIL_COUNT", ~0ul);
    counting = true;
    return real_main(argc, argv, envp);
}

// Whether this request fails; counts it.
bool refused(size_t size)
{
    if (!counting) return false;
    const unsigned long n = __atomic_fetch_add(&requests, 1, __ATOMIC_RELAXED);
    if (size <= fail_above && (n < fail_from || n - fail_from >= fail_count)) return false;
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" {

// The C library calls this with the program's main; main is wrapped so
// that counting starts there.
__attribute__((visibility("default"))) int __libc_start_main(main_fn main, int argc, char **argv, void (*init)(),
                                                             void (*fini)(), void (*rtld_fini)(), void *stack_end)
{
    const start_fn start = reinterpret_cast<start_fn>(dlsym(RTLD_NEXT, "__libc_start_main"));
    if (start == nullptr) abort();
    real_main = main;
    return start(counting_main, argc, argv, init, fini, rtld_fini, stack_end);
}

__attribute__((visibility("default"))) void *malloc(size_t size)
{
    return refused(size) ? nullptr : __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(size_t n, size_t size)
{
    size_t total = 0;
    if (__builtin_mul_overflow(n, size, &total)) total = SIZE_MAX;
    return refused(total) ? nullptr : __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void *realloc(void *p, size_t size)
{
    return refused(size) ? nullptr : __libc_realloc(p, size);
}

__attribute__((visibility("default"))) void *reallocarray(void *p, size_t n, size_t size)
{
    size_t total = 0;
    if (__builtin_mul_overflow(n, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}
}
