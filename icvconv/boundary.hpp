// Where a chunk of input may end for the conversion call that takes it: not
// inside a character, since a call that ends in EINVAL loses its count, and
// not inside a possible hex escape while restoring, since the conversion
// then keeps part of the input in its state, which a second conversion
// going over the same input again would not have.
#pragma once

#include <stddef.h>

namespace icvconv {

// The rule for the source code set `fromcode`, or null when icvconv knows
// none: every chunk then goes to the module whole.  A rule returns the
// length of the longest start of [p, p + n) that may end a call's input,
// given the conversion's flag word.
using complete_prefix_fn = size_t (*)(const char *p, size_t n, int flags);
complete_prefix_fn complete_prefix_rule(const char *fromcode);

// Exposed for tests.
size_t utf8_complete_prefix(const char *p, size_t n, int flags);
size_t johap92_complete_prefix(const char *p, size_t n, int flags);

} // namespace icvconv
