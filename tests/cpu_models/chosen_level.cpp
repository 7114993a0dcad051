// Prints the level of this CPU ("cpu LEVEL") and the kernel level each
// module binds on it ("writing LEVEL", "reading LEVEL"), LEVEL one of
// portable, sse41, avx2, avx512.  Built without ICV_KERNEL_LEVEL_MAX, as the
// shipped modules are, and asking the functions their resolvers ask.
#include <stdio.h>

#include "modules/kernels/johab_to_utf8.hpp"
#include "modules/kernels/utf8_to_johab.hpp"

int main()
{
    static const char *const names[] = {"portable", "sse41", "avx2", "avx512"};
    const int cpu = cpu_level::detect();
    const int writing = cpu_level::shipped_level(cpu, utf8_to_johab::shipped_levels);
    const int reading = cpu_level::shipped_level(cpu, johab_to_utf8::shipped_levels);
    if (cpu < 0 || cpu > 3 || writing < 0 || writing > 3 || reading < 0 || reading > 3)
        return 1;
    printf("cpu %s\nwriting %s\nreading %s\n", names[cpu], names[writing], names[reading]);
    return 0;
}
