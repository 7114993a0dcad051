#!/usr/bin/env python3
"""Python's own `johab` codec on the benchmark's corpora, for the chart.

Each direction is timed bytes to bytes, as the converters in icv_bench are:
UTF-8 to Johab is decode('utf-8') then encode('johab'), and the reverse.
Prints one line per case in icv_bench's script format:
    result <TAB> case <TAB> python johab <TAB> MB/s <TAB> MB/s
Usage: python_johab.py CORPORA_DIR [ROUNDS]
"""
import statistics
import sys
import time


def speed(fn, data, rounds):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn(data)
        times.append(time.perf_counter() - t0)
    return len(data) / statistics.median(times) / 1e6


def main():
    corpora = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for name in ("korean", "hanja", "ascii"):
        with open(f"{corpora}/{name}.txt", "rb") as f:
            utf8 = f.read()
        johab = utf8.decode("utf-8").encode("johab")
        cases = (
            (f"{name}/whole", lambda b: b.decode("utf-8").encode("johab"), utf8),
            (f"{name}/read-whole", lambda b: b.decode("johab").encode("utf-8"), johab),
        )
        for case, fn, data in cases:
            print(f"result\t{case}\tpython johab\t{speed(fn, data, rounds):.1f}\tMB/s", flush=True)


if __name__ == "__main__":
    main()
