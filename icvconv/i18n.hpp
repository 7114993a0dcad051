// icvconv's messages in the user's language: gettext with the catalogue of
// the text domain "icvconv", as GNU programs have it.  Every message is
// marked where it is printed; one whose parts a translation may reorder is
// one format with its arguments (format()), never pieces put together.
#pragma once

#include <libintl.h>

#include <string>

#define _(msgid) gettext(msgid)

namespace icvconv {

// The program's name, with which every message begins.
inline constexpr const char *program = "icvconv";

// Takes the locale from the environment (LC_ALL, LC_MESSAGES, LANG) and
// binds the text domain to the catalogue folder: the installed one for the
// installed program, the build tree's for the program run from it.
void init_i18n();

// printf into a string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace icvconv
