#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) and runs each for SECONDS (default 60), one after
# the other, from the checked-in seeds and dictionary.  Prints the number of
# executions of each target and in total; fails on the first crash, leaving
# the input that caused it in build-fuzz/artifacts/ as
# <target>-crash-<hash>, and says how to keep it as a named regression test
# (scripts/fuzz-find.sh).
#
#   scripts/fuzz.sh [SECONDS]           all targets
#   FUZZ_TARGETS="convert control" scripts/fuzz.sh 600
#   FUZZ_JOBS=4 scripts/fuzz.sh 3600    four processes per target
#   FUZZ_MAX_LEN=512 ...                 shorter inputs (default 4096 bytes)
#
# What a run finds new goes to build-fuzz/corpus/<target>, which later runs
# start from; the checked-in seeds in fuzz/corpus stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

seconds=${1:-60}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}
max_len=${FUZZ_MAX_LEN:-4096}
. scripts/fuzz-common.sh
fuzz_build

root=$PWD
total=0
for t in $(fuzz_targets); do
  work="$root/$dir/corpus/$t"
  logs="$root/$dir/logs/$t"
  rm -rf "$logs"
  mkdir -p "$work" "$logs"
  fuzz_args "$t" "$seconds" "$jobs"
  status=0
  (cd "$logs" && "$root/$dir/fuzz_$t" "${args[@]}" "$work" "$root/fuzz/corpus/$t" >main.log 2>&1) || status=$?
  if ! fuzz_tally fuzz "$t" "$logs" "$status" " in ${seconds}s"; then
    ls -l "$dir/artifacts"
    fuzz_keep_hint $(find "$dir/artifacts" -type f -name "$t-*" ! -name "*.minimis*")
    exit 1
  fi
done
printf 'fuzz %-24s %14d executions\n' total "$total"
