#!/usr/bin/env bash
# Builds everything and runs all tests.  `--sanitize` builds with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/.
# `--tsan` builds the module and the threads test with ThreadSanitizer into
# build-tsan/ and runs that test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags=(-DICV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
elif [ "${1:-}" = "--tsan" ]; then
  dir=build-tsan
  # The shared objects link with their C library alone, so the runtime is
  # named for them; the executables get it from the compiler driver.
  tsan=-fsanitize=thread
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$tsan" "-DCMAKE_CXX_FLAGS=$tsan"
         "-DCMAKE_EXE_LINKER_FLAGS=$tsan" "-DCMAKE_SHARED_LINKER_FLAGS=$tsan -ltsan")
fi
jobs=$(nproc)
# The module loads the transliteration library this build makes.
cmake -S . -B "$dir" -G Ninja -DICV_WERROR=ON "${flags[@]}" \
  -DICV_TRANSLIT_LIBRARY="$PWD/$dir/translit/cjkv_translit.so.1"
if [ "${1:-}" = "--tsan" ]; then
  cmake --build "$dir" -j "$jobs" --target threads_test cjkv_translit
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$dir/tests/threads_test"
  exit 0
fi
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
