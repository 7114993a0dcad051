#!/usr/bin/env bash
# The whole path of icvconv against the module alone: the module converting
# Korean in one call in-process (bench/icv_bench, korean/whole, the direct
# instance) and icvconv converting 128 MiB of the same text from a file to
# a file, both timed by their CPU time (the harness's --cpu-time; user +
# system of the command, from wait4), so that what is measured is the work
# of the command (reads, calls, writes) and not the disk or the machine's
# other load.  Alternating rounds; the ratio is the median of the per-round
# ratios of the speeds.
#
# Usage: bench/whole_path.sh [BUILD_DIR] [ROUNDS]
# BUILD_DIR (default build-bench) holds icvconv/, modules/, bench/icv_bench
# (or bench-harness/icv_bench) and corpora/ with korean.txt and big.txt
# (bench/run.sh makes them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-bench}" && pwd)
rounds=${2:-5}
icvconv=$build/icvconv/icvconv
harness=$build/bench/icv_bench
[[ -x $harness ]] || harness=$build/bench-harness/icv_bench
big=$build/corpora/big.txt
for f in "$icvconv" "$harness" "$big" "$build/corpora/korean.txt"; do
  if [[ ! -e $f ]]; then
    echo "whole_path: $f is missing; run bench/run.sh first" >&2
    exit 0
  fi
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

python3 - "$rounds" "$big" "$out/big.johab" "$icvconv" "$harness" "$build" <<'PY'
import os, statistics, subprocess, sys
rounds, big, dest, icvconv, harness, build = sys.argv[1:7]
size = os.path.getsize(big)

def module_speed():
    r = subprocess.run([harness, "--module", f"{build}/modules/UTF-8%JOHAP92.so",
                        "--reading-module", f"{build}/modules/JOHAP92%UTF-8.so",
                        "--levels", f"{build}/kernel-levels", "--corpora", f"{build}/corpora",
                        "--translit", f"{build}/translit/cjkv_translit.so.1",
                        "--case", "korean/whole", "--side", "ours (direct)", "--rounds", "3",
                        "--cpu-time"],
                       capture_output=True, text=True, check=True)
    # One side of one case: "korean/whole: ours (direct) 1234.5 MB/s".
    for line in r.stdout.splitlines():
        if line.startswith("korean/whole: ours (direct) ") and line.endswith(" MB/s"):
            return float(line.split()[-2])
    sys.exit("whole_path: no result from icv_bench")

def cpu_of(cmd, dest):
    """User and system seconds of one run of `cmd` writing to `dest`."""
    with open(dest, "wb") as o:
        p = subprocess.Popen(cmd, stdout=o)
        _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit(f"whole_path: {cmd[0]} failed with status {status}")
    return ru.ru_utime, ru.ru_stime

command = [icvconv, "-f", "UTF-8", "-t", "JOHAP92", big]
sides = {
    "module": lambda: module_speed(),
    "file": lambda: cpu_of(command, dest),
    "null": lambda: cpu_of(command, os.devnull),
    # What writing the output's size into a file costs any program.
    "cat": lambda: cpu_of(["cat", dest], dest + ".copy"),
}
got = {k: [] for k in sides}
for i in range(int(rounds)):
    order = list(sides) if i % 2 == 0 else list(reversed(sides))
    for k in order:
        got[k].append(sides[k]())

def speed(u_s):
    return size / 1e6 / (u_s[0] + u_s[1])

med = statistics.median
print(f"input {size / 2**20:.1f} MiB of Korean, {rounds} alternating rounds")
print(f"  module in-process (korean/whole, direct)   {med(got['module']):8.1f} MB/s")
for k, what in (("file", "to a file"), ("null", "to /dev/null")):
    v = got[k]
    ratio = med(speed(x) / m for x, m in zip(v, got["module"]))
    print(f"  icvconv {what:13} by CPU time        {med(speed(x) for x in v):8.1f} MB/s"
          f"  (user {med(x[0] for x in v):.3f} s, system {med(x[1] for x in v):.3f} s)"
          f"  ratio to the module {ratio:.2f}")
print(f"  cat of the output into a file: system {med(x[1] for x in got['cat']):.3f} s")
PY
