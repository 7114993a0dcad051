#!/usr/bin/env bash
# Keeps a fuzz find as a named regression test.  Takes the input a fuzz run
# left in build-fuzz/artifacts/, makes it smaller while it still fails
# (libFuzzer's -minimize_crash), puts it in fuzz/corpus/TARGET/NAME and
# lists it in fuzz/finds.txt with the test that states its output and what
# it caught.  ctest then replays it by that name in every build
# (fuzz_find.TARGET.NAME), beside the whole corpus.
#
#   scripts/fuzz-find.sh TARGET ARTIFACT NAME TEST 'what it caught'
#
# NAME says what the input caught, in lower case with dashes (not a hash);
# TEST is the GoogleTest (Suite.Name) that states the expected output of the
# same input, to be written with the fix, or - for none yet.  An input that
# no longer fails (the fault already mended) is kept as it is.
# FUZZ_MINIMIZE_RUNS (default 20000) bounds the minimising.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/fuzz-find.sh TARGET ARTIFACT NAME TEST 'what it caught'" >&2; exit 2; }
[ $# -eq 5 ] || usage
target=$1 artifact=$2 name=$3 test=$4 what=$5
dir=${FUZZ_BUILD_DIR:-build-fuzz}
max_len=${FUZZ_MAX_LEN:-4096}
. scripts/fuzz-common.sh

if ! fuzz_targets | tr ' ' '\n' | grep -qx -- "$target"; then
  echo "fuzz-find: no target $target in fuzz/targets.txt" >&2
  exit 2
fi
[ -f "$artifact" ] || { echo "fuzz-find: no file $artifact" >&2; exit 2; }
if ! [[ $name =~ ^[a-z0-9]+(-[a-z0-9]+)*$ ]] || [[ $name =~ ^[0-9a-f]{40}$ ]]; then
  echo "fuzz-find: NAME must say what the input caught, in lower case with dashes: $name" >&2
  exit 2
fi
if ! [[ $test == - || $test =~ ^[A-Za-z0-9_/]+\.[A-Za-z0-9_/]+$ ]]; then
  echo "fuzz-find: TEST must be a GoogleTest's Suite.Name, or -: $test" >&2
  exit 2
fi
keep="fuzz/corpus/$target/$name"
[ ! -e "$keep" ] || { echo "fuzz-find: $keep exists already" >&2; exit 2; }

program="$dir/fuzz_$target"
[ -x "$program" ] || fuzz_build
if "$program" "$artifact" >/dev/null 2>&1; then
  echo "fuzz-find: $artifact no longer fails; kept as it is"
  cp "$artifact" "$keep"
else
  small="$dir/artifacts/$target-$name.minimised"
  "$program" -minimize_crash=1 -runs="${FUZZ_MINIMIZE_RUNS:-20000}" -exact_artifact_path="$small" \
    "$artifact" >"$dir/artifacts/$target-$name.minimise.log" 2>&1 || true
  if [ -s "$small" ] && ! "$program" "$small" >/dev/null 2>&1; then
    cp "$small" "$keep"
  else
    cp "$artifact" "$keep"
  fi
  echo "fuzz-find: $(wc -c <"$artifact") bytes, kept $(wc -c <"$keep")"
fi
printf '%-17s %-48s %-59s %s\n' "$target" "$name" "$test" "$what" >>fuzz/finds.txt
echo "fuzz-find: kept $keep, listed in fuzz/finds.txt"
[ "$test" != - ] || test="a GoogleTest (then name it in the line's third field)"
echo "Next: mend the fault, and write $test in the tests folder of the source it"
echo "concerns, stating the expected output of this input; ctest then runs fuzz_find.$target.$name."
