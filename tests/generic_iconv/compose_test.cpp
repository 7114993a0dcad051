// A composition table installed in an open state: runs of source values
// combined while reading (first fitting entry wins, a beginning waits across
// calls, a failed match hands on its first value alone), and markers
// expanded while writing.
//
// No open path of the module installs a table, so each test sets the public
// fields itself on a state opened through the module.  Source values are
// code points: ASCII letters stand for the sequences, and results are
// characters JOHAP92 has (U+AC00 -> 88 61, U+D55C -> D0 65).
//
// Expansion needs a marker among a character's converted values, and
// JOHAP92's own conversion never yields one.  The fixture installs a direct
// converter (the state's public `inc_converter`, which replaces the path
// through UCS-4) that turns a few letters into markers and every other
// character into its Johab value: the markers then reach the output step
// exactly as any converted value does.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/script.hpp"

using namespace icv_test;

namespace {

constexpr uint32_t GA = 0xAC00;    // 88 61
constexpr uint32_t HAN = 0xD55C;   // D0 65
constexpr uint32_t THAI = 0x0E01;  // JOHAP92 lacks it
const std::string GA_J = "\x88\x61";
const std::string HAN_J = "\xD0\x65";

compose_entry entry(std::initializer_list<uint32_t> incs, uint32_t result)
{
    compose_entry e{};
    size_t i = 0;
    for (uint32_t v : incs)
        e.incs[i++] = v;
    e.count = incs.size();
    e.result = result;
    return e;
}

// What one call must do.  `pending` is compose_pending_len afterwards.
using op = step;

op conv(std::string in, std::string out, size_t pending = 0, size_t result = 0)
{
    return {op::convert, std::move(in), 4096, std::move(out), result, 0, ALL, pending, 0};
}
op conv_fail(std::string in, size_t room, std::string out, int err, size_t consumed, size_t pending)
{
    return {op::convert, std::move(in), room, std::move(out), FAIL, err, consumed, pending, 0};
}

struct script {
    const char *name;
    std::vector<compose_entry> table;
    int flags;
    std::vector<op> ops;
};

void PrintTo(const script &s, std::ostream *os) { *os << s.name; }

void run(conversion &c, const std::vector<op> &ops)
{
    run_script(c, ops, &generic_state::compose_pending_len);
}

const compose_entry AB_GA = entry({'a', 'b'}, GA);

// ---- Composition while reading -----------------------------------------

const std::vector<script> composing = {
    {"BothCharactersBecomeOne", {AB_GA}, 0, {conv("ab", GA_J), conv("xaby", "x" + GA_J + "y")}},
    {"FailedMatchHandsOnTheFirstAlone", {AB_GA}, 0, {conv("ae", "ae"), conv("aab", "a" + GA_J)}},
    {"SecondAloneMatchesNothing", {AB_GA}, 0, {conv("b", "b"), conv("ba", "b", 1), conv("b", GA_J)}},
    {"SplitAcrossCalls", {AB_GA}, 0, {conv("xa", "x", 1), conv("b", GA_J)}},
    {"PendingThenFlushed", {AB_GA}, 0, {conv("a", "", 1), flush("a"), flush("")}},
    {"PendingThenAnotherBeginning", {AB_GA}, 0, {conv("a", "", 1), conv("a", "a", 1), conv("b", GA_J)}},
    // Table order: the first entry that fits decides.
    {"ShorterEntryFirst", {AB_GA, entry({'a', 'b', 'e'}, HAN)}, 0, {conv("abe", GA_J + "e")}},
    {"LongerEntryFirst", {entry({'a', 'b', 'e'}, HAN), AB_GA}, 0,
     {conv("abe", HAN_J), conv("abd", "abd"), conv("ab", "", 2), flush("ab")}},
    {"EmptyEntryNeverMatches", {entry({}, HAN), AB_GA}, 0, {conv("ab", GA_J)}},
    {"FullLengthEntry", {entry({'a', 'b', 'd', 'e'}, HAN)}, 0,
     {conv("abde", HAN_J), conv("abd", "", 3), conv("e", HAN_J), conv("abdx", "abdx")}},
    {"RestartsAfterTheFirstCharacter", {entry({'a', 'b', 'd'}, HAN), entry({'b', 'e'}, GA)}, 0,
     {conv("abe", "a" + GA_J)}},
    {"MatchAcrossThreeCalls", {entry({'a', 'b', 'e'}, HAN)}, 0,
     {conv("a", "", 1), conv("b", "", 2), conv("e", HAN_J)}},
    // The result is converted as a character of its own; its bytes are all
    // those of the sequence.
    {"ResultWithoutJohabForm", {entry({'a', 'b'}, THAI)}, 0, {conv("ab", "?", 0, 2)}},
    {"ResultEscapedWithTheSequenceBytes", {entry({'a', 'b'}, THAI)}, GENERIC_NON_ID_REPLACE_HEX,
     {conv("xab", "xNI--61NI--62", 0, 2)}},
    {"MultibyteSequence", {entry({GA, HAN}, 'z')}, 0,
     {conv(utf8(GA) + utf8(HAN), "z"), conv(utf8(GA), "", 1), conv(utf8(HAN), "z")}},
    {"NulEndsAMatch", {AB_GA}, 0, {conv(std::string("a\0b", 3), std::string("a\0b", 3))}},
    // The two cases a table leaves to the engine, as it settles them: no
    // value handed on twice, none that was consumed lost.
    // 1. A read that fails after a beginning matched in the same step: the
    //    first value goes on alone with its own bytes, and the failing
    //    character is met by the next step as by a plain read; an
    //    incomplete character instead ends the call with nothing of the
    //    step consumed (below).
    {"IllegalAfterBeginning", {AB_GA}, 0, {conv_fail("a\xFF" "b", 4096, "a", EILSEQ, 1, 0)}},
    {"IllegalAfterBeginningReplaced", {AB_GA}, GENERIC_ILLEGAL_REPLACE, {conv("a\xFF" "b", "a?b")}},
    {"IllegalAfterBeginningDiscarded", {AB_GA}, GENERIC_ILLEGAL_DISCARD, {conv("a\xFF" "b", "ab")}},
    // An incomplete character after a beginning: nothing of the step is
    // consumed, so the caller's next call, starting again at the beginning
    // with the character completed, can still match it.
    {"IncompleteAfterBeginning", {entry({'a', GA}, HAN)}, 0,
     {conv_fail("xa\xEA\xB0", 4096, "x", EINVAL, 1, 0), conv("a" + utf8(GA), HAN_J)}},
    {"IncompleteAfterBeginningNoMatch", {AB_GA}, 0,
     {conv_fail("a\xEA\xB0", 4096, "", EINVAL, 0, 0), conv("a" + utf8(GA), "a" + GA_J)}},
    // 2. A failed match whose values began in an earlier call: the oldest
    //    carried value goes on with no input bytes (they were consumed
    //    then), the others stay pending, the input is read again, and the
    //    search restarts after it.
    {"CarriedThenMismatch", {AB_GA}, 0, {conv("a", "", 1), conv("e", "ae"), flush("")}},
    {"TwoCarriedThenMismatch", {entry({'a', 'b', 'd', 'e'}, HAN)}, 0,
     {conv("ab", "", 2), conv("x", "abx"), flush("")}},
    {"CarriedSecondBeginsAnotherEntry", {entry({'a', 'b', 'd'}, HAN), entry({'b', 'x'}, GA)}, 0,
     {conv("ab", "", 2), conv("x", "a" + GA_J)}},
    {"CarriedSecondBeginsAnotherEntryAgain", {entry({'a', 'b', 'd'}, HAN), entry({'b', 'x', 'y'}, GA)}, 0,
     {conv("ab", "", 2), conv("x", "a", 2), conv("y", GA_J)}},
    // After the first carried value goes on, those behind it are matched
    // again from the table's start, as the characters after a failed first
    // one are within a single call ("abdx" in one call gives a z x).
    {"CarriedRestIsMatchedAgain", {entry({'a', 'b', 'd', 'e'}, HAN), entry({'b', 'd'}, 'z')}, 0,
     {conv("abd", "", 3), conv("x", "azx")}},
    {"CarriedRestBeginsAgain", {entry({'a', 'b', 'd', 'e'}, HAN), entry({'b', 'd', 'x'}, 'z')}, 0,
     {conv("abd", "", 3), conv("x", "az")}},
    {"CarriedThenIllegal", {AB_GA}, 0,
     {conv("a", "", 1), conv_fail("\xFF", 4096, "a", EILSEQ, 0, 0), conv_fail("\xFF", 4096, "", EILSEQ, 0, 0)}},
    {"CarriedThenIncomplete", {AB_GA}, 0,
     {conv("a", "", 1), conv_fail("\xEA\xB0", 4096, "", EINVAL, 0, 1), conv(utf8(GA), "a" + GA_J)}},
    {"CarriedThenNul", {AB_GA}, 0, {conv("a", "", 1), conv(std::string(1, '\0'), std::string("a\0", 2))}},
    // ... and survive a lack of room: nothing of the failing value written,
    // still pending, written by the retry.
    {"CarriedWithoutRoom", {entry({GA, 'b'}, HAN)}, 0,
     {conv(utf8(GA), "", 1), conv_fail("e", 1, "", E2BIG, 0, 1), conv("e", GA_J + "e"), flush("")}},
    {"SecondCarriedWithoutRoom", {entry({GA, GA, 'd', 'e'}, HAN)}, 0,
     {conv(utf8(GA) + utf8(GA), "", 2), conv_fail("x", 3, GA_J, E2BIG, 0, 1), conv("x", GA_J + "x"),
      flush("")}},
    {"CarriedFitsButNotTheNext", {AB_GA}, 0,
     {conv("a", "", 1), conv_fail("e", 1, "a", E2BIG, 0, 0), conv("e", "e")}},
    {"CarriedWithNoRoomAtAll", {AB_GA}, 0, {conv("a", "", 1), conv_fail("e", 0, "", E2BIG, 0, 1), flush("a")}},
    // A carried value is the same character as in a single call: one that
    // JOHAP92 lacks is escaped with its own bytes and counted.
    {"CarriedNonIdenticalCounted", {entry({THAI, 'b'}, HAN)}, 0,
     {conv(utf8(THAI), "", 1), conv("x", "?x", 0, 3)}},
    {"CarriedNonIdenticalEscaped", {entry({THAI, 'b'}, HAN)}, GENERIC_NON_ID_REPLACE_HEX,
     {conv(utf8(THAI), "", 1), conv("x", "NI--E0NI--B8NI--81x", 0, 3)}},
    // The restore step looks ahead without composition and goes first;
    // the characters of an escape held from an earlier call are written
    // as they are when it breaks off, not composed.
    {"RestoreGoesFirst", {entry({'I', 'L'}, GA)}, GENERIC_ILLEGAL_RESTORE_HEX,
     {conv("IL--41", "A"), conv("ILx", GA_J + "x"), conv("IL", "", 0), conv("-x", "IL-x")}},
};

class Compose : public testing::TestWithParam<script> {};

TEST_P(Compose, Script)
{
    const script &s = GetParam();
    conversion c(s.flags);
    c.st->compose_table = s.table.data();
    c.st->compose_table_len = s.table.size();
    c.st->compose_mode = 0;
    run(c, s.ops);
}

INSTANTIATE_TEST_SUITE_P(Reading, Compose, testing::ValuesIn(composing),
                         [](const testing::TestParamInfo<script> &i) { return i.param.name; });

// Split at every point, the calls together give what one call gives, and
// nothing stays pending after the flush.
TEST(Compose, SplitAtEveryPositionMatchesOneCall)
{
    const std::vector<compose_entry> table = {entry({'a', 'b', 'd', 'e'}, HAN), AB_GA,
                                              entry({'b', 'd'}, 'z')};
    const std::string texts[] = {"abde", "abdx", "xabdy", "ababd", "abdabde", "aabbdd", "abd"};
    for (const std::string &text : texts) {
        std::string want;
        {
            conversion whole;
            whole.st->compose_table = table.data();
            whole.st->compose_table_len = table.size();
            want = whole.convert(text).out;
            want += whole.flush().out;
        }
        for (size_t p = 0; p <= text.size(); ++p) {
            SCOPED_TRACE(text.substr(0, p) + " | " + text.substr(p));
            conversion c;
            c.st->compose_table = table.data();
            c.st->compose_table_len = table.size();
            std::string got = c.convert(text.substr(0, p)).out;
            got += c.convert(text.substr(p)).out;
            got += c.flush().out;
            EXPECT_EQ(got, want);
            EXPECT_EQ(c.st->compose_pending_len, 0u);
        }
    }
}

// A pending value that has no form in the target is flushed as the loop
// turns any such character, under the flag word: a table is caller input,
// and no table may reach an assertion.
TEST(Compose, FlushedValueWithoutATargetFormGetsItsSubstitute)
{
    const std::vector<compose_entry> table = {entry({THAI, 'b'}, GA)};
    const struct {
        int flags;
        std::string out;
    } rows[] = {
        {0, "?"},
        {GENERIC_NON_ID_DISCARD, ""},
        {GENERIC_NON_ID_REPLACE_HEX, "NI--E0NI--B8NI--81"},
        {GENERIC_NON_ID_TRANSLITERATE, "?"}, // the build's library has nothing for it
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << row.flags);
        conversion c(row.flags);
        c.st->compose_table = table.data();
        c.st->compose_table_len = table.size();
        const call r = c.convert(utf8(THAI));
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(c.st->compose_pending_len, 1u);
        const call f = c.flush();
        EXPECT_EQ(f.result, 0u);
        EXPECT_EQ(f.out, row.out);
        EXPECT_EQ(c.st->compose_pending_len, 0u);
    }
}

// No table reaches an assertion: an empty one composes nothing, and values
// pending between a source and the same descriptor as target are flushed as
// they stand.
TEST(Compose, OddTablesAreCallerInputNotBrokenInvariants)
{
    const compose_entry none[1] = {};
    conversion empty;
    empty.st->compose_table = none;
    empty.st->compose_table_len = 0;
    EXPECT_EQ(empty.convert("ab" + utf8(HAN)).out, "ab" + HAN_J);

    const std::vector<compose_entry> table = {entry({THAI, 'b'}, GA)};
    conversion same;
    same.st->compose_table = table.data();
    same.st->compose_table_len = table.size();
    same.st->to_enc = same.st->from_enc; // UTF-8 to UTF-8
    EXPECT_EQ(same.convert("x" + utf8(THAI)).out, "x");
    EXPECT_EQ(same.flush().out, utf8(THAI));
}

// A pending value the direct converter rejects is illegal input: with no
// illegal-input bit the flush stops with EILSEQ and keeps it, as a
// conversion would; with one, the flush writes its substitute.
namespace {
int rejects_thai(uint32_t *out, uint32_t inc)
{
    if (inc == THAI)
        return -1;
    return utf8_johap92().johap92->ucs4_to_inc(out, &inc, 4) > 0 ? 1 : 0;
}
} // namespace

TEST(Compose, FlushedIllegalValueStopsOrIsReplaced)
{
    const std::vector<compose_entry> table = {entry({THAI, 'b'}, GA)};
    conversion c;
    c.st->compose_table = table.data();
    c.st->compose_table_len = table.size();
    c.st->inc_converter = rejects_thai;
    EXPECT_EQ(c.convert("a" + utf8(THAI)).out, "a");
    call f = c.flush();
    EXPECT_EQ(f.result, FAIL);
    EXPECT_EQ(f.err, EILSEQ);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(c.st->compose_pending_len, 1u);
    c.st->flags = GENERIC_ILLEGAL_REPLACE_HEX;
    f = c.flush();
    EXPECT_EQ(f.result, 0u);
    EXPECT_EQ(f.out, "IL--E0IL--B8IL--81");
    EXPECT_EQ(c.st->compose_pending_len, 0u);
}

// ---- Expansion while writing -----------------------------------------

constexpr uint32_t M = 0xFFFF0000;        // listed: x y
constexpr uint32_t UNLISTED = 0xFFFF1234; // no entry
constexpr uint32_t EMPTY = 0xFFFF0002;    // listed with no values
constexpr uint32_t NESTED = 0xFFFF0003;   // its values include the marker M
constexpr uint32_t TWICE = 0xFFFFFFFE;    // listed twice: the first entry wins
constexpr uint32_t HANGUL = 0xFFFFFFFF;   // two Johab syllables

const compose_entry expansions[] = {
    entry({'x', 'y'}, M),        entry({}, EMPTY),     entry({M, 'q'}, NESTED),
    entry({'1', '2'}, TWICE),    entry({'3'}, TWICE),  entry({0x8861, 0xD065}, HANGUL),
};

// The fixture's direct converter: m, n, o, p, t, h and '-' become markers
// ('-' so that the characters of a held escape carry one); everything else
// gets its Johab value, and what JOHAP92 lacks is non-identical.
int marking_converter(uint32_t *out, uint32_t inc)
{
    switch (inc) {
    case 'm': case '-': *out = M; return 1;
    case 'n': *out = UNLISTED; return 1;
    case 'o': *out = EMPTY; return 1;
    case 'p': *out = NESTED; return 1;
    case 't': *out = TWICE; return 1;
    case 'h': *out = HANGUL; return 1;
    default: break;
    }
    return utf8_johap92().johap92->ucs4_to_inc(out, &inc, 4) > 0 ? 1 : 0;
}

struct expansion_script {
    const char *name;
    int mode;
    bool with_table;
    int flags;
    std::vector<op> ops;
};

void PrintTo(const expansion_script &s, std::ostream *os) { *os << s.name; }

const std::string M_RAW("\xFF\xFF\x00\x00", 4); // the marker as the writer writes any value

const std::vector<expansion_script> expanding = {
    {"MarkerBecomesItsSequence", 1, true, 0, {conv("amb", "axyb"), conv("mm", "xyxy")}},
    {"UnlistedMarkerWritesNothing", 1, true, 0, {conv("anb", "ab")}},
    {"EmptyEntryWritesNothing", 1, true, 0, {conv("aob", "ab")}},
    {"SequenceValuesAreNotExpandedAgain", 1, true, 0, {conv("p", M_RAW + "q")}},
    {"FirstListedEntryWins", 1, true, 0, {conv("t", "12")}},
    {"SequenceOfTwoByteValues", 1, true, 0, {conv("h", GA_J + HAN_J)}},
    {"NonIdenticalStillReplaced", 1, true, 0, {conv("a" + utf8(THAI) + "m", "a?xy", 0, 3)}},
    // An expansion is written whole or not at all.
    {"ExpansionWithoutRoom", 1, true, 0,
     {conv_fail("am", 2, "a", E2BIG, 1, 0), conv("m", "xy"), conv_fail("mm", 3, "xy", E2BIG, 1, 0)}},
    {"NestedWithoutRoom", 1, true, 0, {conv_fail("p", 4, "", E2BIG, 0, 0), conv("p", M_RAW + "q")}},
    // No expansion outside mode 1 or without a table: the writer gets the
    // marker value itself.
    {"ComposingModeWritesTheMarker", 0, true, 0, {conv("amb", "a" + M_RAW + "b")}},
    {"OtherModeWritesTheMarker", 2, true, 0, {conv("amb", "a" + M_RAW + "b")}},
    {"NoTableWritesTheMarker", 1, false, 0, {conv("amb", "a" + M_RAW + "b")}},
    // Every path that writes values expands: the characters of a broken-off
    // escape, and those a flush writes.  The restored byte is no value and
    // passes through nothing.
    {"CarriedEscapeCharactersExpand", 1, true, GENERIC_ILLEGAL_RESTORE_HEX,
     {conv("IL-", "", 0), conv("q", "ILxyq")}},
    {"CarriedEscapeCharactersWithoutRoom", 1, true, GENERIC_ILLEGAL_RESTORE_HEX,
     {conv("IL-", "", 0), conv_fail("q", 3, "IL", E2BIG, 0, 0), conv("q", "xyq")}},
    {"FlushedEscapeCharactersExpand", 1, true, GENERIC_ILLEGAL_RESTORE_HEX,
     {conv("IL-", "", 0), flush("ILxy")}},
    {"RestoredByteIsRaw", 1, true, GENERIC_ILLEGAL_RESTORE_HEX, {conv("IL--6D", "m"), conv("IL--FF", "\xFF")}},
};

class Expand : public testing::TestWithParam<expansion_script> {};

TEST_P(Expand, Script)
{
    const expansion_script &s = GetParam();
    conversion c(s.flags);
    c.st->inc_converter = marking_converter;
    if (s.with_table) {
        c.st->compose_table = expansions;
        c.st->compose_table_len = std::size(expansions);
    }
    c.st->compose_mode = s.mode;
    run(c, s.ops);
}

INSTANTIATE_TEST_SUITE_P(Writing, Expand, testing::ValuesIn(expanding),
                         [](const testing::TestParamInfo<expansion_script> &i) { return i.param.name; });

// Composition values left pending are flushed through the same output step,
// so a marker among their converted values expands too.
TEST(Expand, FlushedCompositionValuesExpand)
{
    conversion c;
    c.st->inc_converter = marking_converter;
    c.st->compose_table = expansions;
    c.st->compose_table_len = std::size(expansions);
    c.st->compose_mode = 1;
    c.st->compose_pending[0] = 'a';
    c.st->compose_pending[1] = 'm';
    c.st->compose_pending_len = 2;
    run(c, {flush_fail(2, 2), flush("axy", 3)});
}

} // namespace
