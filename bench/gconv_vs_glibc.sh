#!/usr/bin/env bash
# Times the system's iconv command through the gconv bridge (JOHAP92)
# against the same command with the C library's own JOHAB converter, whole
# process each, in both directions, on Korean text, in alternating runs; and
# reports median times, the ratio (median of per-run ratios) and each
# side's peak resident set (bench/whole_process.sh).  The corpus draws only on characters both converters map alike,
# so both sides must write the same bytes, which is checked.
#
# Usage: bench/gconv_vs_glibc.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build-bench, which bench/run.sh builds) holds gconv/
# with the build tree's bridge and corpora/; the corpus is made there by
# gen_corpora.py when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
if [[ ! -d $build ]]; then
  echo "gconv_vs_glibc: no build tree at $build: bench/run.sh builds build-bench/ (run it first), or name a tree" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
runs=${2:-7}
gconv=$build/gconv
big=$build/corpora/big.txt

if [[ ! -f $gconv/ICV-JOHAP92.so ]]; then
  echo "gconv_vs_glibc: $gconv/ICV-JOHAP92.so is not built; nothing to compare" >&2
  exit 0
fi
[[ -f $big ]] || python3 "$here/gen_corpora.py" "$build/corpora" --big 110 >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
iconv -f UTF-8 -t JOHAB "$big" >"$out/big.johab"

source "$here/whole_process.sh"

compare() { # label from-ours to-ours from-peer to-peer input
  local label=$1 fo=$2 to=$3 fp=$4 tp=$5 input=$6
  alternate "gconv_vs_glibc: $label" env GCONV_PATH="$gconv" iconv -f "$fo" -t "$to" "$input" \
    -- iconv -f "$fp" -t "$tp" "$input"
  summarize "$label: " bridge JOHAB "$(stat -c %s "$input")"
}

echo "== iconv(1) through the gconv bridge against the C library's JOHAB"
compare "UTF-8 -> JOHAP92" UTF-8 JOHAP92 UTF-8 JOHAB "$big"
compare "JOHAP92 -> UTF-8" JOHAP92 UTF-8 JOHAB UTF-8 "$out/big.johab"
