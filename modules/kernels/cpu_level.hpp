// Which kernel level this CPU runs, asked once, when the loader binds a
// module's batch runs (an ifunc resolver): no writable data, no library
// call, nothing but the cpuid and xgetbv instructions.
//
// The choice is a pure function of what those instructions report
// (`cpu_bits` in, level out: `level_of`), so that a table of real
// processors' bits tests it; `read_cpu` is the only part that asks the CPU.
// Each direction names the levels it ships (a mask of `bit(level)`): a
// level that does not pay its way in that direction is left out, and the
// CPU then runs the highest shipped level below it.
//
// A test or benchmark build names a level with ICV_KERNEL_LEVEL_MAX
// (0 portable, 1 SSE4.1, 2 AVX2, 3 AVX-512) and then runs exactly that
// level's kernels, as far as the CPU has it, shipped or not, so that every
// level is tested, fuzzed and measured on a CPU that has the highest.
#pragma once

#include <stdint.h>

#ifdef ICV_KERNEL_LEVEL_MAX
#define ICV_KERNEL_LEVEL_NAMED 1
#else
#define ICV_KERNEL_LEVEL_NAMED 0
#define ICV_KERNEL_LEVEL_MAX 3
#endif

namespace cpu_level {

enum level : int { portable = 0, sse41 = 1, avx2 = 2, avx512 = 3 };
// On arm64 the one level above the portable run: NEON, which every arm64
// CPU has (ICV_KERNEL_LEVEL_MAX 1 names it there).
inline constexpr int neon = 1;

constexpr unsigned bit(int l) { return 1u << l; }
inline constexpr unsigned all_levels = bit(portable) | bit(sse41) | bit(avx2) | bit(avx512);

// What the kernels of each level use beyond the level's name.  The same
// lists as pragma strings, for a generic source compiled once per level
// (modules/kernels/simd.hpp).
#define ICV_TARGET_SSE41_LIST "sse4.1,popcnt"
#define ICV_TARGET_AVX2_LIST "avx2,bmi,bmi2,popcnt"
#define ICV_TARGET_SSE41 __attribute__((target(ICV_TARGET_SSE41_LIST)))
#define ICV_TARGET_AVX2 __attribute__((target(ICV_TARGET_AVX2_LIST)))
#define ICV_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// GCC 12 takes the undefined pass-through operand of some AVX-512
// intrinsics for an uninitialised variable once they are inlined: code with
// such intrinsics stands between these two.
#if defined(__GNUC__) && !defined(__clang__)
#define ICV_AVX512_CODE_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define ICV_AVX512_CODE_END _Pragma("GCC diagnostic pop")
#else
#define ICV_AVX512_CODE_BEGIN
#define ICV_AVX512_CODE_END
#endif

// A resolver runs while the loader relocates the module, before the
// module's references to a sanitizer runtime are bound: it and everything
// it calls must go uninstrumented and touch no memory but its own stack.
#define ICV_RESOLVER __attribute__((no_sanitize("address", "undefined"), no_stack_protector))

// What the CPU and its operating system report, as far as the levels ask.
struct cpu_bits {
    uint32_t max_leaf;  // cpuid leaf 0, EAX
    uint32_t leaf1_ecx; // cpuid leaf 1, ECX
    uint32_t leaf7_ebx; // cpuid leaf 7 subleaf 0, EBX (0 when max_leaf < 7)
    uint32_t leaf7_ecx; // cpuid leaf 7 subleaf 0, ECX (0 when max_leaf < 7)
    uint64_t xcr0;      // xgetbv(0): the register state the OS saves (0 without OSXSAVE)
};

// The bit positions, as Intel's and AMD's manuals number them.
namespace bits {
inline constexpr uint32_t L1C_SSE41 = 1u << 19, L1C_POPCNT = 1u << 23, L1C_OSXSAVE = 1u << 27,
                          L1C_AVX = 1u << 28;
inline constexpr uint32_t L7B_BMI1 = 1u << 3, L7B_AVX2 = 1u << 5, L7B_BMI2 = 1u << 8, L7B_AVX512F = 1u << 16,
                          L7B_AVX512BW = 1u << 30, L7B_AVX512VL = 1u << 31;
inline constexpr uint32_t L7C_AVX512VBMI = 1u << 1, L7C_AVX512VBMI2 = 1u << 6;
// XCR0, the state the OS saves: SSE and AVX (the upper halves of YMM0-15);
// for AVX-512 also the opmask registers, the upper halves of ZMM0-15
// (ZMM_Hi256) and ZMM16-31 (Hi16_ZMM), all three.
inline constexpr uint64_t XCR0_SSE = 1u << 1, XCR0_AVX = 1u << 2, XCR0_OPMASK = 1u << 5,
                          XCR0_ZMM_HI256 = 1u << 6, XCR0_HI16_ZMM = 1u << 7;
inline constexpr uint64_t XCR0_YMM = XCR0_SSE | XCR0_AVX,
                          XCR0_ZMM = XCR0_YMM | XCR0_OPMASK | XCR0_ZMM_HI256 | XCR0_HI16_ZMM;
} // namespace bits

// The highest level the CPU and its operating system allow.
[[gnu::always_inline]] ICV_RESOLVER constexpr int level_of(const cpu_bits &c)
{
    using namespace bits;
    // No lambda or helper call: a resolver's callees must all inline.
    constexpr uint32_t l1_sse41 = L1C_SSE41 | L1C_POPCNT, l7_avx2 = L7B_AVX2 | L7B_BMI1 | L7B_BMI2;
    constexpr uint32_t l7b_avx512 = L7B_AVX512F | L7B_AVX512BW | L7B_AVX512VL;
    constexpr uint32_t l7c_avx512 = L7C_AVX512VBMI | L7C_AVX512VBMI2;
    if (c.max_leaf < 1 || (c.leaf1_ecx & l1_sse41) != l1_sse41)
        return portable;
    // Without OSXSAVE the state register cannot be read, so the wide
    // registers count as not saved.
    const uint64_t xcr0 = (c.leaf1_ecx & L1C_OSXSAVE) != 0 ? c.xcr0 : 0;
    if (c.max_leaf < 7 || (xcr0 & XCR0_YMM) != XCR0_YMM || (c.leaf1_ecx & L1C_AVX) == 0 ||
        (c.leaf7_ebx & l7_avx2) != l7_avx2)
        return sse41;
    if ((xcr0 & XCR0_ZMM) != XCR0_ZMM || (c.leaf7_ebx & l7b_avx512) != l7b_avx512 ||
        (c.leaf7_ecx & l7c_avx512) != l7c_avx512)
        return avx2;
    return avx512;
}

// The level a direction runs: the highest it ships at or below what the
// CPU allows and the build names.
[[gnu::always_inline]] ICV_RESOLVER constexpr int shipped_level(int cpu, unsigned ships)
{
    int l = cpu < ICV_KERNEL_LEVEL_MAX ? cpu : ICV_KERNEL_LEVEL_MAX;
    while (l > portable && (ships & bit(l)) == 0)
        --l;
    return l;
}

// The levels a direction chooses among, of those it has kernels for
// (`has`) and those it ships (`ships`): a build that names a level runs
// every kernel the direction has, shipped or not.
constexpr unsigned choosable(unsigned has, unsigned ships) { return ICV_KERNEL_LEVEL_NAMED ? has : ships; }

#if defined(__x86_64__)
struct regs {
    uint32_t a, b, c, d;
};

[[gnu::always_inline]] ICV_RESOLVER inline regs cpuid(uint32_t leaf, uint32_t sub)
{
    uint32_t a, b, c, d;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(sub));
    return {a, b, c, d};
}

// The register state the operating system saves; only with OSXSAVE set.
[[gnu::always_inline]] ICV_RESOLVER inline uint64_t os_saved_state()
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<uint64_t>(hi) << 32 | lo;
}

[[gnu::always_inline]] ICV_RESOLVER inline cpu_bits read_cpu()
{
    cpu_bits c{cpuid(0, 0).a, 0, 0, 0, 0};
    if (c.max_leaf >= 1)
        c.leaf1_ecx = cpuid(1, 0).c;
    if (c.max_leaf >= 7) {
        const regs l7 = cpuid(7, 0);
        c.leaf7_ebx = l7.b;
        c.leaf7_ecx = l7.c;
    }
    if (c.leaf1_ecx & bits::L1C_OSXSAVE)
        c.xcr0 = os_saved_state();
    return c;
}
#else
// Other architectures run the portable path.
[[gnu::always_inline]] ICV_RESOLVER inline cpu_bits read_cpu() { return cpu_bits{0, 0, 0, 0, 0}; }
#endif

[[gnu::always_inline]] ICV_RESOLVER inline int detect() { return level_of(read_cpu()); }

// The highest level this CPU runs, on any architecture: NEON is part of
// every arm64 CPU, so nothing there needs asking.
[[gnu::always_inline]] ICV_RESOLVER inline int runs_up_to()
{
#if defined(__aarch64__)
    return neon;
#else
    return detect();
#endif
}

// The levels this architecture builds, lowest first, by the names the
// per-level builds of the modules are kept under (ICV_KERNEL_LEVELS in
// cmake/architecture.cmake): what tests and benchmarks run each level by.
struct named_level {
    const char *name;
    int level;
};
#if defined(__x86_64__)
inline constexpr named_level built_levels[] = {
    {"portable", portable}, {"sse41", sse41}, {"avx2", avx2}, {"avx512", avx512}};
#elif defined(__aarch64__)
inline constexpr named_level built_levels[] = {{"portable", portable}, {"neon", neon}};
#else
inline constexpr named_level built_levels[] = {{"portable", portable}};
#endif

// Of a kernel's runs, the one for `level` (the direction's choice, a
// level it has a kernel for).
#if defined(__x86_64__)
template <class Fn>
[[gnu::always_inline]] ICV_RESOLVER inline Fn *by_level(int level, Fn *portable_run, Fn *sse41_run, Fn *avx2_run,
                                                        Fn *avx512_run)
{
    switch (level) {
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
#elif defined(__aarch64__)
template <class Fn>
[[gnu::always_inline]] ICV_RESOLVER inline Fn *by_level(int level, Fn *portable_run, Fn *neon_run)
{
    return level >= neon ? neon_run : portable_run;
}
#endif

} // namespace cpu_level
