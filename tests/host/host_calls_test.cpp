// The calls of icv_host.h that icvconv is built on besides the iconv-style
// ones: aliases, canonical names, target names, whether a conversion can
// transliterate, and the character where a call stopped.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/icv_host.h"
#include "icv/generic_iconv.h"

namespace {

// Checks how the host resolves names and reports abilities: aliases are listed through a callback,
// a name is turned into its canonical form in a caller's buffer, a target with suffixes is split
// into a name length and flag bits, and a handle is asked whether it can transliterate. Refusals
// are told apart by errno. The name tests need no open handle, while the last test opens modules
// and changes ICV_MODULE_PATH, which it unsets at its end.
TEST(HostCalls, ListsEachAliasWithItsName)
{
    std::vector<std::pair<std::string, std::string>> seen;
    auto collect = [](const char *alias, const char *name, void *arg) {
        static_cast<decltype(seen) *>(arg)->emplace_back(alias, name);
        return 0;
    };
    ASSERT_EQ(icv_list_aliases(collect, &seen), 0);
    // Comparing vectors fixes the order of the entries as well as their content, with the alias
    // first in each pair.
    const std::vector<std::pair<std::string, std::string>> expected{{"UTF8", "UTF-8"}, {"JOHAB", "JOHAP92"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(icv_list_aliases([](const char *, const char *, void *) { return 7; }, nullptr), 7);
}

TEST(HostCalls, CanonicalNameFitsOrSaysWhy)
{
    char buf[16];
    EXPECT_EQ(icv_canonical_name("johab", buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "JOHAP92");
    EXPECT_EQ(icv_canonical_name("utf8", buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "UTF-8");
    errno = 0;
    // The returned length leaves out the terminating zero, so the seven letters of JOHAP92 need
    // eight bytes and a size of 7 is one short.
    EXPECT_EQ(icv_canonical_name("JOHAP92", buf, 7), static_cast<size_t>(-1));
    EXPECT_EQ(errno, ERANGE);
    for (const char *bad : {"../UTF8", "", "A/B"}) {
        errno = 0;
        EXPECT_EQ(icv_canonical_name(bad, buf, sizeof buf), static_cast<size_t>(-1)) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
}

TEST(HostCalls, TargetNameSplitsOrPointsAtWhatIsRefused)
{
    const struct {
        const char *tocode;
        int flags;
        size_t name_len; // accepted
        // Offset and length of the refused part within tocode. In JOHAP92//BOGUS the name takes 7
        // bytes and the slashes 2, so the part starts at 9 and is 5 long.
        size_t bad_at, bad_len; // refused
    } cases[] = {
        {"JOHAP92", 0, 7, 0, 0},
        {"johab//TRANSLIT,IGNORE", GENERIC_NON_ID_TRANSLITERATE | GENERIC_DISCARD_MASK, 5, 0, 0},
        {"JOHAP92//", 0, 7, 0, 0},
        {"JOHAP92//BOGUS", -1, 0, 9, 5},
        {"JOHAP92//IGNORE//x", -1, 0, 17, 1},
        {"JOHAP92//IGNORE/", -1, 0, 15, 1},
        {"../JOHAP92//IGNORE", -1, 0, 0, 10},
    };
    for (const auto &c : cases) {
        // 99 matches no expected value, so an output that was left unwritten shows up.
        size_t name_len = 99, bad_at = 99, bad_len = 99;
        errno = 0;
        EXPECT_EQ(icv_parse_target(c.tocode, &name_len, &bad_at, &bad_len), c.flags) << c.tocode;
        if (c.flags >= 0) {
            EXPECT_EQ(name_len, c.name_len) << c.tocode;
            EXPECT_EQ(icv_suffix_flags(c.tocode), c.flags) << c.tocode;
        } else {
            EXPECT_EQ(errno, EINVAL) << c.tocode;
            EXPECT_EQ(bad_at, c.bad_at) << c.tocode;
            EXPECT_EQ(bad_len, c.bad_len) << c.tocode;
        }
    }
    // The three outputs are optional; null pointers still yield the flags.
    EXPECT_EQ(icv_parse_target("JOHAP92//IGNORE", nullptr, nullptr, nullptr), GENERIC_DISCARD_MASK);
}

TEST(HostCalls, TellsWhetherAConversionCanTransliterate)
{
    errno = 0;
    EXPECT_EQ(icv_translit_loaded(reinterpret_cast<icv_t>(-1)), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_STREQ(icv_translit_library(), ICV_TEST_TRANSLIT_LIBRARY);

    icv_t cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
    EXPECT_EQ(icv_translit_loaded(cd), std::filesystem::exists(ICV_TEST_TRANSLIT_LIBRARY) ? 1 : 0);
    icv_close(cd);

    // A module built against a library that is not there, and one that is
    // not built on the engine and cannot say.
    const std::string path = std::string(ICV_TEST_NO_TRANSLIT_MODULE_DIR) + ":" + ICV_TEST_EXTRA_MODULE_DIR;
    ASSERT_EQ(setenv("ICV_MODULE_PATH", path.c_str(), 1), 0);
    // Listed folders are searched before the compiled-in one, so this name now opens the module
    // built with the absent library.
    cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
    // 0 is a definite no, unlike the -1 with ENOTSUP from the module that cannot answer.
    EXPECT_EQ(icv_translit_loaded(cd), 0);
    icv_close(cd);
    cd = icv_open("TEST-UPPER", "TEST-ASCII");
    ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
    errno = 0;
    EXPECT_EQ(icv_translit_loaded(cd), -1);
    EXPECT_EQ(errno, ENOTSUP);
    icv_close(cd);
    unsetenv("ICV_MODULE_PATH");
}

// The character at a place of the input as the conversion's source reads
// it: a whole character of either module's source, or why there is none;
// the conversion itself goes on as if nothing had been read, also after a
// read of bytes that are no character.
TEST(HostCalls, ReadsTheSourceCharacterWhereACallStopped)
{
    const struct {
        const char *from, *to;
        std::string bytes;
        int len;         // -1: refused with `err`
        uint32_t ucs4;
        int err;
    } cases[] = {
        {"UTF-8", "JOHAP92", "A", 1, 0x41, 0},
        {"UTF-8", "JOHAP92", "\xc2\xb7z", 2, 0xB7, 0},       // only the first character
        {"UTF-8", "JOHAP92", "\xe2\x80\x95", 3, 0x2015, 0},
        {"UTF-8", "JOHAP92", "\xef\xbd\x9e", 3, 0xFF5E, 0},
        {"UTF-8", "JOHAP92", "\xf0\x9f\x98\x80", 4, 0x1F600, 0},
        {"UTF-8", "JOHAP92", "\xe2\x80", -1, 0, EINVAL},   // ends inside it
        {"UTF-8", "JOHAP92", "\xff", -1, 0, EILSEQ},
        {"UTF-8", "JOHAP92", "\x80", -1, 0, EILSEQ},
        {"UTF-8", "JOHAP92", "\xc0\xaf", -1, 0, EILSEQ},   // overlong
        {"UTF-8", "JOHAP92", "\xe3\x41", -1, 0, EILSEQ},
        {"UTF-8", "JOHAP92", "", -1, 0, EINVAL},
        {"JOHAP92", "UTF-8", "\xd9\x34", 2, 0x30FB, 0},     // a moved cell, as JOHAP92 reads it
        {"JOHAP92", "UTF-8", "\x88\x61", 2, 0xAC00, 0},
        {"JOHAP92", "UTF-8", "a", 1, 0x61, 0},
        {"JOHAP92", "UTF-8", "\xd9", -1, 0, EINVAL},
        {"JOHAP92", "UTF-8", "\xff\xff", -1, 0, EILSEQ},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << testing::PrintToString(c.bytes));
        icv_t cd = icv_open(c.to, c.from);
        ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
        uint32_t u = 7;
        errno = 0;
        EXPECT_EQ(icv_source_char(cd, c.bytes.data(), c.bytes.size(), &u), c.len);
        if (c.len < 0) {
            EXPECT_EQ(errno, c.err);
            EXPECT_EQ(u, 7u);
        } else {
            EXPECT_EQ(u, c.ucs4);
        }
        // The conversion is as it was: "a" converts, and nothing else comes.
        const char *in = "a";
        size_t left = 1;
        char buf[8];
        char *out = buf;
        size_t room = sizeof buf;
        EXPECT_EQ(icv(cd, &in, &left, &out, &room), 0u);
        EXPECT_EQ(std::string(buf, out), "a");
        EXPECT_EQ(icv(cd, nullptr, nullptr, &out, &room), 0u);
        EXPECT_EQ(std::string(buf, out), "a");
        icv_close(cd);
    }

    icv_t cd = icv_open("JOHAP92", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
    uint32_t u = 0;
    for (const auto &[in, out] : {std::pair<const char *, uint32_t *>{nullptr, &u}, {"a", nullptr}}) {
        errno = 0;
        EXPECT_EQ(icv_source_char(cd, in, 1, out), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    icv_close(cd);
}

// The wide form of the UTF-8 side, both ways: one host-order value per
// character, the same JOHAP92 bytes as the byte form, its errors at the
// values' positions; a pair without UTF-8 has no wide form.
TEST(HostCalls, OpensTheUtf8SideInItsWideForm)
{
    const std::vector<uint32_t> wide = {0xD55C, 'a', 0x4E00, 0x3000};
    const std::string johab = "\xD0\x65" "a" "\xF1\x79" "\xD9\x31";

    icv_t cd = icv_open_wide("JOHAP92", "UTF-8", 0);
    ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
    const char *in = reinterpret_cast<const char *>(wide.data());
    size_t in_left = wide.size() * 4;
    std::string out(16, '\0');
    char *o = out.data();
    size_t o_left = out.size();
    EXPECT_EQ(icv(cd, &in, &in_left, &o, &o_left), 0u);
    EXPECT_EQ(in_left, 0u);
    EXPECT_EQ(out.substr(0, out.size() - o_left), johab);
    // A character JOHAP92 lacks stops a call in the C library's mode at its
    // value, four bytes a character.
    const uint32_t lacking[] = {'b', 0xE9, 'c'};
    in = reinterpret_cast<const char *>(lacking);
    in_left = sizeof lacking;
    o = out.data();
    o_left = out.size();
    icv_call_report report{};
    errno = 0;
    EXPECT_EQ(icv_mode(cd, &in, &in_left, &o, &o_left, ICV_MODE_STOP_NON_ID, &report), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(report.stopped_non_id, 1);
    EXPECT_EQ(in_left, 8u);
    icv_close(cd);

    cd = icv_open_wide("UTF-8", "JOHAP92", 0);
    ASSERT_NE(cd, reinterpret_cast<icv_t>(-1));
    in = johab.data();
    in_left = johab.size();
    std::vector<uint32_t> back(8);
    o = reinterpret_cast<char *>(back.data());
    o_left = back.size() * 4;
    EXPECT_EQ(icv(cd, &in, &in_left, &o, &o_left), 0u);
    back.resize(back.size() - o_left / 4);
    EXPECT_EQ(back, wide);
    icv_close(cd);

    for (const auto &[to, from] : {std::pair{"JOHAP92", "JOHAP92"}, std::pair{"UTF-8", "UTF-8"},
                                   std::pair{"JOHAP92", "NO-SUCH"}}) {
        errno = 0;
        EXPECT_EQ(icv_open_wide(to, from, 0), reinterpret_cast<icv_t>(-1)) << from << " to " << to;
        EXPECT_EQ(errno, EINVAL) << from << " to " << to;
    }
    // A module not built on the engine has no wide form to offer.
    ASSERT_EQ(setenv("ICV_MODULE_PATH", ICV_TEST_EXTRA_MODULE_DIR, 1), 0);
    errno = 0;
    EXPECT_EQ(icv_open_wide("TEST-UPPER", "TEST-ASCII", 0), reinterpret_cast<icv_t>(-1));
    EXPECT_EQ(errno, ENOTSUP);
    unsetenv("ICV_MODULE_PATH");
}

} // namespace
