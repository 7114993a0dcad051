#include "modules/translit_path.hpp"

#include <dlfcn.h>

extern "C" const char icv_translit_library_path[] = ICV_TRANSLIT_LIBRARY;

// Every open takes a reference and every close gives it back, and the
// state's reference is what keeps the library there while the state may
// call into it.  RTLD_NODELETE keeps it mapped once the last reference is
// gone: a program that opens and closes conversion after conversion then
// maps and relocates it once, and each later open only finds it and counts a
// reference, where otherwise every open would map, relocate and unmap it
// again, about twenty times the cost of the rest of an open and close.
// Nothing else holds it: not the host, nor a program that loads a module
// itself, and the module has no writable data to remember a handle in.
extern "C" void *icv_translit_open(void)
{
    return dlopen(icv_translit_library_path, RTLD_LAZY | RTLD_NODELETE);
}
