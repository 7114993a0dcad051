// A descriptor with private state, for the engine's rollback of it.  The
// test encoding frames Hangul syllables U+AC21-U+AC7E as shift-out (0x0E)
// ... shift-in (0x0F) runs of bytes 0x21-0x7E, ASCII outside them: the
// writer emits a shift byte only when the state changes, and the reader
// follows the shift bytes.  The engine snapshots the private data before
// each unit it writes and each character it reads, and must roll it back
// when the unit fails or when a look-ahead for an escape is abandoned;
// otherwise the next call starts in the wrong shift state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/convert.hpp"

namespace {

using icv_test::conversion;
using icv_test::utf8;

constexpr unsigned char SO = 0x0E, SI = 0x0F;
constexpr uint32_t FIRST = 0xAC00;

struct shift_state {
    int shifted;
    int saved;
};

shift_state *udata_of(void *p) { return static_cast<shift_state *>(p); }

int init_shift(void **udata)
{
    if (*udata == nullptr) {
        *udata = calloc(1, sizeof(shift_state));
        if (*udata == nullptr)
            return -1;
    }
    *udata_of(*udata) = {0, 0};
    return 1;
}
void save_shift(void *udata) { udata_of(udata)->saved = udata_of(udata)->shifted; }
void restore_shift(void *udata) { udata_of(udata)->shifted = udata_of(udata)->saved; }

int read_shift(generic_state *st, const unsigned char *in, size_t, uint32_t *inc)
{
    shift_state *s = udata_of(st->from_enc_udata);
    if (in[0] == SO || in[0] == SI) {
        s->shifted = in[0] == SO;
        return 1; // consumed, no character
    }
    if (in[0] >= 0x80 || (s->shifted && (in[0] < 0x21 || in[0] > 0x7E))) {
        st->_errno = EILSEQ;
        return 1;
    }
    *inc = s->shifted ? FIRST + in[0] : in[0];
    return 1;
}

int write_shift(generic_state *st, uint32_t inc, unsigned char *out, size_t left)
{
    shift_state *s = udata_of(st->to_enc_udata);
    const bool wide = inc >= FIRST + 0x21 && inc <= FIRST + 0x7E;
    if (!wide && inc >= 0x80)
        return 0;
    const size_t n = wide != (s->shifted != 0) ? 2 : 1;
    if (n > left) {
        st->_errno = E2BIG;
        return 0;
    }
    if (n == 2)
        *out++ = wide ? SO : SI;
    *out = static_cast<unsigned char>(wide ? inc - FIRST : inc);
    s->shifted = wide;
    return static_cast<int>(n);
}

int shift_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc)
{
    *ucs4 = inc;
    *len = 4;
    return 4;
}

int ucs4_to_shift(uint32_t *inc, const uint32_t *ucs4, size_t)
{
    if (*ucs4 >= 0x80 && !(*ucs4 >= FIRST + 0x21 && *ucs4 <= FIRST + 0x7E))
        return 0;
    *inc = *ucs4;
    return 4;
}

encoding_desc shift_desc()
{
    encoding_desc d = *icv_test::utf8_johap92().johap92; // prefixes, hex digits, '?'
    d.init_udata = init_shift;
    d.save_udata = save_shift;
    d.restore_udata = restore_shift;
    d.read_char = read_shift;
    d.output_char = write_shift;
    d.inc_to_ucs4 = shift_to_ucs4;
    d.ucs4_to_inc = ucs4_to_shift;
    return d;
}

// An escape that does not fit is rolled back whole, shift-in included; the
// next call must find the writer still shifted out and write the shift-in
// again.
TEST(ShiftState, FailedUnitRollsBackTheTargetsState)
{
    static const encoding_desc target = shift_desc();
    conversion c(GENERIC_ILLEGAL_REPLACE_HEX);
    const encoding_desc *own = c.st->to_enc;
    c.st->to_enc = &target;
    ASSERT_EQ(init_shift(&c.st->to_enc_udata), 1);

    // U+AC41 is SO 41; the escape of the bad byte needs SI and six more.
    icv_test::call r = c.convert(utf8(FIRST + 0x41) + "\x80", 6);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "\x0E\x41");
    EXPECT_EQ(udata_of(c.st->to_enc_udata)->shifted, 1);
    r = c.convert("\x80");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, "\x0FIL--80");
    c.st->to_enc = own;
}

// With a restore bit the engine reads ahead for an escape: 'I' fits the
// prefix, the shift-out after it does not.  The read-ahead's shift-out must
// be undone to the state before the 'I' (taken after the text's opening
// shift-in, since this text begins shifted out), so that the 'I' is read
// again as ASCII; the shift-out then applies to the 'A' after it.
TEST(ShiftState, AbandonedEscapeRollsBackTheSourcesState)
{
    static const encoding_desc source = shift_desc();
    conversion c(GENERIC_ILLEGAL_RESTORE_HEX);
    const encoding_desc *own = c.st->from_enc;
    c.st->from_enc = &source;
    free(c.st->from_enc_udata);
    c.st->from_enc_udata = nullptr;
    ASSERT_EQ(init_shift(&c.st->from_enc_udata), 1);
    *udata_of(c.st->from_enc_udata) = {1, 1};

    conversion plain;
    const std::string syllable = plain.convert(utf8(FIRST + 'A')).out; // its Johab bytes
    const icv_test::call r = c.convert("\x0FI\x0E" "A");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, "I" + syllable);
    c.st->from_enc = own;
}

} // namespace
