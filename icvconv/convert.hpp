// The conversion of one input through an open conversion of the host.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "host/icv_host.h"
#include "output.hpp"

namespace icvconv {

// What a host call that returns a size gives when it fails, as iconv(3).
inline constexpr size_t failed_call = static_cast<size_t>(-1);

struct converter {
    icv_t cd;
    std::string to; // the target without suffixes
    int word;       // the flag word cd runs with
    bool stop_unmappable; // a character the target lacks ends the input
    bool with_mode;       // the module takes a mode and reports each call
    bool moved_cells;     // the target reads cells as other characters than the C library
    size_t chunk;         // bytes per read
    std::vector<char> in;
    std::vector<char> out;
    output *dest;
};

struct input_result {
    bool failed = false;  // stopped by an error
    bool omitted = false; // something was dropped
    bool maybe_omitted = false; // the module may have dropped something, and does not say
    size_t non_id = 0;    // input bytes converted non-identically
    bool non_id_exact = true;
    size_t illegal = 0;   // invalid sequences replaced or omitted (reported by modules with modes)
};

// Whether the code set `to` (without suffixes) is the one whose cells, read
// as other characters than the C library's, a stop at a character it lacks
// names.
bool has_moved_cells(const std::string &to);

// Converts what `fd` holds, in one pass, from the conversion's initial
// state, and leaves the conversion in it; `name` is null for standard input.
input_result convert_fd(converter &cv, int fd, const char *name);

// Prints "icvconv: NAME: MESSAGE" (standard input: "icvconv: MESSAGE").
void report(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Ends the run: prints the message, drops the output file, exits with 1.
[[noreturn]] void fatal(converter &cv, const std::string &msg);

} // namespace icvconv
