# What every cross toolchain file here shares, after it has named the
# compilers and ICV_CROSS_ROOT, the folder of the cross C library.
#
# Headers, libraries and CMake packages come from the cross root and from
# ICV_CROSS_PREFIX (where scripts/cross-test.sh installs GoogleTest built
# for the target); programs that run at build time are the build machine's.
set(CMAKE_FIND_ROOT_PATH "${ICV_CROSS_ROOT}" ${ICV_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The settings try_compile projects need as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ICV_CROSS_PREFIX)

# ctest runs the target's programs through the emulator (there is no
# binfmt_misc to do it by itself), with ICV_EMULATOR_ROOT as their root: a
# Debian root of the target (scripts/cross-root.sh), whose C library has its
# gconv modules and its iconv command, or else the cross C library alone.
set(ICV_EMULATOR_ROOT "${ICV_CROSS_ROOT}" CACHE PATH "The root the emulated programs run in")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ICV_EMULATOR_ROOT)
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-${CMAKE_SYSTEM_PROCESSOR};-L;${ICV_EMULATOR_ROOT}")
