#pragma once

#include "icv/generic_iconv.h"

// Every module defines this: it converts the call through a direct instance
// of the loop and returns true when the state holds the module's own pair of
// descriptors (byte forms on both sides), else returns false and the engine
// converts through the descriptors' pointers.  Both give the same results.
extern "C" bool icv_module_direct_iconv(generic_state *st, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft, size_t *result);
