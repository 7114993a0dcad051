#include "host/names.hpp"

#include "icv/generic_iconv.h"

namespace icv_host {

namespace {

struct alias {
    const char *name;
    const char *canonical;
};

// The canonical names are the module file names; each also stands for itself.
constexpr alias aliases[] = {
    {"UTF-8", "UTF-8"},
    {"UTF8", "UTF-8"},
    {"JOHAP92", "JOHAP92"},
    {"JOHAB", "JOHAP92"},
};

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
    for (const alias &a : aliases)
        if (equal_ignoring_case(name, a.name)) return std::string(a.canonical);
    std::string upper(name);
    for (char &c : upper) c = ascii_upper(c);
    return upper;
}

std::optional<target_name> parse_target(std::string_view tocode)
{
    const size_t cut = tocode.find("//");
    std::optional<std::string> name = canonical_name(tocode.substr(0, cut));
    if (!name) return std::nullopt;
    int flags = 0;
    if (cut != std::string_view::npos) {
        // Everything after the first "//": words separated by "//" or ','.
        std::string_view rest = tocode.substr(cut + 2);
        while (true) {
            const size_t end = rest.find_first_of("/,");
            const int f = suffix_word_flags(rest.substr(0, end));
            if (f < 0) return std::nullopt;
            flags |= f;
            if (end == std::string_view::npos) break;
            if (rest[end] == '/') {
                if (rest.substr(end, 2) != "//") return std::nullopt;
                rest.remove_prefix(end + 2);
            } else {
                rest.remove_prefix(end + 1);
            }
        }
    }
    return target_name{*name, flags};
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
        if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return dirs;
}

} // namespace icv_host
