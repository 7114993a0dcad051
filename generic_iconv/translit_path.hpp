#pragma once

// The transliteration library every open tries to load.  Each module target
// compiles its own definition (translit_path.cpp) from a build setting, so
// that tests can build a module against a library of their own.
extern "C" const char icv_translit_library_path[];

// Loads that library for one open, or returns null; each handle is released
// with dlclose at the state's close.
extern "C" void *icv_translit_open(void);

// The private state of a one-shot conversion, opened as `_icv_open` opens
// one but with `via_iconvstr` set from the start, so that the engine's open
// leaves the transliteration library alone.  Each module defines it beside
// its `_icv_open`, from the same pair of descriptors.
void *open_one_shot_state(void);
