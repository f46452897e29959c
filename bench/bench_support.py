"""What the Python benchmarks share: the time of a call, the peak memory of a read in a fresh
process, a workload written once by the sample-project writer and kept for the next run, and
the targets, each figure against its limit, printed at the end."""

import os
import subprocess
import sys
import time


def timed(f):
    """The wall time of f(), in seconds."""
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def sample(build, base, options):
    """The project base written by the build's tessavo-make-sample with the options, unless it
    is there from an earlier run."""
    if not os.path.exists(base + ".rz1"):
        os.makedirs(os.path.dirname(base), exist_ok=True)
        subprocess.run([os.path.join(build, "tessavo-make-sample"), "-q", *options, base],
                       check=True)
    return base


def peak_of(build, call):
    """(growth of the resident set at its peak, the result's bytes) of one call of the module,
    a text such as "tessavo.read('p')" that gives a DataFrame, in a fresh process that has
    imported the module."""
    # VmHWM is the peak of this process's own memory; ru_maxrss keeps the parent's across exec.
    code = (
        "import sys\n"
        "sys.path.insert(0, %r)\n"
        "import tessavo\n"
        "def kib(field):\n"
        "    for line in open('/proc/self/status'):\n"
        "        if line.startswith(field + ':'):\n"
        "            return int(line.split()[1]) * 1024\n"
        "rss = kib('VmRSS')\n"
        "df = %s\n"
        "print(kib('VmHWM') - rss, df.memory_usage(index=True, deep=True).sum())\n"
    ) % (os.path.join(build, "python"), call)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[0]), int(out[1])


TARGETS = []


def target(what, value, relation, limit, unit="x"):
    """Notes a figure against its target (relation "<=" or ">="), for print_targets."""
    ok = value <= limit if relation == "<=" else value >= limit
    TARGETS.append((what, value, relation, limit, unit, ok))


def print_targets(width=44):
    """Every target noted, with PASS or MISS (a MISS is no failure)."""
    for what, value, relation, limit, unit, ok in TARGETS:
        print("  target: %-*s %7.2f%s %s %g%s  %s"
              % (width, what, value, unit, relation, limit, unit, "PASS" if ok else "MISS"))
