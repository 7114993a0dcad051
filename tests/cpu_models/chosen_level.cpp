// Prints the kernel level the modules bind on this CPU: "portable",
// "sse41", "avx2" or "avx512".  Built without ICV_KERNEL_LEVEL_MAX, as the
// shipped modules are, and asking the function their resolvers ask.
#include <stdio.h>

#include "modules/kernels/cpu_level.hpp"

int main()
{
    static const char *const names[] = {"portable", "sse41", "avx2", "avx512"};
    const int level = cpu_level::chosen();
    if (level < 0 || level > 3)
        return 1;
    puts(names[level]);
    return 0;
}
