"""tessavo.read_dask against tessavo.read: every partition size on periods over the year end, back
to the first record and from first times off the grid, the divisions, a failed record raised
when (and only when) its partition is computed; the same on a LocalCluster of two worker
processes; and a reduction on a worker whose memory is limited below the project's size."""

import os
import resource
import shutil

import numpy as np
import pandas as pd
import pytest

import tessavo
from conftest import without_package

dd = pytest.importorskip("dask.dataframe")

# project, read's choices, and the partition sizes in days.
CASES = [
    ("yearend", {}, [1, 2, 3, 10]),
    ("yearend", dict(start="Dec31", year=2001), [1, 2]),
    ("year", dict(start="Dec29", end="Jan03"), [1, 2, 4]),  # back to the first record
    ("offgrid_days", dict(every=2), [1, 2, 3]),  # the first day from 00:15
    ("partday", {}, [1, None]),  # part of one day
    ("demo", dict(zones=[2, 4], year=2024), [1, 2, None]),
    ("threads", dict(start=3, end=9, contaminants=[2]), [1, 3, 4, None]),
    ("edge", {}, [1]),  # odd NaNs kept
]


def case_id(case):
    return case[0] + "".join("-%s=%s" % item for item in case[1].items())


def assert_same(got, want):
    pd.testing.assert_index_equal(got.columns, want.columns)
    pd.testing.assert_index_equal(got.index, want.index)
    np.testing.assert_array_equal(got.to_numpy().view(np.uint32), want.to_numpy().view(np.uint32))


def check_partitions(frame, want):
    """The divisions are the partitions' first times, the last row's time closing them; meta is
    read's columns, float32."""
    assert frame.known_divisions
    pd.testing.assert_index_equal(frame._meta.columns, want.columns)
    assert all(dtype == np.float32 for dtype in frame._meta.dtypes)
    assert type(frame._meta.index) is type(want.index)
    firsts = [frame.get_partition(k).compute().index[0] for k in range(frame.npartitions)]
    assert list(frame.divisions) == firsts + [want.index[-1]]


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_compute_gives_read_bit_for_bit_for_every_partition_size(project, case):
    name, choice, sizes = case
    base = project(name)
    want = tessavo.read(base, **choice)
    for days in sizes:
        frame = tessavo.read_dask(base, **choice, days=days)
        assert_same(frame.compute(scheduler="sync"), want)
        check_partitions(frame, want)
        assert frame.max().compute().to_numpy().view(np.uint32).tolist() == \
            want.max().to_numpy().view(np.uint32).tolist()


def test_partitions_are_runs_of_whole_days(project):
    base = project("threads")  # days 1-10 at one-minute steps
    frame = tessavo.read_dask(base, days=3)
    assert frame.npartitions == 4
    day = pd.Timedelta(days=1)
    assert list(frame.divisions) == [0 * day, 3 * day, 6 * day, 9 * day, 10 * day]
    # The last stored day ends with its 24:00:00 row, in the last partition.
    assert len(frame.get_partition(3).compute()) == 1440 + 1


@pytest.mark.parametrize("arguments,error,match", [
    (dict(days=0), ValueError, "days: 0"),
    (dict(days=1.5), TypeError, "days: "),
    (dict(zones=[9]), ValueError, "zones: "),
])
def test_what_read_dask_refuses_at_once(project, arguments, error, match):
    with pytest.raises(error, match=match):
        tessavo.read_dask(project("demo"), **arguments)


@pytest.fixture(scope="module")
def cut(project, tmp_path_factory):
    """A copy of the ten days of threads cut within day 7, and read's Error of it."""
    directory = str(tmp_path_factory.mktemp("cut"))
    base = os.path.join(directory, "threads")
    for ext in (".rxr", ".rz1"):
        shutil.copyfile(project("threads") + ext, base + ext)
    size = os.path.getsize(base + ".rz1")
    os.truncate(base + ".rz1", size * 65 // 100)
    with pytest.raises(tessavo.Error) as e:
        tessavo.read(base)
    return base, e.value


def assert_same_error(got, want):
    assert type(got) is tessavo.Error
    assert str(got) == str(want)
    assert (got.fatal, got.record, got.day, got.seconds) == (
        want.fatal, want.record, want.day, want.seconds)


def test_a_failed_record_raises_read_s_error_when_its_partition_is_computed(cut):
    base, error = cut
    frame = tessavo.read_dask(base, days=2)  # nothing is read yet
    assert error.day == 7
    assert_same(frame.get_partition(0).compute(), tessavo.read(base, end=2))
    with pytest.raises(tessavo.Error) as e:
        frame.compute(scheduler="sync")
    assert_same_error(e.value, error)


def test_without_dask_the_module_imports_and_read_dask_names_the_package(tmp_path):
    code = ("import tessavo\n"
            "try:\n"
            "    tessavo.read_dask('p')\n"
            "except ImportError as e:\n"
            "    print(e)\n")
    assert "python3-dask" in without_package("dask", code, tmp_path)


# ---- On dask.distributed ------------------------------------------------------------------------

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    """Two worker processes on the loopback interface, closed at the end."""
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.mark.parametrize("case", CASES[:4], ids=[case_id(c) for c in CASES[:4]])
def test_a_cluster_of_worker_processes_computes_read(project, client, case):
    name, choice, sizes = case
    base = project(name)
    want = tessavo.read(base, **choice)
    for days in sizes:
        frame = tessavo.read_dask(base, **choice, days=days)
        assert_same(client.compute(frame).result(), want)
    # The workers did the reading: the partitions came from other processes.
    pids = client.run(os.getpid)
    assert os.getpid() not in pids.values() and len(pids) == 2


def test_a_cluster_raises_read_s_error_of_a_failed_record(cut, client):
    base, error = cut
    frame = tessavo.read_dask(base, days=3)  # days 1-3, 4-6, 7-9, 10
    with pytest.raises(tessavo.Error) as e:
        client.compute(frame.get_partition(2).max()).result()
    assert_same_error(e.value, error)
    # Of the whole, whichever failed partition ends first tells its own first failed record.
    with pytest.raises(tessavo.Error) as e:
        client.compute(frame.max()).result()
    assert e.value.day in (7, 10) and e.value.fatal == error.fatal


def test_read_many_with_dask_on_a_cluster(project, client):
    listed = [project("demo"), project("threads")]
    got = client.compute(tessavo.read_many(listed, dask=True, days=2, end=3)).result()
    assert_same(got, pd.concat({p: tessavo.read(p, end=3) for p in listed}, axis=1,
                               names=["project"]).sort_index())
    frames = tessavo.read_many(listed, dask=True, how="dict", end=3)
    assert_same(frames[listed[1]].compute(), tessavo.read(listed[1], end=3))


# ---- Memory --------------------------------------------------------------------------------------

# A year at one-minute steps of one zone of 200 cells: 420 MB of values. The worker may take
# 160 MB beyond what it holds when the limit is set (each of the library's threads takes its
# stack and its buffer, so the worker reads on two, whatever the cores): about two thirds of the
# project's size in all.
LARGE = ["--all-year", "--step", "60", "--zones", "200", "--contaminants", "1"]
HEADROOM = 160 << 20


def data_bytes():
    for line in open("/proc/self/status"):
        if line.startswith("VmData:"):
            return int(line.split()[1]) * 1024


def limit_data(headroom):
    """Limits the process's data (its heap and private writable mappings) to what it holds now
    and the headroom; returns the limit."""
    limit = data_bytes() + headroom
    resource.setrlimit(resource.RLIMIT_DATA, (limit, resource.RLIM_INFINITY))
    return limit


def test_a_reduction_over_a_project_larger_than_a_worker_s_memory_limit(projects):
    base = projects.make("large", LARGE)
    whole = tessavo.read(base)
    values = whole.to_numpy().nbytes
    assert values > 2 * HEADROOM
    want = whole.max()
    del whole
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  memory_limit=0) as cluster, distributed.Client(cluster) as c:
        c.run(os.environ.update, {"TESSAVO_THREADS": "2"})
        limit = list(c.run(limit_data, HEADROOM).values())[0]
        assert limit < values
        # The whole project does not fit the worker ...
        with pytest.raises(MemoryError):
            c.submit(tessavo.read, base, pure=False).result()
        # ... its partitions of a week do, a few at a time.
        got = c.compute(tessavo.read_dask(base, days=7).max()).result()
    pd.testing.assert_index_equal(got.index, want.index)
    np.testing.assert_array_equal(got.to_numpy().view(np.uint32), want.to_numpy().view(np.uint32))
