// Many threads, each with its own open conversion, converting the sample
// corpora at the same time must get what one thread gets: the module keeps
// nothing writable outside the state record.  Run under ThreadSanitizer by
// `scripts/test.sh --tsan`.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/icv_host.h"
#include "tests/support/convert.hpp"

// Every open loads the transliteration library and every close unloads it.
// The C library serialises dlopen and dlclose with a lock of the dynamic
// loader that ThreadSanitizer does not see, so it would report the loader's
// own bookkeeping as races; what the loader does is left out of the check.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:ld-linux-x86-64.so.2\n";
}

namespace {

std::vector<std::string> corpora()
{
    std::vector<std::string> texts;
    for (const char *name : {"korean-prose.txt", "hanja-mixed.txt", "symbols.txt", "ascii.txt"}) {
        std::ifstream f(std::string(ICV_SOURCE_DIR "/tests/corpora/") + name, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        texts.push_back(s.str());
    }
    // Something for every response: illegal bytes, characters JOHAP92
    // lacks, escapes to restore.
    texts.push_back("caf\xC3\xA9 \x80\xFF IL--41 NI--c3 \xF0\x9F\x98\x80 " + texts[0].substr(0, 300));
    return texts;
}

// Converts `text` in pieces of `piece` bytes with at most `room` bytes of
// output per call, continuing after E2BIG and EINVAL, then flushes.
std::string convert(const std::string &text, int flags, size_t piece, size_t room)
{
    icv_test::conversion c(flags);
    std::string out;
    size_t pos = 0, limit = std::min(piece, text.size());
    size_t grow = 0; // an escape may need more room than a call offers
    while (pos < text.size()) {
        const icv_test::call r = c.convert(text.substr(pos, limit - pos), room + grow);
        out += r.out;
        pos += r.consumed;
        grow = r.consumed == 0 && r.out.empty() ? grow + 8 : 0;
        if (r.result == icv_test::FAIL && r.err == EINVAL && limit < text.size())
            limit = std::min(limit + piece, text.size());
        else if (r.result == icv_test::FAIL && r.err != E2BIG)
            break;
        else if (pos == limit)
            limit = std::min(limit + piece, text.size());
    }
    out += c.flush().out;
    return out;
}

const int FLAGS[] = {0, GENERIC_ILLEGAL_REPLACE_HEX | GENERIC_NON_ID_REPLACE_HEX,
                     GENERIC_ILLEGAL_DISCARD | GENERIC_NON_ID_TRANSLITERATE | GENERIC_RESTORE_MASK};

TEST(Threads, ConcurrentConversionsGiveTheOutputOfOneThread)
{
    const std::vector<std::string> texts = corpora();
    std::vector<std::string> want;
    for (const std::string &t : texts)
        for (int f : FLAGS)
            want.push_back(convert(t, f, 4096, 1 << 16));

    const unsigned threads = 16;
    std::vector<std::vector<std::string>> got(threads);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            // Each thread cuts the texts its own way, so the threads are at
            // different points of their conversions at any moment.
            for (int round = 0; round < 4; ++round)
                for (const std::string &t : texts)
                    for (int f : FLAGS)
                        got[i].push_back(convert(t, f, 7 + i * 13 + round, 3 + i + round));
        });
    for (std::thread &t : pool)
        t.join();

    for (unsigned i = 0; i < threads; ++i) {
        ASSERT_EQ(got[i].size(), want.size() * 4);
        for (size_t j = 0; j < got[i].size(); ++j)
            ASSERT_EQ(got[i][j], want[j % want.size()]) << "thread " << i << ", conversion " << j;
    }
}

// The one-shot call opens and closes a private state each time; many
// threads doing so at once still each get their own text.
TEST(Threads, ConcurrentOneShotConversions)
{
    const std::vector<std::string> texts = corpora();
    icv_test::module &m = icv_test::utf8_johap92();
    const auto oneshot = [&m](const std::string &t) {
        std::string out(t.size() * 2, '\0');
        size_t il = t.size(), ol = out.size();
        const size_t r = m.iconvstr(t.data(), &il, out.data(), &ol, GENERIC_ILLEGAL_REPLACE);
        out.resize(out.size() - ol);
        return std::to_string(r) + ":" + out;
    };
    std::vector<std::string> want;
    for (const std::string &t : texts)
        want.push_back(oneshot(t));
    std::vector<std::thread> pool;
    std::vector<int> mismatches(8, 0);
    for (unsigned i = 0; i < mismatches.size(); ++i)
        pool.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
                for (size_t j = 0; j < texts.size(); ++j)
                    mismatches[i] += oneshot(texts[j]) != want[j];
        });
    for (std::thread &t : pool)
        t.join();
    for (unsigned i = 0; i < mismatches.size(); ++i)
        EXPECT_EQ(mismatches[i], 0) << "thread " << i;
}

// The host library's handles opened, used and closed from many threads at
// once: every call looks its handle up in one registry, which must neither
// race nor lose a handle, and a handle never opened is refused meanwhile.
TEST(Threads, HostHandlesOpenedAndClosedConcurrently)
{
    const std::string text = "a\xED\x95\x9C caf\xC3\xA9";
    std::vector<std::thread> pool;
    std::vector<int> failures(8, 0);
    for (unsigned i = 0; i < failures.size(); ++i)
        pool.emplace_back([&, i] {
            char never_opened[64] = {};
            for (int round = 0; round < 200; ++round) {
                icv_t cd = icv_open("JOHAP92", "UTF-8");
                if (cd == reinterpret_cast<icv_t>(-1)) {
                    ++failures[i];
                    continue;
                }
                const char *in = text.data();
                size_t left = text.size();
                char buf[64];
                char *out = buf;
                size_t room = sizeof buf;
                int flags = -1;
                const bool ok = icv(cd, &in, &left, &out, &room) == 2 && // the two bytes of é
                                 std::string(buf, out) == "a\xD0\x65 caf?" &&
                                icvctl(cd, CTL_GET_FLAGS, &flags) == 0 && flags == 0 &&
                                icv_max_output(cd, 4) != static_cast<size_t>(-1) &&
                                icv(reinterpret_cast<icv_t>(never_opened), nullptr, nullptr, nullptr, nullptr) ==
                                    static_cast<size_t>(-1) &&
                                errno == EBADF;
                failures[i] += !ok;
                failures[i] += icv_close(cd) != 0;
            }
        });
    for (std::thread &t : pool)
        t.join();
    for (unsigned i = 0; i < failures.size(); ++i)
        EXPECT_EQ(failures[i], 0) << "thread " << i;
}

// Closed handles from many threads at once: each thread keeps the handles
// it closed and tries them again while the other threads open conversions
// in the slots they freed.  A stale handle is refused every time, never
// closes or converts another thread's conversion, and no value is given out
// twice.
TEST(Threads, ClosedHandlesStayClosedWhileOtherThreadsReuseTheirSlots)
{
    const unsigned threads = 16;
    const int rounds = 200;
    std::vector<int> failures(threads, 0);
    std::vector<std::vector<icv_t>> closed(threads);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            // Each thread its own syllable, so that a conversion that went
            // to another thread's state would show.
            const char32_t syllable = 0xAC00 + 28 * i;
            const std::string text{char(0xE0 | (syllable >> 12)), char(0x80 | ((syllable >> 6) & 0x3F)),
                                   char(0x80 | (syllable & 0x3F))};
            std::string want;
            for (int round = 0; round < rounds; ++round) {
                icv_t cd = icv_open("JOHAP92", "UTF-8");
                if (cd == reinterpret_cast<icv_t>(-1)) {
                    ++failures[i];
                    continue;
                }
                // The last few closed, each tried on two entry points.
                const size_t n = closed[i].size();
                for (size_t k = n > 4 ? n - 4 : 0; k < n; ++k) {
                    errno = 0;
                    failures[i] += icv_close(closed[i][k]) != -1 || errno != EBADF;
                    errno = 0;
                    failures[i] += icv(closed[i][k], nullptr, nullptr, nullptr, nullptr) !=
                                       static_cast<size_t>(-1) ||
                                   errno != EBADF;
                }
                const char *in = text.data();
                size_t left = text.size();
                char buf[8];
                char *out = buf;
                size_t room = sizeof buf;
                const bool ok = icv(cd, &in, &left, &out, &room) == 0 && left == 0 && out - buf == 2;
                failures[i] += !ok;
                if (ok && want.empty())
                    want.assign(buf, out);
                failures[i] += ok && std::string(buf, out) != want;
                failures[i] += icv_close(cd) != 0;
                closed[i].push_back(cd);
            }
        });
    for (std::thread &t : pool)
        t.join();
    std::set<icv_t> given;
    for (unsigned i = 0; i < threads; ++i) {
        EXPECT_EQ(failures[i], 0) << "thread " << i;
        for (icv_t cd : closed[i])
            EXPECT_TRUE(given.insert(cd).second) << "handle given twice: " << static_cast<const void *>(cd);
    }
}

} // namespace
