// Opening and closing: what a fresh state holds, the flag word of
// _icv_open_attr, the transliteration library's loading and unloading, and
// the failure path of an encoding's private-data set-up.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "tests/support/convert.hpp"

using namespace icv_test;

namespace {

module &variant(const char *tag)
{
    static module fake(ICV_TEST_VARIANT_DIR "/translit-fake/UTF-8%JOHAP92.so");
    static module nosym(ICV_TEST_VARIANT_DIR "/translit-nosym/UTF-8%JOHAP92.so");
    static module missing(ICV_TEST_VARIANT_DIR "/translit-missing/UTF-8%JOHAP92.so");
    return tag[0] == 'f' ? fake : tag[0] == 'n' ? nosym : missing;
}

bool library_loaded(const char *path)
{
    void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

} // namespace

// A fresh state converts UTF-8 to JOHAP92 with every behaviour flag clear:
// a character JOHAP92 lacks becomes '?' and is counted, escapes stay text,
// illegal input stops the call, an incomplete character waits for more
// (only a one-shot conversion replaces it), and a flush finds nothing held.
TEST(Lifecycle, FreshStateConvertsWithEveryFlagClear)
{
    const struct {
        const char *what;
        std::string in, out;
        size_t result;
        int err;
        size_t consumed;
    } probes[] = {
        {"identical", "a" + utf8(0xD55C), "a\xD0\x65", 0, 0, 4},
        {"lacking", utf8(0x0E01), "?", 3, 0, 3},
        {"escapes", "IL--41NI--42", "IL--41NI--42", 0, 0, 12},
        {"illegal", "b\xFF", "b", FAIL, EILSEQ, 1},
        {"incomplete", "c\xE3\x81", "c", FAIL, EINVAL, 1},
    };
    for (const auto &p : probes) {
        SCOPED_TRACE(p.what);
        conversion c;
        const call r = c.convert(p.in);
        EXPECT_EQ(r.out, p.out);
        EXPECT_EQ(r.result, p.result);
        EXPECT_EQ(r.err, p.err);
        EXPECT_EQ(r.consumed, p.consumed);
        const call f = c.flush();
        EXPECT_EQ(f.result, 0u);
        EXPECT_EQ(f.out, "");
    }
    EXPECT_EQ(*utf8_johap92().sym<const int32_t *>("_lib_version"), 1);
}

TEST(Lifecycle, OpenAttrStoresTheWholeFlagWord)
{
    for (int flags : {0x0100, 0x0900, 0x7FFFFFFF, -1}) {
        conversion c(flags);
        EXPECT_EQ(c.st->flags, flags);
    }
}

TEST(Lifecycle, CloseOfNullIsEBADF)
{
    errno = 0;
    utf8_johap92().close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

// Each state takes its own reference at open and gives it back at close;
// the loader keeps the library mapped after the last close, so that later
// opens find it instead of mapping it again.
TEST(Lifecycle, TransliterationLibraryIsLoadedPerStateAndStaysMappedAfterClose)
{
    module &m = variant("fake");
    ASSERT_FALSE(library_loaded(ICV_FAKE_TRANSLIT));
    void *first = nullptr;
    {
        conversion a(0, m), b(0, m);
        ASSERT_NE(a.st->translit_lib, nullptr);
        void *h = dlopen(ICV_FAKE_TRANSLIT, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(reinterpret_cast<void *>(a.st->translit_fn), dlsym(h, "transliterate"));
        dlclose(h);
        EXPECT_NE(b.st->translit_fn, nullptr);
        first = reinterpret_cast<void *>(a.st->translit_fn);
    }
    EXPECT_TRUE(library_loaded(ICV_FAKE_TRANSLIT));
    conversion c(0, m);
    EXPECT_EQ(reinterpret_cast<void *>(c.st->translit_fn), first);
}

// A one-shot conversion keeps only flag bits that never transliterate, so
// it leaves the library alone: no reference when it is there, no failed
// search of the file system when it is not.  An ordinary open still loads it.
TEST(Lifecycle, OneShotConversionLeavesTheLibraryAlone)
{
    module &m = variant("fake");
    ASSERT_FALSE(library_loaded(ICV_FAKE_TRANSLIT));
    const std::string text = "a" + utf8(0xD55C) + utf8(0xE9);
    for (int flags : {0, -1}) {
        size_t in_left = text.size();
        char out[16];
        size_t out_left = sizeof out;
        EXPECT_EQ(m.iconvstr(text.data(), &in_left, out, &out_left, flags), 2u) << flags; // the two bytes of é
        EXPECT_EQ(std::string(out, sizeof out - out_left), "a\xD0\x65?") << flags;
        EXPECT_FALSE(library_loaded(ICV_FAKE_TRANSLIT)) << flags;
    }
    conversion c(GENERIC_NON_ID_TRANSLITERATE, m);
    EXPECT_TRUE(library_loaded(ICV_FAKE_TRANSLIT));
    EXPECT_EQ(c.convert(utf8(0xE9)).out, "e");
}

TEST(Lifecycle, MissingLibraryOrSymbolIsNoError)
{
    {
        errno = 0;
        conversion c(0, variant("missing"));
        EXPECT_EQ(c.st->translit_lib, nullptr);
        EXPECT_EQ(c.st->translit_fn, nullptr);
        EXPECT_EQ(errno, 0);
    }
    {
        conversion c(0, variant("nosym"));
        EXPECT_NE(c.st->translit_lib, nullptr);
        EXPECT_EQ(c.st->translit_fn, nullptr);
    }
}

namespace {

int target_inits = 0;
int failing_init(void **) { errno = ENOMEM; return -1; }
int counting_init(void **) { ++target_inits; return 1; }

} // namespace

// A source whose private data cannot be set up: the target's set-up is not
// attempted, the library is still loaded (and released by the close), and
// the open reports failure with the source's errno.
TEST(Lifecycle, FailedSourceSetUpSkipsTheTarget)
{
    module &m = variant("fake");
    encoding_desc source = *m.utf8;
    source.init_udata = failing_init;
    encoding_desc target = *m.johap92;
    target.init_udata = counting_init;
    generic_state st{};
    st.from_enc = &source;
    st.to_enc = &target;
    auto engine_open = m.sym<int (*)(generic_state *)>("_generic_iconv_open");
    auto engine_close = m.sym<void (*)(generic_state *)>("_generic_iconv_close");
    errno = 0;
    EXPECT_EQ(engine_open(&st), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(target_inits, 0);
    EXPECT_NE(st.translit_lib, nullptr);
    engine_close(&st);
    EXPECT_EQ(st.translit_lib, nullptr);
}
