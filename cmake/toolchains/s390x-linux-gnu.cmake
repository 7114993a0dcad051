# Cross build for s390x with Debian's cross toolchain (g++-s390x-linux-gnu); the
# tests run under qemu-user with the cross C library as their root.
# scripts/cross-test.sh s390x uses this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(ICV_CROSS_ROOT /usr/s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
