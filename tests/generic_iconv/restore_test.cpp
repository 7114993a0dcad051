// Turning "IL--hh" and "NI--hh" escapes in the input back into the bytes
// they stand for: the six-character look-ahead, the held escape at the end
// of a call, the break-off that hands carried characters on one at a time
// (so that where the input was cut never shows), the flush, and the raw
// byte that no conversion touches.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/script.hpp"

using namespace icv_test;

namespace {

constexpr int IL = GENERIC_ILLEGAL_RESTORE_HEX;
constexpr int NI = GENERIC_NON_ID_RESTORE_HEX;

const std::string THAI = utf8(0x0E01); // JOHAP92 lacks it: "?", 3 bytes counted
const std::string HAN = utf8(0xD55C);  // D0 65 in Johab

// One call of a script; `pending` is restore_pending_len afterwards.
using op = step;

op conv(std::string in, std::string out, size_t pending = 0, size_t room = 4096)
{
    return {op::convert, std::move(in), room, std::move(out), 0, 0, ALL, pending, 0};
}
op conv_counted(std::string in, std::string out, size_t result)
{
    return {op::convert, std::move(in), 4096, std::move(out), result, 0, ALL, 0, 0};
}
op conv_fail(std::string in, std::string out, int err, size_t consumed, size_t pending,
             size_t room = 4096)
{
    return {op::convert, std::move(in), room, std::move(out), FAIL, err, consumed, pending, 0};
}
op set(int flags) { return {op::set_flags, "", 0, "", 0, 0, 0, 0, flags}; }

struct script {
    const char *name;
    int flags;
    std::vector<op> ops;
};

const std::vector<script> scripts = {
    // Which prefix each bit restores.
    {"IllegalBitRestoresIL", IL, {conv("IL--4A", "J")}},
    {"NonIdBitLeavesIL", NI, {conv("IL--4A", "IL--4A")}},
    {"BothBitsRestoreIL", IL | NI, {conv("IL--4A", "J")}},
    {"NonIdBitRestoresNI", NI, {conv("NI--4A", "J")}},
    {"IllegalBitLeavesNI", IL, {conv("NI--4A", "NI--4A")}},
    {"BothBitsRestoreBoth", IL | NI, {conv("NI--4AxIL--4B", "JxK")}},
    // Digits: either case, any byte, written raw.
    {"LowerCaseDigits", NI, {conv("NI--c3", "\xC3")}},
    {"MixedCaseDigits", IL, {conv("IL--aBIL--Cd", "\xAB\xCD")}},
    {"ZeroByte", IL, {conv("IL--00", std::string(1, '\0'))}},
    {"NoJohabCharacterOnItsOwn", IL, {conv("IL--80", "\x80")}},
    {"HighestByte", IL, {conv("IL--FF", "\xFF")}},
    {"AmongText", IL, {conv("a" + HAN + "IL--41" + HAN + "b", "a\xD0\x65" "A\xD0\x65" "b")}},
    {"BackToBack", IL | NI, {conv("IL--30NI--31IL--32", "012")}},
    // Break-offs: every character is converted as an ordinary one.
    {"SixthNotADigit", IL, {conv("IL--4G", "IL--4G")}},
    {"FifthNotADigit", IL, {conv("IL--G4", "IL--G4")}},
    {"PrefixBroken", IL, {conv("IL-x41", "IL-x41"), conv("I-L--41", "I-L--41")}},
    {"PrefixIsCaseSensitive", IL | NI, {conv("il--41Il--41ni--41", "il--41Il--41ni--41")}},
    {"EscapeAfterABrokenPrefix", IL, {conv("ILIL--41", "ILA"), conv("IIL--41", "IA")}},
    {"DigitsNeedTheirPrefix", IL, {conv("--41", "--41")}},
    {"NonAsciiBreaks", IL, {conv("IL--4" + HAN, "IL--4\xD0\x65")}},
    // A NUL never continues an escape; it is written as an ordinary NUL.
    {"NulBreaks", IL, {conv(std::string("IL-\0-41", 7), std::string("IL-\0-41", 7))}},
    {"NulAfterHeldPrefix", IL,
     {conv("IL-", "", 3), conv(std::string("\0-41", 4), std::string("IL-\0-41", 7))}},
    // Held at the end of a call, then completed, abandoned or flushed.
    {"HeldThenCompleted", IL, {conv("IL-", "", 3), conv("-5Ax", "Zx")}},
    {"HeldThenAbandoned", IL, {conv("IL-", "", 3), conv("xyz", "IL-xyz")}},
    {"HeldThenFlushed", IL, {conv("IL-", "", 3), flush("IL-"), flush("")}},
    {"HeldFiveThenFlushed", IL, {conv("aIL--4", "a", 5), flush("IL--4")}},
    {"HeldAcrossManyCalls", NI,
     {conv("N", "", 1), conv("I", "", 2), conv("-", "", 3), conv("-", "", 4), conv("e", "", 5),
      conv("9b", "\xE9" "b")}},
    {"HeldFiveThenSixthBreaks", IL, {conv("IL--4", "", 5), conv("G", "IL--4G")}},
    // When a carried escape breaks off, only the oldest carried value goes
    // on as an ordinary character; the rest, and the character that broke
    // it, are examined again, as one call over the same bytes does.
    {"CarriedThenNewPrefix", IL, {conv("IL-", "", 3), conv("IL--41", "IL-A")}},
    {"CarriedRestBeginsAnEscape", IL | NI, {conv("NI", "", 2), conv("L--41", "NA")}},
    {"CarriedRestHeldAgain", IL | NI, {conv("NI", "", 2), conv("L-", "N", 3), conv("-41", "A")}},
    // Carried values go on one at a time, each as the character it is:
    // those that fit are written, the rest stay pending, input untouched.
    {"CarriedWithoutRoom", IL,
     {conv("IL-", "", 3), conv_fail("xyz", "IL", E2BIG, 0, 1, 2), conv("xyz", "-xyz"), flush("")}},
    {"CarriedFillTheRoom", IL,
     {conv("IL-", "", 3), conv_fail("xyz", "IL-", E2BIG, 0, 0, 3), conv("xyz", "xyz")}},
    {"CarriedWithoutAnyRoom", IL, {conv("IL", "", 2), conv_fail("x", "", E2BIG, 0, 2, 0), flush("IL")}},
    {"FlushWithoutRoom", IL, {conv("IL-", "", 3), flush_fail(3, 2), flush("IL-", 3)}},
    // A restored byte needs one byte of room, nothing more.
    {"RestoredIntoTheLastByte", IL, {conv("IL--41", "A", 0, 1)}},
    {"RestoredThenNoRoom", IL, {conv_fail("IL--41b", "A", E2BIG, 6, 0, 1)}},
    // Reader errors met in the look-ahead are met again by the ordinary
    // read; carried characters are written before it.
    {"IllegalByteInLookAhead", IL, {conv_fail("IL\xFF", "IL", EILSEQ, 2, 0)}},
    {"IllegalByteInLookAheadEscaped", IL | GENERIC_ILLEGAL_REPLACE_HEX, {conv("IL\xFF", "ILIL--FF")}},
    {"IllegalByteAfterCarried", IL,
     {conv("IL", "", 2), conv_fail("\xFF", "IL", EILSEQ, 0, 0), conv_fail("\xFF", "", EILSEQ, 0, 0)}},
    {"IncompleteAfterCarried", IL,
     {conv("IL", "", 2), conv_fail("\xED\x95", "IL", EINVAL, 0, 0), conv(HAN, "\xD0\x65")}},
    // Restoring does not count: only the non-identical character does.
    {"ResultCountsNonIdenticalOnly", IL | NI,
     {conv_counted("IL--41NI--42", "AB", 0), conv_counted("IL--41" + THAI + "NI--42", "A?B", 3)}},
    // Flags are read at every character step.
    {"OneBitClearedAbandonsItsEscape", IL,
     {conv("IL-", "", 3), set(NI), conv("-41", "IL--41"), conv("NI--41", "A")}},
    {"BothBitsClearedLeaveItPending", IL,
     {conv("IL-", "", 3), set(0), conv("-41", "-41", 3), set(IL), conv("-41", "A")}},
    {"BothBitsClearedThenFlushed", IL, {conv("IL-", "", 3), set(0), conv("x", "x", 3), flush("IL-")}},
    {"BitSetLater", 0, {conv("IL--41", "IL--41"), set(IL), conv("IL--41", "A")}},
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const script &c, std::ostream *os) { *os << c.name; }

// A script runs twice: on the module's own descriptors, and with the source
// descriptor copied to another address, where the engine cannot take the
// module's direct path and goes through the descriptor's pointers.  Both
// paths must agree.
enum class path { direct, pointers };

class Restore : public testing::TestWithParam<std::tuple<script, path>> {};

TEST_P(Restore, Script)
{
    const script &s = std::get<0>(GetParam());
    const encoding_desc copy = *utf8_johap92().utf8;
    conversion c(s.flags);
    if (std::get<1>(GetParam()) == path::pointers)
        c.st->from_enc = &copy;
    run_script(c, s.ops, &generic_state::restore_pending_len);
}

INSTANTIATE_TEST_SUITE_P(Scripts, Restore,
                         testing::Combine(testing::ValuesIn(scripts),
                                          testing::Values(path::direct, path::pointers)),
                         [](const testing::TestParamInfo<std::tuple<script, path>> &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == path::direct ? "_Direct" : "_Pointers");
                         });

TEST(Restore, HeldPrefixStaysInTheState)
{
    conversion c(IL);
    const call r = c.convert("abIL-");
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, "ab");
    EXPECT_EQ(r.in_left, 0u);
    ASSERT_EQ(c.st->restore_pending_len, 3u);
    EXPECT_EQ(c.st->restore_pending[0], static_cast<uint32_t>('I'));
    EXPECT_EQ(c.st->restore_pending[1], static_cast<uint32_t>('L'));
    EXPECT_EQ(c.st->restore_pending[2], static_cast<uint32_t>('-'));
    EXPECT_EQ(c.st->hex_restored, 0);
    EXPECT_EQ(c.convert("-41").out, "A");
    EXPECT_EQ(c.st->hex_restored, 1);
}

TEST(Restore, HexRestoredIsSetOnlyByARestoredByte)
{
    conversion c(IL | NI);
    EXPECT_EQ(c.convert("IL--4GNI-x").out, "IL--4GNI-x");
    EXPECT_EQ(c.st->hex_restored, 0);
    EXPECT_EQ(c.convert("NI--00").out, std::string(1, '\0'));
    EXPECT_EQ(c.st->hex_restored, 1);
}

// Output does not depend on where the input is cut: fragments of escapes,
// cut into three calls at every pair of points, give what one call gives,
// on the direct instance and on the generic one alike.
TEST(Restore, CutsAtEveryPairOfPointsMatchOneCall)
{
    const std::string fragments[] = {
        "xIL--4Ay",   "NI--c3",      "IL--4G",      "IL--00IL--FF", "aNI--e9" + HAN + "IL-x",
        "IL-",        "IL-IL--41",   "NIL--41",     "ININI--41",    "NI-NI--4A",
        "IL--IL--41", "IIL--41",     "NNI--41",     "IL--4IL--41",  "NI--ENI--e9",
        "IL-" + THAI + "IL--41",     "IL-\xFFIL--41", "NI--4"};
    const encoding_desc copy = *utf8_johap92().utf8;
    for (const int flags : {IL, NI, IL | NI, IL | GENERIC_ILLEGAL_REPLACE_HEX}) {
        for (const std::string &text : fragments) {
            conversion whole(flags);
            const call w = whole.convert(text);
            const std::string want = w.out + whole.flush().out;
            for (const path p : {path::direct, path::pointers}) {
                for (size_t i = 0; i <= text.size(); ++i) {
                    for (size_t j = i; j <= text.size(); ++j) {
                        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << ": "
                                                        << text.substr(0, i) << " | " << text.substr(i, j - i)
                                                        << " | " << text.substr(j)
                                                        << (p == path::direct ? " (direct)" : " (pointers)"));
                        conversion c(flags);
                        if (p == path::pointers)
                            c.st->from_enc = &copy;
                        // A cut inside a character leaves its first bytes
                        // unconsumed; they go again at the front of the next piece.
                        std::string got, rest;
                        size_t count = 0;
                        bool failed = false;
                        for (const std::string &piece : {text.substr(0, i), text.substr(i, j - i), text.substr(j)}) {
                            const std::string in = rest + piece;
                            const call r = c.convert(in);
                            got += r.out;
                            rest = in.substr(r.consumed);
                            if (r.result == FAIL) {
                                failed = r.err != EINVAL;
                                if (failed)
                                    break;
                            } else {
                                count += r.result;
                            }
                        }
                        got += c.flush().out;
                        EXPECT_EQ(failed, w.result == FAIL);
                        EXPECT_EQ(got, want);
                        if (!failed) {
                            EXPECT_EQ(count, w.result);
                            EXPECT_EQ(rest, "");
                            EXPECT_EQ(c.st->restore_pending_len, 0u);
                        }
                    }
                }
            }
        }
    }
}

// The restored byte goes straight to the output: a direct converter that
// would turn every character into 'Q' changes the ordinary characters, and
// the carried ones written at a break-off, but not the byte.
namespace {
int all_q(uint32_t *out, uint32_t)
{
    *out = 'Q';
    return 1;
}
} // namespace

// The fuzz find restore-held-escape-cut-* (fuzz/finds.txt): every
// beginning of an escape, and escapes that follow one that broke off, fed
// one or two bytes a call, in rooms of one to sixteen bytes.  An escape held
// across calls that broke off once came out as text, the escape behind it
// unrestored: "IL-" then "IL--41" gave "IL-IL--41" where one call gives
// "IL-A".  Every way of cutting it gives what one call gives, in both
// modules, which restore alike up to the one character of their own.
TEST(Restore, FindHeldEscapeCutAtEveryByteGivesWhatOneCallGives)
{
    const std::string escapes = "ILIL--41NIL--41IL-IL--41NINI--41IL--4GNI--I IL IL- IL-- IL--4 IL--4A "
                                "N NI NI- NI-- NI--c NI--c3 IL--";
    const std::string restored = "ILANAIL-ANIAIL--4GNI--I IL IL- IL-- IL--4 J "
                                 "N NI NI- NI-- NI--c \xC3 IL--";
    struct {
        const char *what;
        module &m;
        std::string in, out;
    } modules[] = {
        {"writing", utf8_johap92(), escapes + "\xE3\x81\x82NI", restored + "\xDD\xA2NI"}, // U+3042
        {"reading", johap92_utf8(), escapes + "\xD0\x65NI", restored + "\xED\x95\x9CNI"}, // U+D55C
    };
    struct {
        const char *what;
        size_t piece;
        std::vector<size_t> rooms;
    } cuts[] = {
        {"one call", 4096, {4096}},
        {"a byte a call", 1, {16}},
        {"a byte a call, rooms of 1 to 4", 1, {1, 2, 3, 4}},
        {"two bytes a call", 2, {16}},
    };
    for (const auto &k : modules) {
        for (const auto &cut : cuts) {
            SCOPED_TRACE(std::string(k.what) + ", " + cut.what);
            conversion c(IL | NI, k.m);
            std::string out, rest;
            size_t pos = 0, step = 0, grow = 0;
            while (pos < k.in.size() || !rest.empty()) {
                const std::string piece = k.in.substr(pos, cut.piece);
                pos += piece.size();
                const call r = c.convert(rest + piece, cut.rooms[step++ % cut.rooms.size()] + grow);
                out += r.out;
                rest = (rest + piece).substr(r.consumed);
                ASSERT_TRUE(r.result == 0 || r.err == E2BIG || r.err == EINVAL) << r.err;
                // A full room that took nothing gets more next time.
                grow = r.consumed == 0 && r.out.empty() ? grow + 8 : 0;
                ASSERT_LT(grow, 64u);
            }
            out += c.flush().out;
            EXPECT_EQ(out, k.out);
        }
    }
}

TEST(Restore, RestoredByteBypassesConversion)
{
    conversion c(IL);
    c.st->inc_converter = all_q;
    EXPECT_EQ(c.convert("xIL--41y").out, "QAQ");
    EXPECT_EQ(c.convert("IL").out, "");
    EXPECT_EQ(c.convert("x").out, "QQQ");
}

// When both bits are set and both prefixes begin with the same value, the
// illegal-input prefix is the one the escape must follow.
TEST(Restore, IllegalPrefixWinsOverNonIdPrefix)
{
    static const uint32_t ix[4] = {'I', 'X', '-', '-'};
    struct row {
        int flags;
        const char *in;
        const char *out;
    } rows[] = {
        {IL | NI, "IX--41", "IX--41"}, {IL | NI, "IL--41", "A"},
        {NI, "IX--41", "A"},           {NI, "IL--41", "IL--41"},
        {IL, "IX--41", "IX--41"},      {IL, "IL--41", "A"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.in << " flags 0x" << std::hex << r.flags);
        encoding_desc d = *utf8_johap92().utf8;
        d.non_id_prefix = ix;
        conversion c(r.flags);
        c.st->from_enc = &d;
        EXPECT_EQ(c.convert(r.in).out, r.out);
    }
}

// Text escaped by the module itself comes back byte for byte: what was
// unmappable or illegal is restored to its original bytes.
TEST(Restore, EscapesOfTheModuleRoundTrip)
{
    const std::string original =
        "a" + THAI + "b\xFF" "c\xE3\x41" "d" + utf8(0x1F600) + "e" + utf8(0x00E9) + "\xC0\xAF";
    conversion escape(GENERIC_NON_ID_REPLACE_HEX | GENERIC_ILLEGAL_REPLACE_HEX);
    const call first = escape.convert(original);
    ASSERT_EQ(first.result, 3u + 4u + 2u);
    ASSERT_EQ(first.out.find_first_not_of("abcdeNIL-0123456789ABCDEF"), std::string::npos) << first.out;

    conversion restore(IL | NI);
    const call back = restore.convert(first.out);
    EXPECT_EQ(back.result, 0u);
    EXPECT_EQ(back.out, original);

    // One restore bit brings back only its own kind.
    conversion only_il(IL);
    const call half = only_il.convert(first.out);
    EXPECT_EQ(half.out, "aNI--E0NI--B8NI--81b\xFF" "c\xE3\x41" "dNI--F0NI--9FNI--98NI--80eNI--C3NI--A9\xC0\xAF");
}

} // namespace
