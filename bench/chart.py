#!/usr/bin/env python3
"""Draws the benchmark's chart: MB/s per corpus and direction (whole-buffer
calls), for our modules at each kernel level, the C library's iconv(3),
Python's `johab` codec and, writing Korean, the decoding ceilings of each
width, from the "result" lines of one run of bench/run.sh.

Usage: bench/run.sh -- --rounds 7 | tee bench.txt
       python3 bench/chart.py bench.txt docs/performance.png
Needs matplotlib (Debian: python3-matplotlib, which Debian's own
/usr/bin/python3 imports; run it with that one where another python3 comes
first in PATH).  Not run by CI.
"""
import pathlib
import sys

try:
    import matplotlib
except ImportError:
    sys.exit(f"bench/chart.py: {sys.executable} has no matplotlib; install Debian's python3-matplotlib "
             "and run the script with /usr/bin/python3")

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

CASES = [
    ("korean/whole", "Korean\nUTF-8 → JOHAP92"),
    ("hanja/whole", "Korean + Hanja\nUTF-8 → JOHAP92"),
    ("ascii/whole", "ASCII\nUTF-8 → JOHAP92"),
    ("korean/read-whole", "Korean\nJOHAP92 → UTF-8"),
    ("hanja/read-whole", "Korean + Hanja\nJOHAP92 → UTF-8"),
    ("ascii/read-whole", "ASCII\nJOHAP92 → UTF-8"),
]
# The kernel levels, from their declaration (modules/kernels/levels.txt),
# lowest first: each module's levels in shades of blue, the decoding-only
# ceilings of the writing direction (the portable loop and each width) in
# shades of purple.  A level the run did not measure draws nothing.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import gen_kernel_levels  # noqa: E402

LEVELS = gen_kernel_levels.read_levels()
BLUES = ["#9ecae1", "#6baed6", "#3182bd", "#08519c", "#08306b"]
PURPLES = ["#dadaeb", "#bcbddc", "#9e9ac8", "#807dba"]
SIDES = [(f"ours ({lv['name']})", f"ours, {lv['label']}", BLUES[k % len(BLUES)]) for k, lv in enumerate(LEVELS)] + [
    ("peer iconv(3)", "glibc iconv(3)", "#e6550d"),
    ("python johab", "Python johab codec", "#31a354"),
] + [
    (f"decode ({'scalar' if lv['width'] is None else lv['name']})", f"UTF-8 decoding only, {lv['label']}",
     PURPLES[k % len(PURPLES)])
    for k, lv in enumerate([lv for lv in LEVELS if lv["arch"] == "any" or lv["width"]])
]


def read(path):
    speeds = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 5 and fields[0] == "result" and fields[4] == "MB/s":
                speeds[(fields[1], fields[2])] = float(fields[3])
    return speeds


def main():
    src, dst = sys.argv[1], sys.argv[2]
    speeds = read(src)
    fig, ax = plt.subplots(figsize=(12, 5.5))
    sides = [x for x in SIDES if any((case, x[0]) in speeds for case, _ in CASES)]
    width = 0.8 / len(sides)
    for k, (side, label, colour) in enumerate(sides):
        xs, ys = [], []
        for i, (case, _) in enumerate(CASES):
            if (case, side) in speeds:
                xs.append(i + (k - (len(sides) - 1) / 2) * width)
                ys.append(speeds[(case, side)])
        bars = ax.bar(xs, ys, width, label=label, color=colour)
        ax.bar_label(bars, labels=[f"{y:,.0f}" for y in ys], fontsize=6, rotation=90, padding=2)
    ax.set_yscale("log")
    ax.set_ylabel("MB/s of input (log scale)")
    ax.set_xticks(range(len(CASES)), [c[1] for c in CASES], fontsize=9)
    ax.set_title("One call on a 32 MiB corpus, median of 7 rounds, one run of bench/run.sh")
    ax.legend(fontsize=8, ncols=3, loc="upper left")
    ax.set_ylim(top=ax.get_ylim()[1] * 4)
    fig.tight_layout()
    fig.savefig(dst, dpi=110)


if __name__ == "__main__":
    main()
