// Split invariance.  A caller may hand the module its input in arbitrary
// pieces and its output room a byte at a time, continuing after E2BIG with
// more room and after EINVAL with more input, and flushing at the end.  Over
// many generated inputs (valid text, illegal bytes, truncated sequences,
// escapes and every beginning of one, NULs) and every combination of the
// illegal-input, non-identical and restore responses, such a run must give
// exactly the bytes of one call with ample room, the same first error at the
// same input position and, where no call failed for want of room, the same
// summed count.  That holds for escapes held across a call boundary too: a
// stream's output must not depend on where its input was cut.
//
// The same runs go through the module's direct instance of the loop (a state
// holding the exported descriptors) and through the generic instance (a
// state holding copies of them); every call must agree in everything.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "modules/kernels/cpu_level.hpp"
#include "tests/support/convert.hpp"
#include "tests/support/rng.hpp"

namespace {

using icv_test::FAIL;
using icv_test::hex;
using icv_test::rng;
using icv_test::utf8;

// ---- Deterministic generation ---------------------------------------------

// Every beginning of the two escapes, whole ones included ("I", "IL", ...,
// "IL--4A"), so that an escape broken off, or cut by a call boundary, at
// every point is among the inputs.
void add_escape_beginnings(std::vector<std::string> &v)
{
    for (const std::string e : {"IL--4A", "NI--c3"})
        for (size_t n = 1; n <= e.size(); ++n)
            v.push_back(e.substr(0, n));
}

// Pieces of text the generator strings together.
const std::vector<std::string> &pieces()
{
    static const std::vector<std::string> p = [] {
        std::vector<std::string> v = {
            "a", "Z", "0", "-", " ", "\n", "I", "N", "L", "F", "c",       // ASCII, escape letters
            utf8(0xD55C), utf8(0xAC00), utf8(0xD7A3), utf8(0x4E00),       // syllables, Hanja
            utf8(0x3131), utf8(0x3400), utf8(0xF700), utf8(0xFF5E),       // letters, old syllables, UDA
            utf8(0x00E9), utf8(0x0E01), utf8(0x1F600), utf8(0x20AC),      // non-identical
            utf8(0x200000), utf8(0x7FFFFFFF),                             // five and six bytes
            std::string(1, '\0'),                                         // NUL
            "\x80", "\xFF", "\xFE", "\xC0\x80", "\xC1\xBF",                 // bytes that begin nothing
            "\xE3\x41", "\xE3\x81\x41", "\xF0\x9F\x41",                     // sequences cut short
            "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",             // overlong, surrogate, > U+10FFFF
            "IL--80", "IL--00", "NI--FF", "IL--4G",                         // escapes, whole or broken
            "ILIL--41", "NIL--41", "IL-IL--41", "NINI--41",
        };
        add_escape_beginnings(v);
        return v;
    }();
    return p;
}

// The same for the JOHAP92 to UTF-8 module.
const std::vector<std::string> &johab_pieces()
{
    static const std::vector<std::string> p = [] {
        std::vector<std::string> v = {
        "a", "Z", "0", "-", " ", "\n", "I", "N", "L", "F", "c",         // ASCII, escape letters
        "\xD0\x65", "\x88\x61", "\xD3\xBD", "\xF1\x79",             // syllables, Hanja
        "\xDA\xA1", "\x88\x41", "\x84\x41", "\xD8\x31", "\xD9\x3D", // letters, lone letter, filler, UDA, symbol
        std::string(1, '\0'),                                          // NUL
        "\x80", "\xFF", "\xD4", "\x84\x40", "\xD8\x7F", "\xDF\xA1",   // bytes and codes JOHAP92 lacks
        "\xD9\xE6", "\x88\x80",                                       // a late addition, a gap in a row
        "IL--80", "IL--00", "NI--FF", "IL--4G",                         // escapes, whole or broken
        "ILIL--41", "NIL--41", "IL-IL--41", "NINI--41",
        };
        add_escape_beginnings(v);
        return v;
    }();
    return p;
}

// What a run converts: the module, the pieces of its input and the first
// bytes of characters that inputs may end inside.
struct subject {
    icv_test::module &(*m)();
    const std::vector<std::string> &(*pieces)();
    std::vector<std::string> tails;
};

const subject writing{icv_test::utf8_johap92, pieces, {"\xE3", "\xE3\x81", "\xF0\x9F\x98", "\xC3", "\xFC\x84\x80"}};
const subject reading{icv_test::johap92_utf8, johab_pieces, {"\xD0", "\x88", "\xD8", "\xF1"}};
const subject *current = &writing;

std::string generate(rng &r)
{
    std::string s;
    const std::vector<std::string> &p = current->pieces();
    const size_t n = 1 + r.below(24);
    for (size_t i = 0; i < n; ++i)
        s += p[r.below(p.size())];
    if (r.chance(20)) // end inside a character: its first bytes only
        s += current->tails[r.below(current->tails.size())];
    return s;
}

// Every meaningful flag combination: one illegal-input response, one
// non-identical response and any restore bits.
std::vector<int> flag_combinations()
{
    const int illegal[] = {0, GENERIC_ILLEGAL_REPLACE, GENERIC_ILLEGAL_DISCARD, GENERIC_ILLEGAL_REPLACE_HEX};
    const int non_id[] = {0, GENERIC_NON_ID_DISCARD, GENERIC_NON_ID_REPLACE_HEX, GENERIC_NON_ID_TRANSLITERATE};
    const int restore[] = {0, GENERIC_ILLEGAL_RESTORE_HEX, GENERIC_NON_ID_RESTORE_HEX, GENERIC_RESTORE_MASK};
    std::vector<int> v;
    for (int a : illegal)
        for (int b : non_id)
            for (int c : restore)
                v.push_back(a | b | c);
    return v;
}

// ---- Running conversions ----------------------------------------------------

struct outcome {
    std::string bytes;     // everything written, the flush included
    int err = 0;           // 0, or the error that ended the conversion (EILSEQ, EINVAL)
    size_t err_pos = 0;    // input offset of that error
    size_t count = 0;      // summed non-identical count
    bool count_known = true; // false when a call failed for want of room
};

// A state opened on the module; `generic` swaps its descriptors for copies
// so that the engine runs its generic instance of the loop.
struct state {
    icv_test::module &m = current->m();
    generic_state *st;
    encoding_desc from_copy, to_copy;

    state(int flags, bool generic)
    {
        void *cd = m.open_attr(flags, nullptr);
        if (cd == reinterpret_cast<void *>(-1))
            std::abort();
        st = static_cast<generic_state *>(cd);
        if (generic) {
            from_copy = *st->from_enc;
            to_copy = *st->to_enc;
            st->from_enc = &from_copy;
            st->to_enc = &to_copy;
        }
    }
    ~state() { m.close(st); }
    state(const state &) = delete;
    state &operator=(const state &) = delete;
};

// Flushes into rooms that grow until the pending values fit.
void flush(state &s, std::string &out, size_t room)
{
    for (;; room += 4) {
        std::vector<char> buf(room);
        char *op = buf.data();
        size_t ol = room;
        size_t il = 0;
        const size_t r = s.m.iconv(s.st, nullptr, &il, &op, &ol);
        out.append(buf.data(), static_cast<size_t>(op - buf.data()));
        if (r != FAIL)
            return;
        if (errno != E2BIG || room > 64)
            std::abort();
    }
}

// One call with ample room, then a flush.
outcome single_call(const std::string &in, int flags)
{
    state s(flags, false);
    std::vector<char> buf(in.size() * 36 + 64);
    const char *ip = in.data();
    size_t il = in.size();
    char *op = buf.data();
    size_t ol = buf.size();
    outcome o;
    const size_t r = s.m.iconv(s.st, &ip, &il, &op, &ol);
    o.bytes.assign(buf.data(), static_cast<size_t>(op - buf.data()));
    if (r == FAIL) {
        o.err = errno;
        o.err_pos = static_cast<size_t>(ip - in.data());
        o.count = s.st->non_id_count; // what the call had counted before it stopped
        EXPECT_NE(o.err, E2BIG);
    } else {
        o.count = r;
        EXPECT_EQ(il, 0u);
    }
    flush(s, o.bytes, 1);
    return o;
}

// Whether the held values and the input from `pos` up to `limit` complete,
// keep holding or break the escape: the run counts the breaks, to see that
// the generator reaches them.
enum class continuation { complete, held, broken };
continuation continue_escape(const generic_state *st, int flags, const std::string &in, size_t pos,
                             size_t limit)
{
    const char *prefix = nullptr;
    if ((flags & GENERIC_NON_ID_RESTORE_HEX) && st->restore_pending[0] == 'N')
        prefix = "NI--";
    if ((flags & GENERIC_ILLEGAL_RESTORE_HEX) && st->restore_pending[0] == 'I')
        prefix = "IL--";
    if (prefix == nullptr)
        return continuation::broken;
    for (size_t p = st->restore_pending_len; p < 6; ++p, ++pos) {
        if (pos == limit)
            return continuation::held;
        const unsigned char c = static_cast<unsigned char>(in[pos]);
        const bool ok = p < 4 ? c == static_cast<unsigned char>(prefix[p]) : std::isxdigit(c) != 0;
        if (!ok)
            return continuation::broken;
    }
    return continuation::complete;
}

// What one call did, for comparing the two instances of the loop.
struct call_record {
    size_t result;
    int err;
    size_t consumed, written;
    int32_t st_errno;
    size_t non_id_count, restore_pending_len, saved_bytes_len, compose_pending_len;
    uint32_t restore_pending[6];
    int32_t hex_restored;
    std::string out;

    bool operator==(const call_record &o) const
    {
        return result == o.result && err == o.err && consumed == o.consumed && written == o.written &&
               st_errno == o.st_errno && non_id_count == o.non_id_count &&
               restore_pending_len == o.restore_pending_len && saved_bytes_len == o.saved_bytes_len &&
               compose_pending_len == o.compose_pending_len &&
               std::memcmp(restore_pending, o.restore_pending, restore_pending_len * 4) == 0 &&
               hex_restored == o.hex_restored && out == o.out;
    }
};

call_record one_call(state &s, const std::string &in, size_t pos, size_t limit, size_t room)
{
    std::vector<char> buf(room + 8, '\x5A');
    const char *ip = in.data() + pos;
    size_t il = limit - pos;
    char *op = buf.data();
    size_t ol = room;
    errno = 12345;
    call_record c{};
    c.result = s.m.iconv(s.st, &ip, &il, &op, &ol);
    c.err = errno;
    c.consumed = static_cast<size_t>(ip - (in.data() + pos));
    c.written = static_cast<size_t>(op - buf.data());
    if (c.consumed + il != limit - pos || c.written + ol != room)
        std::abort();
    for (size_t i = room; i < buf.size(); ++i)
        if (buf[i] != '\x5A')
            std::abort(); // written past the room
    c.out.assign(buf.data(), c.written);
    c.st_errno = s.st->_errno;
    c.non_id_count = s.st->non_id_count;
    c.restore_pending_len = s.st->restore_pending_len;
    std::memcpy(c.restore_pending, s.st->restore_pending, sizeof c.restore_pending);
    c.saved_bytes_len = s.st->saved_bytes_len;
    c.compose_pending_len = s.st->compose_pending_len;
    c.hex_restored = s.st->hex_restored;
    return c;
}

// The input cut at `cuts` (ascending, ending with the input's size), the
// output room of each call drawn from `r`.  Runs the direct instance and the
// generic one side by side.
struct chunked_result {
    outcome o;
    int held_breaks = 0; // escapes held across a call boundary that then broke off
    int calls = 0;
};

chunked_result run_chunked(const std::string &in, int flags, const std::vector<size_t> &cuts, rng &r,
                           bool small_rooms)
{
    state direct(flags, false), generic(flags, true);
    chunked_result res;
    outcome &o = res.o;
    size_t pos = 0, cut = 0, limit = cuts[0];
    size_t grow = 0; // extra room after a call that could not move at all
    for (;;) {
        if (pos == limit) {
            if (++cut == cuts.size())
                break;
            limit = cuts[cut];
            continue;
        }
        const size_t k = direct.st->restore_pending_len;
        const bool breaks = k != 0 && continue_escape(direct.st, flags, in, pos, limit) == continuation::broken;
        const size_t room = (small_rooms ? 1 + r.below(8) : 4096) + grow;
        const call_record d = one_call(direct, in, pos, limit, room);
        const call_record g = one_call(generic, in, pos, limit, room);
        ++res.calls;
        EXPECT_TRUE(d == g) << "the two instances of the loop differ at input offset " << pos << ", room "
                            << room << ": direct result " << d.result << " errno " << d.err << " consumed "
                            << d.consumed << " wrote " << d.written << ", generic result " << g.result
                            << " errno " << g.err << " consumed " << g.consumed << " wrote " << g.written;
        res.held_breaks += breaks && (d.consumed != 0 || d.written != 0);
        o.bytes += d.out;
        grow = d.consumed == 0 && d.written == 0 ? grow + 8 : 0;
        pos += d.consumed;
        if (d.result != FAIL) {
            EXPECT_EQ(pos, limit) << "a successful call left input unconsumed";
            o.count += d.result;
            continue;
        }
        if (d.err == E2BIG) {
            o.count_known = false;
            continue;
        }
        if (d.err == EINVAL && cut + 1 < cuts.size()) {
            o.count += d.non_id_count; // an incomplete character is not counted yet
            limit = cuts[++cut];
            continue;
        }
        if (d.err == EINVAL)
            o.count += d.non_id_count;
        o.err = d.err;
        o.err_pos = pos;
        break;
    }
    std::string fd, fg;
    flush(direct, fd, 1);
    flush(generic, fg, 1);
    EXPECT_EQ(fd, fg) << "the two instances flush differently";
    o.bytes += fd;
    return res;
}

void check_split_invariance(const subject &subj)
{
    current = &subj;
    rng r{0x1C0FFEE};
    int cases = 0, with_breaks = 0, counted = 0, calls = 0;
    for (const int flags : flag_combinations()) {
        for (int n = 0; n < 100; ++n) {
            const std::string in = generate(r);
            const outcome whole = single_call(in, flags);
            // Plans 0-2 cut at random points; plan 3 at every byte, so that
            // each escape and each beginning of one is cut at every point.
            for (int plan = 0; plan < 4; ++plan) {
                std::vector<size_t> cuts;
                for (size_t i = 1; i < in.size(); ++i)
                    if (plan == 3 || r.chance(plan == 0 ? 50 : 15))
                        cuts.push_back(i);
                cuts.push_back(in.size());
                const bool small_rooms = plan != 2;
                chunked_result run = run_chunked(in, flags, cuts, r, small_rooms);
                ++cases;
                calls += run.calls;
                const outcome &want = whole;
                with_breaks += run.held_breaks != 0;
                const outcome &got = run.o;
                ASSERT_EQ(hex(got.bytes), hex(want.bytes))
                    << "flags 0x" << std::hex << flags << std::dec << ", input " << hex(in) << ", plan " << plan
                    << ", " << run.held_breaks << " held escapes broken across calls";
                ASSERT_EQ(got.err, want.err) << "input " << hex(in) << " flags 0x" << std::hex << flags;
                ASSERT_EQ(got.err_pos, want.err_pos) << "input " << hex(in) << " flags 0x" << std::hex << flags;
                if (got.count_known && want.count_known && got.err != EILSEQ) {
                    ++counted;
                    ASSERT_EQ(got.count, want.count) << "input " << hex(in) << " flags 0x" << std::hex << flags;
                }
            }
        }
    }
    std::printf("  %d split runs (%d calls) over %zu flag combinations; %d compared counts, "
                "%d with a held escape broken across calls\n",
                cases, calls, flag_combinations().size(), counted, with_breaks);
    ::testing::Test::RecordProperty("property_cases", cases);
    // The generator is meant to reach escapes broken off across a call
    // boundary and the count comparison often; should it stop doing so, the
    // test has lost its edge.
    EXPECT_GT(with_breaks, cases / 100);
    EXPECT_GT(counted, cases / 10);
    current = &writing;
}

TEST(SplitInvariance, PiecesAndSmallRoomsGiveTheBytesOfOneCall) { check_split_invariance(writing); }

TEST(SplitInvariance, ReadingModulePiecesAndSmallRoomsGiveTheBytesOfOneCall)
{
    check_split_invariance(reading);
}

// Escapes held across a call boundary that then break off, as fixtures: in
// one call "ILIL--41" restores the escape that begins at the third
// character and "NIL--41" the one at the second; cut after "IL" or "NI",
// the held letters must give the same.
TEST(SplitInvariance, HeldEscapeBrokenAtACallBoundaryGivesWhatOneCallGives)
{
    const int flags = GENERIC_RESTORE_MASK;
    struct {
        std::string in;
        size_t cut;
        std::string out;
    } cases[] = {
        {"ILIL--41", 2, "ILA"},
        {"ILIL--41", 4, "ILA"},
        {"NIL--41", 2, "NA"},
        {"IL-IL--41", 3, "IL-A"},
        {"NINI--41", 2, "NIA"},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(single_call(k.in, flags).bytes, k.out) << k.in;
        rng r{1};
        EXPECT_EQ(run_chunked(k.in, flags, {k.cut, k.in.size()}, r, false).o.bytes, k.out)
            << k.in << " cut after " << k.cut;
    }
}

} // namespace

// The same property for both modules at every kernel level (the modules
// built with their level capped; a level the CPU lacks runs as the highest
// it has).
namespace {

// One loader per level and direction, as check_split_invariance takes them.
template <size_t Level, bool Reading> icv_test::module &level_module()
{
    static icv_test::module m(std::string(ICV_KERNEL_LEVEL_DIR "/") + cpu_level::built_levels[Level].name +
                              (Reading ? "/JOHAP92%UTF-8.so" : "/UTF-8%JOHAP92.so"));
    return m;
}

template <size_t Level> void check_level()
{
    check_split_invariance({level_module<Level, false>, pieces, writing.tails});
    check_split_invariance({level_module<Level, true>, johab_pieces, reading.tails});
}

// Every level of the registry (cpu_level::built_levels), by its index.
template <size_t... L> constexpr auto level_checks(std::index_sequence<L...>)
{
    return std::array<void (*)(), sizeof...(L)>{check_level<L>...};
}
constexpr auto checks = level_checks(std::make_index_sequence<std::size(cpu_level::built_levels)>());

class SplitInvarianceAtLevel : public ::testing::TestWithParam<size_t> {};

TEST_P(SplitInvarianceAtLevel, Kernels) { checks[GetParam()](); }

INSTANTIATE_TEST_SUITE_P(Levels, SplitInvarianceAtLevel, ::testing::Range<size_t>(0, checks.size()),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             return std::string(cpu_level::built_levels[i.param].name);
                         });

} // namespace
