#include "modules/translit_path.hpp"

#include <dlfcn.h>

extern "C" const char icv_translit_library_path[] = ICV_TRANSLIT_LIBRARY;

// Every open takes a reference and every close gives it back, but the
// loader keeps the library mapped once the last reference is gone
// (RTLD_NODELETE): a program that opens and closes conversion after
// conversion maps and relocates it once instead of at every open.  The module itself holds nothing to remember it by.
extern "C" void *icv_translit_open(void)
{
    return dlopen(icv_translit_library_path, RTLD_LAZY | RTLD_NODELETE);
}
