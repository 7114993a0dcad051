#pragma once

// The transliteration library every open of a module tries to load.  Each
// module's shared object is linked with its own definition
// (translit_path.cpp, compiled by icv_link_module from a build setting), so
// that the installed module loads the installed library and tests can build
// a module against a library of their own.
extern "C" const char icv_translit_library_path[];

// Loads that library for one open, or returns null; each handle is released
// with dlclose at the state's close.  A module hands this function to the
// engine's open (ICV_MODULE_ENTRIES).
extern "C" void *icv_translit_open(void);
