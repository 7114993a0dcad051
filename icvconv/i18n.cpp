// Compiled once per program: ICVCONV_LOCALEDIR is <prefix>/share/locale
// for the installed icvconv and the build tree's catalogue folder for the
// one run from the build tree (icvconv/CMakeLists.txt).
#include "i18n.hpp"

#include <locale.h>
#include <stdarg.h>
#include <stdio.h>

namespace icvconv {

void init_i18n()
{
    setlocale(LC_ALL, "");
    bindtextdomain("icvconv", ICVCONV_LOCALEDIR);
    textdomain("icvconv");
}

std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n) + 1);
        vsnprintf(s.data(), s.size(), fmt, again);
        s.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return s;
}

} // namespace icvconv
