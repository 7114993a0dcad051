#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) and runs each for SECONDS (default 60), one after
# the other, from the checked-in seeds and dictionary.  Prints the number of
# executions of each target and in total; fails on the first crash, leaving
# the input that caused it in build-fuzz/artifacts/.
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
# The targets are listed once, in fuzz/targets.txt.
targets=${FUZZ_TARGETS:-$(awk '!/^#/ && NF { print $1 }' fuzz/targets.txt)}
jobs=${FUZZ_JOBS:-1}
max_len=${FUZZ_MAX_LEN:-4096}

CC=clang CXX=clang++ cmake -S fuzz -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "$(nproc)"

root=$PWD
mkdir -p "$dir/artifacts"
total=0
for t in $targets; do
  work="$root/$dir/corpus/$t"
  logs="$root/$dir/logs/$t"
  rm -rf "$logs"
  mkdir -p "$work" "$logs"
  args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
        -dict="$root/fuzz/icv.dict" -print_final_stats=1 -artifact_prefix="$root/$dir/artifacts/$t-")
  if [ "$jobs" -gt 1 ]; then
    args+=(-jobs="$jobs" -workers="$jobs")
  fi
  status=0
  # With -jobs each worker writes its own log (fuzz-N.log) in the working folder.
  (cd "$logs" && "$root/$dir/fuzz_$t" "${args[@]}" "$work" "$root/fuzz/corpus/$t" >main.log 2>&1) || status=$?
  runs=$(cat "$logs"/*.log | sed -n 's/^stat::number_of_executed_units: //p' | awk '{s += $1} END {print s + 0}')
  total=$((total + runs))
  printf 'fuzz %-24s %12d executions in %ss\n' "$t" "$runs" "$seconds"
  if [ "$status" -ne 0 ]; then
    echo "fuzz $t FAILED (exit $status); the end of its log:"
    tail -n 40 "$logs"/*.log
    ls -l "$dir/artifacts"
    exit 1
  fi
done
printf 'fuzz %-24s %12d executions\n' "total" "$total"
