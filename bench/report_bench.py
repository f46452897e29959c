"""tessavo-report's benchmark: the report of a list of 200 one-week projects at one-minute steps
with 3 contaminants, each with its answer file, at -j 8 (the whole command, wall time); then
one project of a year at one-minute steps of 77 cells, its report (info, read, figures of merit,
figure and page, in process) against the module's read of it and the figure alone. Medians;
prints the figures and PASS or MISS for each target (a MISS is no failure).

Usage: report_bench.py BUILD_DIR WORK_DIR [REPEATS]
  BUILD_DIR  a release build with the module (BUILD_DIR/python), tessavo-report and the programs
  WORK_DIR   where the projects are written (kept for the next run) and the reports made
  REPEATS    runs per figure (default 3)
"""

import os
import shutil
import statistics
import subprocess
import sys

BUILD, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
REPEATS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
sys.path.insert(0, os.path.join(BUILD, "python"))

import tessavo  # noqa: E402
from bench_support import print_targets, sample, target, timed  # noqa: E402
from tessavo import report  # noqa: E402

MANY = 200
WEEK = ["--step", "60", "--to", "7", "--contaminants", "3"]  # the demo's 5 zones of 76 cells
YEAR = ["--zones", "77", "--contaminants", "1", "--step", "60", "--all-year"]


def many():
    """The report of a list of 200 one-week projects, each with its answer file (the whole
    project), at -j 8: the whole command."""
    bases = [sample(BUILD, os.path.join(WORK, "report-week", "w%03d" % i, "w%03d" % i),
                    WEEK) for i in range(MANY)]
    listed = os.path.join(WORK, "report-week", "projects.list")
    if not os.path.exists(listed):
        for base in bases:
            with open(base + ".answers", "w") as f:
                subprocess.run([os.path.join(BUILD, "tessavo-answers"), "make", base],
                               stdout=f, check=True)
        with open(listed, "w") as f:
            f.write("".join(base + "\n" for base in bases))
    out = os.path.join(WORK, "report-week-out")
    command = [os.path.join(BUILD, "tessavo-report"), "-j", "8", "--threshold", "1000", "-o",
               out, listed]

    def once():
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    once()  # the page cache warm, as for every figure here
    seconds = statistics.median(timed(once) for _ in range(REPEATS))
    rows = tessavo.info(bases[0])["records_described"]
    print("  %-52s %8.2f s (%d rows, 228 columns each)"
          % ("a list of %d one-week projects, 3 contaminants, -j 8" % MANY, seconds, rows))
    target("200 one-week projects at -j 8", seconds, "<=", 20, " s")


def year():
    """One year at one minute of 77 cells: the report of it, the read, the figure alone."""
    base = sample(BUILD, os.path.join(WORK, "python-year", "year"), YEAR)
    out = os.path.join(WORK, "report-year-out")
    os.makedirs(out, exist_ok=True)
    options = report.parse_args(["--threshold", "1000", "-o", out, base])
    options.is_list, options.started, options.cwd = False, "now", WORK
    entry = report.Entry(1, base, None)
    result = report.measure(entry, options, None)
    report.report_one(entry, options, None)  # the page cache warm, matplotlib imported
    lines = result.contaminants[1]["lines"]
    x = result.times.axis()
    figure_path = os.path.join(out, "figure.png")
    runs = {"report": [], "read": [], "figure": []}
    steps = [
        ("report", lambda: report.report_one(entry, options, None)),
        ("read", lambda: tessavo.read(base)),
        ("figure", lambda: report.draw(figure_path, "year", x, lines, 1000.0, result.times)),
    ]
    for r in range(REPEATS):
        for name, step in steps[r % 3:] + steps[:r % 3]:
            runs[name].append(timed(step))
    m = {k: statistics.median(v) for k, v in runs.items()}
    print("  %-52s %8.3f s" % ("a year at one minute, 77 cells: its report", m["report"]))
    print("  %-52s %8.3f s" % ("tessavo.read of it", m["read"]))
    print("  %-52s %8.3f s" % ("its figure alone", m["figure"]))
    target("year: report / (3 x read + figure)", m["report"] / (3 * m["read"] + m["figure"]),
           "<=", 1)


def main():
    print("tessavo-report benchmark: %d usable cores; medians of %d runs"
          % (len(os.sched_getaffinity(0)), REPEATS))
    many()
    year()
    print_targets(50)


if __name__ == "__main__":
    main()
