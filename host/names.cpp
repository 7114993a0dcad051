/*
 * Checks and normalises code-set names, and turns them into module file names and back. A target
 * name goes through split_target, which cuts at the first "//", has canonical_name check and spell
 * the part before it, and ORs together the flags of the words after it. parse_target and
 * refused_part both run that one routine, one keeping the result and the other the fault, so they
 * agree on what is accepted. No state is kept between calls.
 */
#include "host/names.hpp"

#include <algorithm>

#include "icv/generic_iconv.h"

namespace icv_host {

namespace {

// Other names of the canonical names, which are the module file names.  A
// canonical name needs no entry: spelt in any case, it upper-cases to itself.
constexpr alias alias_table[] = {
    {"UTF8", "UTF-8"},
    {"JOHAB", "JOHAP92"},
};

// Done by hand on ASCII, so the result does not depend on the locale as toupper's would.
constexpr char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Leaves out '/' and '%', so that a name stays one path component and the '%' in a module file
// name can only be the separator.
constexpr bool name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == ':';
}

// One word of a suffix: its flag bits, or -1 when the word is unknown.
int suffix_word_flags(std::string_view word)
{
    if (word.empty()) return 0;
    if (equal_ignoring_case(word, "IGNORE")) return GENERIC_DISCARD_MASK;
    if (equal_ignoring_case(word, "TRANSLIT")) return GENERIC_NON_ID_TRANSLITERATE;
    return -1;
}

} // namespace

bool valid_name(std::string_view name)
{
    if (name.empty() || name.front() == '.') return false;
    for (char c : name)
        if (!name_char(c)) return false;
    return true;
}

std::optional<std::string> canonical_name(std::string_view name)
{
    if (!valid_name(name)) return std::nullopt;
    // Aliases come before upper-casing: "utf8" becomes "UTF-8" here, while "utf-8" matches no
    // alias and reaches the same spelling below.
    for (const alias &a : alias_table)
        if (equal_ignoring_case(name, a.name)) return std::string(a.canonical);
    std::string upper(name);
    for (char &c : upper) c = ascii_upper(c);
    return upper;
}

namespace {

// parse_target's work; on refusal `fault` tells which part was refused.
std::optional<target_name> split_target(std::string_view tocode, name_part &fault)
{
    const size_t cut = tocode.find("//");
    // Without "//", cut is npos and substr takes the whole string; a single '/' then stays in the
    // name and gets it refused.
    std::optional<std::string> name = canonical_name(tocode.substr(0, cut));
    if (!name) {
        fault = {0, std::min(cut, tocode.size())};
        return std::nullopt;
    }
    int flags = 0;
    if (cut != std::string_view::npos) {
        // Everything after the first "//": words separated by "//" or ','.
        size_t at = cut + 2;
        // `at` never passes the end of the string, which substr would answer with an exception;
        // after a trailing separator it equals the size and the last word is empty.
        while (true) {
            const size_t end = tocode.find_first_of("/,", at);
            const std::string_view word = tocode.substr(at, end == std::string_view::npos ? end : end - at);
            const int f = suffix_word_flags(word);
            if (f < 0) {
                fault = {at, word.size()};
                return std::nullopt;
            }
            flags |= f;
            if (end == std::string_view::npos) break;
            if (tocode[end] == '/') {
                // A lone slash is refused with all that follows it: in "UTF-8//IGNORE/x" the fault
                // is {13, 2}.
                if (tocode.substr(end, 2) != "//") {
                    fault = {end, tocode.size() - end};
                    return std::nullopt;
                }
                at = end + 2;
            } else {
                at = end + 1;
            }
        }
    }
    return target_name{*name, flags};
}

} // namespace

std::span<const alias> aliases()
{
    return alias_table;
}

std::optional<target_name> parse_target(std::string_view tocode)
{
    name_part fault{};
    return split_target(tocode, fault);
}

std::optional<name_part> refused_part(std::string_view tocode)
{
    name_part fault{};
    if (split_target(tocode, fault)) return std::nullopt;
    return fault;
}

std::string module_file_name(std::string_view from, std::string_view to)
{
    std::string file(from);
    file += '%';
    file += to;
    file += ".so";
    return file;
}

std::optional<std::pair<std::string, std::string>> split_module_file_name(std::string_view file)
{
    constexpr std::string_view suffix = ".so";
    // The size test comes first, since a shorter name would wrap the subtraction; it also refuses
    // a bare ".so".
    if (file.size() <= suffix.size() || file.substr(file.size() - suffix.size()) != suffix)
        return std::nullopt;
    file.remove_suffix(suffix.size());
    const size_t pct = file.find('%');
    if (pct == std::string_view::npos || file.find('%', pct + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view from = file.substr(0, pct), to = file.substr(pct + 1);
    if (!valid_name(from) || !valid_name(to)) return std::nullopt;
    return std::pair{std::string(from), std::string(to)};
}

std::vector<std::string> module_path_dirs(const char *value)
{
    std::vector<std::string> dirs;
    if (value == nullptr) return dirs;
    std::string_view rest(value);
    while (true) {
        const size_t end = rest.find(':');
        const std::string_view dir = rest.substr(0, end);
        // "/a::b:/c" yields "/a" and "/c".
        if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return dirs;
}

} // namespace icv_host
