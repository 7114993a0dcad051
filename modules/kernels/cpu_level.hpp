// Which kernel level this CPU runs, asked once, when the loader binds a
// module's batch runs (an ifunc resolver): no writable data, no library
// call, nothing but the cpuid and xgetbv instructions.
//
// The choice is a pure function of what those instructions report
// (`cpu_bits` in, level out: `level_of`), so that a table of real
// processors' bits tests it; `read_cpu` is the only part that asks the CPU.
// Each direction lists its runs by level (`level_runs`: a level it has no
// kernel for is simply absent) and names the levels it ships (a mask of
// `bit(level)`): a level that does not pay its way in that direction is
// left out, and the CPU then runs the highest shipped level below it.
//
// The levels are declared once, in modules/kernels/levels.txt, whose
// generated lists (levels.inc) give the constants, the masks and the
// target regions here and the level variants the build makes.
//
// A test or benchmark build names a level with ICV_KERNEL_LEVEL_MAX (its
// number) and then runs exactly that level's kernels, as far as the CPU has
// it, shipped or not, so that every level is tested, fuzzed and measured on
// a CPU that has the highest.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/kernels/levels.inc"

namespace cpu_level {

// Each level of this architecture by its name: cpu_level::portable,
// cpu_level::sse41, ...
#define ICV_LEVEL_CONSTANT(name, number) inline constexpr int name = number;
ICV_LEVELS(ICV_LEVEL_CONSTANT)
#undef ICV_LEVEL_CONSTANT

constexpr unsigned bit(int l) { return 1u << l; }
#define ICV_LEVEL_BIT(name, number) | bit(number)
inline constexpr unsigned all_levels = 0u ICV_LEVELS(ICV_LEVEL_BIT);
#undef ICV_LEVEL_BIT
inline constexpr int top = 31 - __builtin_clz(all_levels);
inline constexpr int count = top + 1;

} // namespace cpu_level

#ifdef ICV_KERNEL_LEVEL_MAX
#define ICV_KERNEL_LEVEL_NAMED 1
#else
#define ICV_KERNEL_LEVEL_NAMED 0
#define ICV_KERNEL_LEVEL_MAX (cpu_level::top)
#endif
static_assert(ICV_KERNEL_LEVEL_MAX >= 0 && ICV_KERNEL_LEVEL_MAX <= cpu_level::top,
              "ICV_KERNEL_LEVEL_MAX names no level of this architecture");

// What the kernels of a level use beyond the architecture's baseline, as a
// function attribute (ICV_TARGET(avx2)); ICV_TARGET_LIST_<level> is the
// same as a string, for a generic source's target region
// (modules/kernels/simd.hpp).
#define ICV_TARGET(level) __attribute__((target(ICV_TARGET_LIST_##level)))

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

namespace cpu_level {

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
#if defined(__x86_64__)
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
#else
    (void)c;
    return portable; // the choice by cpuid bits is x86-64's
#endif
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
#define ICV_LEVEL_NAMED(name, number) {#name, number},
inline constexpr named_level built_levels[] = {ICV_LEVELS(ICV_LEVEL_NAMED)};
#undef ICV_LEVEL_NAMED
static_assert(sizeof built_levels / sizeof built_levels[0] == count, "levels numbered 0, 1, ... without a gap");

// One run of a direction at one level.
template <int Level, auto Run> struct level_run {
    static constexpr int level = Level;
    static constexpr auto run = Run;
};

// A direction's runs of type Fn, one for each level it has a kernel for
// (`R`, level_runs, lowest first): the levels it has (`has`), the list (for
// tests and benchmarks to run each), and the run of a level it has, for its
// resolver.  The runs are template arguments, so that choosing one takes no
// memory but the stack.
template <class Fn, class... R> struct level_runs {
    static constexpr unsigned has = (0u | ... | bit(R::level));
    struct entry {
        int level;
        Fn *run;
    };
    static constexpr entry list[] = {{R::level, R::run}...};
    static_assert(((R::level >= 0 && R::level <= top) && ...), "a run for a level this architecture lacks");
    static_assert((has & bit(0)) != 0, "every direction has the portable run");

    [[gnu::always_inline]] ICV_RESOLVER static Fn *at(int level)
    {
        Fn *run = nullptr;
        ((run = R::level == level ? R::run : run), ...);
        return run;
    }
};

} // namespace cpu_level
