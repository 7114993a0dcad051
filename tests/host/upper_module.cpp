// The smallest conversion module the host accepts: _icv_open, _icv_iconv and
// _icv_close only.  ASCII in, upper-cased ASCII out; any other byte is
// illegal.  Lets the loader's tests tell which module they reached and what
// happens when the optional entry points are missing.
#include "tests/host/ascii_module.hpp"

namespace {
char upper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }
} // namespace

extern "C" ICV_TEST_EXPORT size_t _icv_iconv(generic_state *, const char **inbuf, size_t *inleft, char **outbuf,
                                             size_t *outleft)
{
    return icv_test_module::convert_ascii(inbuf, inleft, outbuf, outleft, upper);
}
