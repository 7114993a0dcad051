// icvconv in Korean: its messages and help through the real binary under
// Korean locales (UTF-8 and EUC-KR), English by default and under C and
// POSIX, never a message in two languages, and the same exit status in
// every language.  Where the system has no Korean locale, the test makes
// one with localedef into a temporary LOCPATH.
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "icvconv_support.hpp"
#include "tests/support/peer.hpp"

namespace {

using namespace icvconv_test;

// The two Korean locales, the system's or made here for the whole program.
struct korean_locales {
    std::string locpath; // empty: the system's own
    std::string error;   // why they could not be had
};
korean_locales locales;

bool have_locale(const char *name)
{
    locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
    if (l == nullptr) return false;
    freelocale(l);
    return true;
}

class KoreanLocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (have_locale("ko_KR.UTF-8") && have_locale("ko_KR.EUC-KR")) return;
        std::string tmpl = (fs::temp_directory_path() / "icvconv-l10n-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            locales.error = std::string("mkdtemp: ") + strerror(errno);
            return;
        }
        locales.locpath = tmpl;
        // The files in the byte order of the C library that reads them,
        // which under the emulator is not the build machine's localedef's.
        const char *order = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? " --big-endian" : "";
        for (const char *charmap : {"UTF-8", "EUC-KR"}) {
            const std::string cmd = "localedef" + std::string(order) + " -i ko_KR -f " + std::string(charmap) + " '" + locales.locpath +
                                    "/ko_KR." + charmap + "' 2>&1";
            const int rc = system(cmd.c_str());
            if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1) // 1: made, with warnings
                locales.error = "`" + cmd + "' failed";
        }
        // Checked by this program's own C library, in a child that ends
        // with _exit: the C library leaks what newlocale allocates for
        // LOCPATH.
        for (const auto &[name, charmap] : {std::pair{"ko_KR.UTF-8", "UTF-8"}, std::pair{"ko_KR.EUC-KR", "EUC-KR"}}) {
            if (!locales.error.empty()) break;
            const pid_t pid = fork();
            if (pid == 0) {
                setenv("LOCPATH", locales.locpath.c_str(), 1);
                const locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
                _exit(l != nullptr && strcmp(nl_langinfo_l(CODESET, l), charmap) == 0 ? 0 : 1);
            }
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                locales.error = std::string(name) + " is not usable";
        }
    }
    void TearDown() override
    {
        if (!locales.locpath.empty()) fs::remove_all(locales.locpath);
    }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new KoreanLocaleEnvironment);

// The C library's Korean messages (strerror) come with its own catalogue,
// which Debian's libc-l10n installs.
bool libc_speaks_korean()
{
    return fs::exists("/usr/share/locale/ko/LC_MESSAGES/libc.mo");
}

// What strerror says for ENOENT under ko_KR.UTF-8: without the C library's
// Korean catalogue, its English text.
std::string korean_no_such_file()
{
    return libc_speaks_korean() ? "그런 파일이나 디렉터리가 없습니다" : strerror(ENOENT);
}

// `bytes` as UTF-8 when they are EUC-KR; nullopt when they are not.
std::optional<std::string> from_euc_kr(const std::string &bytes)
{
    icv_test::system_iconv::result r = icv_test::peer_convert("UTF-8", "EUC-KR", bytes);
    if (r.err != 0) return std::nullopt;
    return std::move(r.out);
}

// The English words left in a Korean text once what stays as it is in every
// language is taken out: the program's name, what the user gave (quoted, as
// `this'), paths, option names and their values, suffixes, escapes,
// environment variables and code set names.
std::string english_words(std::string text, const std::string &path)
{
    for (size_t at; !path.empty() && (at = text.find(path)) != std::string::npos;) text.erase(at, path.size());
    static const std::regex kept(
        R"(`[^`']*'|/[^\s:']+|--?[A-Za-z][-A-Za-z0-9=|,]*|//[A-Z,]+|[A-Z]{2}--hh|\bhh\b|\$[A-Z_]+|icvconv|[A-Z][A-Z0-9_-]+)");
    text = std::regex_replace(text, kept, " ");
    static const std::regex word("[A-Za-z]*[a-z][A-Za-z]+");
    std::string found;
    for (std::sregex_iterator i(text.begin(), text.end(), word), end; i != end; ++i) found += i->str() + " ";
    return found;
}

class IcvconvL10n : public IcvconvTest {
protected:
    void SetUp() override
    {
        IcvconvTest::SetUp();
        ASSERT_EQ(locales.error, "") << "no Korean locale to test with";
    }

    // The environment for a run under the given locale variables.
    env_list with(env_list vars) const
    {
        if (!locales.locpath.empty()) vars.emplace_back("LOCPATH", locales.locpath);
        // Every variable that chooses the language is set, so that none is
        // taken from the environment the test runs in.
        for (const char *name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
            bool given = false;
            for (const auto &kv : vars) given = given || kv.first == name;
            if (!given) vars.emplace_back(name, "");
        }
        return vars;
    }
};

struct message_case {
    const char *what;
    std::vector<std::string> args; // "@" stands for the test's folder
    std::string input_name;        // a file in the folder written with `input`, or ""
    std::string input;
    int status;
    std::string korean;  // "@" for the folder; "%E" for strerror(ENOENT)
    std::string english;
};

const std::vector<message_case> cases = {
    {"an illegal input", {"-f", "UTF-8", "-t", "JOHAP92", "@/bad.txt"}, "bad.txt", "ab\xff" "cd", 1,
     "icvconv: @/bad.txt: 2 위치에 잘못된 입력 순서열이 있음\n",
     "icvconv: @/bad.txt: illegal input sequence at position 2\n"},
    {"an unmappable character", {"-f", "UTF-8", "-t", "JOHAP92", "@/e.txt"}, "e.txt", "ab\xc3\xa9", 1,
     "icvconv: @/e.txt: 2 위치의 문자를 JOHAP92(으)로 변환할 수 없습니다\n",
     "icvconv: @/e.txt: cannot convert the character at position 2 to JOHAP92\n"},
    {"a missing file", {"-f", "UTF-8", "-t", "JOHAP92", "@/none.txt"}, "", "", 1,
     "icvconv: `@/none.txt' 입력 파일을 열 수 없습니다: %E\n",
     "icvconv: cannot open input file `@/none.txt': No such file or directory\n"},
    {"an output file that cannot be opened", {"-f", "UTF-8", "-t", "JOHAP92", "-o", "@/no/out.txt"}, "", "", 1,
     "icvconv: `@/no/out.txt' 출력 파일을 열 수 없습니다: %E\n",
     "icvconv: cannot open output file `@/no/out.txt': No such file or directory\n"},
    {"a conversion that does not exist", {"-f", "UTF-8", "-t", "NO-SUCH-SET"}, "", "", 1,
     "icvconv: `UTF-8'에서 `NO-SUCH-SET'(으)로의 변환은 지원하지 않습니다\n",
     "icvconv: conversion from `UTF-8' to `NO-SUCH-SET' is not supported\n"},
    {"an unknown option", {"--bogus"}, "", "", 2,
     "icvconv: 잘못된 옵션이거나 인수가 빠졌습니다: `--bogus'\n"
     "더 많은 정보를 보려면 `icvconv --help' 또는 `icvconv --usage'를 실행하십시오.\n",
     "icvconv: invalid option or missing argument: `--bogus'\n"
     "Try `icvconv --help' or `icvconv --usage' for more information.\n"},
    {"two choices for one behaviour", {"-c", "--illegal=hex", "-f", "UTF-8", "-t", "JOHAP92"}, "", "", 2,
     "icvconv: -c 지정이 --illegal=hex 지정과 충돌합니다\n"
     "더 많은 정보를 보려면 `icvconv --help' 또는 `icvconv --usage'를 실행하십시오.\n",
     "icvconv: -c conflicts with --illegal=hex\n"
     "Try `icvconv --help' or `icvconv --usage' for more information.\n"},
    // A suffix is no option: the message calls both what they are, choices.
    {"a suffix against an option", {"--illegal=hex", "-f", "UTF-8", "-t", "JOHAP92//IGNORE"}, "", "", 2,
     "icvconv: //IGNORE 지정이 --illegal=hex 지정과 충돌합니다\n"
     "더 많은 정보를 보려면 `icvconv --help' 또는 `icvconv --usage'를 실행하십시오.\n",
     "icvconv: //IGNORE conflicts with --illegal=hex\n"
     "Try `icvconv --help' or `icvconv --usage' for more information.\n"},
    // U+00AD and U+2013: a particle after the number would read wrong for
    // one of them; the hint names the character and the bytes instead.
    {"a character of a moved cell", {"-f", "UTF-8", "-t", "JOHAP92", "@/shy.txt"}, "shy.txt", "a\xc2\xad", 1,
     "icvconv: @/shy.txt: 1 위치의 문자를 JOHAP92(으)로 변환할 수 없습니다 (U+00AD 문자는 C 라이브러리의 "
     "JOHAB에서 D9 39 바이트인데, JOHAP92는 이 바이트를 U+2013 문자로 읽습니다. //TRANSLIT을 붙이면 이 문자를 "
     "D9 39 바이트로 씁니다)\n",
     "icvconv: @/shy.txt: cannot convert the character at position 1 to JOHAP92 (U+00AD is D9 39 in the C "
     "library's JOHAB, which JOHAP92 reads as U+2013; //TRANSLIT writes D9 39 for it)\n"},
    {"an empty output name", {"-f", "UTF-8", "-t", "JOHAP92", "-o", ""}, "", "", 2,
     "icvconv: 출력 파일 이름이 비어 있습니다\n"
     "더 많은 정보를 보려면 `icvconv --help' 또는 `icvconv --usage'를 실행하십시오.\n",
     "icvconv: the name of the output file is empty\n"
     "Try `icvconv --help' or `icvconv --usage' for more information.\n"},
    {"--verbose", {"-c", "--verbose", "-f", "UTF-8", "-t", "JOHAP92", "@/mixed.txt"}, "mixed.txt",
     "a\xff\xc3\xa9\xfe", 1,
     "icvconv: @/mixed.txt: 변환할 수 없는 입력을 제외했습니다\n"
     "icvconv: @/mixed.txt: JOHAP92에 없는 문자의 입력 바이트 2개와 잘못된 순서열 2개를 바꾸거나 제외했습니다\n",
     "icvconv: @/mixed.txt: omitted input that cannot be converted\n"
     "icvconv: @/mixed.txt: replaced or omitted 2 input bytes of characters JOHAP92 lacks and 2 invalid "
     "sequences\n"},
    {"a bad option value", {"--illegal=maybe"}, "", "", 2,
     "icvconv: `maybe'은(는) --illegal 옵션에 쓸 수 없는 값입니다\n"
     "더 많은 정보를 보려면 `icvconv --help' 또는 `icvconv --usage'를 실행하십시오.\n",
     "icvconv: invalid value `maybe' for --illegal\n"
     "Try `icvconv --help' or `icvconv --usage' for more information.\n"},
};

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// A case made ready to run in `dir`: its input file written, "@" and "%E"
// filled in.
struct ready_case {
    std::vector<std::string> args;
    std::string korean, english;
};

ready_case prepare(const message_case &c, const fs::path &dir)
{
    const std::string folder = dir.string();
    if (!c.input_name.empty()) write_file(dir / c.input_name, c.input);
    ready_case r;
    for (const std::string &a : c.args) r.args.push_back(replace_all(a, "@", folder));
    r.korean = replace_all(replace_all(c.korean, "@", folder), "%E", korean_no_such_file());
    r.english = replace_all(c.english, "@", folder);
    return r;
}

TEST_F(IcvconvL10n, MessagesAreKoreanUnderAKoreanLocaleAndEnglishOtherwise)
{
    const std::string folder = dir.string();
    for (const message_case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto [args, korean, english] = prepare(c, dir);

        // English where nothing asks for another language, or where the
        // locale that decides (LC_ALL before LC_MESSAGES before LANG) is C
        // or POSIX; LANGUAGE counts only where the locale is not C.
        const run_result plain = run(args, "", with({}));
        EXPECT_EQ(plain.status, c.status);
        EXPECT_EQ(plain.err, english);
        for (const env_list &vars : std::vector<env_list>{
                 {{"LANG", "C"}},
                 {{"LANG", "POSIX"}},
                 {{"LC_ALL", "C"}, {"LANG", "ko_KR.UTF-8"}},
                 {{"LC_MESSAGES", "POSIX"}, {"LANG", "ko_KR.UTF-8"}},
                 {{"LANG", "C"}, {"LANGUAGE", "ko"}},
             }) {
            const run_result r = run(args, "", with(vars));
            EXPECT_EQ(r.status, c.status) << vars[0].first << "=" << vars[0].second;
            EXPECT_EQ(r.err, english) << vars[0].first << "=" << vars[0].second;
            EXPECT_EQ(r.out, plain.out);
        }

        for (const env_list &vars : std::vector<env_list>{
                 {{"LANG", "ko_KR.UTF-8"}},
                 {{"LC_ALL", "ko_KR.UTF-8"}, {"LANG", "C"}},
                 {{"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "C.UTF-8"}},
             }) {
            const run_result r = run(args, "", with(vars));
            EXPECT_EQ(r.status, c.status) << vars[0].first << "=" << vars[0].second;
            EXPECT_EQ(r.err, korean) << vars[0].first << "=" << vars[0].second;
            EXPECT_EQ(r.out, plain.out) << "the output depends on the language";
        }

        // Nothing of the message is English; strerror's part is the C
        // library's, in Korean only where its catalogue is installed.
        const bool has_reason = c.korean.find("%E") != std::string::npos;
        if (!has_reason || libc_speaks_korean())
            EXPECT_EQ(english_words(korean, folder), "") << korean;
        else
            std::cerr << "note: the C library's Korean catalogue is missing (Debian's libc-l10n): "
                         "the reason in `" << korean << "' is not checked for English\n";
    }
}

// Under ko_KR.EUC-KR the same messages arrive in EUC-KR, and nothing else
// changes.
TEST_F(IcvconvL10n, MessagesFollowTheCodeSetOfTheLocale)
{
    for (const message_case &c : cases) {
        SCOPED_TRACE(c.what);
        const ready_case ready = prepare(c, dir);
        const std::vector<std::string> &args = ready.args;
        const std::string &korean = ready.korean;
        const run_result utf8 = run(args, "", with({{"LANG", "ko_KR.UTF-8"}}));
        const run_result euc = run(args, "", with({{"LANG", "ko_KR.EUC-KR"}}));
        EXPECT_EQ(euc.status, c.status);
        EXPECT_EQ(euc.out, utf8.out);
        EXPECT_NE(euc.err, korean) << "the message is not in EUC-KR";
        const std::optional<std::string> decoded = from_euc_kr(euc.err);
        ASSERT_TRUE(decoded.has_value()) << "not EUC-KR: " << euc.err;
        EXPECT_EQ(*decoded, korean);
    }
    const run_result help = run({"--help"}, "", with({{"LANG", "ko_KR.EUC-KR"}}));
    EXPECT_EQ(help.status, 0);
    const std::optional<std::string> decoded = from_euc_kr(help.out);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, run({"--help"}, "", with({{"LANG", "ko_KR.UTF-8"}})).out);
}

// The columns a line takes on a terminal: two for each Hangul syllable
// and the other wide characters a Korean text holds, one for the rest.
size_t columns(const std::string &line)
{
    size_t n = 0;
    for (size_t i = 0; i < line.size();) {
        const unsigned char b = static_cast<unsigned char>(line[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t u = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len && i + k < line.size(); ++k) u = u << 6 | (line[i + k] & 0x3F);
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
                          (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                          (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6);
        n += wide ? 2 : 1;
        i += len;
    }
    return n;
}

// The help in Korean reads as it is laid out: every line fits an 80-column
// terminal, and no line holds a lone word (a line of its own for the end of
// a sentence, a number torn from its noun), option names aside.
TEST_F(IcvconvL10n, KoreanHelpFitsEightyColumnsWithoutLoneWords)
{
    const run_result help = run({"--help"}, "", with({{"LANG", "ko_KR.UTF-8"}}));
    ASSERT_EQ(help.status, 0);
    size_t lines = 0;
    for (size_t at = 0, end; at < help.out.size(); at = end + 1) {
        end = help.out.find('\n', at);
        if (end == std::string::npos) end = help.out.size();
        const std::string line = help.out.substr(at, end - at);
        ++lines;
        EXPECT_LE(columns(line), 80u) << line;
        const size_t text = line.find_first_not_of(' ');
        if (text == std::string::npos || line[text] == '-') continue;
        EXPECT_NE(line.find(' ', text), std::string::npos) << "a lone word: `" << line << "'";
    }
    EXPECT_GT(lines, 30u);
}

// Each code set left out is the locale's, on its own: -t alone reads the
// locale's code set, -f alone writes it.
TEST_F(IcvconvL10n, EachCodeSetLeftOutIsTheLocales)
{
    write_file(dir / "utf8.txt", "\xea\xb0\x80\n");  // 가
    write_file(dir / "euc.txt", "\xb0\xa1\n");        // 가 in EUC-KR
    write_file(dir / "johab.txt", "\x88\x61\n");      // 가 in JOHAP92
    const struct {
        const char *locale;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"ko_KR.UTF-8", {"-t", "JOHAP92", (dir / "utf8.txt").string()}, "\x88\x61\n"},
        {"ko_KR.UTF-8", {"-f", "JOHAP92", (dir / "johab.txt").string()}, "\xea\xb0\x80\n"},
    };
    for (const auto &c : cases) {
        const run_result r = run(c.args, "", with({{"LANG", c.locale}}));
        EXPECT_EQ(r.status, 0) << c.locale << " " << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.locale << " " << c.args[0];
    }
    // EUC-KR to JOHAP92 goes through no module of this project: refused,
    // which shows that -t alone took the locale's EUC-KR as the source.
    const run_result euc = run({"-t", "JOHAP92", (dir / "euc.txt").string()}, "", with({{"LANG", "ko_KR.EUC-KR"}}));
    EXPECT_EQ(euc.status, 1);
    const std::optional<std::string> said = from_euc_kr(euc.err);
    ASSERT_TRUE(said.has_value()) << euc.err;
    EXPECT_EQ(*said, "icvconv: `EUC-KR'에서 `JOHAP92'(으)로의 변환은 지원하지 않습니다\n");
}

// -l speaks the locale's language too: the heading of the aliases is
// translated, the names stay as they are.
TEST_F(IcvconvL10n, ListIsKoreanUnderAKoreanLocale)
{
    const run_result english = run({"-l"}, "", with({{"LANG", "C"}}));
    const run_result korean = run({"-l"}, "", with({{"LANG", "ko_KR.UTF-8"}}));
    EXPECT_EQ(korean.status, 0);
    EXPECT_NE(english.out.find("\nAliases:\n"), std::string::npos) << english.out;
    EXPECT_NE(korean.out.find("\n별칭:\n"), std::string::npos) << korean.out;
    EXPECT_EQ(english_words(korean.out, ""), "") << korean.out;
    EXPECT_EQ(replace_all(korean.out, "\n별칭:\n", "\nAliases:\n"), english.out);
}

// The long options of a help text, in order.
std::vector<std::string> long_options(const std::string &help)
{
    std::vector<std::string> names;
    static const std::regex option(R"((^|[ \[])--([a-z][-a-z]*))");
    for (std::sregex_iterator i(help.begin(), help.end(), option), end; i != end; ++i) names.push_back((*i)[2]);
    return names;
}

TEST_F(IcvconvL10n, HelpAndUsageAreKoreanWithEveryOption)
{
    for (const char *opt : {"--help", "-?", "--usage"}) {
        SCOPED_TRACE(opt);
        const run_result english = run({opt}, "", with({{"LANG", "C"}}));
        const run_result korean = run({opt}, "", with({{"LANG", "ko_KR.UTF-8"}}));
        EXPECT_EQ(korean.status, 0);
        EXPECT_EQ(korean.err, "");
        EXPECT_TRUE(english.out.starts_with("Usage: icvconv ")) << english.out;
        EXPECT_TRUE(korean.out.starts_with("사용법: icvconv [-")) << korean.out;
        EXPECT_EQ(english_words(korean.out, ""), "") << korean.out;
        // The same options, in the same order.
        EXPECT_FALSE(long_options(english.out).empty());
        EXPECT_EQ(long_options(korean.out), long_options(english.out));
    }
}

// The long options a manual page names, each once, in order.
std::vector<std::string> page_options(const std::string &roff)
{
    std::vector<std::string> names;
    static const std::regex option(R"(\\-\\-([a-z](?:[a-z]|\\-)*))");
    for (std::sregex_iterator i(roff.begin(), roff.end(), option), end; i != end; ++i) {
        const std::string name = std::regex_replace((*i)[1].str(), std::regex(R"(\\-)"), "-");
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The Korean manual page describes the options the English one does.
TEST(IcvconvL10nPages, KoreanManualPageNamesTheSameOptions)
{
    const fs::path source(ICV_SOURCE_DIR);
    const std::vector<std::string> english = page_options(read_file(source / "icvconv" / "icvconv.1"));
    const std::vector<std::string> korean = page_options(read_file(source / "man" / "ko" / "man1" / "icvconv.1"));
    EXPECT_GT(english.size(), 10u);
    EXPECT_EQ(korean, english);
}

} // namespace
