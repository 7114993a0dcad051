#!/usr/bin/env bash
# Times the system's iconv command through the gconv bridge (JOHAP92)
# against the same command with the C library's own JOHAB converter, whole
# process each, in both directions, on Korean text, in alternating runs; and
# reports median times, the ratio (median of per-run ratios) and each
# side's peak resident set (getrusage's ru_maxrss, what /usr/bin/time -v
# shows).  The corpus draws only on characters both converters map alike,
# so both sides must write the same bytes, which is checked.
#
# Usage: bench/gconv_vs_glibc.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build-bench) holds gconv/ with the build tree's bridge
# and corpora/; the corpus is made there by gen_corpora.py when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-bench}" && pwd)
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

# Seconds of wall time and the peak resident set in KiB of one command, its
# output going to a file.
measure() { # file-out command...
  local dest=$1
  shift
  python3 - "$dest" "$@" <<'PY'
import os, subprocess, sys, time
dest, cmd = sys.argv[1], sys.argv[2:]
with open(dest, "wb") as f:
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=f)
    _, status, ru = os.wait4(p.pid, 0)
    t1 = time.monotonic()
if status != 0:
    sys.exit(f"{cmd} failed with status {status}")
print(f"{t1 - t0:.4f} {ru.ru_maxrss}")
PY
}

compare() { # label from-ours to-ours from-peer to-peer input
  local label=$1 fo=$2 to=$3 fp=$4 tp=$5 input=$6
  local -a t_ours=() t_peer=()
  local rss_ours=0 rss_peer=0 t r
  for ((i = 0; i < runs; i++)); do
    for who in $( ((i % 2 == 0)) && echo "ours peer" || echo "peer ours"); do
      if [[ $who == ours ]]; then
        read -r t r < <(measure "$out/ours" env GCONV_PATH="$gconv" iconv -f "$fo" -t "$to" "$input")
        t_ours+=("$t"); ((r > rss_ours)) && rss_ours=$r
      else
        read -r t r < <(measure "$out/peer" iconv -f "$fp" -t "$tp" "$input")
        t_peer+=("$t"); ((r > rss_peer)) && rss_peer=$r
      fi
    done
  done
  if ! cmp -s "$out/ours" "$out/peer"; then
    echo "gconv_vs_glibc: $label: the two write different bytes" >&2
    cmp "$out/ours" "$out/peer" | head -1 >&2
    exit 1
  fi
  python3 - "$label" "$(stat -c %s "$input")" "${t_ours[*]}" "${t_peer[*]}" "$rss_ours" "$rss_peer" <<'PY'
import statistics, sys
label, size = sys.argv[1], int(sys.argv[2])
ours = [float(x) for x in sys.argv[3].split()]
peer = [float(x) for x in sys.argv[4].split()]
rss_ours, rss_peer = int(sys.argv[5]), int(sys.argv[6])
mo, mp = statistics.median(ours), statistics.median(peer)
ratio = statistics.median(p / o for o, p in zip(ours, peer))
print(f"{label}: input {size / 2**20:.1f} MiB, {len(ours)} alternating runs each, identical output")
print(f"  bridge   {mo:7.3f} s  {size / 1e6 / mo:7.1f} MB/s  peak {rss_ours / 1024:6.1f} MiB")
print(f"  JOHAB    {mp:7.3f} s  {size / 1e6 / mp:7.1f} MB/s  peak {rss_peer / 1024:6.1f} MiB")
print(f"  speed ratio bridge / JOHAB {ratio:.2f}")
PY
}

echo "== iconv(1) through the gconv bridge against the C library's JOHAB"
compare "UTF-8 -> JOHAP92" UTF-8 JOHAP92 UTF-8 JOHAB "$big"
compare "JOHAP92 -> UTF-8" JOHAP92 UTF-8 JOHAB UTF-8 "$out/big.johab"
