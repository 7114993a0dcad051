# Sourced by scripts/fuzz.sh and scripts/fuzz-campaign.sh: the build of the
# fuzz targets and the arguments every libFuzzer run takes.  Expects `dir`
# (the build folder) and `max_len` to be set.

# The targets are listed once, in fuzz/targets.txt.
fuzz_targets() {
  echo "${FUZZ_TARGETS:-$(awk '!/^#/ && NF { print $1 }' fuzz/targets.txt)}"
}

# ICV_JOBS=N builds with N jobs (default: every CPU).
fuzz_build() {
  CC=clang CXX=clang++ cmake -S fuzz -B "$dir" -G Ninja >/dev/null
  cmake --build "$dir" -j "${ICV_JOBS:-$(nproc)}"
  mkdir -p "$dir/artifacts"
}

# fuzz_keep_hint FILE...: how to keep each failing input as a named
# regression test.  libFuzzer names an input after its target and its hash
# (-artifact_prefix below): <target>-crash-<sha1>, -timeout-, -oom-, ...
fuzz_keep_hint() {
  local f t
  for f in "$@"; do
    t=$(basename "$f")
    t=${t%%-crash-*}; t=${t%%-timeout-*}; t=${t%%-oom-*}; t=${t%%-leak-*}; t=${t%%-slow-unit-*}
    echo "  reproduce: $dir/fuzz_$t $f"
    echo "  keep:      scripts/fuzz-find.sh $t $f NAME Suite.TestName 'what it caught'"
  done
}

# fuzz_args TARGET SECONDS WORKERS: sets the array `args`.
fuzz_args() {
  args=(-max_total_time="$2" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
        -dict="$PWD/fuzz/icv.dict" -print_final_stats=1 -artifact_prefix="$PWD/$dir/artifacts/$1-")
  if [ "$3" -gt 1 ]; then
    args+=(-jobs="$3" -workers="$3")
  fi
}

# The executions of a target's run, from its logs.  With -jobs each worker
# writes its own, fuzz-N.log, and the parent's main.log repeats each
# worker's log when it ends, so only the workers' are counted then.
fuzz_runs() {
  local logs=("$1"/fuzz-*.log)
  [ -e "${logs[0]}" ] || logs=("$1"/main.log)
  cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: //p' | awk '{s += $1} END {print s + 0}'
}

# fuzz_tally PREFIX TARGET LOGS STATUS SUFFIX: adds the target's executions
# to `total` and prints them; on a non-zero STATUS prints the end of its
# logs and returns 1.
fuzz_tally() {
  local runs
  runs=$(fuzz_runs "$3")
  total=$((total + runs))
  printf '%s %-24s %14d executions%s\n' "$1" "$2" "$runs" "$5"
  if [ "$4" -ne 0 ]; then
    echo "$1 $2 FAILED (exit $4); the end of its logs:"
    tail -n 40 "$3"/*.log
    return 1
  fi
}
