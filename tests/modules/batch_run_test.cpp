// The writing runs of every level the CPU has, called directly, against the
// portable run: the same input must give the same run, the input taken and
// the output written, not only the same converted text.  Through the module
// a run that stops early shows nothing (the per-character path converts
// what the run left), so only this catches a kernel that gets a table
// character's code point wrong and stops at it: every character of the
// table and the code points on either side of each (mostly ones the table
// lacks), among syllables, spaces and ASCII, landing on every lane of a
// kernel's window across the characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encodings/JOHAP92.hpp"
#include "modules/kernels/utf8_to_johab.hpp"
#include "tests/support/convert.hpp"

namespace {

constexpr johab_pair table[] = {
#include "modules/utf2njh_tbl.inc"
};

uint32_t lookup(uint32_t u)
{
    const johab_pair *p = johap92_detail::search(table, UTF2NJH_TBL_LEN, u);
    return p != nullptr ? p->to : 0;
}

using writing_runs = utf8_to_johab::runs<lookup>;

using icv_test::utf8;

struct run_result {
    size_t used_in, used_out;
    std::string out;
};

run_result run(batch_kernel::run_fn *f, const std::string &text)
{
    std::vector<unsigned char> out(text.size() + 64);
    run_result r{0, 0, {}};
    f(reinterpret_cast<const unsigned char *>(text.data()), text.size(), out.data(), out.size(), false, GENERIC_NO_CHAR,
      GENERIC_NO_CHAR, &r.used_in, &r.used_out);
    r.out.assign(reinterpret_cast<const char *>(out.data()), r.used_out);
    return r;
}

TEST(WritingRuns, TakeWhatThePortableRunTakesAtEachTableCharacter)
{
    // Prefixes of a text of syllables, words and ASCII, so that the probe
    // lands after 0 to 47 characters: on every lane of a window of the
    // vector kernels, in either half of the widest one's.
    std::vector<std::string> before;
    std::string prefix;
    for (uint32_t k = 0; k < 48; ++k) {
        before.push_back(prefix);
        prefix += k % 5 == 4 ? std::string(k % 3 == 0 ? "a" : " ") : utf8(0xAC00 + 97 * k);
    }
    std::string after;
    for (uint32_t k = 0; k < 40; ++k)
        after += utf8(0xB000 + 31 * k) + (k % 6 == 5 ? "." : "");

    const int cpu = cpu_level::runs_up_to();
    int levels = 0, texts = 0;
    for (const auto &level : writing_runs::list) {
        if (level.level == 0 || level.level > cpu)
            continue;
        ++levels;
        for (size_t n = 0; n < UTF2NJH_TBL_LEN; ++n) {
            for (const uint32_t u : {table[n].from - 1, table[n].from, table[n].from + 1}) {
                if (u < 0x80 || u > 0xFFFF || (u >= 0xD800 && u < 0xE000))
                    continue;
                const std::string text = before[(7 * n + u) % before.size()] + utf8(u) + after;
                const run_result want = run(utf8_to_johab::scalar_run<lookup>, text);
                const run_result got = run(level.run, text);
                ++texts;
                ASSERT_EQ(got.used_in, want.used_in) << "level " << level.level << ", U+" << std::hex << u;
                ASSERT_EQ(got.used_out, want.used_out) << "level " << level.level << ", U+" << std::hex << u;
                ASSERT_EQ(got.out, want.out) << "level " << level.level << ", U+" << std::hex << u;
            }
        }
    }
    if (levels == 0)
        GTEST_SKIP() << "this CPU runs no vector level";
    std::printf("  %d levels, %d texts\n", levels, texts);
}

} // namespace
