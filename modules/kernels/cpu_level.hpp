// Which kernel level this CPU runs, asked once, when the loader binds a
// module's batch runs (an ifunc resolver): no writable data, no library
// call, nothing but the cpuid and xgetbv instructions.
//
// Only x86-64 has kernels of its own here (ICV_X86_KERNELS); elsewhere
// every level below is the portable run and no instruction of another
// architecture is compiled.
//
// A test or benchmark build names a level with ICV_KERNEL_LEVEL_MAX
// (0 portable, 1 SSE4.1, 2 AVX2, 3 AVX-512) and then runs exactly that
// level's kernels, as far as the CPU has it, so that every level is tested,
// fuzzed and measured on a CPU that has the highest.  The module itself runs
// the AVX-512 kernels where the CPU has them and the portable run
// elsewhere: measured side by side, the SSE4.1 and AVX2 kernels convert no
// faster than the portable run (docs/performance.md).
#pragma once

#include <stdint.h>

#if defined(__x86_64__)
#define ICV_X86_KERNELS 1
#else
#define ICV_X86_KERNELS 0
#endif

#ifdef ICV_KERNEL_LEVEL_MAX
#define ICV_KERNEL_LEVEL_NAMED 1
#else
#define ICV_KERNEL_LEVEL_NAMED 0
#define ICV_KERNEL_LEVEL_MAX 3
#endif

namespace cpu_level {

enum level : int { portable = 0, sse41 = 1, avx2 = 2, avx512 = 3 };

// A resolver runs while the loader relocates the module, before the
// module's references to a sanitizer runtime are bound: it and everything
// it calls must go uninstrumented and touch no memory but its own stack.
#define ICV_RESOLVER __attribute__((no_sanitize("address", "undefined"), no_stack_protector))

// GCC 12 takes the undefined pass-through operand of some AVX-512
// intrinsics for an uninitialised variable once they are inlined: code with
// such intrinsics stands between these two.
#if ICV_X86_KERNELS && defined(__GNUC__) && !defined(__clang__)
#define ICV_AVX512_CODE_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define ICV_AVX512_CODE_END _Pragma("GCC diagnostic pop")
#else
#define ICV_AVX512_CODE_BEGIN
#define ICV_AVX512_CODE_END
#endif

#if ICV_X86_KERNELS

// What the kernels of each level use beyond the level's name.
#define ICV_TARGET_SSE41 __attribute__((target("sse4.1,popcnt")))
#define ICV_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define ICV_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

struct regs {
    uint32_t a, b, c, d;
};

[[gnu::always_inline]] ICV_RESOLVER inline regs cpuid(uint32_t leaf, uint32_t sub)
{
    uint32_t a, b, c, d;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(sub));
    return {a, b, c, d};
}

// The register state the operating system saves: without it the wide
// registers are not usable whatever cpuid says.
[[gnu::always_inline]] ICV_RESOLVER inline uint64_t os_saved_state()
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<uint64_t>(hi) << 32 | lo;
}

[[gnu::always_inline]] ICV_RESOLVER inline int detect()
{
    const uint32_t max_leaf = cpuid(0, 0).a;
    if (max_leaf < 1)
        return portable;
    const regs l1 = cpuid(1, 0);
    const bool sse41 = l1.c >> 19 & 1, popcnt = l1.c >> 23 & 1, osxsave = l1.c >> 27 & 1;
    if (!sse41 || !popcnt)
        return portable;
    if (max_leaf < 7 || !osxsave)
        return cpu_level::sse41;
    const regs l7 = cpuid(7, 0);
    const uint64_t xcr0 = os_saved_state();
    const bool ymm = (xcr0 & 0x6) == 0x6, zmm = (xcr0 & 0xE6) == 0xE6;
    const bool avx2 = l7.b >> 5 & 1, bmi1 = l7.b >> 3 & 1, bmi2 = l7.b >> 8 & 1;
    if (!ymm || !avx2 || !bmi1 || !bmi2)
        return cpu_level::sse41;
    const bool f = l7.b >> 16 & 1, bw = l7.b >> 30 & 1, vl = l7.b >> 31 & 1;
    const bool vbmi = l7.c >> 1 & 1, vbmi2 = l7.c >> 6 & 1;
    if (!zmm || !f || !bw || !vl || !vbmi || !vbmi2)
        return cpu_level::avx2;
    return cpu_level::avx512;
}

// The level the kernels run at: the CPU's, capped by the build.
[[gnu::always_inline]] ICV_RESOLVER inline int chosen()
{
    const int cpu = detect();
    const int l = cpu < ICV_KERNEL_LEVEL_MAX ? cpu : ICV_KERNEL_LEVEL_MAX;
    if (!ICV_KERNEL_LEVEL_NAMED && l < avx512)
        return portable;
    return l;
}

// Of a kernel's runs, the one for the chosen level.
template <class Fn>
[[gnu::always_inline]] ICV_RESOLVER inline Fn *by_level(Fn *portable_run, Fn *sse41_run, Fn *avx2_run, Fn *avx512_run)
{
    switch (chosen()) {
    case avx512:
        return avx512_run;
    case avx2:
        return avx2_run;
    case sse41:
        return sse41_run;
    default:
        return portable_run;
    }
}

#endif // ICV_X86_KERNELS

} // namespace cpu_level
