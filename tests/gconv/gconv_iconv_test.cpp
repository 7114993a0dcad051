// The gconv bridge as programs meet it: iconv(3) of the C library with
// GCONV_PATH naming the bridge's build folder (CTest sets it), compared
// byte for byte with the module's own entry points; and the bridge's gconv
// entry points called directly for what iconv(3) cannot reach.
#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <iconv.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
outcome system_convert(const char *to, const char *from, const std::string &in)
{
    cd_guard g(to, from);
    EXPECT_NE(g.cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to << ": " << strerror(errno);
    if (g.cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out(in.size() * 16 + 64, '\0');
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

TEST(GconvBridge, CorporaConvertAsTheModuleDoes)
{
    struct variant {
        const char *to;
        int flags;
    } variants[] = {
        {"JOHAP92", 0},
        {"JOHAP92//IGNORE", GENERIC_DISCARD_MASK},
    };
    for (const std::string &text : corpora()) {
        for (const variant &v : variants) {
            SCOPED_TRACE(v.to);
            const outcome want = module_convert(text, v.flags);
            ASSERT_EQ(want.err, 0);
            const outcome got = system_convert(v.to, "UTF-8", text);
            EXPECT_EQ(got.err, 0);
            EXPECT_EQ(got.out, want.out);
            EXPECT_EQ(got.result, want.result) << "irreversible count in source bytes";
            EXPECT_EQ(got.consumed, text.size());
        }
    }
}

// Other code sets reach the bridge through the library's own step to UTF-8.
// That chain passes through the library's internal form, and only then does
// the library hand //TRANSLIT on to later steps.
TEST(GconvBridge, OtherSourcesReachTheBridgeThroughTheLibrarysUtf8Step)
{
    for (const std::string &text : corpora()) {
        const std::string utf16 = recode(text, "UTF-16LE");
        const outcome plain = system_convert("JOHAP92", "UTF-16LE", utf16);
        EXPECT_EQ(plain.err, 0);
        EXPECT_EQ(plain.out, module_convert(text, 0).out);

        const outcome translit = system_convert("JOHAP92//TRANSLIT", "UTF-16LE", utf16);
        EXPECT_EQ(translit.err, 0);
        EXPECT_EQ(translit.out, module_convert(text, GENERIC_NON_ID_TRANSLITERATE).out);
    }
    // A legacy Korean code set: every character here is in KS X 1001.
    const std::string korean = "대한민국 漢字 ※①㈜ ０１２ 가나다\n";
    const outcome from_euc = system_convert("JOHAP92", "EUC-KR", recode(korean, "EUC-KR"));
    EXPECT_EQ(from_euc.err, 0);
    EXPECT_EQ(from_euc.result, 0u);
    EXPECT_EQ(from_euc.out, module_convert(korean, 0).out);
}

TEST(GconvBridge, TransliterationFollowsTheLibrarysFlag)
{
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xEF\xAC\x81"; // café € ﬁ
    const std::string from_utf16 = system_convert("JOHAP92//TRANSLIT", "UTF-16LE", recode(text, "UTF-16LE")).out;
    if (translit_library_present())
        EXPECT_EQ(from_utf16, "cafe EUR fi");
    else
        EXPECT_EQ(from_utf16, "caf? ? ?");
    // From UTF-8 the bridge is the chain's only step, and the C library
    // (2.36) passes //TRANSLIT only to steps after its internal form: the
    // bridge is not told, and writes what it writes without the flag.
    const outcome direct = system_convert("JOHAP92//TRANSLIT", "UTF-8", text);
    EXPECT_EQ(direct.out, "caf? ? ?");
    EXPECT_EQ(direct.result, 2u + 3u + 3u);
}

// ---- Characters JOHAP92 lacks: the irreversible count ---------------------

TEST(GconvBridge, IrreversibleCountIsInSourceBytes)
{
    struct row {
        const char *in;
        const char *to;
        const char *out;
        size_t count;
    } rows[] = {
        {"\xC3\xA9", "JOHAP92", "?", 2},                              // é
        {"\xF0\x9F\x98\x80", "JOHAP92", "?", 4},                      // U+1F600
        {"a\xC3\xA9\xE0\xB8\x81z", "JOHAP92", "a??z", 5},             // é, U+0E01
        {"\xED\x95\x9C", "JOHAP92", "\xD0\x65", 0},                   // 한
        {"a\xC3\xA9\xE0\xB8\x81z", "JOHAP92//IGNORE", "az", 5},       // dropped, still counted
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.in);
        const outcome o = system_convert(r.to, "UTF-8", r.in);
        EXPECT_EQ(o.err, 0);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.result, r.count);
    }
}

// ---- Illegal and incomplete input -----------------------------------------

TEST(GconvBridge, IllegalInputStopsAtTheBadSequence)
{
    struct row {
        std::string in;
        size_t at;
        std::string before;
        std::string ignored; // the output under //IGNORE
    } rows[] = {
        {"AB\x80" "CD", 2, "AB", "ABCD"},                      // lone continuation byte
        {"\xFF" "A", 0, "", "A"},                              // never a UTF-8 byte
        {"\xED\x95\x9C\xC3" "A!", 3, "\xD0\x65", "\xD0\x65" "A!"}, // the A after a broken sequence survives
        {"x\xC0\x80y", 1, "x", "xy"},                          // overlong NUL
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.in);
        const outcome want = module_convert(r.in, 0);
        const outcome got = system_convert("JOHAP92", "UTF-8", r.in);
        EXPECT_EQ(got.result, static_cast<size_t>(-1));
        EXPECT_EQ(got.err, EILSEQ);
        EXPECT_EQ(got.consumed, r.at);
        EXPECT_EQ(got.out, r.before);
        EXPECT_EQ(got.err, want.err);
        EXPECT_EQ(got.consumed, want.consumed);

        const outcome ignored = system_convert("JOHAP92//IGNORE", "UTF-8", r.in);
        EXPECT_EQ(ignored.err, 0);
        EXPECT_EQ(ignored.out, r.ignored);
        EXPECT_EQ(ignored.consumed, r.in.size());
        EXPECT_EQ(ignored.out, module_convert(r.in, GENERIC_DISCARD_MASK).out);
    }
}

TEST(GconvBridge, IncompleteInputStopsBeforeTheCutCharacterWhateverTheFlags)
{
    const std::string in = "AB\xED\x95"; // 한 without its last byte
    for (const char *to : {"JOHAP92", "JOHAP92//IGNORE"}) {
        SCOPED_TRACE(to);
        cd_guard g(to, "UTF-8");
        ASSERT_NE(g.cd, reinterpret_cast<iconv_t>(-1));
        char buf[16];
        char *ip = const_cast<char *>(in.data());
        size_t il = in.size();
        char *op = buf;
        size_t ol = sizeof buf;
        EXPECT_EQ(iconv(g.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(ip, in.data() + 2);
        EXPECT_EQ(std::string(buf, op), "AB");
        // The caller completes the character and goes on.
        std::string rest = std::string(ip, il) + "\x9C";
        ip = rest.data();
        il = rest.size();
        EXPECT_EQ(iconv(g.cd, &ip, &il, &op, &ol), 0u);
        EXPECT_EQ(std::string(buf, op), "AB\xD0\x65");
    }
}

// ---- Input and output split anywhere ----------------------------------------

// The iconv(3) loop of a program that reads in pieces: the bytes of a cut
// character stay unconsumed and are passed again with the next piece.
std::string convert_in_pieces(const char *to, const std::string &in, size_t cut, size_t room)
{
    cd_guard g(to, "UTF-8");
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

TEST(GconvBridge, InputSplitAnywhereGivesTheSameOutput)
{
    const std::string &text = corpora()[1];
    for (const char *to : {"JOHAP92", "JOHAP92//IGNORE"}) {
        SCOPED_TRACE(to);
        const std::string whole = system_convert(to, "UTF-8", text).out;
        ASSERT_FALSE(whole.empty());
        for (size_t cut = 0; cut <= text.size(); ++cut)
            ASSERT_EQ(convert_in_pieces(to, text, cut, 4096), whole) << "cut at " << cut;
    }
}

TEST(GconvBridge, OutputRoomOfAnySizeGivesTheSameOutput)
{
    const std::string &text = corpora()[1];
    const std::string whole = system_convert("JOHAP92", "UTF-8", text).out;
    // Two bytes hold any character's output here (no transliteration).
    for (size_t room : {2u, 3u, 5u, 7u, 64u})
        EXPECT_EQ(convert_in_pieces("JOHAP92", text, text.size() / 2, room), whole) << "room " << room;
}

TEST(GconvBridge, TooLittleRoomFailsWithE2BigAtTheCharacter)
{
    cd_guard g("JOHAP92", "UTF-8");
    ASSERT_NE(g.cd, reinterpret_cast<iconv_t>(-1));
    std::string in = "A\xED\x95\x9C"; // A 한
    char buf[2];
    char *ip = in.data();
    size_t il = in.size();
    char *op = buf;
    size_t ol = 2;
    EXPECT_EQ(iconv(g.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(ip, in.data() + 1) << "the syllable needs two bytes, one is left";
    EXPECT_EQ(std::string(buf, op), "A");
}

TEST(GconvBridge, FlushAndResetWriteNothingAndKeepTheDescriptorUsable)
{
    cd_guard g("JOHAP92", "UTF-8");
    ASSERT_NE(g.cd, reinterpret_cast<iconv_t>(-1));
    char buf[8];
    char *op = buf;
    size_t ol = sizeof buf;
    std::string in = "\xED\x95"; // a cut character is not kept by the bridge
    char *ip = in.data();
    size_t il = in.size();
    EXPECT_EQ(iconv(g.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(iconv(g.cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(op, buf);
    EXPECT_EQ(ol, sizeof buf);
    EXPECT_EQ(iconv(g.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    std::string next = "\xED\x95\x9C";
    ip = next.data();
    il = next.size();
    EXPECT_EQ(iconv(g.cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(std::string(buf, op), "\xD0\x65");
}

TEST(GconvBridge, OnlyTheOneDirectionIsRegistered)
{
    errno = 0;
    const iconv_t cd = iconv_open("UTF-8", "JOHAP92");
    EXPECT_EQ(cd, reinterpret_cast<iconv_t>(-1));
    EXPECT_EQ(errno, EINVAL);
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

struct GconvStep : ::testing::Test {
    bridge_so so;
    char from[32] = "ISO-10646/UTF8/";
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

TEST(GconvBridgeInit, RefusesAnyOtherPairWithNoConversion)
{
    bridge_so so;
    ASSERT_NE(so.handle, nullptr) << dlerror();
    struct names {
        const char *from;
        const char *to;
    } refused[] = {
        {"JOHAP92//", "ISO-10646/UTF8/"},
        {"INTERNAL", "JOHAP92//"},
        {"ISO-10646/UTF8/", "JOHAB//"},
    };
    for (const names &n : refused) {
        __gconv_step step{};
        step.__from_name = const_cast<char *>(n.from);
        step.__to_name = const_cast<char *>(n.to);
        EXPECT_EQ(so.init(&step), __GCONV_NOCONV) << n.from << " -> " << n.to;
        EXPECT_EQ(step.__data, nullptr);
    }
}

TEST_F(GconvStep, DescribesTheStep)
{
    EXPECT_NE(step.__data, nullptr);
    EXPECT_EQ(step.__min_needed_from, 1);
    EXPECT_EQ(step.__max_needed_from, 6);
    EXPECT_EQ(step.__min_needed_to, 1);
    EXPECT_GE(step.__max_needed_to, 16) << "a transliteration of eight two-byte characters";
    EXPECT_EQ(step.__stateful, 0);
}

TEST_F(GconvStep, RefusesToBeAnythingButTheLastStep)
{
    data.__flags = 0;
    size_t consumed = 99;
    size_t irreversible = 0;
    EXPECT_EQ(run("A", &consumed, &irreversible), __GCONV_NOCONV);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(data.__outbuf, out);
    const unsigned char *none = nullptr;
    EXPECT_EQ(so.fct(&step, &data, &none, nullptr, nullptr, &irreversible, 1, 0), __GCONV_NOCONV);
}

TEST_F(GconvStep, StatusesAndCounts)
{
    struct row {
        std::string in;
        int flags;
        int status;
        size_t consumed;
        std::string out;
        size_t irreversible;
    } rows[] = {
        {"A\xED\x95\x9C", __GCONV_IS_LAST, __GCONV_EMPTY_INPUT, 4, "A\xD0\x65", 0},
        {"", __GCONV_IS_LAST, __GCONV_EMPTY_INPUT, 0, "", 0},
        {"A\xC3\xA9", __GCONV_IS_LAST, __GCONV_EMPTY_INPUT, 3, "A?", 2},
        {"A\xC3\xA9\x80", __GCONV_IS_LAST, __GCONV_ILLEGAL_INPUT, 3, "A?", 2},
        {"A\xC3\xA9\x80", __GCONV_IS_LAST | __GCONV_IGNORE_ERRORS, __GCONV_EMPTY_INPUT, 4, "A", 2},
        {"A\xC3\xA9\xED\x95", __GCONV_IS_LAST, __GCONV_INCOMPLETE_INPUT, 3, "A?", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.in);
        data.__flags = r.flags;
        reset_output(sizeof out);
        size_t consumed = 0;
        size_t irreversible = 10; // added to, never replaced
        EXPECT_EQ(run(r.in, &consumed, &irreversible), r.status);
        EXPECT_EQ(consumed, r.consumed);
        EXPECT_EQ(written(), r.out);
        EXPECT_EQ(irreversible, 10 + r.irreversible);
    }
}

TEST_F(GconvStep, FullOutputCountsOnlyWhatWasWritten)
{
    data.__flags = __GCONV_IS_LAST | __GCONV_TRANSLIT;
    const std::string in = "A\xE2\x82\xAC"; // A €
    const bool translit = translit_library_present();
    const std::string euro = translit ? "EUR" : "?";
    size_t consumed = 0;
    size_t irreversible = 0;
    // Room for the A and part of the substitute only.
    reset_output(euro.size());
    EXPECT_EQ(run(in, &consumed, &irreversible), __GCONV_FULL_OUTPUT);
    EXPECT_EQ(consumed, 1u);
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
    EXPECT_EQ(irreversible, 3u);
}

TEST_F(GconvStep, WritesToTheGivenOutputStartAndAcceptsNoCounter)
{
    unsigned char other[8] = {};
    unsigned char *start = other;
    data.__outbufend = other + sizeof other;
    const std::string in = "\xED\x95\x9C";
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
