// What the loader remembers: which handles are open, which file each loaded
// module came from, and what it hands on to a module's one-shot call.
#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/icv_host.h"
#include "icv/generic_iconv.h"

namespace {

icv_t const failed = reinterpret_cast<icv_t>(-1);

class Loader : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ICV_MODULE_PATH"); }
    void TearDown() override { unsetenv("ICV_MODULE_PATH"); }
};

std::string convert_with(const char *folder, const char *text)
{
    setenv("ICV_MODULE_PATH", folder, 1);
    icv_t cd = icv_open("TEST-UPPER", "TEST-ASCII");
    if (cd == failed)
        return std::string("open failed: ") + strerror(errno);
    const char *in = text;
    size_t left = strlen(text);
    char buf[64];
    char *out = buf;
    size_t room = sizeof buf;
    const size_t r = icv(cd, &in, &left, &out, &room);
    icv_close(cd);
    return r == static_cast<size_t>(-1) ? std::string("failed: ") + strerror(errno) : std::string(buf, out);
}

// A handle closed once is no longer open: closing it again is an EBADF, and
// the host must not look behind it (AddressSanitizer would see the freed
// record).
TEST_F(Loader, ClosingTwiceIsEbadf)
{
    icv_t cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, failed) << strerror(errno);
    EXPECT_EQ(icv_close(cd), 0);
    errno = 0;
    EXPECT_EQ(icv_close(cd), -1);
    EXPECT_EQ(errno, EBADF);
    // Other handles stay open meanwhile.
    icv_t a = icv_open("JOHAP92", "UTF-8"), b = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(a, failed);
    ASSERT_NE(b, failed);
    EXPECT_EQ(icv_close(a), 0);
    EXPECT_EQ(icv_close(b), 0);
}

// Two folders hold a module of the same file name; in one process, each
// ICV_MODULE_PATH reaches its own, whichever was loaded first.
TEST_F(Loader, ModulesAreKnownByTheirFullPath)
{
    EXPECT_EQ(convert_with(ICV_TEST_EXTRA_MODULE_DIR, "Hello"), "HELLO");
    EXPECT_EQ(convert_with(ICV_TEST_OTHER_MODULE_DIR, "Hello"), "hello");
    EXPECT_EQ(convert_with(ICV_TEST_EXTRA_MODULE_DIR, "Hello"), "HELLO");
}

// The one-shot call receives the caller's flags with the suffixes' bits
// added, as an open does.
TEST_F(Loader, OneShotCallGetsTheSuffixBits)
{
    setenv("ICV_MODULE_PATH", ICV_TEST_OTHER_MODULE_DIR, 1);
    const std::pair<const char *, int> cases[] = {
        {"TEST-UPPER", GENERIC_IGNORE_NULL},
        {"TEST-UPPER//IGNORE", GENERIC_IGNORE_NULL | GENERIC_DISCARD_MASK},
        {"TEST-UPPER//TRANSLIT", GENERIC_IGNORE_NULL | GENERIC_NON_ID_TRANSLITERATE},
    };
    for (const auto &[to, want] : cases) {
        int received = -1;
        size_t inlen = 1, outlen = sizeof received;
        ASSERT_EQ(icvstr(to, "TEST-ASCII", "a", &inlen, reinterpret_cast<char *>(&received), &outlen,
                         GENERIC_IGNORE_NULL),
                  0u)
            << to << ": " << strerror(errno);
        EXPECT_EQ(received, want) << to;
    }
}

} // namespace
