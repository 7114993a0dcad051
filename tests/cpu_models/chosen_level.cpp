// Prints the level of this CPU ("cpu LEVEL") and the kernel level each
// module binds on it ("writing LEVEL", "reading LEVEL"), LEVEL a level's
// name (modules/kernels/levels.txt).  Built without ICV_KERNEL_LEVEL_MAX, as
// the shipped modules are, and asking the functions their resolvers ask.
#include <stdio.h>

#include "modules/kernels/johab_to_utf8.hpp"
#include "modules/kernels/utf8_to_johab.hpp"

int main()
{
    const auto name = [](int level) { return cpu_level::built_levels[level].name; };
    const int cpu = cpu_level::detect();
    const int writing = utf8_to_johab::chosen_level();
    const int reading = johab_to_utf8::chosen_level();
    if (cpu < 0 || cpu > cpu_level::top || writing < 0 || writing > cpu_level::top || reading < 0 ||
        reading > cpu_level::top)
        return 1;
    printf("cpu %s\nwriting %s\nreading %s\n", name(cpu), name(writing), name(reading));
    return 0;
}
