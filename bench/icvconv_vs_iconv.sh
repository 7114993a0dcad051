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

source "$here/whole_process.sh"

alternate icvconv_vs_iconv "$icvconv" -f UTF-8 -t JOHAP92 "$big" -- iconv -f UTF-8 -t JOHAB "$big"
summarize "" icvconv iconv "$(stat -c %s "$big")"
read -r _ rss_small < <(measure "$out/small" "$icvconv" -f UTF-8 -t JOHAP92 "$small")
python3 - "$(stat -c %s "$big")" "$rss_ours" "$(stat -c %s "$small")" "$rss_small" <<'PY'
import sys
size, rss_ours, small, rss_small = map(int, sys.argv[1:5])
print(f"  icvconv peak on {small / 2**20:.1f} MiB: {rss_small / 1024:.1f} MiB, "
      f"on {size / 2**20:.1f} MiB: {rss_ours / 1024:.1f} MiB")
PY
