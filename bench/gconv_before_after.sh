#!/usr/bin/env bash
# Two builds of the gconv bridge against the C library's own JOHAB, side by
# side in one run: the system's iconv command, whole process, in both
# directions on the same Korean text, the three sides in rotating order each
# round.  Reports each side's median wall and CPU time (user + system) and
# the medians of the per-round speed ratios to the C library's; checks that
# all three write the same bytes.  For measuring a change to the bridge or
# the modules against the build before it.
#
# Usage: bench/gconv_before_after.sh BEFORE_BUILD AFTER_BUILD [ROUNDS]
# Each build holds gconv/ with its bridge; the corpus is AFTER_BUILD's
# corpora/big.txt, made by gen_corpora.py when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${3:-7}
for b in "$before" "$after"; do
  if [[ ! -f $b/gconv/ICV-JOHAP92.so ]]; then
    echo "gconv_before_after: $b/gconv/ICV-JOHAP92.so is not built" >&2
    exit 1
  fi
done
big=$after/corpora/big.txt
[[ -f $big ]] || python3 "$here/gen_corpora.py" "$after/corpora" --big 110 >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
iconv -f UTF-8 -t JOHAB "$big" >"$out/big.johab"

python3 - "$rounds" "$big" "$out" "$before/gconv" "$after/gconv" <<'PY'
import os, statistics, subprocess, sys, time
rounds, big, out, g_before, g_after = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]

def run(cmd, env, dest):
    with open(dest, "wb") as f:
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, stdout=f, env=env)
        _, status, ru = os.wait4(p.pid, 0)
        t1 = time.monotonic()
    if status != 0:
        sys.exit(f"gconv_before_after: {cmd} failed with status {status}")
    return t1 - t0, ru.ru_utime + ru.ru_stime

def env_with(path):
    e = dict(os.environ)
    if path:
        e["GCONV_PATH"] = path
    else:
        e.pop("GCONV_PATH", None)
    return e

med = statistics.median
for label, ours, peer, src in (("UTF-8 -> JOHAP92", ("UTF-8", "JOHAP92"), ("UTF-8", "JOHAB"), big),
                               ("JOHAP92 -> UTF-8", ("JOHAP92", "UTF-8"), ("JOHAB", "UTF-8"), f"{out}/big.johab")):
    sides = {
        "glibc": (["iconv", "-f", peer[0], "-t", peer[1], src], env_with(None)),
        "before": (["iconv", "-f", ours[0], "-t", ours[1], src], env_with(g_before)),
        "after": (["iconv", "-f", ours[0], "-t", ours[1], src], env_with(g_after)),
    }
    names = list(sides)
    got = {k: [] for k in names}
    for r in range(rounds):
        order = names[r % 3:] + names[:r % 3]
        for k in order:
            got[k].append(run(sides[k][0], sides[k][1], f"{out}/{k}"))
    data = {k: open(f"{out}/{k}", "rb").read() for k in names}
    if not (data["glibc"] == data["before"] == data["after"]):
        sys.exit(f"gconv_before_after: {label}: the sides write different bytes")
    size = os.path.getsize(src)
    print(f"{label}: input {size / 2**20:.1f} MiB, {rounds} rounds, identical output")
    for k in names:
        wall = med(x[0] for x in got[k]); cpu = med(x[1] for x in got[k])
        line = f"  {k:7} wall {wall:6.3f} s {size / 1e6 / wall:7.1f} MB/s   cpu {cpu:6.3f} s"
        if k != "glibc":
            rw = med(g[0] / x[0] for g, x in zip(got["glibc"], got[k]))
            rc = med(g[1] / x[1] for g, x in zip(got["glibc"], got[k]))
            line += f"   ratio to glibc: wall {rw:.2f}, cpu {rc:.2f}"
        print(line)
PY
