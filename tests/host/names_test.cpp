// The name rules of the host: which names may become part of a module file
// name, the alias list, the suffixes and the module path.
#include <gtest/gtest.h>

#include "host/names.hpp"
#include "icv/generic_iconv.h"

namespace {

using icv_host::canonical_name;
using icv_host::module_path_dirs;
using icv_host::parse_target;
using icv_host::split_module_file_name;
using icv_host::valid_name;

TEST(HostNames, AcceptsLettersDigitsAndTheFourMarks)
{
    // Dots inside a name pass, even two together as in "A..B": with no slash allowed, they cannot
    // act as a path step.
    for (const char *name : {"UTF-8", "JOHAP92", "utf8", "ISO_8859-1:1987", "a.b", "X", "9", "A..B"})
        EXPECT_TRUE(valid_name(name)) << name;
}

TEST(HostNames, RefusesAnythingThatCouldLeaveTheDirectory)
{
    // "a%b" is refused because `%` separates the two names in a module file name. "\xc3\xa9" is a
    // single accented letter in UTF-8, so only ASCII letters count.
    for (const char *name : {"", ".", "..", ".hidden", "../JOHAP92", "a/b", "/etc/passwd", "JOHAP92/",
                             "a%b", "a b", "a\tb", "a\\b", "JOHAP92;x", "a*", "\xc3\xa9", "A\nB"})
        EXPECT_FALSE(valid_name(name)) << name;
    // The length is passed explicitly; built from the literal alone, the view would end at the NUL
    // and test the valid name "A".
    EXPECT_FALSE(valid_name(std::string_view("A\0B", 3)));
}

TEST(HostNames, AliasesAndCaseLeadToTheModuleFileNames)
{
    // Case is folded for names without an alias too: "Test-Ascii" becomes "TEST-ASCII".
    const std::pair<const char *, const char *> cases[] = {
        {"UTF-8", "UTF-8"},     {"utf-8", "UTF-8"},   {"UTF8", "UTF-8"},       {"Utf8", "UTF-8"},
        {"JOHAP92", "JOHAP92"}, {"johap92", "JOHAP92"}, {"JOHAB", "JOHAP92"},  {"johab", "JOHAP92"},
        {"euc-kr", "EUC-KR"},   {"Test-Ascii", "TEST-ASCII"},
    };
    for (const auto &[given, canonical] : cases) {
        std::optional<std::string> got = canonical_name(given);
        ASSERT_TRUE(got) << given;
        EXPECT_EQ(*got, canonical) << given;
    }
    // An alias is a whole name, not a prefix.
    EXPECT_EQ(canonical_name("UTF8X").value(), "UTF8X");
    // Replacing a prefix would turn this into "JOHAP9292".
    EXPECT_EQ(canonical_name("JOHAB92").value(), "JOHAB92");
    EXPECT_FALSE(canonical_name("../UTF8"));
}

TEST(HostNames, SuffixesSelectFlagBits)
{
    // Suffixes match in either case and their bits are OR-ed, whether joined by `//` or a comma;
    // an empty suffix adds none.
    const struct {
        const char *tocode;
        const char *name;
        int flags;
    } cases[] = {
        {"JOHAP92", "JOHAP92", 0},
        {"JOHAP92//", "JOHAP92", 0},
        {"johab//IGNORE", "JOHAP92", GENERIC_DISCARD_MASK},
        {"JOHAP92//ignore", "JOHAP92", GENERIC_DISCARD_MASK},
        {"JOHAP92//TRANSLIT", "JOHAP92", GENERIC_NON_ID_TRANSLITERATE},
        {"JOHAP92//TRANSLIT//IGNORE", "JOHAP92", GENERIC_NON_ID_TRANSLITERATE | GENERIC_DISCARD_MASK},
        {"JOHAP92//IGNORE,TRANSLIT", "JOHAP92", GENERIC_NON_ID_TRANSLITERATE | GENERIC_DISCARD_MASK},
    };
    for (const auto &c : cases) {
        std::optional<icv_host::target_name> t = parse_target(c.tocode);
        ASSERT_TRUE(t) << c.tocode;
        EXPECT_EQ(t->name, c.name) << c.tocode;
        EXPECT_EQ(t->flags, c.flags) << c.tocode;
    }
    // A suffix must match as a whole word, so "IGNORED" is not "IGNORE", and a valid suffix does
    // not rescue an empty or invalid name.
    for (const char *bad : {"JOHAP92//FOO", "JOHAP92/IGNORE", "JOHAP92///IGNORE", "JOHAP92//IGNORE/",
                            "//IGNORE", "../x//IGNORE", "JOHAP92//IGNORE//x/y", "JOHAP92//IGNORED"})
        EXPECT_FALSE(parse_target(bad)) << bad;
}

TEST(HostNames, ModuleFileNamesSplitBackIntoTheirNames)
{
    // The source name comes first, the reverse of icv_open's argument order.
    EXPECT_EQ(icv_host::module_file_name("UTF-8", "JOHAP92"), "UTF-8%JOHAP92.so");
    auto names = split_module_file_name("UTF-8%JOHAP92.so");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->first, "UTF-8");
    EXPECT_EQ(names->second, "JOHAP92");
    // A split needs exactly one `%`, a valid name on both sides and a final lower-case ".so".
    for (const char *not_module : {"UTF-8%JOHAP92.so.1", "UTF-8JOHAP92.so", "A%B%C.so", "%B.so", "A%.so",
                                   ".so", "A%B.SO", ".A%B.so", "A%B.so~", "libfoo.so"})
        EXPECT_FALSE(split_module_file_name(not_module)) << not_module;
}

TEST(HostNames, ModulePathKeepsAbsoluteEntriesInOrder)
{
    EXPECT_TRUE(module_path_dirs(nullptr).empty());
    EXPECT_TRUE(module_path_dirs("").empty());
    EXPECT_EQ(module_path_dirs("/a:/b/c"), (std::vector<std::string>{"/a", "/b/c"}));
    // The colons yield nine entries, four of them empty; "rel", "./x" and "../y" are dropped too,
    // since they would depend on the working directory.
    EXPECT_EQ(module_path_dirs("::/a::rel:./x:../y:/b:"), (std::vector<std::string>{"/a", "/b"}));
}

} // namespace
