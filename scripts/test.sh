#!/usr/bin/env bash
# Builds everything and runs all tests.  `--sanitize` builds with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags=(-DICV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=$(nproc)
# The module loads the transliteration library this build makes.
cmake -S . -B "$dir" -G Ninja -DICV_WERROR=ON "${flags[@]}" \
  -DICV_TRANSLIT_LIBRARY="$PWD/$dir/translit/cjkv_translit.so.1"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
