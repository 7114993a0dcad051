// The kernel levels the modules were also built at, each under its name
// in ICV_KERNEL_LEVEL_DIR, and whether this CPU runs it: a level above the
// CPU's would run the one below it again, so a test passes it by.
#pragma once

#include <ostream>
#include <vector>

#include "modules/kernels/cpu_level.hpp"

namespace icv_test {

struct kernel_level {
    const char *name;
    int level;
    bool runs;
};

inline void PrintTo(const kernel_level &l, std::ostream *os) { *os << l.name; }

inline std::vector<kernel_level> kernel_levels()
{
    std::vector<kernel_level> all;
    for (const cpu_level::named_level &l : cpu_level::built_levels)
        all.push_back({l.name, l.level, l.level <= cpu_level::runs_up_to()});
    return all;
}

} // namespace icv_test
