#!/usr/bin/env bash
# Times the system's iconv command through the gconv bridge (JOHAP92)
# against the same command with the C library's own JOHAB converter, whole
# process each, in both directions, on Korean text, in alternating runs
# pinned to one CPU; and reports median times, the ratio (median of per-run
# ratios) and each side's peak resident set (bench/whole_process.sh).  The
# corpus draws only on characters both converters map alike, so both sides
# must write the same bytes, which is checked.
#
# Three module folders for the bridge: the shipped module file (a direct
# step from JOHAP92 to UTF-8, the chain through the library's internal form
# from UTF-8); the same with the direct step from UTF-8 declared as well,
# which the shipped file leaves out (README.md says why); and only the
# steps through the internal form, as before the direct steps.  Each goes
# once into a file and once into /dev/null (the reading of the input and
# the library's work alone).  Then the in-process comparison with the
# modules (bench/gconv_inprocess.cpp) under each folder.
#
# Usage: bench/gconv_vs_glibc.sh [BUILD_DIR] [RUNS] [CPU]
# BUILD_DIR (default build-bench, which bench/run.sh builds) holds gconv/ with the build tree's bridge
# and corpora/; the corpus is made there by gen_corpora.py when missing.
# CPU (default 2) is the one the runs are pinned to with taskset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
if [[ ! -d $build ]]; then
  echo "gconv_vs_glibc: no build tree at $build: bench/run.sh builds build-bench/ (run it first), or name a tree" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
runs=${2:-7}
cpu=${3:-2}
gconv=$build/gconv
big=$build/corpora/big.txt

if [[ ! -f $gconv/ICV-JOHAP92.so ]]; then
  echo "gconv_vs_glibc: $gconv/ICV-JOHAP92.so is not built; nothing to compare" >&2
  exit 0
fi
[[ -f $big ]] || python3 "$here/gen_corpora.py" "$build/corpora" --big 128 >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
iconv -f UTF-8 -t JOHAB "$big" >"$out/big.johab"

# The module folders, naming the bridge by its path.
folder() { # name pattern [extra line]
  mkdir -p "$out/$1/gconv-modules.d"
  grep -E '^module' "$gconv/gconv-modules.d/icv-johap92.conf" | grep -E "$2" |
    sed "s|ICV-JOHAP92|$gconv/ICV-JOHAP92|" >"$out/$1/gconv-modules.d/icv-johap92.conf"
  [[ -z ${3:-} ]] || printf '%s\n' "$3" >>"$out/$1/gconv-modules.d/icv-johap92.conf"
}
folder shipped .
folder direct . "module ISO-10646/UTF8/ JOHAP92// $gconv/ICV-JOHAP92 1"
folder chain INTERNAL

source "$here/whole_process.sh"
pin=(taskset -c "$cpu")

compare() { # label folder from-ours to-ours from-peer to-peer input
  local label=$1 dir=$2 fo=$3 to=$4 fp=$5 tp=$6 input=$7
  alternate "gconv_vs_glibc: $label" env GCONV_PATH="$out/$dir" "${pin[@]}" iconv -f "$fo" -t "$to" "$input" \
    -- "${pin[@]}" iconv -f "$fp" -t "$tp" "$input"
  summarize "$label: " bridge JOHAB "$(stat -c %s "$input")"
}

echo "== iconv(1) through the gconv bridge against the C library's JOHAB, pinned to CPU $cpu"
echo "   $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
for sink in "" /dev/null; do
  echo "-- output into ${sink:-a file}"
  for dir in shipped direct chain; do
    compare "UTF-8 -> JOHAP92, $dir" "$dir" UTF-8 JOHAP92 UTF-8 JOHAB "$big"
    compare "JOHAP92 -> UTF-8, $dir" "$dir" JOHAP92 UTF-8 JOHAB UTF-8 "$out/big.johab"
  done
done
unset sink

if [[ -x $build/bench/gconv_inprocess ]]; then
  echo "== in process: iconv(3) through the bridge against the modules, 64 KiB buffers"
  for dir in shipped direct chain; do
    echo "-- $dir"
    GCONV_PATH="$out/$dir" "${pin[@]}" "$build/bench/gconv_inprocess" "$build/modules" "$build/corpora/korean.txt" "$runs"
  done
fi
