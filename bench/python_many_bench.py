"""The benchmark of the module beyond one project in memory, each figure against its target:

- read_many of 50 projects (10 days at one minute, 3 contaminants of 253 cells: 44 MB of values
  each, hard links of one project in 50 directories, in the page cache) against the sum of
  np.fromfile of their RZ1 files, and its peak memory against the result's, in a fresh process;
- read_dask of a project of about 4 GB of values (150 days at 10-second steps, 3 contaminants of
  253 cells): df.max().compute() on a LocalCluster of one worker process whose data is limited
  to 1 GB (RLIMIT_DATA), equal to read(...).max() bit for bit on its first 10 days, and the time
  on 4 worker processes against one;
- to_xarray of a DataFrame of read: the bytes it allocates and whether it shares the memory.

Medians of REPEATS runs, the order of the candidates turned every repeat. Prints the figures and
PASS or MISS for each target; a MISS is no failure.

Usage: python_many_bench.py BUILD_DIR WORK_DIR [REPEATS] [GB]
  BUILD_DIR  a release build with the module (BUILD_DIR/python) and the programs
  WORK_DIR   where the workloads are written (kept for the next run)
  REPEATS    runs per figure (default 3)
  GB         the values of read_dask's project, in GB (default 4)
"""

import os
import resource
import statistics
import sys
import time

BUILD, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
REPEATS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
GB = float(sys.argv[4]) if len(sys.argv) > 4 else 4.0
sys.path.insert(0, os.path.join(BUILD, "python"))

import numpy as np  # noqa: E402

import tessavo  # noqa: E402
from bench_support import peak_of, print_targets, target, sample, timed  # noqa: E402

PROJECTS = 50
WIDE = ["--zones", "253", "--contaminants", "3"]



def many_projects():
    one = sample(BUILD, os.path.join(WORK, "many", "p00", "p00"),
                 ["--from", "1", "--to", "10", "--step", "60", *WIDE])
    projects = [one]
    for k in range(1, PROJECTS):
        base = os.path.join(WORK, "many", "p%02d" % k, "p%02d" % k)
        if not os.path.exists(base + ".rz1"):
            os.makedirs(os.path.dirname(base), exist_ok=True)
            for ext in (".rxr", ".rz1"):
                os.link(one + ext, base + ext)
        projects.append(base)
    return projects



def bench_read_many():
    projects = many_projects()
    df = tessavo.read_many(projects)
    print("read_many: %d projects of %d rows, %d columns each: %.2f GB of float32 values; "
          "%d usable cores; medians of %d runs"
          % (PROJECTS, df.shape[0], df.shape[1] // PROJECTS, df.to_numpy().nbytes / 1e9,
             len(os.sched_getaffinity(0)), REPEATS))
    del df
    runs = {"read_many": [], "fromfile": []}

    def fromfile_all():
        for p in projects:
            np.fromfile(p + ".rz1", dtype=np.float32)
    steps = [lambda: runs["read_many"].append(timed(lambda: tessavo.read_many(projects))),
             lambda: runs["fromfile"].append(timed(fromfile_all))]
    for r in range(REPEATS):
        for step in steps[r % 2:] + steps[:r % 2]:
            step()
    m = {k: statistics.median(v) for k, v in runs.items()}
    print("  %-48s %8.3f s" % ("tessavo.read_many", m["read_many"]))
    print("  %-48s %8.3f s" % ("sum of np.fromfile of the RZ1 files", m["fromfile"]))
    target("read_many / sum of np.fromfile", m["read_many"] / m["fromfile"], "<=", 1.2)
    peaks = [peak_of(BUILD, "tessavo.read_many(%r)" % projects) for _ in range(REPEATS)]
    grown = statistics.median(p for p, _ in peaks)
    size = peaks[0][1]
    print("  %-48s %8.1f MB, the result %.1f MB" % ("peak resident growth of one read_many",
                                                  grown / 1e6, size / 1e6))
    target("read_many's peak memory / the result", grown / size, "<=", 1.1)


def data_bytes():
    for line in open("/proc/self/status"):
        if line.startswith("VmData:"):
            return int(line.split()[1]) * 1024


def limit_data(limit):
    resource.setrlimit(resource.RLIMIT_DATA, (limit, resource.RLIM_INFINITY))
    return data_bytes()


def bench_read_dask():
    import distributed
    days = max(1, int(GB * 1e9 / (8640 * 759 * 4)))
    base = sample(BUILD, os.path.join(WORK, "dask", "big%g" % GB, "big"),
                  ["--from", "1", "--to", str(days), "--step", "10", *WIDE])
    ddf = tessavo.read_dask(base)
    values = len(ddf.columns) * (days * 8640 + 1) * 4
    print("read_dask: %d days at 10-second steps, %d columns: %.2f GB of float32 values, "
          "%d partitions of %d days" % (days, len(ddf.columns), values / 1e9, ddf.npartitions,
                                        days // ddf.npartitions))
    # Bit for bit against read on a part that fits: its first 10 days, or all of a smaller one.
    part = min(10, days)
    small = tessavo.read_dask(base, end=part, days=3).max().compute(scheduler="threads")
    same = (small.to_numpy().view(np.uint32)
            == tessavo.read(base, end=part).max().to_numpy().view(np.uint32)).all()
    print("  %-48s %s" % ("max of %d days equals read(...).max()" % part,
                          "yes" if same else "NO"))
    target("read_dask(...).max() equals read's (1 = yes)", float(same), ">=", 1)

    # With each worker's default threads (two tasks at once, each partition read by up to 6 of
    # the library's threads), and with one thread each (TESSAVO_THREADS=1, one task at once).
    for threads, library in ((2, None), (1, "1")):
        times = {}
        for workers in (1, 4):
            if library:
                os.environ["TESSAVO_THREADS"] = library  # the workers' environment
            cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=threads,
                                               processes=True, host="127.0.0.1",
                                               dashboard_address=None, memory_limit=0)
            os.environ.pop("TESSAVO_THREADS", None)
            with distributed.Client(cluster) as client:
                held = list(client.run(limit_data, 1 << 30).values())
                client.run(__import__, "tessavo")  # each worker's imports, not timed
                runs = []
                for _ in range(REPEATS):
                    start = time.perf_counter()
                    result = client.compute(ddf.max()).result()
                    runs.append(time.perf_counter() - start)
                peaks = list(client.run(lambda: int(open("/proc/self/status").read().split(
                    "VmHWM:")[1].split()[0]) * 1024).values())
            cluster.close()
            times[workers] = statistics.median(runs)
            what = "max(), %d worker(s) of %d thread(s)%s" % (
                workers, threads, ", TESSAVO_THREADS=1" if library else "")
            print("  %-48s %8.3f s (%d columns; data %.0f MB when limited to 1024 MB, peak "
                  "resident %.0f MB)" % (what, times[workers], len(result), max(held) / 2**20,
                                         max(peaks) / 2**20))
        target("4 workers' time / one's (%d thread(s)%s)"
               % (threads, ", 1 library thread" if library else ""), times[4] / times[1], "<=",
               0.4)


def bench_to_xarray():
    import tracemalloc
    base = os.path.join(WORK, "many", "p00", "p00")
    df = tessavo.read(base)
    tessavo.to_xarray(df)  # xarray imported, not counted
    tracemalloc.start()
    ds = tessavo.to_xarray(df)
    allocated = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    shared = all(np.shares_memory(v.values, df.to_numpy()) for v in ds.data_vars.values())
    took = statistics.median(timed(lambda: tessavo.to_xarray(df)) for _ in range(REPEATS))
    print("to_xarray: %.1f MB of values: %.3f s, %.2f MB allocated, memory shared: %s"
          % (df.to_numpy().nbytes / 1e6, took, allocated / 1e6, "yes" if shared else "NO"))
    target("to_xarray's allocation / the values", allocated / df.to_numpy().nbytes, "<=", 0.01)


def main():
    bench_read_many()
    bench_to_xarray()
    bench_read_dask()
    print_targets(44)


if __name__ == "__main__":
    main()
