"""read_dask: a project as a Dask DataFrame whose partitions are runs of whole days of the period.

The layout of the read (its columns and the times of its rows) comes from the project's header
alone; each partition holds only the project's path, the choices and its run of days, and is read
by the library (read of those days alone) when it is computed, wherever that is: a worker of a
cluster reads it from the files as it sees them. Dask is optional: the module imports without it.
"""

import numpy as np
import pandas as pd

from . import _frame, _index, _layout, _read_arrays, _whole

# The values of a partition, about, when days is not given: a few of them in each worker's
# memory at once leave room, and each is large enough that Dask's cost per task does not show.
_PARTITION_BYTES = 64 << 20


def _dask():
    try:
        import dask.dataframe
    except ImportError as e:
        raise ImportError("read_dask needs Dask: Debian's python3-dask (apt install "
                          "python3-dask), and for a cluster python3-distributed") from e
    return dask.dataframe


class _Part:
    """The read of one partition: the project, read's choices; called with its run of days."""

    def __init__(self, project, choice):
        self.project, self.choice = project, choice

    def __call__(self, days):
        return _frame(*_read_arrays(self.project, **self.choice, days=days, tell=False))


def _runs(day_rows, days):
    """The runs (first, end) of days of the period, `days` days each, a run without rows joined
    to the one before it (or, for the first, to the one after it)."""
    runs = [[first, min(first + days, len(day_rows))] for first in range(0, len(day_rows), days)]
    joined = []
    for run in runs:
        if joined and (not day_rows[run[0]:run[1]].any() or not day_rows[slice(*joined[-1])].any()):
            joined[-1][1] = run[1]
        else:
            joined.append(run)
    return [tuple(run) for run in joined]


def read_dask(project, start=None, end=None, contaminants=None, zones=None, every=None, year=None,
              days=None, answers=None):
    """The DataFrame of read(project, start, end, contaminants, zones, every, year, answers) as a
    Dask DataFrame, read only when computed, one partition for every run of `days` whole days of the
    period (the last may hold fewer; by default as many days as hold about 64 MiB of values).

    The divisions are known: each partition's first time and the last row's time, from the same
    index as read's. meta has read's columns, float32. A partition holds the project's path (as
    given: a relative one is taken from the current directory of whatever process computes it)
    and the choices, no values: it runs on dask.distributed as it stands, on any cluster whose
    workers see the project's files. A record that fails raises read's Error when its partition
    is computed. Raises ImportError without Dask (Debian's python3-dask), Error and ValueError
    as read does, at once, for what the project's header tells.
    """
    dd = _dask()
    choice = dict(start=start, end=end, contaminants=contaminants, zones=zones, every=every,
                  year=year, answers=answers)
    ctms, zone, cell, seconds, day_rows, year = _layout(project, **choice)
    index = _index(seconds, year)
    columns = pd.MultiIndex.from_arrays((ctms, zone, cell), names=["contaminant", "zone", "cell"])
    meta = pd.DataFrame(np.empty((0, len(columns)), np.float32), index=index[:0],
                        columns=columns)
    if days is None:
        row_bytes = max(4 * len(columns), 1)
        per_day = max(len(index) * row_bytes // max(len(day_rows), 1), 1)
        days = max(1, _PARTITION_BYTES // per_day)
    else:
        days = _whole(days, "days", "a number of days from 1")
        if days < 1:
            raise ValueError("days: %d is no number of days from 1" % days)
    if not len(index):
        return dd.from_pandas(meta, npartitions=1)
    runs = _runs(day_rows, days)
    first_rows = np.concatenate(([0], np.cumsum(day_rows)))
    divisions = [index[first_rows[first]] for first, _ in runs] + [index[-1]]
    return dd.from_map(_Part(project, choice), runs, meta=meta, divisions=divisions,
                       label="tessavo-read")
