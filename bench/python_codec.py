#!/usr/bin/env python3
"""The johap92 package against Python's own johab codec, end to end, str to
bytes and bytes to str, in one process, in alternating rounds (the median
of each side's times):

  korean, hanja   32 MiB corpora of bench/gen_corpora.py (Korean; Korean +
                  Hanja), one call for the whole text;
  lines           its lines.txt, one call per line: the cost of a call;
  korean lines    those of its lines that hold more than ASCII.

Both codecs see the same str and the same bytes (the corpora use only what
they map alike).  Needs the package importable: after ctest has run
python_johap92, PYTHONPATH=build/tests/python/lib.
Usage: python_codec.py CORPORA_DIR [ROUNDS]
"""
import platform
import statistics
import sys
import time

import johap92  # noqa: F401  (registers the codec)


def timed(fn, arg):
    t0 = time.perf_counter()
    fn(arg)
    return time.perf_counter() - t0


def compare(label, cases, rounds, unit):
    """cases: (direction, {codec: (fn, arg)}, size) — alternating rounds."""
    for direction, sides, size, per in cases:
        times = {c: [] for c in sides}
        for r in range(rounds):
            order = list(sides) if r % 2 == 0 else list(sides)[::-1]
            for c in order:
                fn, arg = sides[c]
                times[c].append(timed(fn, arg))
        med = {c: statistics.median(t) for c, t in times.items()}
        # Each round times both codecs one after the other: the median of
        # the rounds' own ratios moves less with the machine's load than the
        # ratio of the medians.
        paired = statistics.median(j / o for j, o in zip(times["johab"], times["johap92"]))
        if unit == "MB/s":
            figures = {c: f"{size / med[c] / 1e6:8.1f} MB/s" for c in med}
        else:
            figures = {c: f"{med[c] / per * 1e9:8.0f} ns/call" for c in med}
        ratio = med["johab"] / med["johap92"]
        print(f"{label:12s} {direction:14s} johap92 {figures['johap92']}  johab {figures['johab']}  "
              f"johap92/johab {ratio:5.2f}x (paired {paired:5.3f}x)", flush=True)


def main():
    corpora = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    print(f"# Python {platform.python_version()}, {rounds} rounds, MB = 10^6 bytes of UTF-8 text")
    for name in ("korean", "hanja"):
        with open(f"{corpora}/{name}.txt", "rb") as f:
            text = f.read().decode("utf-8")
        data = text.encode("johap92")
        assert data == text.encode("johab") and data.decode("johap92") == text
        size = len(text.encode("utf-8"))
        compare(name, [
            ("str -> bytes", {c: (lambda s, c=c: s.encode(c), text) for c in ("johap92", "johab")}, size, 1),
            ("bytes -> str", {c: (lambda b, c=c: b.decode(c), data) for c in ("johap92", "johab")}, size, 1),
        ], rounds, "MB/s")
    with open(f"{corpora}/lines.txt", encoding="utf-8") as f:
        lines = f.read().splitlines()
    raw = [line.encode("johap92") for line in lines]
    assert raw == [line.encode("johab") for line in lines]
    for label, chosen in (("lines", lines), ("korean lines", [line for line in lines if not line.isascii()])):
        lines_case(label, chosen, rounds)


def lines_case(label, lines, rounds):
    raw = [line.encode("johap92") for line in lines]
    compare(label, [
        ("str -> bytes", {c: (lambda ls, c=c: [s.encode(c) for s in ls], lines) for c in ("johap92", "johab")}, 0,
         len(lines)),
        ("bytes -> str", {c: (lambda bs, c=c: [b.decode(c) for b in bs], raw) for c in ("johap92", "johab")}, 0,
         len(lines)),
    ], max(3, rounds // 2), "ns")


if __name__ == "__main__":
    main()
