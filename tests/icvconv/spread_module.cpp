// A third party's module that states no worst case (no _icv_max_output)
// and writes more than icvconv guesses for such a module, 8 bytes per input
// byte: each ASCII byte becomes 16 copies of itself, a unit written whole
// or, without room for it, not at all (E2BIG).  Any other byte is illegal.
#include "tests/host/ascii_module.hpp"

namespace {
char same(unsigned char c) { return static_cast<char>(c); }
} // namespace

extern "C" ICV_TEST_EXPORT size_t _icv_iconv(generic_state *, const char **inbuf, size_t *inleft, char **outbuf,
                                             size_t *outleft)
{
    return icv_test_module::convert_ascii(inbuf, inleft, outbuf, outleft, same, 16);
}
