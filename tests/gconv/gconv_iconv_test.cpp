// The gconv bridge as programs meet it: iconv(3) of the C library with
// GCONV_PATH naming the bridge's build folder (CTest sets it), compared
// byte for byte with the module's own entry points; and the bridge's gconv
// entry points called directly for what iconv(3) cannot reach.
#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gconv/pointer_guard.hpp"
#include "tests/support/module.hpp"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

const std::vector<std::string> &corpora()
{
    static const std::vector<std::string> files = {
        read_file(ICV_SOURCE_DIR "/examples/korean-sample.txt"),
        read_file(ICV_SOURCE_DIR "/tests/gconv/mixed-sample.txt"),
    };
    return files;
}

// The module's own answer for one whole input under a flag word.
struct outcome {
    std::string out;
    size_t result;   // iconv's result, (size_t)-1 on failure
    int err;         // errno on failure, else 0
    size_t consumed; // input bytes consumed
};

outcome module_convert(const std::string &in, int flags)
{
    auto &m = icv_test::utf8_johap92();
    auto *st = static_cast<generic_state *>(m.open_attr(flags, nullptr));
    EXPECT_NE(st, reinterpret_cast<generic_state *>(-1));
    std::string out(in.size() * 16 + 64, '\0');
    const char *ip = in.data();
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    const size_t r = m.iconv(st, &ip, &il, &op, &ol);
    const int err = r == static_cast<size_t>(-1) ? errno : 0;
    m.close(st);
    out.resize(out.size() - ol);
    return {out, r, err, in.size() - il};
}

struct cd_guard {
    iconv_t cd;
    cd_guard(const char *to, const char *from) : cd(iconv_open(to, from)) {}
    ~cd_guard()
    {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};

// One iconv(3) call over the whole input with ample room.
outcome system_convert(const char *to, const char *from, const std::string &in, size_t room = 0)
{
    cd_guard g(to, from);
    EXPECT_NE(g.cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to << ": " << strerror(errno);
    if (g.cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out(room != 0 ? room : in.size() * 16 + 64, '\0');
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    errno = 0;
    const size_t r = iconv(g.cd, &ip, &il, &op, &ol);
    const int err = r == static_cast<size_t>(-1) ? errno : 0;
    out.resize(out.size() - ol);
    return {out, r, err, in.size() - il};
}

// The text in another code set, by the C library's own converters.
std::string recode(const std::string &utf8, const char *to)
{
    const outcome o = system_convert(to, "UTF-8", utf8);
    EXPECT_EQ(o.err, 0) << to;
    return o.out;
}

bool translit_library_present()
{
    void *h = dlopen(ICV_TRANSLIT_LIBRARY, RTLD_LAZY);
    if (h == nullptr)
        return false;
    dlclose(h);
    return true;
}

// ---- The corpora, whole ----------------------------------------------------

TEST(GconvBridge, CorporaConvertAsTheModuleDoesAndReadBack)
{
    // The Korean sample has nothing JOHAP92 lacks.
    const std::string &text = corpora()[0];
    const outcome want = module_convert(text, 0);
    ASSERT_EQ(want.result, 0u);
    const outcome written = system_convert("JOHAP92", "UTF-8", text);
    EXPECT_EQ(written.err, 0);
    EXPECT_EQ(written.out, want.out);
    EXPECT_EQ(written.consumed, text.size());
    const outcome read = system_convert("UTF-8", "JOHAP92", written.out);
    EXPECT_EQ(read.err, 0);
    EXPECT_EQ(read.out, text);
    // Any code set on the other side: UTF-16, and a legacy Korean one.
    const std::string utf16 = recode(text, "UTF-16LE");
    EXPECT_EQ(system_convert("JOHAP92", "UTF-16LE", utf16).out, want.out);
    EXPECT_EQ(system_convert("UTF-16LE", "JOHAP92", want.out).out, utf16);
    const std::string korean = "대한민국 漢字 ※①㈜ ０１２ 가나다\n";
    const std::string euc = recode(korean, "EUC-KR");
    EXPECT_EQ(system_convert("JOHAP92", "EUC-KR", euc).out, module_convert(korean, 0).out);
    EXPECT_EQ(system_convert("EUC-KR", "JOHAP92", module_convert(korean, 0).out).out, euc);
    EXPECT_EQ(system_convert("JOHAP92", "JOHAP92", want.out).out, want.out);
}

// ---- The C library's conventions, side by side with its own JOHAB ------------

std::string hex(const std::string &s)
{
    std::string h;
    for (unsigned char c : s) {
        static const char digits[] = "0123456789ABCDEF";
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// One iconv(3) call through JOHAP92 and the same call through the library's
// JOHAB, on bytes that both map alike: everything the caller sees must agree.
TEST(GconvBridge, CallsBehaveAsTheLibrarysJohabConverter)
{
    struct row {
        const char *what;
        bool writing;       // JOHAP92 the target (else the source)
        const char *other;  // the code set on the other side, with suffixes
        std::string in;     // in `other` when writing, else in Johab
        size_t room;
    } rows[] = {
        {"Hangul and ASCII", true, "UTF-8", "a\xED\x95\x9C" "b", 64},
        {"a character JOHAP92 lacks stops the call", true, "UTF-8", "a\xE0\xB9\x84" "b", 64},
        {"... from UTF-16 too", true, "UTF-16LE", std::string("a\0\x44\x0E" "b\0", 6), 64},
        {"//IGNORE skips and ends with EILSEQ", true, "UTF-8//IGNORE", "a\xE0\xB9\x84" "b\xE0\xB9\x84" "c", 64},
        {"//TRANSLIT writes ? where it has nothing", true, "UTF-8//TRANSLIT", "a\xE0\xB9\x84" "b\xE0\xB9\x84" "c", 64},
        {"//TRANSLIT//IGNORE", true, "UTF-8//TRANSLIT//IGNORE", "a\xE0\xB9\x84" "b", 64},
        {"illegal UTF-8 stops at the byte", true, "UTF-8", "ab\xFF" "c", 64},
        {"illegal UTF-8 under //IGNORE", true, "UTF-8//IGNORE", "ab\xFF" "c\xE0\xB9\x84", 64},
        {"no room for a syllable", true, "UTF-8", "a\xED\x95\x9C", 2},
        {"no room after a substitute", true, "UTF-8//TRANSLIT", "a\xE0\xB9\x84\xED\x95\x9C", 3},
        {"a cut character waits", true, "UTF-8", "a\xED\x95", 64},
        {"reading Hangul", false, "UTF-8", "a\xD0\x65" "b", 64},
        {"reading to UTF-16", false, "UTF-16LE", "a\xD0\x65\x88\x61", 64},
        {"an illegal lead byte", false, "UTF-8", "a\xFF" "b", 64},
        {"an illegal lead byte under //IGNORE", false, "UTF-8//IGNORE", "a\x80\xD0\x65\xDF" "b", 64},
        {"an illegal byte after text", false, "UTF-8", "a\xD0\x65" "b\xFF", 64},
        {"a code with no character", false, "UTF-8", "a\x8B\xC1" "b", 64},
        {"a code outside the table", false, "UTF-8", "a\xD9\xE9" "b", 64},
        {"a cut two-byte code", false, "UTF-8", "a\xD0", 64},
        {"a cut code under //IGNORE", false, "UTF-8//IGNORE", "a\xD0", 64},
        {"no room in the target", false, "UTF-8", "a\xD0\x65\xD0\x65", 5},
        {"the next step refuses a character", false, "ASCII", "ab\xD0\x65" "c", 64},
        {"the next step under //IGNORE", false, "ASCII//IGNORE", "ab\xD0\x65" "c", 64},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string suffix = std::string(r.other).find("//") == std::string::npos
                                       ? std::string()
                                       : std::string(r.other).substr(std::string(r.other).find("//"));
        const std::string other = std::string(r.other).substr(0, std::string(r.other).find("//"));
        const std::string ours_to = r.writing ? "JOHAP92" + suffix : std::string(r.other);
        const std::string ours_from = r.writing ? other : "JOHAP92";
        const std::string peer_to = r.writing ? "JOHAB" + suffix : std::string(r.other);
        const std::string peer_from = r.writing ? other : "JOHAB";
        const outcome ours = system_convert(ours_to.c_str(), ours_from.c_str(), r.in, r.room);
        const outcome peer = system_convert(peer_to.c_str(), peer_from.c_str(), r.in, r.room);
        EXPECT_EQ(hex(ours.out), hex(peer.out));
        EXPECT_EQ(ours.result, peer.result);
        EXPECT_EQ(ours.err, peer.err);
        EXPECT_EQ(ours.consumed, peer.consumed);
    }
}

// Random texts through both converters, from pieces that both map alike
// (ASCII but the backslash, syllables, symbols and Hanja of KS X 1001),
// pieces that neither has, and illegal bytes, with random rooms: the same
// outcome of every call.  Under //IGNORE the writing side only, where both
// skip a whole character.
TEST(GconvBridge, RandomTextsBehaveAsTheLibrarysJohabConverter)
{
    // (The compatibility letters, ㄱ and the like, are not alike: the library
    // writes them in the syllable area, 0x8841, JOHAP92 in the symbol rows.)
    const std::u32string alike = U"aZ 0\n가힣똠한※①漢字αЯあ─㈜％";
    std::mt19937 rng(20261221);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // Characters neither has, nor transliterates (the library's C locale
    // and this project's transliteration differ where either has one).
    const std::u32string lacking[] = {U"\u0E44", U"\U0001F600", U"\u0E01", U"\U0010FFFD"};
    for (int round = 0; round < 400; ++round) {
        std::u32string text;
        const size_t pieces = 1 + pick(12);
        for (size_t k = 0; k < pieces; ++k)
            text += pick(5) == 0 ? lacking[pick(4)] : std::u32string(1, alike[pick(alike.size())]);
        const std::string utf8 =
            system_convert("UTF-8", "WCHAR_T", std::string(reinterpret_cast<const char *>(text.data()), text.size() * 4)).out;
        const size_t room = 1 + pick(3 * utf8.size() + 2);
        for (const char *suffix : {"", "//IGNORE", "//TRANSLIT"}) {
            SCOPED_TRACE(testing::Message() << "writing " << hex(utf8) << suffix << " room " << room);
            const outcome ours = system_convert(("JOHAP92" + std::string(suffix)).c_str(), "UTF-8", utf8, room);
            const outcome peer = system_convert(("JOHAB" + std::string(suffix)).c_str(), "UTF-8", utf8, room);
            ASSERT_EQ(hex(ours.out), hex(peer.out));
            ASSERT_EQ(ours.result, peer.result);
            ASSERT_EQ(ours.err, peer.err);
            ASSERT_EQ(ours.consumed, peer.consumed);
        }
        // Read back with illegal bytes mixed in.
        std::string johab = system_convert("JOHAB//IGNORE", "UTF-8", utf8).out;
        for (int k = 0; k < 2; ++k) {
            // Bytes no code begins with (a lead byte put before another byte
            // would make codes the two read differently, such as 84 5A).
            const char bad[] = {'\x80', '\xFF', '\xDF', '\xD4', '\xFA'};
            johab.insert(pick(johab.size() + 1), 1, bad[pick(5)]);
        }
        const size_t read_room = 1 + pick(4 * johab.size() + 2);
        for (const char *to : {"UTF-8", "UTF-16LE", "EUC-KR"}) {
            SCOPED_TRACE(testing::Message() << "reading " << hex(johab) << " to " << to << " room " << read_room);
            const outcome ours = system_convert(to, "JOHAP92", johab, read_room);
            const outcome peer = system_convert(to, "JOHAB", johab, read_room);
            ASSERT_EQ(hex(ours.out), hex(peer.out));
            ASSERT_EQ(ours.result, peer.result);
            ASSERT_EQ(ours.err, peer.err);
            ASSERT_EQ(ours.consumed, peer.consumed);
        }
    }
}

// A two-byte code that has no character goes as a whole under //IGNORE (the
// library's JOHAB skips its first byte only and reads the second again).
TEST(GconvBridge, IgnoreSkipsACodeWithNoCharacterWhole)
{
    for (const std::string code : {"\x8B\xC1", "\xD9\xE9"}) {
        SCOPED_TRACE(hex(code));
        const outcome o = system_convert("UTF-8//IGNORE", "JOHAP92", "a" + code + "b");
        EXPECT_EQ(o.result, static_cast<size_t>(-1));
        EXPECT_EQ(o.err, EILSEQ);
        EXPECT_EQ(o.consumed, 4u);
        EXPECT_EQ(o.out, "ab");
    }
}

// Our transliteration library, from UTF-8 as from anything else: the bridge
// is the step after the library's internal form, which //TRANSLIT reaches.
TEST(GconvBridge, TransliteratesThroughTheProjectsLibraryFromAnySource)
{
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xEF\xAC\x81"; // café € ﬁ
    const std::string want = translit_library_present() ? "cafe EUR fi" : "caf? ? ?";
    for (const char *from : {"UTF-8", "UTF-16LE"}) {
        SCOPED_TRACE(from);
        const std::string in = std::string(from) == "UTF-8" ? text : recode(text, from);
        const outcome o = system_convert("JOHAP92//TRANSLIT", from, in);
        EXPECT_EQ(o.err, 0);
        EXPECT_EQ(o.out, want);
        EXPECT_EQ(o.result, 3u) << "one irreversible conversion per character";
        EXPECT_EQ(o.out, module_convert(text, GENERIC_NON_ID_TRANSLITERATE).out);
    }
}

// ---- Input and output split anywhere ----------------------------------------

// The iconv(3) loop of a program that reads in pieces: the bytes of a cut
// character stay unconsumed and are passed again with the next piece.
std::string convert_in_pieces(const char *to, const char *from, const std::string &in, size_t cut,
                              size_t room)
{
    cd_guard g(to, from);
    EXPECT_NE(g.cd, reinterpret_cast<iconv_t>(-1));
    std::string out;
    std::string pending;
    for (const std::string &piece : {in.substr(0, cut), in.substr(cut)}) {
        pending += piece;
        char *ip = pending.data();
        size_t il = pending.size();
        for (;;) {
            std::vector<char> buf(room);
            char *op = buf.data();
            size_t ol = room;
            const size_t r = iconv(g.cd, &ip, &il, &op, &ol);
            const int err = errno;
            out.append(buf.data(), op);
            if (r != static_cast<size_t>(-1))
                break;
            if (err == E2BIG && op != buf.data())
                continue;
            EXPECT_EQ(err, EINVAL) << "cut " << cut << " room " << room;
            break;
        }
        pending.erase(0, pending.size() - il);
    }
    EXPECT_TRUE(pending.empty()) << "cut " << cut;
    return out;
}

TEST(GconvBridge, InputSplitAnywhereAndAnyRoomGiveTheSameOutput)
{
    const std::string &text = corpora()[1];
    const std::string johab = system_convert("JOHAP92//TRANSLIT", "UTF-8", text).out;
    struct way {
        const char *to, *from;
        const std::string &in;
    } ways[] = {{"JOHAP92//TRANSLIT", "UTF-8", text}, {"UTF-8", "JOHAP92", johab}};
    for (const way &w : ways) {
        SCOPED_TRACE(w.to);
        const outcome whole = system_convert(w.to, w.from, w.in);
        ASSERT_EQ(whole.err, 0);
        for (size_t cut = 0; cut <= w.in.size(); ++cut)
            ASSERT_EQ(convert_in_pieces(w.to, w.from, w.in, cut, 4096), whole.out) << "cut at " << cut;
        // Room for the longest unit (a transliteration) and more.
        for (size_t room : {16u, 17u, 19u, 64u})
            EXPECT_EQ(convert_in_pieces(w.to, w.from, w.in, w.in.size() / 2, room), whole.out) << "room " << room;
    }
}

TEST(GconvBridge, FlushAndResetWriteNothingAndKeepTheDescriptorUsable)
{
    for (const bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "writing" : "reading");
        cd_guard g(writing ? "JOHAP92" : "UTF-8", writing ? "UTF-8" : "JOHAP92");
        ASSERT_NE(g.cd, reinterpret_cast<iconv_t>(-1));
        char buf[8];
        char *op = buf;
        size_t ol = sizeof buf;
        std::string in = writing ? "\xED\x95" : "\xD0"; // a cut character is not kept
        char *ip = in.data();
        size_t il = in.size();
        EXPECT_EQ(iconv(g.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(iconv(g.cd, nullptr, nullptr, &op, &ol), 0u);
        EXPECT_EQ(op, buf);
        EXPECT_EQ(iconv(g.cd, nullptr, nullptr, nullptr, nullptr), 0u);
        std::string next = writing ? "\xED\x95\x9C" : "\xD0\x65";
        ip = next.data();
        il = next.size();
        EXPECT_EQ(iconv(g.cd, &ip, &il, &op, &ol), 0u);
        EXPECT_EQ(std::string(buf, op), writing ? "\xD0\x65" : "\xED\x95\x9C");
    }
}

// ---- The entry points themselves --------------------------------------------

struct bridge_so {
    void *handle = dlopen(ICV_GCONV_BRIDGE, RTLD_NOW | RTLD_LOCAL);
    __gconv_init_fct init = handle ? reinterpret_cast<__gconv_init_fct>(dlsym(handle, "gconv_init")) : nullptr;
    __gconv_fct fct = handle ? reinterpret_cast<__gconv_fct>(dlsym(handle, "gconv")) : nullptr;
    __gconv_end_fct end = handle ? reinterpret_cast<__gconv_end_fct>(dlsym(handle, "gconv_end")) : nullptr;
    ~bridge_so()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
};

// The library's internal form: one host-order 32-bit value per character.
std::string ucs4(const std::u32string &s)
{
    return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 4);
}

struct GconvStep : ::testing::Test {
    bridge_so so;
    char from[32] = "INTERNAL";
    char to[32] = "JOHAP92//";
    __gconv_step step{};
    __gconv_step_data data{};
    unsigned char out[64];

    void SetUp() override
    {
        ASSERT_NE(so.handle, nullptr) << dlerror();
        ASSERT_TRUE(so.init && so.fct && so.end);
        step.__from_name = from;
        step.__to_name = to;
        ASSERT_EQ(so.init(&step), __GCONV_OK);
        data.__flags = __GCONV_IS_LAST;
        data.__statep = &data.__state;
        reset_output(sizeof out);
    }
    void TearDown() override
    {
        if (so.end != nullptr && step.__data != nullptr)
            so.end(&step);
    }
    void reset_output(size_t room)
    {
        data.__outbuf = out;
        data.__outbufend = out + room;
    }
    int run(const std::string &in, size_t *consumed, size_t *irreversible)
    {
        const unsigned char *ip = reinterpret_cast<const unsigned char *>(in.data());
        const int status = so.fct(&step, &data, &ip, ip + in.size(), nullptr, irreversible, 0, 0);
        *consumed = static_cast<size_t>(ip - reinterpret_cast<const unsigned char *>(in.data()));
        return status;
    }
    std::string written() const { return std::string(reinterpret_cast<const char *>(out), reinterpret_cast<const char *>(data.__outbuf)); }
};

TEST(GconvBridgeInit, TakesTheStepsOfJohap92AndRefusesAnyOther)
{
    bridge_so so;
    ASSERT_NE(so.handle, nullptr) << dlerror();
    struct names {
        const char *from;
        const char *to;
        int status;
    } rows[] = {
        {"INTERNAL", "JOHAP92//", __GCONV_OK},
        {"JOHAP92//", "INTERNAL", __GCONV_OK},
        {"ISO-10646/UTF8/", "JOHAP92//", __GCONV_OK},
        {"JOHAP92//", "ISO-10646/UTF8/", __GCONV_OK},
        {"UTF-16//", "JOHAP92//", __GCONV_NOCONV},
        {"JOHAP92//", "UCS-4LE//", __GCONV_NOCONV},
        {"INTERNAL", "JOHAB//", __GCONV_NOCONV},
        {"ISO-10646/UTF8/", "INTERNAL", __GCONV_NOCONV},
    };
    for (const names &n : rows) {
        SCOPED_TRACE(testing::Message() << n.from << " -> " << n.to);
        __gconv_step step{};
        step.__from_name = const_cast<char *>(n.from);
        step.__to_name = const_cast<char *>(n.to);
        EXPECT_EQ(so.init(&step), n.status);
        EXPECT_EQ(step.__data != nullptr, n.status == __GCONV_OK);
        if (n.status != __GCONV_OK)
            continue;
        const bool writing = std::string(n.to) == "JOHAP92//";
        const bool utf8 = std::string(n.from) == "ISO-10646/UTF8/" || std::string(n.to) == "ISO-10646/UTF8/";
        // The library's side: four bytes a character in its internal form,
        // one to four of UTF-8 (at most three for a JOHAP92 character).
        EXPECT_EQ(step.__min_needed_from, writing && !utf8 ? 4 : 1);
        EXPECT_EQ(step.__max_needed_from, writing ? 4 : 2);
        EXPECT_EQ(step.__min_needed_to, writing || utf8 ? 1 : 4);
        // Writing: the module's stated worst case, at least a transliteration
        // of eight two-byte characters.
        if (writing)
            EXPECT_GE(step.__max_needed_to, 16);
        else
            EXPECT_EQ(step.__max_needed_to, utf8 ? 3 : 4);
        EXPECT_EQ(step.__stateful, 0);
        so.end(&step);
    }
}

// A chain the step cannot run ends the call with the status iconv(3) turns
// into EBADF; any other refusal there aborts the calling program.
TEST_F(GconvStep, WritingJohap92IsAlwaysTheLastStep)
{
    data.__flags = 0;
    size_t consumed = 99;
    size_t irreversible = 0;
    EXPECT_EQ(run(ucs4(U"A"), &consumed, &irreversible), __GCONV_ILLEGAL_DESCRIPTOR);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(data.__outbuf, out);
}

// A next step loaded from a module whose function pointer does not undo to
// a module's "gconv" function is never called, whether converting or
// flushing.
static int next_step_called = 0;
static int not_a_step(__gconv_step *, __gconv_step_data *, const unsigned char **, const unsigned char *,
                      unsigned char **, size_t *, int, int)
{
    ++next_step_called;
    return __GCONV_OK;
}

// The bridge's reading step from JOHAP92, as the first of two.
struct reading_first {
    bridge_so so;
    char from[16] = "JOHAP92//";
    char to[32] = {};
    __gconv_step steps[2]{};
    explicit reading_first(const char *to_name)
    {
        snprintf(to, sizeof to, "%s", to_name);
        steps[0].__from_name = from;
        steps[0].__to_name = to;
    }
    bool init() { return so.handle != nullptr && so.init(&steps[0]) == __GCONV_OK; }
    ~reading_first()
    {
        if (steps[0].__data != nullptr)
            so.end(&steps[0]);
    }
};

TEST(GconvBridgeChain, ReadingRefusesANextStepItCannotName)
{
    reading_first chain("INTERNAL");
    ASSERT_TRUE(chain.init()) << dlerror();
    bridge_so &so = chain.so;
    __gconv_step *steps = chain.steps;
    steps[1].__shlib_handle = reinterpret_cast<__gconv_loaded_object *>(so.handle); // as if loaded from a module
    steps[1].__fct = not_a_step;
    unsigned char mid[64], last[64];
    __gconv_step_data data[2]{};
    data[0].__outbuf = mid;
    data[0].__outbufend = mid + sizeof mid;
    data[0].__statep = &data[0].__state;
    data[1].__flags = __GCONV_IS_LAST;
    data[1].__outbuf = last;
    data[1].__outbufend = last + sizeof last;
    data[1].__statep = &data[1].__state;
    for (int flush : {0, 1}) {
        SCOPED_TRACE(flush != 0 ? "flush" : "convert");
        const std::string in = "A\xD0\x65";
        const unsigned char *ip = reinterpret_cast<const unsigned char *>(in.data());
        size_t irreversible = 0;
        EXPECT_EQ(so.fct(&steps[0], &data[0], flush != 0 ? nullptr : &ip, ip + in.size(), nullptr,
                         &irreversible, flush, 0),
                  __GCONV_ILLEGAL_DESCRIPTOR);
        EXPECT_EQ(ip, reinterpret_cast<const unsigned char *>(in.data()));
        EXPECT_EQ(data[0].__outbuf, mid);
    }
    EXPECT_EQ(next_step_called, 0);
}

// The direct step from JOHAP92 to UTF-8 where it is not the last (a chain
// the library would build to a code set it reaches from UTF-8 directly):
// the next step takes whole characters, as many as its room holds, and the
// step converts again up to exactly what it took, so that the input
// pointer stops after the last character that went all the way.
struct utf8_sink {
    std::string taken;
    size_t room = 0;
};
static utf8_sink sink;
static int take_utf8(__gconv_step *, __gconv_step_data *, const unsigned char **inptrp, const unsigned char *inend,
                     unsigned char **, size_t *, int do_flush, int)
{
    if (do_flush != 0)
        return __GCONV_OK;
    const unsigned char *p = *inptrp;
    while (p != inend) {
        size_t n = *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
        if (sink.taken.size() + n > sink.room)
            break;
        sink.taken.append(reinterpret_cast<const char *>(p), n);
        p += n;
    }
    *inptrp = p;
    return p == inend ? __GCONV_EMPTY_INPUT : __GCONV_FULL_OUTPUT;
}

TEST(GconvBridgeChain, DirectReadingHandsWholeCharactersToTheNextStep)
{
    reading_first chain("ISO-10646/UTF8/");
    ASSERT_TRUE(chain.init()) << dlerror();
    bridge_so &so = chain.so;
    __gconv_step *steps = chain.steps;
    steps[1].__fct = take_utf8; // a step of the library's own: its pointer is plain
    const std::string text = "a\xED\x95\x9C b\xEA\xB8\x80" "c"; // a한 b글c
    const std::string johab = "a\xD0\x65 b\x8B\x69" "c";
    std::vector<unsigned char> mid(4 * 4096);
    for (size_t room = 0; room <= text.size(); ++room) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        sink = {std::string(), room};
        __gconv_step_data data[2]{};
        data[0].__outbuf = mid.data();
        data[0].__outbufend = mid.data() + mid.size();
        data[0].__statep = &data[0].__state;
        data[1].__flags = __GCONV_IS_LAST;
        data[1].__statep = &data[1].__state;
        const unsigned char *ip = reinterpret_cast<const unsigned char *>(johab.data());
        size_t irreversible = 0;
        const int status = so.fct(&steps[0], &data[0], &ip, ip + johab.size(), nullptr, &irreversible, 0, 0);
        // The characters that fit, and the input up to their end.
        size_t fits = 0, in_fits = 0;
        const size_t ends[] = {1, 4, 5, 6, 9, 10}, in_ends[] = {1, 3, 4, 5, 7, 8};
        for (size_t k = 0; k < 6; ++k)
            if (ends[k] <= room) {
                fits = ends[k];
                in_fits = in_ends[k];
            }
        EXPECT_EQ(sink.taken, text.substr(0, fits));
        EXPECT_EQ(static_cast<size_t>(ip - reinterpret_cast<const unsigned char *>(johab.data())), in_fits);
        EXPECT_EQ(status, fits == text.size() ? __GCONV_EMPTY_INPUT : __GCONV_FULL_OUTPUT);
    }
}

TEST_F(GconvStep, StatusesAndCounts)
{
    struct row {
        std::u32string in;
        int flags;
        int status;
        size_t consumed; // characters
        std::string out;
        size_t irreversible;
    } rows[] = {
        {U"A\uD55C", 0, __GCONV_EMPTY_INPUT, 2, "A\xD0\x65", 0},
        {U"", 0, __GCONV_EMPTY_INPUT, 0, "", 0},
        {U"A\u0E44B", 0, __GCONV_ILLEGAL_INPUT, 1, "A", 0},
        {U"A\u0E44B\u0E44", __GCONV_TRANSLIT, __GCONV_EMPTY_INPUT, 4, "A?B?", 2},
        {U"A\u0E44B\u0E44", __GCONV_IGNORE_ERRORS, __GCONV_ILLEGAL_INPUT, 4, "AB", 2},
        {U"A\uFFFEB", 0, __GCONV_ILLEGAL_INPUT, 1, "A", 0},
        {U"A\uFFFEB", __GCONV_IGNORE_ERRORS, __GCONV_ILLEGAL_INPUT, 3, "AB", 1},
        {U"A\uFFFEB", __GCONV_TRANSLIT, __GCONV_ILLEGAL_INPUT, 1, "A", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " row " << (&r - rows));
        data.__flags = __GCONV_IS_LAST | r.flags;
        reset_output(sizeof out);
        size_t consumed = 0;
        size_t irreversible = 10; // added to, never replaced
        EXPECT_EQ(run(ucs4(r.in), &consumed, &irreversible), r.status);
        EXPECT_EQ(consumed, r.consumed * 4);
        EXPECT_EQ(written(), r.out);
        EXPECT_EQ(irreversible, 10 + r.irreversible);
    }
    // Three bytes of a character: incomplete, whatever the flags.
    for (const int flags : {0, int{__GCONV_IGNORE_ERRORS}}) {
        data.__flags = __GCONV_IS_LAST | flags;
        reset_output(sizeof out);
        size_t consumed = 0, irreversible = 0;
        EXPECT_EQ(run(ucs4(U"A").append("\x5C\xD5\x00", 3), &consumed, &irreversible), __GCONV_INCOMPLETE_INPUT);
        EXPECT_EQ(consumed, 4u);
        EXPECT_EQ(written(), "A");
    }
}

TEST_F(GconvStep, FullOutputCountsOnlyWhatWasWritten)
{
    data.__flags = __GCONV_IS_LAST | __GCONV_TRANSLIT;
    const std::string in = ucs4(U"A\u20AC"); // A €
    const bool translit = translit_library_present();
    const std::string euro = translit ? "EUR" : "?";
    size_t consumed = 0;
    size_t irreversible = 0;
    // Room for the A and part of the substitute only.
    reset_output(euro.size());
    EXPECT_EQ(run(in, &consumed, &irreversible), __GCONV_FULL_OUTPUT);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(written(), "A");
    EXPECT_EQ(irreversible, 0u) << "the euro sign is not converted yet";
    // No room at all.
    reset_output(0);
    EXPECT_EQ(run(in, &consumed, &irreversible), __GCONV_FULL_OUTPUT);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(irreversible, 0u);
    reset_output(sizeof out);
    EXPECT_EQ(run(in, &consumed, &irreversible), __GCONV_EMPTY_INPUT);
    EXPECT_EQ(written(), "A" + euro);
    EXPECT_EQ(irreversible, 1u);
    // Without //TRANSLIT the character stops the call even where its
    // substitute would not fit.
    data.__flags = __GCONV_IS_LAST;
    reset_output(2);
    EXPECT_EQ(run(in, &consumed, &irreversible), __GCONV_ILLEGAL_INPUT);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(written(), "A");
}

TEST_F(GconvStep, WritesToTheGivenOutputStartAndAcceptsNoCounter)
{
    unsigned char other[8] = {};
    unsigned char *start = other;
    data.__outbufend = other + sizeof other;
    const std::string in = ucs4(U"\uD55C");
    const unsigned char *ip = reinterpret_cast<const unsigned char *>(in.data());
    EXPECT_EQ(so.fct(&step, &data, &ip, ip + in.size(), &start, nullptr, 0, 0), __GCONV_EMPTY_INPUT);
    EXPECT_EQ(start, other + 2);
    EXPECT_EQ(data.__outbuf, out) << "the step data's own pointer stays";
    EXPECT_EQ(other[0], 0xD0);
    EXPECT_EQ(other[1], 0x65);
}

TEST_F(GconvStep, FlushWritesNothing)
{
    size_t irreversible = 0;
    for (int how : {1, 2}) {
        EXPECT_EQ(so.fct(&step, &data, nullptr, nullptr, nullptr, &irreversible, how, 0), __GCONV_OK);
        EXPECT_EQ(data.__outbuf, out);
    }
    EXPECT_EQ(irreversible, 0u);
}

} // namespace

// This architecture's rule for the function pointers of the steps the C
// library loads from modules (gconv/pointer_guard.hpp), held to the library
// itself: in a chain it built from two modules, the bridge's step and one of
// its own, each step's pointer demangles to that module's "gconv".  A wrong
// rule gives an address in neither (the cross tests run this on each
// architecture's own C library).
TEST(GconvPointerRule, StepsLoadedFromModulesDemangleToTheirGconvFunctions)
{
    iconv_t cd = iconv_open("UTF-16LE", "JOHAP92");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << strerror(errno);
    const auto *info = reinterpret_cast<const __gconv_info *>(cd);
    ASSERT_EQ(info->__nsteps, 2u) << "JOHAP92 to the internal form, then to UTF-16LE";
    const char *modules[] = {"ICV-JOHAP92.so", "UTF-16.so"};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(modules[k]);
        ASSERT_NE(info->__steps[k].__shlib_handle, nullptr) << "a step of the library's own, not a module's";
        void *const fct = pointer_guard::demangle(reinterpret_cast<const void *>(info->__steps[k].__fct));
        Dl_info where{};
        ASSERT_NE(dladdr(fct, &where), 0) << "the demangled pointer is in no loaded object";
        ASSERT_NE(where.dli_sname, nullptr);
        EXPECT_STREQ(where.dli_sname, "gconv");
        EXPECT_EQ(where.dli_saddr, fct);
        const std::string file = where.dli_fname;
        EXPECT_EQ(file.substr(file.rfind('/') + 1), modules[k]);
    }
    iconv_close(cd);
}
