// Tests of cjkv_translit.so.1, loaded as the engine loads it (dlopen, dlsym
// of "transliterate") and asked about every code point.  The expectations
// come from outside the library and its generator: the KS X 1001 repertoire
// of the tests' own table expectation (tests/support/ksx1001.hpp, from the C
// library's EUC-KR charmap), and the decompositions, categories and
// names of the character database as Python's unicodedata prints them
// (ucd_facts.py).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/ksx1001.hpp"

namespace {

using seq = std::vector<uint32_t>;
using translit_fn = int (*)(uint32_t *, size_t *, const uint32_t *, size_t);

constexpr uint32_t code_space = 0x110000;
constexpr uint32_t canary = 0xDEADBEEF;
constexpr size_t out_room = 8;  // what the engine provides

std::string hex(uint32_t cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", cp);
    return buf;
}

std::string show(const seq &s)
{
    std::string r = "[";
    for (size_t i = 0; i < s.size(); ++i) {
        if (i != 0)
            r += ' ';
        r += hex(s[i]);
    }
    return r + "]";
}

seq text(const char *ascii)
{
    seq r;
    for (const char *p = ascii; *p; ++p)
        r.push_back(static_cast<unsigned char>(*p));
    return r;
}

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << command;
    return out;
}

translit_fn load_transliterate()
{
    // The engine opens the library lazily and looks the one name up.
    static void *handle = dlopen(ICV_TRANSLIT_PATH, RTLD_LAZY);
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<translit_fn>(dlsym(handle, "transliterate"));
}

// One call as the engine makes it, with canaries around what may be written.
// A declined call must leave the output area and the length alone.
std::optional<seq> ask(uint32_t cp)
{
    static const translit_fn fn = load_transliterate();
    if (fn == nullptr) {
        ADD_FAILURE() << "cannot load transliterate from " ICV_TRANSLIT_PATH;
        return std::nullopt;
    }
    uint32_t out[out_room + 8];
    for (auto &v : out)
        v = canary;
    size_t len = 12345;
    uint32_t in = cp;
    if (fn(out, &len, &in, sizeof in) == 0) {
        EXPECT_EQ(len, 12345u) << hex(cp) << ": declined but set the length";
        for (auto v : out)
            EXPECT_EQ(v, canary) << hex(cp) << ": declined but wrote";
        return std::nullopt;
    }
    EXPECT_EQ(len % 4, 0u) << hex(cp);
    EXPECT_LE(len, out_room * 4) << hex(cp);
    len = std::min(len, out_room * 4) / 4;
    for (size_t i = len; i < std::size(out); ++i)
        EXPECT_EQ(out[i], canary) << hex(cp) << ": wrote past its stated length";
    return seq(out, out + len);
}

// What JOHAP92 represents in this module: ASCII, the Hangul syllables, the
// user-defined row, and KS X 1001 rows 1-12 and 42-93 (rows 16-40 are the
// syllables again) with the cells this module keys differently, without the
// row 2 cells added after the Johab standard, plus the old syllable code
// points U+3400-U+3D2D.  A stand-in may use none of those last two ranges:
// they come out as other characters.
struct repertoire {
    std::vector<bool> has = std::vector<bool>(code_space);
    std::vector<bool> usable = std::vector<bool>(code_space);
};

repertoire load_repertoire()
{
    repertoire r;
    // The table's pairs: the symbols, the Hanja and the old syllable code
    // points, which come out as syllables.
    for (const icv_test::expected_pair &p : icv_test::expected_table()) {
        r.has[p.code_point] = true;
        r.usable[p.code_point] = p.code_point < 0x3400 || p.code_point > 0x3D2D;
    }
    EXPECT_EQ(icv_test::expected_table().size(), 8224u);
    for (uint32_t cp = 0; cp < 0x80; ++cp)
        r.has[cp] = r.usable[cp] = true;
    for (uint32_t cp = 0xAC00; cp <= 0xD7A3; ++cp)
        r.has[cp] = r.usable[cp] = true;
    for (uint32_t cp = 0xF700; cp <= 0xF7BB; ++cp)
        r.has[cp] = true;
    return r;
}

// "HANGUL JONGSEONG KIYEOK" -> "HANGUL LETTER KIYEOK"; "" for other names.
std::string jamo_letter_name(const std::string &name)
{
    for (const char *kind : {"HANGUL CHOSEONG ", "HANGUL JUNGSEONG ", "HANGUL JONGSEONG "})
        if (name.rfind(kind, 0) == 0)
            return "HANGUL LETTER " + name.substr(std::strlen(kind));
    return "";
}

struct fact {
    std::string category;
    seq nfd, nfkd;
    std::string name;
};

seq parse_values(const std::string &field)
{
    seq r;
    std::istringstream in(field);
    std::string h;
    while (in >> h)
        r.push_back(static_cast<uint32_t>(std::stoul(h, nullptr, 16)));
    return r;
}

std::unordered_map<uint32_t, fact> load_facts()
{
    std::unordered_map<uint32_t, fact> facts;
    std::istringstream in(run("'" ICV_PYTHON "' '" ICV_UCD_FACTS "'"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::string part;
        std::istringstream fields(line);
        while (std::getline(fields, part, ';'))
            f.push_back(part);
        f.resize(5);
        uint32_t cp = static_cast<uint32_t>(std::stoul(f[0], nullptr, 16));
        facts[cp] = fact{f[1], parse_values(f[2]), parse_values(f[3]), f[4]};
    }
    return facts;
}

class TranslitSweep : public testing::Test {
protected:
    // The first test loads everything, not a suite set-up: gtest reports
    // the failures of one (every canary check of `ask`) as skipped tests.
    void SetUp() override
    {
        if (rep != nullptr)
            return;
        rep = new repertoire(load_repertoire());
        facts = new std::unordered_map<uint32_t, fact>(load_facts());
        answers = new std::map<uint32_t, seq>;
        for (uint32_t cp = 0; cp < code_space; ++cp)
            if (auto a = ask(cp))
                (*answers)[cp] = *a;
    }
    static void TearDownTestSuite()
    {
        delete rep;
        delete facts;
        delete answers;
    }

    static const fact *facts_of(uint32_t cp)
    {
        auto it = facts->find(cp);
        return it == facts->end() ? nullptr : &it->second;
    }
    static bool is_mark(uint32_t cp)
    {
        const fact *f = facts_of(cp);
        return f != nullptr && f->category[0] == 'M';
    }
    static std::optional<seq> answer(uint32_t cp)
    {
        auto it = answers->find(cp);
        if (it == answers->end())
            return std::nullopt;
        return it->second;
    }

    // NFKD splits Hangul syllables into conjoining jamo; put them together
    // again, as NFC would, since the syllables are what JOHAP92 has.
    static seq compose_hangul(const seq &s)
    {
        seq r;
        for (uint32_t v : s) {
            if (!r.empty()) {
                uint32_t &last = r.back();
                if (last >= 0x1100 && last < 0x1113 && v >= 0x1161 && v < 0x1176) {
                    last = 0xAC00 + ((last - 0x1100) * 21 + (v - 0x1161)) * 28;
                    continue;
                }
                if (last >= 0xAC00 && last <= 0xD7A3 && (last - 0xAC00) % 28 == 0 &&
                    v > 0x11A7 && v < 0x11C3) {
                    last += v - 0x11A7;
                    continue;
                }
            }
            r.push_back(v);
        }
        return r;
    }

    // The decomposition without its combining marks, each value that JOHAP92
    // lacks replaced by the library's own stand-in for it; nothing when such
    // a value has none, or when the decomposition negates (U+0338): dropping
    // that mark would reverse the meaning.
    static std::optional<seq> base_of(const seq &decomposition)
    {
        seq r;
        for (uint32_t v : decomposition) {
            if (v == 0x0338)
                return std::nullopt;
            if (is_mark(v))
                continue;
            if (rep->usable[v]) {
                r.push_back(v);
                continue;
            }
            auto sub = answer(v);
            if (!sub)
                return std::nullopt;
            r.insert(r.end(), sub->begin(), sub->end());
        }
        return r;
    }

    static bool usable(const seq &s)
    {
        for (uint32_t v : s)
            if (!rep->usable[v])
                return false;
        return true;
    }

    static repertoire *rep;
    static std::unordered_map<uint32_t, fact> *facts;
    static std::map<uint32_t, seq> *answers;
};

repertoire *TranslitSweep::rep = nullptr;
std::unordered_map<uint32_t, fact> *TranslitSweep::facts = nullptr;
std::map<uint32_t, seq> *TranslitSweep::answers = nullptr;

// The engine only asks about characters JOHAP92 lacks, and writes the answer
// through JOHAP92: every value must have a form there, and must not be one of
// the code points that would come out as another character.
TEST_F(TranslitSweep, AnswersOnlyForMissingCharactersAndOnlyWithJohabValues)
{
    EXPECT_GT(answers->size(), 1000u);
    for (const auto &[cp, out] : *answers) {
        EXPECT_FALSE(rep->has[cp]) << hex(cp) << " has a JOHAP92 form yet gets " << show(out);
        EXPECT_TRUE(usable(out)) << hex(cp) << " -> " << show(out);
        for (uint32_t v : out) {
            EXPECT_FALSE((v >= 0x3400 && v <= 0x3D2D) || (v >= 0xF700 && v <= 0xF7BB))
                << hex(cp) << " -> " << show(out);
        }
    }
}

// Each answer must follow from one of the rules: the base of the canonical
// or compatibility decomposition, the wide form of a narrow character, the
// Hangul letter named like a conjoining jamo, a space or dash by category,
// nothing for a mark or an invisible format character, or a hand-kept
// stand-in of a punctuation mark or symbol.
TEST_F(TranslitSweep, EveryAnswerFollowsARule)
{
    for (const auto &[cp, out] : *answers) {
        const fact *f = facts_of(cp);
        if (f == nullptr) {
            ADD_FAILURE() << hex(cp) << " is a plain letter or digit, yet gets " << show(out);
            continue;
        }
        bool ok = false;
        for (const seq &d : {f->nfd, compose_hangul(f->nfkd)})
            if (d != seq{cp})
                if (auto b = base_of(d); b && !b->empty() && *b == out)
                    ok = true;
        if (out.size() == 1) {
            const fact *w = facts_of(out[0]);
            if (w && w->nfkd == seq{cp} && out[0] >= 0xFF00)
                ok = true;  // the fullwidth form of cp
            if (w && !jamo_letter_name(f->name).empty() && w->name == jamo_letter_name(f->name))
                ok = true;
        }
        if (f->category == "Zs" && out == text(" "))
            ok = true;
        if (f->category == "Pd" && out == text("-"))
            ok = true;
        if (out.empty() && (f->category == "Mn" || f->category == "Cf"))
            ok = true;
        // A hand-kept stand-in (the cases are checked below) is only for a
        // punctuation mark or symbol that no decomposition covers.
        bool plain = f->nfd == seq{cp} && f->nfkd == seq{cp};
        if (plain && !out.empty() &&
            (f->category[0] == 'P' || f->category[0] == 'S' || f->category == "Cf" ||
             f->category == "Lm"))
            ok = true;
        EXPECT_TRUE(ok) << hex(cp) << " (" << f->category << ") -> " << show(out)
                        << " follows no rule";
    }
}

// Where the base letter of a canonical decomposition has a JOHAP92 form, it
// is the answer (e-acute -> e); failing that, where the base of the
// compatibility decomposition has one and fits, that is (fi ligature -> "fi").
TEST_F(TranslitSweep, DecompositionsWithJohabBasesAreAllCovered)
{
    for (const auto &[cp, f] : *facts) {
        if (rep->has[cp])
            continue;
        auto plain = [&](const seq &d) -> std::optional<seq> {
            if (d == seq{cp})
                return std::nullopt;
            auto b = base_of(d);
            if (!b || b->empty() || !usable(*b) || b->size() > out_room)
                return std::nullopt;
            for (uint32_t v : d)  // bases reached without any stand-in
                if (!is_mark(v) && !rep->usable[v])
                    return std::nullopt;
            return b;
        };
        auto want = plain(f.nfd);
        if (!want)
            want = plain(compose_hangul(f.nfkd));
        if (!want)
            continue;
        auto got = answer(cp);
        EXPECT_TRUE(got && *got == *want)
            << hex(cp) << ": want " << show(*want) << ", got " << (got ? show(*got) : "none");
    }
}

TEST_F(TranslitSweep, SpacesDashesAndDiacriticalMarksAreAllCovered)
{
    for (const auto &[cp, f] : *facts) {
        if (rep->has[cp])
            continue;
        auto got = answer(cp);
        if (f.category == "Zs") {
            EXPECT_EQ(got, std::optional<seq>(text(" "))) << hex(cp);
        }
        if (f.category == "Pd") {
            EXPECT_TRUE(got && got->size() == 1) << hex(cp);
        }
        if (f.category == "Mn" && cp >= 0x0300 && cp <= 0x036F) {
            EXPECT_EQ(got, std::optional<seq>(seq{})) << hex(cp);
        }
    }
}

struct exact_case {
    uint32_t in;
    std::optional<seq> out;  // nullopt: the library must decline
};

void check_cases(const std::vector<exact_case> &cases)
{
    for (const auto &c : cases) {
        auto got = ask(c.in);
        EXPECT_EQ(got.has_value(), c.out.has_value()) << hex(c.in);
        if (got && c.out) {
            EXPECT_EQ(*got, *c.out) << hex(c.in) << ": want " << show(*c.out) << ", got " << show(*got);
        }
    }
}

// The published code point of a cell this module keys differently goes to
// the cell's own character, unless another cell keys it (U+FF5E, published
// for 2-6, is ours for 1-13); the two characters that KS X 1001 gained later
// are spelt out.
TEST(Translit, MovedAndLeftOutCharacters)
{
    using icv_test::DEVIATING_CELLS;
    std::vector<exact_case> cases = {{0x20AC, text("EUR")}, {0x00AE, text("(R)")}};
    for (const icv_test::deviating_cell &d : DEVIATING_CELLS) {
        const bool keyed = std::any_of(std::begin(DEVIATING_CELLS), std::end(DEVIATING_CELLS),
                                       [&](const auto &o) { return o.ours == d.published; });
        cases.push_back({d.published, keyed ? std::nullopt : std::optional<seq>(seq{d.ours})});
    }
    check_cases(cases);
}

TEST(Translit, TypographicCharacters)
{
    check_cases({
        {0x00A0, text(" ")}, {0x2003, text(" ")}, {0x202F, text(" ")},
        {0x2010, text("-")}, {0x2011, text("-")}, {0x2212, text("-")},
        {0x201A, text("'")}, {0x201E, text("\"")}, {0x2039, text("<")}, {0x203A, text(">")},
        {0x2022, seq{0x30FB}}, {0x22EF, seq{0x2026}}, {0x00A9, text("(C)")},
        {0x200B, seq{}}, {0xFEFF, seq{}},
        // KS X 1001 has these; the engine never asks, and the library agrees.
        {0x2026, std::nullopt}, {0x201C, std::nullopt}, {0x2014, std::nullopt},
        {0x3000, std::nullopt},
    });
}

TEST(Translit, LettersAndCompatibilityForms)
{
    check_cases({
        {0x00E9, text("e")}, {0x00C5, text("A")}, {0x0151, text("o")},
        {0x01D6, text("u")},          // two marks on one letter
        {0x1E9B, text("s")},          // long s: no form, so the compatibility base
        {0x0390, seq{0x03B9}},        // Greek base letters are in KS X 1001
        {0xFB01, text("fi")}, {0xFB03, text("ffi")}, {0x2075, text("5")},
        {0x246F, text("16")},         // KS X 1001 circles only 1 to 15
        {0x2150, text("1/7")},        // the fraction slash has a stand-in of its own
        {0x0387, seq{0x30FB}},        // canonically U+00B7, itself moved
        {0x00A2, seq{0xFFE0}}, {0x20A9, seq{0xFFE6}},  // only the wide forms exist
        {0xFF76, seq{0x30AB}},        // halfwidth katakana
        {0x321D, seq{0x28, 0xC624, 0xC804, 0x29}},  // jamo put back into syllables
        {0x1100, seq{0x3131}}, {0x11A8, seq{0x3131}}, {0x1161, seq{0x314F}},
        {0x0301, seq{}},              // a bare combining mark
        {0x226E, std::nullopt},       // not "<": the negation cannot be dropped
        {0x2F813, std::nullopt},      // U+34B9 would come out as a Hangul syllable
        {0xFDFA, std::nullopt},       // 18 values do not fit
    });
}

TEST(Translit, DeclinesWhatItDoesNotKnow)
{
    check_cases({
        {0x0E01, std::nullopt}, {0x1F600, std::nullopt}, {0x0041, std::nullopt},
        {0xAC00, std::nullopt}, {0x110000, std::nullopt}, {0xFFFFFFFF, std::nullopt},
    });
}

// Only a single character is transliterated, and missing pointers are
// refused rather than followed.
TEST(Translit, DeclinesMalformedCalls)
{
    translit_fn fn = load_transliterate();
    ASSERT_NE(fn, nullptr);
    const uint32_t in[2] = {0x00E9, 0x00E9};
    uint32_t out[out_room];
    size_t len = 99;
    for (size_t in_len : {size_t{0}, size_t{3}, size_t{5}, size_t{8}}) {
        EXPECT_EQ(fn(out, &len, in, in_len), 0) << in_len;
        EXPECT_EQ(len, 99u);
    }
    EXPECT_EQ(fn(nullptr, &len, in, 4), 0);
    EXPECT_EQ(fn(out, nullptr, in, 4), 0);
    EXPECT_EQ(fn(out, &len, nullptr, 4), 0);
    EXPECT_EQ(len, 99u);
    ASSERT_NE(fn(out, &len, in, 4), 0);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(out[0], uint32_t{'e'});
}

// The library is loaded into any process that converts: it must bring no C++
// runtime, export nothing but its entry point, and keep no writable data (so
// that concurrent conversions cannot disturb each other).
TEST(TranslitLibrary, NeedsOnlyTheCLibrary)
{
    if (ICV_TRANSLIT_SANITIZED)
        GTEST_SKIP() << "sanitized builds link their runtimes";
    std::string dynamic = run("'" ICV_READELF "' -d -W '" ICV_TRANSLIT_PATH "'");
    std::istringstream in(dynamic);
    std::string line;
    // The linker may leave out even libc when nothing of it is called.
    while (std::getline(in, line)) {
        if (line.find("(NEEDED)") != std::string::npos) {
            EXPECT_NE(line.find("[libc.so."), std::string::npos) << line;
        }
    }
}

TEST(TranslitLibrary, ExportsOnlyTransliterate)
{
    std::istringstream in(run("'" ICV_READELF "' --dyn-syms -W '" ICV_TRANSLIT_PATH "'"));
    std::string line;
    std::vector<std::string> exported;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name))
            continue;
        if (ndx != "UND" && (bind == "GLOBAL" || bind == "WEAK"))
            exported.push_back(name + " " + type);
    }
    EXPECT_EQ(exported, std::vector<std::string>{"transliterate FUNC"});
}

TEST(TranslitLibrary, HasNoWritableData)
{
    if (ICV_TRANSLIT_SANITIZED)
        GTEST_SKIP() << "sanitizers add their own data";
    std::istringstream in(run("'" ICV_READELF "' -S -W '" ICV_TRANSLIT_OBJECT "'"));
    std::string line;
    bool saw_rodata = false;
    while (std::getline(in, line)) {
        std::istringstream f(line.substr(line.find(']') == std::string::npos ? 0 : line.find(']') + 1));
        std::string name, type, addr, off, size;
        if (!(f >> name >> type >> addr >> off >> size))
            continue;
        if (name.rfind(".rodata", 0) == 0)
            saw_rodata = true;
        if (name.rfind(".data", 0) == 0 || name.rfind(".bss", 0) == 0 ||
            name.rfind(".tbss", 0) == 0 || name.rfind(".tdata", 0) == 0) {
            EXPECT_EQ(std::stoul(size, nullptr, 16), 0u) << name;
        }
    }
    EXPECT_TRUE(saw_rodata) << "the table should be read-only data";
}

} // namespace
