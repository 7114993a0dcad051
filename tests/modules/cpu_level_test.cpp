// The level choice as the function of the CPU's feature bits it is: a table
// of processors, each with the bits its vendor documents for it (cpuid
// leaves 1 and 7 and the state the operating system saves, XCR0), including
// bits the choice ignores, and the level each direction ships there.  The
// last case holds the choice to this machine's own bits, read the way the
// resolvers read them.
#include <gtest/gtest.h>

// The choice by cpuid bits is x86-64's alone: arm64 has NEON in its
// baseline and chooses nothing at run time.
#if defined(__x86_64__)

#include <cpuid.h>

#include <string>

#include "modules/kernels/cpu_level.hpp"
#include "modules/kernels/utf8_to_johab.hpp"

namespace {

using namespace cpu_level::bits;

// Leaf 1 ECX bits the choice does not read, as every processor below has
// them: SSE3, PCLMULQDQ, SSSE3, CX16, SSE4.2, MOVBE, AES, XSAVE.
constexpr uint32_t L1C_OTHER = 1u << 0 | 1u << 1 | 1u << 9 | 1u << 13 | 1u << 20 | 1u << 22 | 1u << 25 | 1u << 26;
// FMA and F16C, from Haswell and Zen on.
constexpr uint32_t L1C_AVX_ERA = 1u << 12 | 1u << 29;
// Leaf 7 EBX bits the choice does not read: FSGSBASE, ERMS, ADX, SMAP.
constexpr uint32_t L7B_OTHER = 1u << 0 | 1u << 9 | 1u << 19 | 1u << 20;
// The AVX-512 foundation of Skylake-SP: F, DQ (17), CD (28), BW, VL.
constexpr uint32_t L7B_AVX512_SKX = L7B_AVX512F | 1u << 17 | 1u << 28 | L7B_AVX512BW | L7B_AVX512VL;
// Ice Lake's additions in leaf 7 ECX: VBMI, VBMI2, GFNI (8), VAES (9),
// VPCLMULQDQ (10), VNNI (11), BITALG (12), VPOPCNTDQ (14).
constexpr uint32_t L7C_ICL = L7C_AVX512VBMI | L7C_AVX512VBMI2 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 11 |
                             1u << 12 | 1u << 14;
constexpr uint64_t X87_SSE = 0x3, X87_SSE_AVX = 0x7, ALL_AVX512 = 0xE7;

constexpr uint32_t L1C_NEHALEM = (L1C_OTHER & ~(1u << 1 | 1u << 22 | 1u << 25 | 1u << 26)) | L1C_SSE41 | L1C_POPCNT;
constexpr uint32_t L1C_AVX2_ERA = L1C_OTHER | L1C_AVX_ERA | L1C_SSE41 | L1C_POPCNT | L1C_OSXSAVE | L1C_AVX;
constexpr uint32_t L7B_HASWELL = L7B_OTHER | L7B_BMI1 | L7B_AVX2 | L7B_BMI2;

struct processor {
    const char *name;
    cpu_level::cpu_bits bits;
    int level; // what the CPU allows
};

const processor processors[] = {
    // qemu's default model: SSE3 and CX16, no SSE4.1.
    {"qemu64", {0xD, 1u << 0 | 1u << 13, 0, 0, 0}, cpu_level::portable},
    // Core 2 (Penryn) has SSE4.1 but no POPCNT.
    {"Penryn", {0xD, (L1C_NEHALEM & ~L1C_POPCNT), 0, 0, 0}, cpu_level::portable},
    {"Nehalem", {0xB, L1C_NEHALEM, 0, 0, 0}, cpu_level::sse41},
    // Sandy Bridge: AVX, but AVX2 only from Haswell.
    {"Sandy Bridge", {0xD, L1C_AVX2_ERA & ~L1C_AVX_ERA, 0, 0, X87_SSE_AVX}, cpu_level::sse41},
    {"Haswell", {0xD, L1C_AVX2_ERA, L7B_HASWELL, 0, X87_SSE_AVX}, cpu_level::avx2},
    {"Skylake client", {0x16, L1C_AVX2_ERA, L7B_HASWELL | 1u << 18 | 1u << 23, 0, X87_SSE_AVX | 0x18}, cpu_level::avx2},
    {"Zen 2", {0x10, L1C_AVX2_ERA, L7B_HASWELL | 1u << 23 | 1u << 24 | 1u << 29, 1u << 2, X87_SSE_AVX | 0x200},
     cpu_level::avx2},
    {"Zen 3", {0x10, L1C_AVX2_ERA, L7B_HASWELL | 1u << 23 | 1u << 24 | 1u << 29, 1u << 2 | 1u << 9 | 1u << 10,
               X87_SSE_AVX | 0x200},
     cpu_level::avx2},
    // Skylake-SP and Cascade Lake: AVX-512 F, BW and VL without VBMI.
    {"Skylake-SP (AVX-512F, no VBMI2)", {0x16, L1C_AVX2_ERA, L7B_HASWELL | L7B_AVX512_SKX, 1u << 11, ALL_AVX512 | 0x18},
     cpu_level::avx2},
    {"Ice Lake server", {0x1B, L1C_AVX2_ERA, L7B_HASWELL | L7B_AVX512_SKX | 1u << 29, L7C_ICL, ALL_AVX512 | 0x200},
     cpu_level::avx512},
    {"Zen 4", {0x10, L1C_AVX2_ERA, L7B_HASWELL | L7B_AVX512_SKX | 1u << 21 | 1u << 29, L7C_ICL, ALL_AVX512 | 0x200},
     cpu_level::avx512},
    {"Sapphire Rapids",
     {0x20, L1C_AVX2_ERA, L7B_HASWELL | L7B_AVX512_SKX | 1u << 21 | 1u << 29, L7C_ICL | 1u << 22, ALL_AVX512 | 0x60000},
     cpu_level::avx512},
    // The same processors where the operating system saves less state.
    {"Haswell, OS without AVX state", {0xD, L1C_AVX2_ERA, L7B_HASWELL, 0, X87_SSE}, cpu_level::sse41},
    {"Haswell, XSAVE not enabled by the OS", {0xD, L1C_AVX2_ERA & ~L1C_OSXSAVE, L7B_HASWELL, 0, X87_SSE_AVX},
     cpu_level::sse41},
    {"Ice Lake server, OS without AVX-512 state",
     {0x1B, L1C_AVX2_ERA, L7B_HASWELL | L7B_AVX512_SKX, L7C_ICL, X87_SSE_AVX}, cpu_level::avx2},
    // A hypervisor that reports leaf 7 bits but only six leaves.
    {"Haswell bits, max leaf 6", {0x6, L1C_AVX2_ERA, L7B_HASWELL, 0, X87_SSE_AVX}, cpu_level::sse41},
};

TEST(CpuLevel, EachProcessorGetsTheLevelItsBitsAllow)
{
    for (const processor &p : processors)
        EXPECT_EQ(cpu_level::level_of(p.bits), p.level) << p.name;
}

TEST(CpuLevel, AMissingBitOfALevelDropsToTheOneBelow)
{
    // Ice Lake server less each bit that AVX-512 needs, one at a time.
    const processor &icl = processors[9];
    ASSERT_STREQ(icl.name, "Ice Lake server");
    for (const uint32_t b : {L7B_AVX512F, L7B_AVX512BW, L7B_AVX512VL}) {
        cpu_level::cpu_bits c = icl.bits;
        c.leaf7_ebx &= ~b;
        EXPECT_EQ(cpu_level::level_of(c), cpu_level::avx2) << "leaf 7 EBX bit " << __builtin_ctz(b);
    }
    for (const uint32_t b : {L7C_AVX512VBMI, L7C_AVX512VBMI2}) {
        cpu_level::cpu_bits c = icl.bits;
        c.leaf7_ecx &= ~b;
        EXPECT_EQ(cpu_level::level_of(c), cpu_level::avx2) << "leaf 7 ECX bit " << __builtin_ctz(b);
    }
    for (const uint32_t b : {L7B_AVX2, L7B_BMI1, L7B_BMI2}) {
        cpu_level::cpu_bits c = icl.bits;
        c.leaf7_ebx &= ~b;
        EXPECT_EQ(cpu_level::level_of(c), cpu_level::sse41) << "leaf 7 EBX bit " << __builtin_ctz(b);
    }
    for (const uint32_t b : {L1C_SSE41, L1C_POPCNT}) {
        cpu_level::cpu_bits c = icl.bits;
        c.leaf1_ecx &= ~b;
        EXPECT_EQ(cpu_level::level_of(c), cpu_level::portable) << "leaf 1 ECX bit " << __builtin_ctz(b);
    }
    cpu_level::cpu_bits c = icl.bits;
    c.leaf1_ecx &= ~L1C_AVX;
    EXPECT_EQ(cpu_level::level_of(c), cpu_level::sse41) << "no AVX";
    // The state the operating system saves (XCR0), one part missing at a
    // time, by the bit numbers of the manuals: AVX-512 needs all three of
    // its parts, AVX2 the SSE and AVX state.
    struct state_part {
        int bit;
        const char *name;
        int level;
    };
    const state_part parts[] = {
        {5, "opmask", cpu_level::avx2},  {6, "ZMM_Hi256", cpu_level::avx2}, {7, "Hi16_ZMM", cpu_level::avx2},
        {1, "SSE", cpu_level::sse41},    {2, "AVX", cpu_level::sse41},
    };
    for (const state_part &s : parts) {
        c = icl.bits;
        ASSERT_NE(c.xcr0 & uint64_t{1} << s.bit, 0u) << s.name;
        c.xcr0 &= ~(uint64_t{1} << s.bit);
        EXPECT_EQ(cpu_level::level_of(c), s.level) << "XCR0 without " << s.name << " (bit " << s.bit << ")";
    }
}

TEST(CpuLevel, EachDirectionShipsItsHighestLevelAtOrBelowTheCpus)
{
    using cpu_level::bit;
    // A direction without the SSE4.1 and AVX2 levels runs the portable one
    // below AVX-512, and one without AVX-512 runs AVX2 there.
    EXPECT_EQ(cpu_level::shipped_level(cpu_level::avx2, bit(cpu_level::portable) | bit(cpu_level::avx512)),
              cpu_level::portable);
    EXPECT_EQ(cpu_level::shipped_level(cpu_level::avx512, bit(cpu_level::portable) | bit(cpu_level::avx512)),
              cpu_level::avx512);
    EXPECT_EQ(cpu_level::shipped_level(cpu_level::avx512, bit(cpu_level::portable) | bit(cpu_level::avx2)),
              cpu_level::avx2);
    EXPECT_EQ(cpu_level::shipped_level(cpu_level::sse41, bit(cpu_level::portable) | bit(cpu_level::avx2)),
              cpu_level::portable);
    // The writing direction, on each processor: the level its bits allow,
    // as long as the direction ships every level.
    for (const processor &p : processors)
        EXPECT_EQ(cpu_level::shipped_level(cpu_level::level_of(p.bits), utf8_to_johab::shipped_levels), p.level)
            << p.name;
}

TEST(CpuLevel, ThisMachineIsReadAsTheCompilerSeesIt)
{
    // What the resolvers read, against the compiler's own view of the CPU.
    const int here = cpu_level::detect();
    const bool sse41 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
    const bool avx2 = sse41 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2");
    unsigned a, b, c, d;
    const bool vbmi2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c >> 6 & 1);
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") && vbmi2;
    const int expected = avx512 ? cpu_level::avx512 : avx2 ? cpu_level::avx2 : sse41 ? cpu_level::sse41 : cpu_level::portable;
    EXPECT_EQ(here, expected);
    EXPECT_EQ(cpu_level::level_of(cpu_level::read_cpu()), here);
}

} // namespace

#endif // __x86_64__
