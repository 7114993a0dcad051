// The host library's calls, in process, against the built module and the
// minimal test module.
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <unistd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/handles.hpp"
#include "host/icv_host.h"
#include "icv/generic_iconv.h"

namespace {

// Drives the host calls in process: tests open conversions by name, push short texts through them
// and check the bytes, the remaining counts and errno. The fixture clears ICV_MODULE_PATH around
// each test, so a test that wants the extra modules has to set the variable before it opens
// anything. Two helpers do the converting and the flag reading, and they report a failure without
// ending the test. Handles are closed by hand because the fixture does not own them. errno is
// zeroed before a call that should fail, so that a stale value cannot satisfy the check.
icv_t const failed = reinterpret_cast<icv_t>(-1);

// Every test starts from the compiled-in module folder alone.
class HostApi : public ::testing::Test {
protected:
    // Clearing at both ends keeps out a value inherited from the surrounding environment, and also
    // one left behind by a test that stopped early at an ASSERT.
    void SetUp() override { unsetenv("ICV_MODULE_PATH"); }
    void TearDown() override { unsetenv("ICV_MODULE_PATH"); }
    // Has to run before the icv_open that relies on it. The last argument replaces a value that is
    // already set.
    static void with_extra_modules() { setenv("ICV_MODULE_PATH", ICV_TEST_EXTRA_MODULE_DIR, 1); }
};

// Converts the whole text in one call and returns the bytes between the start of the buffer and
// the advanced output pointer. Output beyond 256 bytes would fail the first expectation, so this
// suits short texts. No separate flush call is made.
std::string convert(icv_t cd, const std::string &text)
{
    const char *in = text.data();
    size_t left = text.size();
    char buf[256];
    char *out = buf;
    size_t room = sizeof buf;
    EXPECT_NE(icv(cd, &in, &left, &out, &room), static_cast<size_t>(-1)) << strerror(errno);
    EXPECT_EQ(left, 0u);
    return std::string(buf, out);
}

// The start value of -1 stays visible if the call fails without writing, so a failure is not
// mistaken for an empty flag word.
int flags_of(icv_t cd)
{
    int f = -1;
    EXPECT_EQ(icvctl(cd, CTL_GET_FLAGS, &f), 0) << strerror(errno);
    return f;
}

TEST_F(HostApi, OpensByCanonicalNameAndByAlias)
{
    // Canonical names, then both aliases, then mixed case: the three spellings have to reach the
    // same conversion.
    for (const auto &[to, from] : {std::pair{"JOHAP92", "UTF-8"}, {"johab", "utf8"}, {"Johap92", "UTF8"}}) {
        icv_t cd = icv_open(to, from);
        ASSERT_NE(cd, failed) << to << " " << from << ": " << strerror(errno);
        // The syllable takes three bytes in UTF-8 and two in Johab, so four input bytes become
        // three output bytes.
        EXPECT_EQ(convert(cd, "A\xed\x95\x9c"), "A\xd0\x65"); // A, U+D55C
        EXPECT_EQ(flags_of(cd), 0);
        EXPECT_EQ(icv_close(cd), 0);
    }
}

TEST_F(HostApi, UnknownOrRefusedNamesAreEinval)
{
    // An unknown target, one name on both sides, path parts in either name, an unknown suffix, and
    // a suffix on the source. IGNORE is accepted on a target, yet refused here because it stands
    // on the source.
    for (const auto &[to, from] : {std::pair{"EUC-KR", "UTF-8"}, {"JOHAP92", "JOHAP92"},
                                   {"../modules/JOHAP92", "UTF-8"}, {"JOHAP92", "./UTF-8"},
                                   {"JOHAP92//BOGUS", "UTF-8"}, {"JOHAP92", "UTF-8//IGNORE"}}) {
        errno = 0;
        EXPECT_EQ(icv_open(to, from), failed) << to << " " << from;
        EXPECT_EQ(errno, EINVAL) << to << " " << from;
    }
    errno = 0;
    EXPECT_EQ(icv_open(nullptr, "UTF-8"), failed);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(HostApi, SuffixesReachTheModuleAsFlagWord)
{
    const std::pair<const char *, int> cases[] = {
        {"JOHAP92//IGNORE", GENERIC_DISCARD_MASK},
        {"JOHAP92//TRANSLIT", GENERIC_NON_ID_TRANSLITERATE},
        {"JOHAP92//TRANSLIT//IGNORE", GENERIC_DISCARD_MASK | GENERIC_NON_ID_TRANSLITERATE},
    };
    // Each suffix contributes its own bits, so TRANSLIT followed by IGNORE must read back as the
    // OR of the two single results.
    for (const auto &[to, flags] : cases) {
        icv_t cd = icv_open(to, "UTF-8");
        ASSERT_NE(cd, failed) << to;
        EXPECT_EQ(flags_of(cd), flags) << to;
        icv_close(cd);
    }
    // Explicit flags and suffix bits add up.
    icv_t cd = icv_open_flags("JOHAP92//TRANSLIT", "UTF-8", GENERIC_ILLEGAL_REPLACE_HEX);
    ASSERT_NE(cd, failed);
    EXPECT_EQ(flags_of(cd), GENERIC_ILLEGAL_REPLACE_HEX | GENERIC_NON_ID_TRANSLITERATE);
    icv_close(cd);
}

TEST_F(HostApi, ControlCommandsAreForwarded)
{
    icv_t cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, failed);
    // The argument is a pointer to an int. Setting it to 1 must turn on the whole discard mask,
    // the same word that the IGNORE suffix gives.
    int on = 1;
    EXPECT_EQ(icvctl(cd, CTL_SET_DISCARD, &on), 0);
    EXPECT_EQ(flags_of(cd), GENERIC_DISCARD_MASK);
    // 42 is a marker: a command that is refused must leave the caller's variable as it was.
    int arg = 42;
    errno = 0;
    EXPECT_EQ(icvctl(cd, 8, &arg), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(arg, 42);
    errno = 0;
    EXPECT_EQ(icvctl(cd, CTL_GET_FLAGS, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    icv_close(cd);
}

TEST_F(HostApi, OneShotConversion)
{
    const std::string text = "ab\xed\x95\x9c";
    size_t inlen = text.size();
    char out[16];
    size_t outlen = sizeof out;
    EXPECT_EQ(icvstr("JOHAB", "UTF8", text.data(), &inlen, out, &outlen, 0), 0u) << strerror(errno);
    EXPECT_EQ(inlen, 0u);
    // outlen comes back as the room left, so the length written is the difference: 16 - 12 = 4
    // bytes here.
    EXPECT_EQ(std::string(out, sizeof out - outlen), "ab\xd0\x65");

    errno = 0;
    inlen = 1;
    outlen = sizeof out;
    EXPECT_EQ(icvstr("EUC-KR", "UTF-8", "a", &inlen, out, &outlen, 0), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    // Without a pointer to the input length there is no way to say how much to read, so the call
    // is refused although the names are good.
    errno = 0;
    EXPECT_EQ(icvstr("JOHAP92", "UTF-8", "a", nullptr, out, &outlen, 0), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);

    // An empty text needs no room, so no output array is a valid call.
    inlen = 0;
    outlen = 0;
    errno = 0;
    EXPECT_EQ(icvstr("JOHAP92", "UTF-8", "", &inlen, nullptr, &outlen, 0), 0u) << strerror(errno);
    EXPECT_EQ(inlen, 0u);
    EXPECT_EQ(outlen, 0u);
}

// A report that every field of must be written.
icv_call_report unwritten_report()
{
    icv_call_report r;
    memset(&r, 0xAB, sizeof r);
    return r;
}

void expect_zero_report(const icv_call_report &r, const char *call)
{
    EXPECT_EQ(r.non_id, 0u) << call;
    EXPECT_EQ(r.illegal, 0u) << call;
    EXPECT_EQ(r.stopped_non_id, 0) << call;
}

// An icv_mode call on the input "a" that must be refused: its errno, with
// the report checked to be all zeros and the buffers untouched.  Without
// `input` it is a flush, and also without `output` a reset.
int refused_mode_call(icv_t cd, bool input, bool output, int mode, const char *what)
{
    const char *text = "a";
    const char *in = text;
    size_t left = 1;
    char buf[4];
    char *out = buf;
    size_t room = sizeof buf;
    icv_call_report report = unwritten_report();
    errno = 0;
    EXPECT_EQ(icv_mode(cd, input ? &in : nullptr, input ? &left : nullptr, output ? &out : nullptr,
                       output ? &room : nullptr, mode, &report),
              static_cast<size_t>(-1))
        << what;
    const int err = errno;
    expect_zero_report(report, what);
    EXPECT_EQ(in, text) << what;
    EXPECT_EQ(left, 1u) << what;
    EXPECT_EQ(out, buf) << what;
    return err;
}

// Every entry that takes a handle refuses `cd` with EBADF and touches
// nothing of the caller's.
void expect_not_open(icv_t cd)
{
    SCOPED_TRACE(testing::Message() << "handle " << static_cast<const void *>(cd));
    char buf[4];
    char *out = buf;
    size_t room = sizeof buf;
    const char *in = "a";
    size_t left = 1;
    const auto expect_ebadf = [](auto result, const char *call) {
        EXPECT_EQ(result, static_cast<decltype(result)>(-1)) << call;
        EXPECT_EQ(errno, EBADF) << call;
        errno = 0;
    };
    errno = 0;
    expect_ebadf(icv(cd, &in, &left, &out, &room), "icv");
    expect_ebadf(icv(cd, nullptr, nullptr, &out, &room), "icv flush");
    expect_ebadf(icv(cd, nullptr, nullptr, nullptr, nullptr), "icv reset");
    EXPECT_EQ(refused_mode_call(cd, true, true, ICV_MODE_STOP_NON_ID, "icv_mode"), EBADF);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(out, buf);
    int word = 0;
    expect_ebadf(icvctl(cd, CTL_GET_FLAGS, &word), "icvctl");
    expect_ebadf(icv_max_output(cd, 10), "icv_max_output");
    expect_ebadf(icv_translit_loaded(cd), "icv_translit_loaded");
    uint32_t u = 7;
    expect_ebadf(icv_source_char(cd, in, left, &u), "icv_source_char");
    EXPECT_EQ(u, 7u);
    expect_ebadf(icv_close(cd), "icv_close");
}

// Every entry that takes a handle refuses one that is not open, without
// reading behind it: a closed handle, the values a caller may mistake for
// one, and the address of memory that was never a handle (ASan reports any
// read of a freed record in the sanitized build).
TEST_F(HostApi, HandlesThatAreNotOpenAreEbadf)
{
    icv_t closed = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(closed, failed) << strerror(errno);
    ASSERT_EQ(icv_close(closed), 0);
    alignas(64) char never_opened[256] = {};
    for (icv_t cd : {static_cast<icv_t>(nullptr), failed, closed, reinterpret_cast<icv_t>(never_opened)})
        expect_not_open(cd);
}

// A closed handle stays closed when its slot holds a later conversion: no
// value comes back, each is refused everywhere, and closing it again does
// not close what was opened after it.
TEST_F(HostApi, ClosedHandlesStayClosedWhenTheirSlotIsReused)
{
    std::vector<icv_t> closed;
    icv_t first = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(first, failed) << strerror(errno);
    ASSERT_EQ(icv_close(first), 0);
    closed.push_back(first);
    bool reused = false;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        icv_t cd = icv_open("JOHAP92", "UTF-8");
        ASSERT_NE(cd, failed) << strerror(errno);
        EXPECT_EQ(std::find(closed.begin(), closed.end(), cd), closed.end()) << "a closed handle came back";
        reused = reused || icv_host::handle_slot(reinterpret_cast<uintptr_t>(cd)) ==
                               icv_host::handle_slot(reinterpret_cast<uintptr_t>(first));
        for (icv_t stale : closed)
            expect_not_open(stale);
        EXPECT_EQ(convert(cd, "A\xed\x95\x9c"), "A\xd0\x65");
        EXPECT_EQ(flags_of(cd), 0);
        EXPECT_EQ(icv_close(cd), 0);
        closed.push_back(cd);
    }
    EXPECT_TRUE(reused) << "no open took the first handle's slot";
}

TEST_F(HostApi, ConversionCallWithoutOutputIsRefused)
{
    icv_t cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, failed);
    const char *in = "a";
    size_t left = 1;
    size_t room = 4;
    errno = 0;
    EXPECT_EQ(icv(cd, &in, &left, nullptr, &room), static_cast<size_t>(-1));
    // The room of 4 does not help when there is no buffer to write to, and the input byte must
    // remain unconsumed.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(left, 1u);
    icv_close(cd);
}

// A mode bit the module does not know is refused by every kind of call,
// with a report of zeros: a conversion, a flush and a reset.
TEST_F(HostApi, UnknownModeBitsAreEinvalOnEveryCall)
{
    icv_t cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, failed);
    const struct {
        const char *what;
        bool input, output;
    } calls[] = {{"conversion", true, true}, {"flush", false, true}, {"reset", false, false}};
    for (const auto &k : calls)
        EXPECT_EQ(refused_mode_call(cd, k.input, k.output, ICV_MODE_STOP_NON_ID | 0x100, k.what), EINVAL);
    EXPECT_EQ(convert(cd, "b"), "b");
    icv_close(cd);
}

TEST_F(HostApi, ModulePathAddsFolders)
{
    // Shows first that the compiled-in folder lacks this module, so the later success can be
    // credited to the variable.
    errno = 0;
    EXPECT_EQ(icv_open("TEST-UPPER", "TEST-ASCII"), failed);
    EXPECT_EQ(errno, EINVAL);
    with_extra_modules();
    icv_t cd = icv_open("test-upper", "test-ascii");
    ASSERT_NE(cd, failed) << strerror(errno);
    // The upper-case result proves that the extra module did the work, since a plain ASCII copy
    // would return the text unchanged.
    EXPECT_EQ(convert(cd, "Hello"), "HELLO");
    icv_close(cd);
    // The compiled-in folder is still searched after the listed ones.
    cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, failed);
    icv_close(cd);
}

TEST_F(HostApi, MissingOptionalEntryPointsAreEnotsup)
{
    with_extra_modules();
    errno = 0;
    EXPECT_EQ(icv_open("TEST-UPPER//IGNORE", "TEST-ASCII"), failed);
    EXPECT_EQ(errno, ENOTSUP);
    errno = 0;
    EXPECT_EQ(icv_open_flags("TEST-UPPER", "TEST-ASCII", GENERIC_ILLEGAL_REPLACE), failed);
    EXPECT_EQ(errno, ENOTSUP);

    icv_t cd = icv_open("TEST-UPPER", "TEST-ASCII");
    ASSERT_NE(cd, failed);
    int f = 0;
    errno = 0;
    EXPECT_EQ(icvctl(cd, CTL_GET_FLAGS, &f), -1);
    EXPECT_EQ(errno, ENOTSUP);
    errno = 0;
    EXPECT_EQ(icv_max_output(cd, 10), static_cast<size_t>(-1));
    EXPECT_EQ(errno, ENOTSUP);
    errno = 0;
    EXPECT_EQ(icv_translit_loaded(cd), -1);
    EXPECT_EQ(errno, ENOTSUP);
    uint32_t u = 7;
    errno = 0;
    EXPECT_EQ(icv_source_char(cd, "a", 1, &u), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(u, 7u);
    // Without the mode's entry point: refused, with a report of zeros, and
    // the input untouched.
    EXPECT_EQ(refused_mode_call(cd, true, true, ICV_MODE_STOP_NON_ID, "icv_mode without the entry point"), ENOTSUP);
    EXPECT_EQ(refused_mode_call(cd, false, true, 0, "flush without the entry point"), ENOTSUP);
    icv_close(cd);

    size_t inlen = 1;
    char out[4];
    size_t outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(icvstr("TEST-UPPER", "TEST-ASCII", "a", &inlen, out, &outlen, 0), static_cast<size_t>(-1));
    EXPECT_EQ(errno, ENOTSUP);
}

// Callback for icv_list; arg must point to a std::string. Returning 0 lets the walk continue.
int collect(const char *from, const char *to, void *arg)
{
    static_cast<std::string *>(arg)->append(from).append(">").append(to).append("\n");
    return 0;
}

// Lines of `listed` in order, for checking a listing.
std::vector<std::string> lines_of(const std::string &listed)
{
    std::vector<std::string> v;
    // The search result is stored in the condition and the next search starts one past it. Text
    // after the last line break is dropped, which loses nothing here because collect ends each
    // entry with a break.
    for (size_t at = 0, nl; (nl = listed.find('\n', at)) != std::string::npos; at = nl + 1)
        v.push_back(listed.substr(at, nl - at));
    return v;
}

TEST_F(HostApi, ListsEveryConversionOnceInOrder)
{
    std::string seen;
    ASSERT_EQ(icv_list(collect, &seen), 0);
    std::vector<std::string> plain = lines_of(seen);
    EXPECT_NE(std::find(plain.begin(), plain.end(), "UTF-8>JOHAP92"), plain.end()) << seen;
    // The same folder twice and the extra one: each conversion once, sorted.
    setenv("ICV_MODULE_PATH", ICV_TEST_EXTRA_MODULE_DIR ":" ICV_TEST_MODULE_DIR, 1);
    seen.clear();
    ASSERT_EQ(icv_list(collect, &seen), 0);
    // Builds the expectation from the first listing plus one line. A conversion listed twice
    // because its folder is named twice would make the vectors differ in length.
    std::vector<std::string> expected = plain;
    expected.push_back("TEST-ASCII>TEST-UPPER");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines_of(seen), expected);
    // A non-zero answer stops the walk.
    EXPECT_EQ(icv_list([](const char *, const char *, void *) { return 7; }, nullptr), 7);
}

} // namespace

// Once the host has found a module it keeps it, so that a one-shot
// conversion does not search the file system for it each time.
TEST_F(HostApi, ModuleStaysLoaded)
{
    const std::string module = std::string(ICV_TEST_MODULE_DIR) + "/UTF-8%JOHAP92.so";
    char out[8];
    size_t inlen = 2, outlen = sizeof out;
    ASSERT_EQ(icvstr("JOHAP92", "UTF-8", "ab", &inlen, out, &outlen, 0), 0u);
    void *h = dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr) << module;
    if (h != nullptr)
        dlclose(h);
}

namespace {

// The loader's running counts of the objects it has mapped and unmapped.
struct load_counts {
    unsigned long long adds = 0, subs = 0;
    bool operator==(const load_counts &) const = default;
};

load_counts loads_so_far()
{
    load_counts c;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *out = static_cast<load_counts *>(data);
            out->adds = info->dlpi_adds;
            out->subs = info->dlpi_subs;
            return 1;
        },
        &c);
    return c;
}

} // namespace

// Each open loads the transliteration library and each close lets it go,
// yet a program that opens and closes conversion after conversion maps it
// once: after the first close it stays mapped, and later opens map and
// unmap nothing, while each still transliterates through it.
TEST_F(HostApi, OpensAndClosesMapTheTransliterationLibraryOnce)
{
    if (access(ICV_TEST_TRANSLIT_LIBRARY, R_OK) != 0)
        GTEST_SKIP() << "no transliteration library at " << ICV_TEST_TRANSLIT_LIBRARY;
    const auto open_convert_close = [] {
        icv_t cd = icv_open("JOHAP92//TRANSLIT", "UTF-8");
        ASSERT_NE(cd, failed) << strerror(errno);
        EXPECT_EQ(convert(cd, "\xc3\xa9"), "e"); // U+00E9, transliterated
        EXPECT_EQ(icv_close(cd), 0);
    };
    open_convert_close();
    void *h = dlopen(ICV_TEST_TRANSLIT_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr) << "unmapped at the last close";
    if (h != nullptr)
        dlclose(h);
    const load_counts before = loads_so_far();
    for (int i = 0; i < 20; ++i)
        open_convert_close();
    const load_counts after = loads_so_far();
    EXPECT_EQ(after.adds - before.adds, 0u) << "objects mapped by 20 opens";
    EXPECT_EQ(after.subs - before.subs, 0u) << "objects unmapped by 20 closes";
}
