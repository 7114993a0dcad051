# What the whole-process comparisons share (sourced by gconv_vs_glibc.sh and
# icvconv_vs_iconv.sh): timing one command, alternating ours and the peer's,
# checking that they agree, and the summary.  The caller sets `runs` and
# `out`, a scratch folder of its own.

# Seconds of wall time and the peak resident set in KiB (getrusage's
# ru_maxrss, what /usr/bin/time -v shows) of one command, its output going
# to a file.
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

# Runs our command and the peer's `runs` times each, alternating which goes
# first, into $out/ours and $out/peer; fails when they write different bytes.
# Leaves the times in t_ours and t_peer and the peaks in rss_ours, rss_peer.
# With `sink` set (to /dev/null, say), the timed runs write there instead,
# after one run of each into the files for the comparison.
alternate() { # label our-command... -- peer-command...
  local label=$1
  shift
  local -a ours=() peer=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  t_ours=() t_peer=()
  rss_ours=0 rss_peer=0
  local i who t r dest_ours=$out/ours dest_peer=$out/peer
  if [[ -n ${sink:-} ]]; then
    measure "$out/ours" "${ours[@]}" >/dev/null
    measure "$out/peer" "${peer[@]}" >/dev/null
    dest_ours=$sink dest_peer=$sink
  fi
  for ((i = 0; i < runs; i++)); do
    for who in $( ((i % 2 == 0)) && echo "ours peer" || echo "peer ours"); do
      if [[ $who == ours ]]; then
        read -r t r < <(measure "$dest_ours" "${ours[@]}")
        t_ours+=("$t"); ((r > rss_ours)) && rss_ours=$r
      else
        read -r t r < <(measure "$dest_peer" "${peer[@]}")
        t_peer+=("$t"); ((r > rss_peer)) && rss_peer=$r
      fi
    done
  done
  if ! cmp -s "$out/ours" "$out/peer"; then
    echo "$label: the two write different bytes" >&2
    cmp "$out/ours" "$out/peer" | head -1 >&2
    exit 1
  fi
}

# Median times, speeds, peaks and the speed ratio (the median of the
# per-run ratios) of the last alternate().
summarize() { # title our-name peer-name input-bytes
  python3 - "$@" "${t_ours[*]}" "${t_peer[*]}" "$rss_ours" "$rss_peer" <<'PY'
import statistics, sys
title, name_ours, name_peer, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ours = [float(x) for x in sys.argv[5].split()]
peer = [float(x) for x in sys.argv[6].split()]
rss_ours, rss_peer = int(sys.argv[7]), int(sys.argv[8])
mo, mp = statistics.median(ours), statistics.median(peer)
ratio = statistics.median(p / o for o, p in zip(ours, peer))
print(f"{title}input {size / 2**20:.1f} MiB, {len(ours)} alternating runs each, identical output")
print(f"  {name_ours:8} {mo:7.3f} s  {size / 1e6 / mo:7.1f} MB/s  peak {rss_ours / 1024:6.1f} MiB")
print(f"  {name_peer:8} {mp:7.3f} s  {size / 1e6 / mp:7.1f} MB/s  peak {rss_peer / 1024:6.1f} MiB")
print(f"  speed ratio {name_ours} / {name_peer} (median of per-run ratios)  {ratio:.2f}")
PY
}
