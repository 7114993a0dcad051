// The conversion of one input through an open conversion of the host.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "host/icv_host.h"
#include "output.hpp"

namespace icvconv {

struct converter {
    icv_t cd;
    // A second conversion of the same pair, opened when needed, that goes
    // over a stretch of input again from the initial state: to count what a
    // failed call converted, and to find a character the target lacks.
    icv_t shadow = reinterpret_cast<icv_t>(-1);
    int shadow_flags = 0;
    std::string to;   // the target without suffixes
    std::string from;
    int word;         // the flag word asked for
    int run_flags;    // the word cd runs with: `word' without the illegal-input
                      // responses while icvconv steps over illegal input itself
    bool step_illegal;
    bool stop_unmappable; // a character the target lacks ends the input
    bool verbose;
    size_t chunk;     // bytes per read
    size_t (*complete_prefix)(const char *, size_t, int); // null: source unknown here
    std::vector<char> in;
    std::vector<char> out;
    std::vector<char> shadow_out; // sized as `out` when the shadow opens
    output *dest;
};

struct input_result {
    bool failed = false;  // stopped by an error
    bool omitted = false; // something was dropped
    size_t non_id = 0;    // input bytes converted non-identically
    bool non_id_exact = true;
};

// Converts what `fd` holds; `name` is null for standard input.
input_result convert_fd(converter &cv, int fd, const char *name);

// Prints "icvconv: NAME: MESSAGE" (standard input: "icvconv: MESSAGE").
void report(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Ends the run: prints the message, drops the output file, exits with 1.
[[noreturn]] void fatal(converter &cv, const std::string &msg);

} // namespace icvconv
