#!/usr/bin/env bash
# Builds everything and runs all tests.
#   scripts/test.sh              into build/, warnings as errors
#   scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer, into build-asan/
#   scripts/test.sh --tsan       the module and the threads test with ThreadSanitizer, into build-tsan/
# The tests run the build tree's own modules and libraries; nothing needs to
# be installed.  ICV_JOBS=N builds and tests with N jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/test.sh [--sanitize | --tsan]" >&2; exit 2; }
[ $# -le 1 ] || usage
mode=${1:-plain}
case "$mode" in
  plain|--sanitize|--tsan) ;;
  *) echo "scripts/test.sh: unknown option '$mode'" >&2; usage ;;
esac

scripts/setup.sh

# The plain build's settings are scripts/configure.sh's, which the sample
# conversion shares, so that neither rebuilds the other's tree.
dir=build
flags=()
if [ "$mode" = --sanitize ]; then
  dir=build-asan
  flags=(-DICV_WERROR=ON -DICV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
elif [ "$mode" = --tsan ]; then
  dir=build-tsan
  # The shared objects link with their C library alone, so the runtime is
  # named for them; the executables get it from the compiler driver.
  tsan=-fsanitize=thread
  flags=(-DICV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$tsan" "-DCMAKE_CXX_FLAGS=$tsan"
         "-DCMAKE_EXE_LINKER_FLAGS=$tsan" "-DCMAKE_SHARED_LINKER_FLAGS=$tsan -ltsan")
fi
jobs=${ICV_JOBS:-$(nproc)}
if [ "$mode" = plain ]; then
  scripts/configure.sh "$dir"
else
  cmake -S . -B "$dir" -G Ninja "${flags[@]}"
fi
if [ "$mode" = --tsan ]; then
  cmake --build "$dir" -j "$jobs" --target threads_test cjkv_translit
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$dir/tests/modules/threads_test"
  exit 0
fi
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
