// The modules' direct instances for their pair with the UTF-8 side in its
// wide form (the C library's internal form, which the gconv bridge uses)
// against the engine's loop through the descriptor pointers, which serves
// when the state holds a copy of a descriptor: the same output, result,
// errno, input position and count, call by call, for every flag choice and
// several rooms, over text that holds every character of each side.
#include <errno.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/levels.hpp"
#include "tests/support/module.hpp"

namespace {

struct call {
    std::string out;
    size_t result;
    int err;
    size_t consumed;
    size_t non_id_count;
};

struct state {
    icv_test::module &m;
    generic_state *st;
    encoding_desc copy;
    state(icv_test::module &mod, int flags, bool wide_source, bool through_pointers)
        : m(mod), st(static_cast<generic_state *>(mod.open_attr(flags, nullptr)))
    {
        EXPECT_NE(st, reinterpret_cast<generic_state *>(-1));
        (wide_source ? st->from_wchar : st->to_wchar) = 1;
        if (through_pointers) {
            copy = *m.utf8;
            (wide_source ? st->from_enc : st->to_enc) = &copy;
        }
    }
    ~state() { m.close(st); }
    call convert(const std::string &in, size_t room)
    {
        std::string out(room, '\0');
        const char *ip = in.data();
        size_t il = in.size();
        char *op = out.data();
        size_t ol = room;
        errno = 0;
        const size_t r = m.iconv(st, &ip, &il, &op, &ol);
        const int err = r == static_cast<size_t>(-1) ? errno : 0;
        out.resize(room - ol);
        return {out, r, err, in.size() - il, st->non_id_count};
    }
};

void append_ucs4(std::string &s, uint32_t u)
{
    s.append(reinterpret_cast<const char *>(&u), 4);
}

const int flag_sets[] = {0,
                         GENERIC_ILLEGAL_DISCARD | GENERIC_NON_ID_DISCARD,
                         GENERIC_ILLEGAL_REPLACE_HEX | GENERIC_NON_ID_REPLACE_HEX,
                         GENERIC_NON_ID_TRANSLITERATE,
                         GENERIC_ILLEGAL_REPLACE | GENERIC_ILLEGAL_RESTORE_HEX | GENERIC_NON_ID_RESTORE_HEX};

// Converts `text` call by call through both instances and compares.
void compare_instances(icv_test::module &m, bool wide_source, const std::string &text, size_t unit)
{
    for (const int flags : flag_sets) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        state direct(m, flags, wide_source, false), generic(m, flags, wide_source, true);
        for (const size_t room : {size_t{1}, size_t{5}, size_t{61}, size_t{4096}}) {
            SCOPED_TRACE(testing::Message() << "room " << room);
            size_t at = 0;
            for (int calls = 0; at < text.size() && calls < 1000000; ++calls) {
                const std::string rest = text.substr(at, 8192);
                const call d = direct.convert(rest, room), g = generic.convert(rest, room);
                ASSERT_EQ(d.out, g.out) << "at " << at;
                ASSERT_EQ(d.result, g.result) << "at " << at;
                ASSERT_EQ(d.err, g.err) << "at " << at;
                ASSERT_EQ(d.consumed, g.consumed) << "at " << at;
                ASSERT_EQ(d.non_id_count, g.non_id_count) << "at " << at;
                // Step over what stops both: an illegal unit, a cut end, or
                // a unit too big for the room.
                at += d.consumed != 0 ? d.consumed : unit;
            }
        }
    }
}

// Every value of the first plane and beyond, spaces between syllables, the
// restoring escapes' letters now and then, values the wide reader refuses.
std::string wide_text()
{
    std::string text;
    for (uint32_t u = 0; u <= 0x10000; ++u) {
        append_ucs4(text, u);
        if (u % 7 == 0)
            append_ucs4(text, ' ');
        if (u % 501 == 0)
            for (char c : std::string("IL--41NI--42"))
                append_ucs4(text, static_cast<unsigned char>(c));
    }
    // Values next to what a block takes, each at every place among
    // syllables and ASCII: the edges of both ranges, and values that are one
    // of them in their low 16 bits only.
    for (uint32_t edge : {0x7Fu, 0x80u, 0xABFFu, 0xAC00u, 0xD7A3u, 0xD7A4u, 0xFFFEu, 0x1AC00u, 0x10041u,
                          0xFFFFAC00u, 0x80000041u})
        for (uint32_t place = 0; place < 64; ++place)
            for (uint32_t k = 0; k < 64; ++k)
                append_ucs4(text, k == place ? edge : k % 5 == 4 ? ' ' : 0xAC00 + 97 * k);
    for (uint32_t u : {0x10FFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xD800u})
        append_ucs4(text, u);
    text += "\x41\x00"; // a cut value at the end
    return text;
}

// The wide form is UCS-4 in the host's byte order by definition (the C
// library's internal form): a value's high byte first on a big-endian CPU,
// its low byte first on a little-endian one.  Both directions, against the
// bytes spelled out for this CPU's order ("A", then U+D55C as 0xD065).
TEST(WideForm, ValuesAreInTheHostsByteOrder)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const std::string wide("\0\0\0\x41" "\0\0\xD5\x5C", 8);
#else
    const std::string wide("\x41\0\0\0" "\x5C\xD5\0\0", 8);
#endif
    const std::string johab("\x41\xD0\x65", 3);
    state reading(icv_test::johap92_utf8(), 0, false, false);
    EXPECT_EQ(reading.convert(johab, 64).out, wide);
    state writing(icv_test::utf8_johap92(), 0, true, false);
    EXPECT_EQ(writing.convert(wide, 64).out, johab);
}

TEST(WideForm, WideToJohap92DirectInstanceMatchesTheDescriptorLoop)
{
    compare_instances(icv_test::utf8_johap92(), true, wide_text(), 4);
}

// The module built at each level, whose blocks of wide values each level
// runs: every place in a block holds each edge value in wide_text.
TEST(WideForm, WideToJohap92AtEachKernelLevelMatchesTheDescriptorLoop)
{
    for (const icv_test::kernel_level &level : icv_test::kernel_levels()) {
        SCOPED_TRACE(level.name);
        if (!level.runs)
            continue;
        icv_test::module m(std::string(ICV_KERNEL_LEVEL_DIR "/") + level.name + "/UTF-8%JOHAP92.so");
        compare_instances(m, true, wide_text(), 4);
    }
}

// Every two-byte code, spaces now and then, the escapes' letters and a NUL,
// a code cut at the end.
std::string johab_text()
{
    std::string text = "plain ASCII run\n";
    for (uint32_t c = 0x8000; c <= 0xFFFF; ++c) {
        text += static_cast<char>(c >> 8);
        text += static_cast<char>(c & 0xFF);
        if (c % 5 == 0)
            text += ' ';
        if (c % 97 == 0)
            text += std::string("IL--41 NI--42 \0 abc", 19);
    }
    text += "\x88"; // cut at the end
    return text;
}

// Korean text's own mix, long enough for whole blocks between the codes
// that are no syllable: words of syllables, spaces, a Hanja, a lone letter;
// then every code.
std::string korean_mix()
{
    std::string text;
    for (uint32_t k = 0; k < 20000; ++k) {
        // The Johab code of syllable U+AC00 + s: its letters' field values.
        const uint32_t s = k * 37 % 11172, l = s / 588, v = s % 588 / 28, t = s % 28;
        const uint32_t medial = v + (v < 5 ? 3 : v < 11 ? 5 : v < 17 ? 7 : 9), fin = t + (t < 17 ? 1 : 2);
        const uint32_t c = 0x8000 | (l + 2) << 10 | medial << 5 | fin;
        text += static_cast<char>(c >> 8);
        text += static_cast<char>(c & 0xFF);
        if (k % 3 == 0)
            text += ' ';
        if (k % 1001 == 0)
            text += "\xE0\x31\x88\x41"; // a Hanja and a lone letter
    }
    // Codes next to what a block takes, each at every place among syllables
    // and spaces: the first and last syllable, the codes just past the last
    // one and past a field's letters, the fillers, the first and last
    // codes of the symbol and Hanja rows, a lead before an ASCII byte, the
    // highest ASCII byte.
    for (const char *edge : {"\x88\x61", "\xD3\xBD", "\xD3\xBE", "\xD3\xC1", "\xD4\x41", "\x88\x5E",
                             "\x88\xC1", "\x84\x41", "\x88\x41", "\xD9\x31", "\xDE\xFE", "\xE0\x31",
                             "\xF9\xFE", "\x88\x20", "\x7F"})
        for (uint32_t place = 0; place < 48; ++place)
            for (uint32_t k = 0; k < 48; ++k) {
                if (k == place)
                    text += edge;
                else if (k % 5 == 4)
                    text += ' ';
                else
                    text += "\xB0\xA1"; // a syllable
            }
    return text + johab_text();
}

TEST(WideForm, Johap92ToWideDirectInstanceMatchesTheDescriptorLoop)
{
    compare_instances(icv_test::johap92_utf8(), false, korean_mix(), 1);
}

// The module built at each level.
TEST(WideForm, Johap92ToWideAtEachKernelLevelMatchesTheDescriptorLoop)
{
    for (const icv_test::kernel_level &level : icv_test::kernel_levels()) {
        SCOPED_TRACE(level.name);
        if (!level.runs)
            continue;
        icv_test::module m(std::string(ICV_KERNEL_LEVEL_DIR "/") + level.name + "/JOHAP92%UTF-8.so");
        compare_instances(m, false, korean_mix(), 1);
    }
}


// What a stream of calls writes: the input cut once at `cut` (a call may
// end within a value there and must leave it for the next), each call
// given `room` bytes, more once a call could not move at all.  Fails the
// test on any error but a cut value or too little room, and on a byte
// written past a call's room.
std::string in_pieces(icv_test::module &m, bool wide_source, const std::string &in, size_t cut, size_t room)
{
    state s(m, 0, wide_source, false);
    std::string out;
    size_t pos = 0, grow = 0;
    bool past_cut = false;
    while (pos < in.size()) {
        const size_t limit = pos < cut && !past_cut ? cut : in.size();
        std::string buf(room + grow + 8, '\x5A');
        const char *ip = in.data() + pos;
        size_t il = limit - pos, ol = room + grow;
        char *op = buf.data();
        errno = 0;
        const size_t r = m.iconv(s.st, &ip, &il, &op, &ol);
        const int err = r == static_cast<size_t>(-1) ? errno : 0;
        for (size_t k = room + grow; k < buf.size(); ++k)
            if (buf[k] != '\x5A') {
                ADD_FAILURE() << "written past the room at " << pos << ", cut " << cut << ", room " << room;
                return out;
            }
        const size_t moved = static_cast<size_t>(ip - (in.data() + pos));
        const size_t wrote = room + grow - ol;
        out.append(buf.data(), wrote);
        pos += moved;
        if (err == EINVAL && limit == cut && !past_cut) {
            past_cut = true; // what the cut broke off comes with the rest
            continue;
        }
        if (err == 0)
            continue;
        if (err != E2BIG) {
            ADD_FAILURE() << "errno " << err << " at " << pos << ", cut " << cut << ", room " << room;
            return out;
        }
        grow = moved == 0 && wrote == 0 ? grow + 1 : 0;
    }
    return out;
}

// Korean text in the wide form and in JOHAP92, with what stops a block now
// and then: a Hanja, a symbol, a letter, values next to the syllables'.
std::string wide_korean()
{
    std::string text;
    for (uint32_t k = 0; k < 160; ++k) {
        const uint32_t u = k % 7 == 3 ? ' ' : k % 41 == 40 ? 0x4E00 : k % 53 == 52 ? 0x3000 : k % 61 == 60 ? 0x3131
                           : k % 67 == 66 ? 0xD7A3 : k % 71 == 70 ? 0x7F : 0xAC00 + 131 * k % 11172;
        append_ucs4(text, u);
    }
    return text;
}

// Each level's output does not depend on where the input is cut or how
// much room each call has: every cut of the first 200 bytes (the blocks'
// first windows), rooms from one value's bytes to more than a block's.
TEST(WideForm, EachKernelLevelIsSplitInvariant)
{
    const std::string wide = wide_korean();
    for (const icv_test::kernel_level &level : icv_test::kernel_levels()) {
        SCOPED_TRACE(level.name);
        if (!level.runs)
            continue;
        icv_test::module writing(std::string(ICV_KERNEL_LEVEL_DIR "/") + level.name + "/UTF-8%JOHAP92.so");
        icv_test::module reading(std::string(ICV_KERNEL_LEVEL_DIR "/") + level.name + "/JOHAP92%UTF-8.so");
        const std::string johab = in_pieces(writing, true, wide, wide.size(), 4096);
        ASSERT_EQ(in_pieces(reading, false, johab, johab.size(), 4096), wide);
        for (size_t cut = 0; cut <= 200; ++cut)
            for (const size_t room : {size_t{2}, size_t{3}, size_t{17}, size_t{70}}) {
                ASSERT_EQ(in_pieces(writing, true, wide, cut, room), johab) << "cut " << cut << ", room " << room;
                ASSERT_EQ(in_pieces(reading, false, johab, cut, 2 * room), wide)
                    << "cut " << cut << ", room " << 2 * room;
            }
    }
}

} // namespace
