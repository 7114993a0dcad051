#!/usr/bin/env bash
# A long fuzz campaign: every target at once, for SECONDS, on all the
# machine's cores (or FUZZ_CORES).  Each target gets one worker; the cores
# left over go one at a time to the targets in the order of
# fuzz/targets.txt.  Prints each target's executions, the total and the
# time taken; fails, naming the inputs left in build-fuzz/artifacts/ and how
# to keep each as a named regression test (scripts/fuzz-find.sh), if any
# target crashed or failed a check.
#
#   scripts/fuzz-campaign.sh SECONDS        run
#   scripts/fuzz-campaign.sh merge          then keep, in fuzz/corpus/<target>,
#                                           what the run found that reaches
#                                           code the corpus does not
#
# Inputs are at most FUZZ_MAX_LEN bytes (default 1024: sixteen 64-byte
# blocks of the vector kernels; shorter inputs run more often).
# The run's finds go to build-fuzz/campaign/corpus/<target>; a later run
# starts from them again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

dir=${FUZZ_BUILD_DIR:-build-fuzz}
max_len=${FUZZ_MAX_LEN:-1024}
. scripts/fuzz-common.sh
root=$PWD
camp="$root/$dir/campaign"
read -r -a targets <<<"$(fuzz_targets | tr '\n' ' ')"

if [ "${1:-}" = merge ]; then
  for t in "${targets[@]}"; do
    before=$(find "fuzz/corpus/$t" -type f | wc -l)
    "$dir/fuzz_$t" -merge=1 "fuzz/corpus/$t" "$camp/corpus/$t" >"$camp/logs/$t/merge.log" 2>&1
    printf 'merge %-24s %6d inputs, %d new\n' "$t" "$before" "$(($(find "fuzz/corpus/$t" -type f | wc -l) - before))"
  done
  exit 0
fi

seconds=${1:?usage: scripts/fuzz-campaign.sh SECONDS | merge}
cores=${FUZZ_CORES:-$(nproc)}
fuzz_build

declare -A workers
for t in "${targets[@]}"; do workers[$t]=1; done
spare=$((cores - ${#targets[@]}))
for ((k = 0; k < spare; ++k)); do
  t=${targets[k % ${#targets[@]}]}
  workers[$t]=$((workers[$t] + 1))
done

start=$(date +%s)
mkdir -p "$camp"
marker="$camp/started"
touch "$marker"
declare -A pid
for t in "${targets[@]}"; do
  rm -rf "$camp/logs/$t"
  mkdir -p "$camp/corpus/$t" "$camp/logs/$t"
  fuzz_args "$t" "$seconds" "${workers[$t]}"
  (cd "$camp/logs/$t" && exec "$root/$dir/fuzz_$t" "${args[@]}" "$camp/corpus/$t" "$root/fuzz/corpus/$t" >main.log 2>&1) &
  pid[$t]=$!
done

failed=0
total=0
for t in "${targets[@]}"; do
  status=0
  wait "${pid[$t]}" || status=$?
  fuzz_tally campaign "$t" "$camp/logs/$t" "$status" " on ${workers[$t]} workers" || failed=1
done
printf 'campaign %-24s %14d executions in %ss on %d cores\n' total "$total" "$(($(date +%s) - start))" "$cores"
# Name every input this run left behind, to reproduce and to keep.
if [ -n "$(find "$dir/artifacts" -type f -newer "$marker")" ]; then
  echo "campaign: inputs that failed:"
  fuzz_keep_hint $(find "$dir/artifacts" -type f -newer "$marker")
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  ls -l "$dir/artifacts"
  exit 1
fi
