#!/usr/bin/env bash
# Builds the project for another architecture with Debian's cross toolchain
# and runs the whole ctest suite under qemu-user, into build-ARCH/.
#   scripts/cross-test.sh aarch64     arm64 (little-endian, the NEON baseline)
#   scripts/cross-test.sh s390x       s390x (big-endian)
# Further arguments go to ctest (e.g. -R kernel).  ICV_JOBS=N builds and
# tests with N jobs (default: every CPU).  Installs what it needs with
# apt-get: the cross compiler, qemu-user and GoogleTest's sources, which it
# builds for the target once (build-ARCH/gtest).  The tests run in a Debian
# root of the target (scripts/cross-root.sh, build-roots/ARCH), so that the
# target's own iconv(3), iconv command and gconv modules are what the
# bridge and the comparisons meet.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/cross-test.sh aarch64|s390x [ctest arguments]" >&2; exit 2; }
[ $# -ge 1 ] || usage
arch=$1
shift
case "$arch" in
  aarch64|s390x) ;;
  *) echo "scripts/cross-test.sh: unknown architecture '$arch'" >&2; usage ;;
esac

scripts/setup.sh
scripts/setup.sh "g++-$arch-linux-gnu" qemu-user googletest

jobs=${ICV_JOBS:-$(nproc)}
dir=build-$arch
toolchain=$PWD/cmake/toolchains/$arch-linux-gnu.cmake
gtest=$PWD/$dir/gtest

# GoogleTest for the target, from Debian's sources, once.
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$dir/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$dir/gtest-build" -j "$jobs"
  cmake --install "$dir/gtest-build" >/dev/null
fi

root=$PWD/$(scripts/cross-root.sh "$arch")

cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DICV_CROSS_PREFIX="$gtest" \
  -DICV_EMULATOR_ROOT="$root" -DICV_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
