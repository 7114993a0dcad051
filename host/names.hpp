// Code-set names as the host accepts them: the character rule, the alias
// list, the suffixes of a target name and the module file names built from
// them.  Pure functions on strings, so that they can be tested without
// loading anything.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace icv_host {

// Letters, digits and "-_.:" only, at least one character, not beginning
// with '.': such a name can never step out of a directory when it becomes
// part of a file name.
bool valid_name(std::string_view name);

struct alias {
    const char *name;
    const char *canonical;
};

// The aliases, each a name other than the canonical one it stands for.
std::span<const alias> aliases();

// The canonical spelling of a valid name: the alias list decides, without
// regard to case; a name it does not know is upper-cased, as module file
// names are.  nullopt for a name that is not valid.
std::optional<std::string> canonical_name(std::string_view name);

struct target_name {
    std::string name; // canonical
    int flags;        // the GENERIC_* bits that the suffixes select
};

// "NAME", "NAME//IGNORE", "NAME//TRANSLIT", "NAME//TRANSLIT//IGNORE",
// "NAME//TRANSLIT,IGNORE" (suffix words without regard to case; an empty
// suffix selects nothing).  nullopt when the name or a suffix is not valid.
std::optional<target_name> parse_target(std::string_view tocode);

// Where parse_target refuses `tocode`: the part that is not acceptable,
// either the name before the suffixes or one suffix word (or the stray
// slash after it).  nullopt when parse_target accepts it.
struct name_part {
    size_t at;
    size_t len;
};
std::optional<name_part> refused_part(std::string_view tocode);

// "F%T.so" for two canonical names.
std::string module_file_name(std::string_view from, std::string_view to);

// The two names of a module file name, or nullopt when the file is not one
// (no single '%', no ".so", a part that is not a valid name).
std::optional<std::pair<std::string, std::string>> split_module_file_name(std::string_view file);

// The directories of an ICV_MODULE_PATH value (null: none): the colon-
// separated entries in order, without empty and relative ones, since a
// relative entry would make the module depend on the working directory.
std::vector<std::string> module_path_dirs(const char *value);

} // namespace icv_host
