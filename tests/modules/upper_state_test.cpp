// Every kernel returns with the upper halves of the vector registers clean.
// A kernel that leaves them dirty (an AVX2 or AVX-512 kernel returning
// without vzeroupper) makes the legacy SSE code that runs next on the
// thread (the caller's, the C library's, our own SSE4.1 level) pay for the
// dirty state on every instruction, and no output shows it.  The processor
// tells which state is in use (XINUSE, xgetbv with ECX = 1, where cpuid
// leaf 0xD subleaf 1 reports it in EAX bit 2): after each call of each
// module at each level the CPU runs, AVX (bit 2) and ZMM_Hi256 (bit 6), the
// upper halves of the registers SSE code shares, must be clear.  (The
// opmask and ZMM16-31 state may stay in use: SSE code cannot reach them.)
// Each kernel is called on texts that leave it by each of its exits: the
// whole input, a stop value, a character it may not take, too little room,
// an input shorter than its block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>

#include "icv/generic_iconv.h"
#include "tests/support/levels.hpp"
#include "tests/support/module.hpp"
#endif

namespace {

#if defined(__x86_64__)

// Whether the CPU reports the state in use, and the state register says the
// OS saves the AVX state at all.
bool xinuse_reported()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c >> 27 & 1) == 0) // OSXSAVE
        return false;
    if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d))
        return false;
    return (a >> 2 & 1) != 0;
}

uint64_t xinuse()
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return static_cast<uint64_t>(hi) << 32 | lo;
}

constexpr uint64_t AVX_UPPER = 1u << 2, ZMM_HI256 = 1u << 6;

// Starts each call from a clean state, so that what the test's own code
// or the C library left behind is not blamed on the kernel.
__attribute__((target("avx"))) void clean_upper() { __asm__ volatile("vzeroupper"); }

std::string utf8_text(const std::string &word, size_t n)
{
    std::string s;
    while (s.size() < n)
        s += word;
    return s;
}

// Texts in the writing direction's source form, each leaving the kernels
// by another way.
std::vector<std::string> utf8_texts()
{
    const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 "; // 한국어
    const std::string hanja = "\xE9\x9F\x93 ";                           // 韓, from the table
    return {
        utf8_text("plain ASCII ", 300),
        utf8_text(korean, 300),
        utf8_text(korean + hanja, 300),
        utf8_text(korean, 200) + "I" + utf8_text(korean, 100),            // a stop value
        utf8_text(korean, 200) + "\xC3\xA9" + utf8_text(korean, 100),     // JOHAP92 lacks it
        utf8_text(korean, 200) + "\xEF\xA3\xBF" + utf8_text(korean, 100), // the user-defined row
        utf8_text(korean, 200) + "\xFF",                                  // not UTF-8
        korean + "ab",                                                    // shorter than a block
    };
}

// The same in the reading direction's source form.
std::vector<std::string> johab_texts()
{
    const std::string korean = "\xD0\x65\x8B\x69\xB4\xE1 "; // 한국어
    const std::string hanja = "\xF9\xAE ";                  // a Hanja of the rows
    return {
        utf8_text("plain ASCII ", 300),
        utf8_text(korean, 300),
        utf8_text(korean + hanja, 300),
        utf8_text(korean, 200) + "I" + utf8_text(korean, 100),
        utf8_text(korean, 200) + "\x88\x41" + utf8_text(korean, 100), // a lone letter: one at a time
        utf8_text(korean, 200) + "\xFF\xFF",
        korean + "ab",
    };
}

// The wide form: each character a host-order 32-bit value.
std::string wide_of(const std::vector<uint32_t> &values, size_t n)
{
    std::string s;
    while (s.size() < 4 * n)
        for (const uint32_t u : values)
            s.append(reinterpret_cast<const char *>(&u), 4);
    return s;
}

std::vector<std::string> wide_texts()
{
    return {
        wide_of({'a', ' ', 'b'}, 600),
        wide_of({0xD55C, 0xAD6D, 0xC5B4, ' '}, 600),
        wide_of({0xD55C, 0xAD6D, 0x97D3, ' '}, 600), // a Hanja: the blocks stop
        wide_of({0xD55C, 'a'}, 5),
    };
}

// Each room: enough for the whole output, and a little.
const size_t rooms[] = {1 << 16, 40};

// One conversion call of a state of the module, which runs its kernel; the
// state's form on the wide side when `wide`.
uint64_t in_use_after_call(icv_test::module &m, bool reading, bool wide, const std::string &text, size_t room)
{
    generic_state *st = static_cast<generic_state *>(m.open_attr(0, nullptr));
    EXPECT_NE(st, reinterpret_cast<generic_state *>(-1));
    if (wide)
        (reading ? st->to_wchar : st->from_wchar) = 1;
    std::string out(room, '\0');
    const char *ip = text.data();
    size_t il = text.size();
    char *op = out.data();
    size_t ol = room;
    clean_upper();
    m.iconv(st, &ip, &il, &op, &ol);
    const uint64_t state = xinuse();
    m.close(st);
    return state;
}

// The kernels as the modules bind them, at every level the CPU runs, both
// directions, the byte form and the wide form: what the test itself would
// compile of the same sources need not be what the modules hold.
TEST(UpperState, EveryKernelReturnsClean)
{
    if (!xinuse_reported()) {
        GTEST_SKIP() << "this CPU does not report the state in use (xgetbv 1)";
    }
    for (const icv_test::kernel_level &level : icv_test::kernel_levels()) {
        if (!level.runs)
            continue;
        for (const bool reading : {false, true}) {
            icv_test::module m(std::string(ICV_KERNEL_LEVEL_DIR "/") + level.name +
                               (reading ? "/JOHAP92%UTF-8.so" : "/UTF-8%JOHAP92.so"));
            for (const bool wide : {false, true}) {
                const std::vector<std::string> texts = reading ? johab_texts() : wide ? wide_texts() : utf8_texts();
                for (size_t k = 0; k < texts.size(); ++k)
                    for (const size_t room : rooms) {
                        const uint64_t state = in_use_after_call(m, reading, wide, texts[k], room);
                        const std::string what = std::string(level.name) + (reading ? " reading" : " writing") +
                                                 (wide ? " (wide form)" : "") + ", text " + std::to_string(k) +
                                                 ", room " + std::to_string(room);
                        EXPECT_EQ(state & AVX_UPPER, 0u) << what << ": the upper halves of YMM0-15 are in use";
                        EXPECT_EQ(state & ZMM_HI256, 0u) << what << ": the upper halves of ZMM0-15 are in use";
                    }
            }
        }
    }
}

#else

TEST(UpperState, EveryKernelReturnsClean) { GTEST_SKIP() << "x86-64 only: no other vector unit has a dirty upper state"; }

#endif

} // namespace
