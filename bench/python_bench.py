"""The Python module's benchmark: tessavo.read of a year at one-minute steps, 77 cells, against
what a pandas user did before (the program, then pd.read_csv of its Z1D file) and against the
floor (np.fromfile of the RZ1 file), all in one run, the order turned every repeat, medians; then
read's peak memory against the DataFrame's size, each in a process of its own; then read at a
few thread counts. Prints the figures and PASS or MISS for each target; a MISS is no failure.

Usage: python_bench.py BUILD_DIR WORK_DIR [REPEATS]
  BUILD_DIR  a release build with the module (BUILD_DIR/python) and the programs
  WORK_DIR   where the workload is written (kept for the next run) and converted
  REPEATS    runs per figure (default 5)
"""

import os
import statistics
import subprocess
import sys
import time

BUILD, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
REPEATS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
sys.path.insert(0, os.path.join(BUILD, "python"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import tessavo  # noqa: E402
from bench_support import peak_of, print_targets, target, timed  # noqa: E402

SHAPE = ["--zones", "77", "--contaminants", "1", "--step", "60", "--all-year"]
ANSWERS = "\n\n\n\n1\n\n"  # the stored period, every contaminant and zone, n = 1, the pause


def workload():
    directory = os.path.join(WORK, "python-year")
    os.makedirs(directory, exist_ok=True)
    base = os.path.join(directory, "year")
    if not os.path.exists(base + ".rz1"):
        subprocess.run([os.path.join(BUILD, "tessavo-make-sample"), "-q", *SHAPE, base],
                       check=True)
    link = os.path.join(directory, "tessavo")  # the run log goes beside it
    if not os.path.lexists(link):
        os.symlink(os.path.join(BUILD, "tessavo"), link)
    return directory, base


def program_and_read_csv(directory):
    """The program's conversion into a new Z1D file, then pandas reads it."""
    z1d = os.path.join(directory, "year-ctm0.z1d")
    if os.path.exists(z1d):
        os.remove(z1d)
    start = time.perf_counter()
    subprocess.run([os.path.join(directory, "tessavo"), "year"], cwd=directory,
                   input=ANSWERS.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    converted = time.perf_counter()
    pd.read_csv(z1d, sep="\t", index_col=False)
    return converted - start, time.perf_counter() - converted




def main():
    directory, base = workload()
    rz1 = base + ".rz1"
    df = tessavo.read(base)
    rows, cols = df.shape
    print("python module benchmark: a year at one-minute steps, %d cells: %d rows, %.1f MB of "
          "float32 values; %d usable cores; medians of %d runs"
          % (cols, rows, df.to_numpy().nbytes / 1e6, len(os.sched_getaffinity(0)), REPEATS))
    del df

    runs = {"read": [], "read, year": [], "fromfile": [], "program": [], "read_csv": []}
    steps = [
        ("read", lambda: runs["read"].append(timed(lambda: tessavo.read(base)))),
        ("read, year", lambda: runs["read, year"].append(
            timed(lambda: tessavo.read(base, year=2001)))),
        ("fromfile", lambda: runs["fromfile"].append(
            timed(lambda: np.fromfile(rz1, dtype=np.float32)))),
        ("csv", lambda: [runs[k].append(v) for k, v in
                         zip(("program", "read_csv"), program_and_read_csv(directory))]),
    ]
    for r in range(REPEATS):
        for _, step in steps[r % len(steps):] + steps[:r % len(steps)]:
            step()
    m = {k: statistics.median(v) for k, v in runs.items()}
    csv = statistics.median([a + b for a, b in zip(runs["program"], runs["read_csv"])])
    print("  %-44s %8.3f s" % ("tessavo.read", m["read"]))
    print("  %-44s %8.3f s" % ("tessavo.read(year=2001)", m["read, year"]))
    print("  %-44s %8.3f s" % ("np.fromfile of the RZ1 file (the floor)", m["fromfile"]))
    print("  %-44s %8.3f s (tessavo %.3f s, read_csv %.3f s)"
          % ("tessavo + pd.read_csv of its Z1D file", csv, m["program"], m["read_csv"]))
    target("tessavo + read_csv / read", csv / m["read"], ">=", 30)
    target("read / np.fromfile", m["read"] / m["fromfile"], "<=", 2)

    peaks = [peak_of(BUILD, "tessavo.read(%r)" % base) for _ in range(REPEATS)]
    grown = statistics.median(p for p, _ in peaks)
    size = peaks[0][1]
    print("  %-44s %8.1f MB, the DataFrame %.1f MB"
          % ("peak resident growth of one read", grown / 1e6, size / 1e6))
    target("read's peak memory / the DataFrame", grown / size, "<=", 1.5)

    print("  by TESSAVO_THREADS (read, s):", end="")
    for threads in ("1", "2", "4", "8", None):
        if threads:
            os.environ["TESSAVO_THREADS"] = threads
        else:
            os.environ.pop("TESSAVO_THREADS", None)
        times = [timed(lambda: tessavo.read(base)) for _ in range(REPEATS)]
        print(" %s %.3f" % (threads or "default", statistics.median(times)), end="")
    print()

    print_targets(40)


if __name__ == "__main__":
    main()
