// Where icvconv writes: standard output, or the file of -o, which keeps its
// old content, owner, group and mode unless the run completes.
#pragma once

#include <sys/stat.h>

#include <string>

namespace icvconv {

// Standard input, output and error that were closed at start: each is held
// open on /dev/null so that no file icvconv opens becomes one of them, and
// is reported as closed when it is used.
struct std_fds {
    bool closed[3] = {false, false, false};
};
std_fds reserve_std_fds();

enum class output_way {
    standard,  // an open descriptor, written as it is: standard output, or
               // one -o names (/dev/stdout, /proc/self/fd/N)
    direct,    // -o on something that is not a regular file (a device, a FIFO)
    replace,   // a temporary file beside FILE, renamed over it when done
    copy_over, // a temporary file, copied into FILE when done
};

struct output {
    output_way way = output_way::standard;
    int fd = 1;              // where converted bytes go during the run
    std::string shown;       // FILE as given
    std::string target;      // the file FILE names, symbolic links followed
    std::string temp;        // the temporary file, while there is one
    int target_fd = -1;      // copy_over: FILE, open for writing
    bool existed = false;
    struct stat before {};   // FILE as it was, when it existed
};

// Opens the output; on failure prints why and exits with status 1.
output open_output(const char *path, const std_fds &fds);

// The run completed: FILE gets the new content.  Exits with status 1 when
// that fails; FILE is then untouched, or its new content is named.
void commit_output(output &out);

// The run failed: FILE keeps what it had, the temporary file goes.
void abandon_output(output &out);

// Removes the temporary file, if there is one, without taking memory or
// touching FILE: for a run that ends where nothing else can be done (a
// signal, memory that ran out).
void remove_pending_temp();

// Whether reading the file `st` describes would read what this run writes:
// a regular file written as the run goes.  A FILE of -o written through a
// temporary file may be an input: it is read before it is replaced.
bool reads_own_output(const output &out, const struct stat &st);

// Writes all of [p, p + n) to the output; false with errno set on failure.
bool write_output(output &out, const char *p, size_t n);

} // namespace icvconv
