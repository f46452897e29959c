"""read_many: many projects read side by side into one table.

Each project is laid out first (its columns and the times of its rows, from its header alone),
so that the result's memory is taken once; then the projects are read on threads, each by the
library with the GIL released, straight into its own part of the result where its rows are the
result's rows. Nothing is concatenated afterwards.
"""

import concurrent.futures
import os

import numpy as np
import pandas as pd

from . import Error, _frame, _index, _layout, _path, _read_arrays, _tessavo

# Projects read at once. Each read takes several of the library's threads of its own; a few
# projects side by side keep the cores busy between one project's end and the next one's start.
_PROJECTS_AT_ONCE = 4

_HOWS = ("wide", "long", "dict")
_ERRORS = ("raise", "collect")
_RECORD = ("fatal", "record", "day", "seconds")
# What a project can fail by: the program's refusal, or a choice that this project refuses
# (a zone it does not have). Other exceptions are the caller's mistakes and go up as they are.
_PROJECT_FAULTS = (Error, ValueError)
# read's choices as they are when not given.
_DEFAULTS = dict(start=None, end=None, contaminants=None, zones=None, every=None, year=None)


class _Job:
    """One project of the batch: the name it goes by in the result and the choices of its read."""

    def __init__(self, name, project, choice):
        self.name, self.project, self.choice = name, project, choice
        self.layout = self.index = self.failure = None


def _jobs(projects, choice):
    if isinstance(projects, (str, bytes, os.PathLike)):
        # A batch list or a summary table: each project with its own answer file.
        given = [k for k, v in choice.items() if k != "year" and v != _DEFAULTS[k]]
        if given:
            raise TypeError("%s: the answer files of a batch choose each project's period and "
                             "selection; %s cannot be given with them" % (given[0], given[0]))
        listed = _tessavo.batch_projects(_path(projects, "projects"))
        return [_Job(name, name, dict(answers=answers, year=choice["year"]))
                for name, answers in listed]
    if not hasattr(projects, "__iter__") or isinstance(projects, dict):
        raise TypeError("projects: a list of projects, or a batch list or summary table's path, "
                        "not %s" % type(projects).__name__)
    jobs, seen = [], set()
    for project in projects:
        name = os.fsdecode(_path(project, "projects"))
        if name in seen:
            raise ValueError("projects: %r is listed twice" % name)
        seen.add(name)
        jobs.append(_Job(name, project, choice))
    return jobs


def _named(job, e):
    """The exception of a project, its message led by the project's name."""
    try:
        named = type(e)("%s: %s" % (job.name, e))
    except TypeError:  # an exception that is made of more than its message
        named = (Error if isinstance(e, Error) else ValueError)("%s: %s" % (job.name, e))
    for attribute in _RECORD:
        if hasattr(e, attribute):
            setattr(named, attribute, getattr(e, attribute))
    named.project = job.name
    return named


def _failures(jobs):
    """The table of the projects that could not be read, with why."""
    rows = [dict(project=j.name, error=type(j.failure).__name__, message=str(j.failure),
                 **{a: getattr(j.failure, a, None) for a in _RECORD})
            for j in jobs if j.failure is not None]
    return pd.DataFrame(rows, columns=["project", "error", "message", *_RECORD], dtype=object)


def _run(jobs, errors, work):
    """work(job) side by side for every job that has not failed, a failure of the program or the
    project noted on its job. With errors="raise", the first failure in the list's order is
    raised, naming the project: the jobs after a failed one are not run."""
    if errors == "raise":
        jobs = _before_failure(jobs)
    with concurrent.futures.ThreadPoolExecutor(max(1, min(_PROJECTS_AT_ONCE, len(jobs)))) as pool:
        running = [(job, pool.submit(work, job)) for job in jobs if job.failure is None]
        for job, future in running:
            try:
                future.result()
            except _PROJECT_FAULTS as e:
                job.failure = e
                if errors == "raise":
                    for _, later in running:
                        later.cancel()
                    break
    _raise_first(jobs if errors == "raise" else [])


def _before_failure(jobs):
    """The jobs before the first that failed: with errors="raise", the only ones still needed."""
    return jobs[:next((k for k, j in enumerate(jobs) if j.failure is not None), len(jobs))]


def _raise_first(jobs):
    for job in jobs:
        if job.failure is not None:
            raise _named(job, job.failure) from job.failure


def _lay_out(jobs):
    """The layout of every project; a failure is noted, to be raised in the list's order."""
    def lay_out(job):
        job.layout = _layout(job.project, **job.choice)
        job.index = _index(job.layout[3], job.layout[5])  # the rows' seconds, the year
    _run(jobs, "collect", lay_out)


def _compact(values, blocks, kept):
    """Moves the kept blocks (start, length) of values' first axis together at its front, in
    order; returns where they end."""
    to = 0
    for (start, length), keep in zip(blocks, kept):
        if keep:
            if start != to:
                values[to:to + length] = values[start:start + length]
            to += length
    return to


def _union(indexes):
    """The index that pd.concat(axis=1) gives frames of these indexes."""
    if all(ix.equals(indexes[0]) for ix in indexes[1:]):
        return indexes[0]
    return pd.concat([pd.DataFrame(index=ix) for ix in indexes], axis=1).index


def _wide(jobs, errors):
    """One DataFrame, the project as the outermost column level: as pd.concat of the projects'
    frames along the columns."""
    if errors == "raise":
        jobs = _before_failure(jobs)
    laid = [j for j in jobs if j.failure is None]
    index = _union([j.index for j in laid]) if laid else pd.TimedeltaIndex([], name="time")
    blocks, start = [], 0
    for j in laid:
        blocks.append((start, len(j.layout[0])))
        start += len(j.layout[0])
    values = np.empty((start, len(index)), dtype=np.float32)

    # Where each project's rows go, or None where they are the result's. Worked out here, not on
    # the threads: an index builds its lookup table on first use, and not safely on two threads.
    where = {id(j): None if j.index.equals(index) else index.get_indexer(j.index) for j in laid}

    def read(job):
        first, count = blocks[laid.index(job)]
        block = values[first:first + count]
        rows = where[id(job)]
        if rows is None:
            _read_arrays(job.project, **job.choice, out=block, tell=False)
            return
        # Rows of other projects: a NaN where this project has none, as pd.concat leaves it.
        own = _read_arrays(job.project, **job.choice, tell=False)[0]
        block[:] = np.nan
        block[:, rows] = own
    _run(laid, errors, read)

    kept = [j.failure is None for j in laid]
    if not all(kept):
        values = values[:_compact(values, blocks, kept)]
        read_ones = [j for j in laid if j.failure is None]
        if read_ones:
            union = _union([j.index for j in read_ones])
            if not union.equals(index):
                values = values[:, index.get_indexer(union)]
                index = union
        laid = read_ones
    names = [np.repeat(np.array([j.name for j in laid], dtype=object),
                       [len(j.layout[0]) for j in laid])]
    for level in range(3):
        parts = [j.layout[level] for j in laid]
        names.append(np.concatenate(parts) if parts else np.empty(0, np.int32))
    columns = pd.MultiIndex.from_arrays(names, names=["project", "contaminant", "zone", "cell"])
    return pd.DataFrame(values.T, index=index, columns=columns, copy=False)


def _long(jobs, errors):
    """One long table: project, time, contaminant, zone, cell, value; each project's cells one
    after the other, each cell's rows in time order."""
    if errors == "raise":
        jobs = _before_failure(jobs)
    laid = [j for j in jobs if j.failure is None]
    blocks, start = [], 0
    for j in laid:
        blocks.append((start, len(j.layout[0]) * len(j.index)))
        start += blocks[-1][1]
    value = np.empty(start, dtype=np.float32)

    def read(job):
        first, count = blocks[laid.index(job)]
        out = value[first:first + count].reshape(len(job.layout[0]), len(job.index))
        _read_arrays(job.project, **job.choice, out=out, tell=False)
    _run(laid, errors, read)

    kept = [j.failure is None for j in laid]
    value = value[:_compact(value, blocks, kept)]
    laid = [j for j in laid if j.failure is None]
    columns = {"project": pd.Categorical.from_codes(
        np.repeat(np.arange(len(laid)), [len(j.layout[0]) * len(j.index) for j in laid]),
        categories=[j.name for j in laid])}
    times = [np.tile(j.index.to_numpy(), len(j.layout[0])) for j in laid]
    columns["time"] = np.concatenate(times) if times else np.empty(0, "timedelta64[ns]")
    for level, name in enumerate(("contaminant", "zone", "cell")):
        numbers = [j.layout[level] for j in laid]
        categories = np.unique(np.concatenate(numbers)) if numbers else np.empty(0, np.int32)
        codes = [np.repeat(np.searchsorted(categories, n), len(j.index))
                 for n, j in zip(numbers, laid)]
        columns[name] = pd.Categorical.from_codes(
            np.concatenate(codes) if codes else np.empty(0, np.int64), categories=categories)
    columns["value"] = value
    return pd.DataFrame(columns)


def _dict(jobs, errors, dask, days):
    frames = {}

    def read(job):
        if dask:
            from .partitions import read_dask
            frames[job.name] = read_dask(job.project, **job.choice, days=days)
        else:
            frames[job.name] = _frame(*_read_arrays(job.project, **job.choice))
    _run(jobs, errors, read)
    return {j.name: frames[j.name] for j in jobs if j.failure is None}


def _dask_wide(jobs, errors, days):
    import dask.dataframe as dd
    frames = _dict(jobs, errors, True, days)
    parts = []
    for name, frame in frames.items():
        columns = pd.MultiIndex.from_tuples([(name, *c) for c in frame.columns],
                                            names=["project", "contaminant", "zone", "cell"])
        meta = frame._meta.set_axis(columns, axis=1)
        parts.append(frame.map_partitions(lambda df, c=columns: df.set_axis(c, axis=1),
                                          meta=meta))
    # Each partition holds the rows of its days of every project, in time order.
    return dd.concat(parts, axis=1).map_partitions(lambda df: df.sort_index())


def read_many(projects, start=None, end=None, contaminants=None, zones=None, every=None, year=None,
              how="wide", errors="raise", dask=False, days=None):
    """Many projects read side by side, each as read reads it.

    projects  a list of projects (as read takes them); or the path of a batch list (each project
              read with its own answer file, as read(project, answers=FILE)), or of a summary
              table of tessavo-batch (its converted projects, in the order of the list, with
              their answer files). Relative paths are taken from the current directory, as
              tessavo-batch takes them from where it runs.
    start ... year  read's choices, for every project of a list (a batch's answer files make
              them; only year can be given with those)
    how       "wide": one DataFrame with the project (its name as given) as the outermost
              column level, as pd.concat({project: read(project), ...}, axis=1,
              names=["project"]) gives it (rows that one project lacks hold NaN);
              "long": one table of the columns project, time, contaminant, zone, cell and
              value, the labels categories and the values float32, each project's cells one
              after the other, each cell's rows in time order; "dict": {project: DataFrame}
    errors    "raise": the first project (in the list's order) that cannot be read raises its
              exception (Error, ValueError) with the project's name leading its message and in
              its attribute project; "collect": (result, failed) is returned, the result with
              the projects that could be read and failed a DataFrame of the others, a row each:
              project, error (the exception's name), message, fatal, record, day, seconds
    dask      True: the projects as read_dask gives them, with days (how "wide" or "dict"); a
              wide one is the concatenation along the columns of their partitions, its rows in
              time order (pd.concat(...).sort_index() of the projects' frames)
    """
    if how not in _HOWS:
        raise ValueError("how: %r is none of %s" % (how, ", ".join(map(repr, _HOWS))))
    if errors not in _ERRORS:
        raise ValueError("errors: %r is none of %s" % (errors, ", ".join(map(repr, _ERRORS))))
    if dask and how == "long":
        raise ValueError("how: 'long' is read into memory: with dask, take 'wide' or 'dict'")
    choice = dict(start=start, end=end, contaminants=contaminants, zones=zones, every=every,
                  year=year)
    jobs = _jobs(projects, choice)
    if how == "dict":
        result = _dict(jobs, errors, dask, days)
    elif dask:
        result = _dask_wide(jobs, errors, days)
    else:
        _lay_out(jobs)
        result = _wide(jobs, errors) if how == "wide" else _long(jobs, errors)
    if errors == "collect":
        return result, _failures(jobs)
    _raise_first(jobs)  # a project that could not be laid out, after those before it were read
    return result
