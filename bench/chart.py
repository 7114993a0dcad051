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
SIDES = [
    ("ours (portable)", "ours, portable", "#9ecae1"),
    ("ours (sse41)", "ours, SSE4.1", "#6baed6"),
    ("ours (avx2)", "ours, AVX2", "#3182bd"),
    ("ours (avx512)", "ours, AVX-512", "#08519c"),
    ("peer iconv(3)", "glibc iconv(3)", "#e6550d"),
    ("python johab", "Python johab codec", "#31a354"),
    # Ceilings of the writing direction: plain UTF-8 decoding at each width.
    ("decode (scalar)", "UTF-8 decoding only, portable", "#dadaeb"),
    ("decode (sse41)", "UTF-8 decoding only, SSE4.1", "#bcbddc"),
    ("decode (avx2)", "UTF-8 decoding only, AVX2", "#9e9ac8"),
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
    width = 0.8 / len(SIDES)
    for k, (side, label, colour) in enumerate(SIDES):
        xs, ys = [], []
        for i, (case, _) in enumerate(CASES):
            if (case, side) in speeds:
                xs.append(i + (k - (len(SIDES) - 1) / 2) * width)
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
