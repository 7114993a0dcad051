/*
 * Stores the path that the ICV_TRANSLIT_LIBRARY macro supplies at compile time.
 */
#include "generic_iconv/translit_path.hpp"

extern "C" const char icv_translit_library_path[] = ICV_TRANSLIT_LIBRARY;
