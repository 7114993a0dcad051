# What the code depends on by architecture, decided once for every project
# in this tree (the main build, bench/ and fuzz/):
#   ICV_ARCH           x86_64, aarch64, s390x or "other", as the compiler itself
#                      says (a toolchain file's processor name may be wrong);
#   ICV_KERNEL_LEVELS  the kernel levels built for it, lowest first: the
#                      portable run everywhere, the vector levels only where
#                      the modules have kernels of their own, as
#                      modules/kernels/levels.txt declares them;
#   ICV_KERNEL_LEVEL_NUMBER_<level>  each one's number.
# The sources take the same declaration through the generated
# modules/kernels/levels.inc, fenced by the compiler's own macros, so the
# two cannot disagree.
include(CheckCXXSourceCompiles)

function(icv_arch_is macro result)
  check_cxx_source_compiles("
#if !defined(${macro})
#error not this architecture
#endif
int main() { return 0; }" ${result})
endfunction()

icv_arch_is(__x86_64__ ICV_ARCH_X86_64)
icv_arch_is(__aarch64__ ICV_ARCH_AARCH64)
icv_arch_is(__s390x__ ICV_ARCH_S390X)
if(ICV_ARCH_X86_64)
  set(ICV_ARCH x86_64)
elseif(ICV_ARCH_AARCH64)
  set(ICV_ARCH aarch64)
elseif(ICV_ARCH_S390X)
  set(ICV_ARCH s390x)
else()
  set(ICV_ARCH other)
endif()

set(levels_file "${CMAKE_CURRENT_LIST_DIR}/../modules/kernels/levels.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${levels_file}")
file(STRINGS "${levels_file}" level_lines REGEX "^[a-z]")
set(ICV_KERNEL_LEVELS)
foreach(line ${level_lines})
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 1 number)
  list(GET fields 2 arch)
  if(arch STREQUAL "any" OR arch STREQUAL ICV_ARCH)
    list(APPEND ICV_KERNEL_LEVELS ${name})
    set(ICV_KERNEL_LEVEL_NUMBER_${name} ${number})
  endif()
endforeach()
