"""What the Python benchmarks share: the time of a call, and a workload written once by the
sample-project writer and kept for the next run."""

import os
import subprocess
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
