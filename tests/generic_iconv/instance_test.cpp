// Which instance of the loop serves a state.  A module converts through its
// direct instance only when the state holds exactly its own two descriptors,
// both in byte form; anything else (another descriptor on either side, a
// wide form on either side) must reach the generic instance, which goes
// through the state's descriptor pointers and so shows what they do.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/convert.hpp"

namespace {

using icv_test::bytes;
using icv_test::conversion;
using icv_test::module;

module &johap92_utf8()
{
    static module m(ICV_TEST_MODULE_DIR "/JOHAP92%UTF-8.so");
    return m;
}

// Descriptors that differ from the module's own in one visible way.
int read_a_as_b(generic_state *st, const unsigned char *in, size_t left, uint32_t *inc)
{
    const int n = icv_test::utf8_johap92().utf8->read_char(st, in, left, inc);
    if (n > 0 && st->_errno == 0 && *inc == 'a')
        *inc = 'b';
    return n;
}

int write_a_as_z(generic_state *st, uint32_t inc, unsigned char *out, size_t left)
{
    return icv_test::utf8_johap92().johap92->output_char(st, inc == 'a' ? 'z' : inc, out, left);
}

std::string words(std::initializer_list<uint32_t> v)
{
    std::string s;
    for (uint32_t w : v)
        s.append(reinterpret_cast<const char *>(&w), 4);
    return s;
}

TEST(Instance, StatesThatAreNotTheModulesOwnPairTakeTheGenericLoop)
{
    static encoding_desc source = *icv_test::utf8_johap92().utf8;
    source.read_char = read_a_as_b;
    static encoding_desc target = *icv_test::utf8_johap92().johap92;
    target.output_char = write_a_as_z;
    struct {
        const char *what;
        module &(*m)();
        void (*set)(generic_state *);
        std::string in, out;
    } cases[] = {
        {"another source descriptor", icv_test::utf8_johap92, [](generic_state *st) { st->from_enc = &source; },
         "xay", "xby"},
        {"another target descriptor", icv_test::utf8_johap92, [](generic_state *st) { st->to_enc = &target; },
         "xay", "xzy"},
        {"wide source", icv_test::utf8_johap92, [](generic_state *st) { st->from_wchar = 1; },
         words({'A', 0xD55C}), bytes({'A', 0xD0, 0x65})},
        {"wide target", johap92_utf8, [](generic_state *st) { st->to_wchar = 1; },
         bytes({'A', 0xD0, 0x65}), words({'A', 0xD55C})},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        conversion c(0, k.m());
        const generic_state before = *c.st;
        k.set(c.st);
        const icv_test::call r = c.convert(k.in);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.out, k.out);
        c.st->from_enc = before.from_enc; // the close sees the module's own
        c.st->to_enc = before.to_enc;
    }
}

} // namespace
