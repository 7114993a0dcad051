// Calls without input: a reset keeps what is pending, a flush writes it as
// one unit or, for lack of room, not at all.
#include <gtest/gtest.h>

#include "tests/support/convert.hpp"

using namespace icv_test;

namespace {

void pend_restore(generic_state *st, const std::string &s)
{
    for (size_t i = 0; i < s.size(); ++i)
        st->restore_pending[i] = static_cast<unsigned char>(s[i]);
    st->restore_pending_len = s.size();
}

} // namespace

TEST(Flush, NothingPendingWritesNothingAndLeavesErrnoAlone)
{
    conversion c;
    const call r = c.flush(8);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, 12345); // a successful flush does not touch errno
    const call reset = c.flush(0, false);
    EXPECT_EQ(reset.result, 0u);
    EXPECT_EQ(reset.err, 12345);
}

TEST(Flush, PendingEscapeIsWrittenWholeOrNotAtAll)
{
    conversion c(GENERIC_ILLEGAL_RESTORE_HEX);
    const call held = c.convert("IL-");
    EXPECT_EQ(held.result, 0u);
    EXPECT_EQ(held.consumed, 3u);
    EXPECT_EQ(held.out, "");
    ASSERT_EQ(c.st->restore_pending_len, 3u);

    call r = c.flush(2);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(c.st->restore_pending_len, 3u);
    EXPECT_EQ(c.st->_errno, E2BIG);

    r = c.flush(3);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, "IL-");
    EXPECT_EQ(c.st->restore_pending_len, 0u);
    EXPECT_EQ(c.st->_errno, 0);
    EXPECT_EQ(c.flush(3).out, ""); // written once
}

TEST(Flush, ResetWithoutOutputKeepsPendingValues)
{
    for (int how = 0; how < 2; ++how) {
        conversion c;
        pend_restore(c.st, "NI-");
        module &m = utf8_johap92();
        size_t il = 0, ol = 8;
        char *null_out = nullptr;
        const size_t r = how == 0 ? m.iconv(c.st, nullptr, &il, nullptr, &ol)
                                  : m.iconv(c.st, nullptr, &il, &null_out, &ol);
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(c.st->restore_pending_len, 3u);
        EXPECT_EQ(c.flush(8).out, "NI-");
    }
}

// Both pending lists: the escape's values, then the composition's, each its
// own unit; the one that does not fit stays pending, the other is done.
TEST(Flush, EachPendingListIsItsOwnUnit)
{
    conversion c;
    pend_restore(c.st, "IL");
    c.st->compose_pending[0] = 0xD55C; // a syllable, two bytes in Johab
    c.st->compose_pending_len = 1;
    call r = c.flush(3);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "IL");
    EXPECT_EQ(c.st->restore_pending_len, 0u);
    EXPECT_EQ(c.st->compose_pending_len, 1u);
    r = c.flush(2);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, bytes({0xD0, 0x65}));
    EXPECT_EQ(c.st->compose_pending_len, 0u);
}

TEST(Flush, AfterAFullOutputTheRetriedFlushWritesOnce)
{
    conversion c(GENERIC_ILLEGAL_RESTORE_HEX);
    call r = c.convert("ab");
    EXPECT_EQ(c.convert("IL").consumed, 2u);
    r = c.convert("-x", 0);
    EXPECT_EQ(r.err, E2BIG);
    r = c.flush(8);
    EXPECT_EQ(r.out, "IL");
    EXPECT_EQ(c.flush(8).out, "");
}

TEST(Flush, NullRoomCountIsRefused)
{
    conversion c;
    pend_restore(c.st, "IL");
    char buf[4];
    char *op = buf;
    size_t il = 0;
    errno = 0;
    EXPECT_EQ(utf8_johap92().iconv(c.st, nullptr, &il, &op, nullptr), FAIL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(op, buf);
    EXPECT_EQ(c.st->restore_pending_len, 2u);
}
