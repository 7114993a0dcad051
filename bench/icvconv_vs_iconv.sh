#!/usr/bin/env bash
# Times icvconv against the system's iconv on one file of more than 100 MiB,
# whole process each (start-up, reading, converting, writing), in alternating
# runs, and reports their median times, the ratio and each one's peak memory.
# Memory must not grow with the input: icvconv is also run on a tenth of the
# file, and the two peaks are shown side by side.
#
# Usage: bench/icvconv_vs_iconv.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build-bench) holds icvconv/icvconv and corpora/; the
# big file is made there by gen_corpora.py when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-bench}" && pwd)
runs=${2:-5}
icvconv=$build/icvconv/icvconv
big=$build/corpora/big.txt
small=$build/corpora/big-tenth.txt

if [[ ! -x $icvconv ]]; then
  echo "icvconv_vs_iconv: $icvconv is not built; nothing to compare" >&2
  exit 0
fi
if ! command -v iconv >/dev/null; then
  echo "icvconv_vs_iconv: no system iconv" >&2
  exit 0
fi
if [[ ! -f $big ]] || (( $(stat -c %s "$big") <= 100 * 1024 * 1024 )); then
  python3 "$here/gen_corpora.py" "$build/corpora" --big 110 >/dev/null
fi
[[ -f $small ]] || head -c "$(( $(stat -c %s "$big") / 10 ))" "$big" |
  python3 -c 'import sys; d=sys.stdin.buffer.read(); sys.stdout.buffer.write(d[:d.rfind(b"\n")+1])' > "$small"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Seconds of wall time and the peak resident set in KiB of one command, its
# output going to a file.
measure() { # name file-out command...
  local name=$1 dest=$2
  shift 2
  python3 - "$dest" "$@" <<'PY'
import os, resource, subprocess, sys, time
dest, cmd = sys.argv[1], sys.argv[2:]
with open(dest, "wb") as f:
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=f)
    _, status, ru = os.wait4(p.pid, 0)
    t1 = time.monotonic()
if status != 0:
    sys.exit(f"{cmd[0]} failed with status {status}")
print(f"{t1 - t0:.4f} {ru.ru_maxrss}")
PY
}

declare -a t_ours t_peer
rss_ours=0 rss_peer=0
for ((i = 0; i < runs; i++)); do
  # Alternate which one runs first.
  if (( i % 2 == 0 )); then order="ours peer"; else order="peer ours"; fi
  for who in $order; do
    if [[ $who == ours ]]; then
      read -r t r < <(measure ours "$out/ours" "$icvconv" -f UTF-8 -t JOHAP92 "$big")
      t_ours+=("$t"); rss_ours=$r
    else
      read -r t r < <(measure peer "$out/peer" iconv -f UTF-8 -t JOHAB "$big")
      t_peer+=("$t"); rss_peer=$r
    fi
  done
done
if ! cmp -s "$out/ours" "$out/peer"; then
  echo "icvconv_vs_iconv: icvconv and iconv write different bytes" >&2
  cmp "$out/ours" "$out/peer" | head -1 >&2
  exit 1
fi
read -r _ rss_small < <(measure ours "$out/small" "$icvconv" -f UTF-8 -t JOHAP92 "$small")

python3 - "$(stat -c %s "$big")" "${t_ours[*]}" "${t_peer[*]}" "$rss_ours" "$rss_peer" \
  "$(stat -c %s "$small")" "$rss_small" <<'PY'
import statistics, sys
size = int(sys.argv[1])
ours = [float(x) for x in sys.argv[2].split()]
peer = [float(x) for x in sys.argv[3].split()]
rss_ours, rss_peer, small, rss_small = map(int, sys.argv[4:8])
mo, mp = statistics.median(ours), statistics.median(peer)
ratio = statistics.median(p / o for o, p in zip(ours, peer))
print(f"input {size / 2**20:.1f} MiB, {len(ours)} alternating runs each, identical output")
print(f"  icvconv  {mo:7.3f} s  {size / 1e6 / mo:7.1f} MB/s  peak {rss_ours / 1024:6.1f} MiB")
print(f"  iconv    {mp:7.3f} s  {size / 1e6 / mp:7.1f} MB/s  peak {rss_peer / 1024:6.1f} MiB")
print(f"  ratio icvconv / iconv (median of per-run ratios)  {ratio:.2f}")
print(f"  icvconv peak on {small / 2**20:.1f} MiB: {rss_small / 1024:.1f} MiB, "
      f"on {size / 2**20:.1f} MiB: {rss_ours / 1024:.1f} MiB")
PY
