"""tessavo.read_many against pd.concat of tessavo.read per project: mixed projects (rows of their
own, zones of no cells, odd NaNs), each form of the result, a batch list and a summary table with
each project's own answers, and damaged projects under both errors= modes."""

import os
import shutil
import subprocess

import numpy as np
import pandas as pd
import pytest

import tessavo
from conftest import program

# Projects of the same rows (a copy of one, read straight into the result) and of rows of their
# own (the rows that one lacks are NaN, as pd.concat makes them).
SAME = ["demo", "demo-copy", "demo-again"]
MIXED = ["demo", "yearend", "partday", "edge", "offgrid_days"]


@pytest.fixture(scope="module")
def paths(project, tmp_path_factory):
    """name: path, for the conftest projects and copies of demo in directories of their own."""
    found = {name: project(name) for name in MIXED}
    root = tmp_path_factory.mktemp("copies")
    for name in SAME[1:]:
        found[name] = copy(found["demo"], str(root / name))
    return found


def copy(base, directory, name=None):
    os.makedirs(directory, exist_ok=True)
    target = os.path.join(directory, name or os.path.basename(base))
    for ext in (".rxr", ".rz1"):
        shutil.copyfile(base + ext, target + ext)
    return target


def bits(frame):
    return frame.to_numpy().view(np.uint32)


def assert_same(got, want):
    """The same frame, every value's bits included."""
    pd.testing.assert_index_equal(got.columns, want.columns)
    pd.testing.assert_index_equal(got.index, want.index)
    assert all(dtype == np.float32 for dtype in got.dtypes)
    np.testing.assert_array_equal(bits(got), bits(want))


def concat(frames):
    return pd.concat(frames, axis=1, names=["project"])


CASES = [("same", SAME, {}), ("mixed", MIXED, {}), ("mixed-year", MIXED, dict(year=2001)),
         ("same-selection", SAME, dict(zones="2,4", every=3, contaminants=[3, 1], end=2))]


@pytest.mark.parametrize("names,choice", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_every_form_holds_what_read_gives_of_each_project(paths, names, choice):
    listed = [paths[name] for name in names]
    frames = {p: tessavo.read(p, **choice) for p in listed}

    assert_same(tessavo.read_many(listed, **choice), concat(frames))

    got = tessavo.read_many(listed, how="dict", **choice)
    assert list(got) == listed
    for p in listed:
        assert_same(got[p], frames[p])

    long = tessavo.read_many(listed, how="long", **choice)
    assert list(long.columns) == ["project", "time", "contaminant", "zone", "cell", "value"]
    for column in ("project", "contaminant", "zone", "cell"):
        assert long[column].dtype == "category", column
    assert long["value"].dtype == np.float32
    # Each project's cells one after the other, each cell's rows in time order.
    want = pd.concat([frames[p].unstack().rename("value").reset_index() for p in listed],
                     keys=listed, names=["project", None]).reset_index(0)
    assert list(long["project"].astype(str)) == list(want["project"])
    np.testing.assert_array_equal(long["time"].to_numpy(), want["time"].to_numpy())
    for column in ("contaminant", "zone", "cell"):
        np.testing.assert_array_equal(long[column].astype(np.int64), want[column])
    np.testing.assert_array_equal(long["value"].to_numpy().view(np.uint32),
                                  want["value"].to_numpy().view(np.uint32))


def test_a_project_s_name_in_the_result_is_the_path_as_given(paths):
    got = tessavo.read_many([paths["demo"].encode(), paths["demo-copy"]], zones=[4])
    assert list(got.columns.get_level_values("project").unique()) == [paths["demo"],
                                                                     paths["demo-copy"]]
    assert tessavo.read_many([]).shape == (0, 0)


@pytest.mark.parametrize("arguments,error,match", [
    (dict(projects=["p", "p"]), ValueError, "listed twice"),
    (dict(projects=["p"], how="wider"), ValueError, "how: 'wider'"),
    (dict(projects=["p"], errors="ignore"), ValueError, "errors: 'ignore'"),
    (dict(projects=["p"], how="long", dask=True), ValueError, "'long' is read into memory"),
    (dict(projects=7), TypeError, "projects: a list"),
    (dict(projects="list", zones=[1]), TypeError, "zones: the answer files"),
])
def test_what_read_many_refuses(arguments, error, match):
    with pytest.raises(error, match=match):
        tessavo.read_many(**arguments)


# ---- Damaged projects ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def damaged(paths, tmp_path_factory):
    """A list of good and damaged projects, and the exception of read of each damaged one."""
    root = tmp_path_factory.mktemp("damaged")
    cut = copy(paths["demo"], str(root / "cut"))
    size = os.path.getsize(cut + ".rz1")
    os.truncate(cut + ".rz1", size - size // 3)  # fails at a record of day 3
    missing = str(root / "missing" / "none")
    listed = [paths["yearend"], cut, paths["demo"], missing, paths["partday"]]
    failures = {}
    for p in (cut, missing):
        with pytest.raises(tessavo.Error) as e:
            tessavo.read(p)
        failures[p] = e.value
    return listed, failures


def test_collect_gives_what_could_be_read_and_a_row_for_each_of_the_rest(damaged):
    listed, failures = damaged
    got, failed = tessavo.read_many(listed, errors="collect")
    good = [p for p in listed if p not in failures]
    assert_same(got, concat({p: tessavo.read(p) for p in good}))
    assert list(failed["project"]) == [p for p in listed if p in failures]
    for _, row in failed.iterrows():
        e = failures[row["project"]]
        assert row["error"] == "Error"
        assert row["message"] == str(e)
        for attribute in ("fatal", "record", "day", "seconds"):
            assert row[attribute] == getattr(e, attribute) or (
                row[attribute] is None and getattr(e, attribute) is None), attribute

    for how in ("long", "dict"):
        got, failed = tessavo.read_many(listed, how=how, errors="collect")
        assert list(failed["project"]) == [p for p in listed if p in failures]
        names = list(got) if how == "dict" else list(got["project"].cat.categories)
        assert names == good


def test_raise_raises_the_first_damaged_project_s_error_naming_it(damaged):
    listed, failures = damaged
    first = next(p for p in listed if p in failures)
    for how in ("wide", "long", "dict"):
        with pytest.raises(tessavo.Error) as e:
            tessavo.read_many(listed, how=how)
        assert str(e.value) == "%s: %s" % (first, failures[first])
        assert e.value.project == first
        assert (e.value.fatal, e.value.record, e.value.day, e.value.seconds) == (
            failures[first].fatal, failures[first].record, failures[first].day,
            failures[first].seconds)


def test_a_choice_that_one_project_refuses_is_that_project_s_failure(paths):
    listed = [paths["demo"], paths["yearend"]]  # yearend has 3 zones, demo 5
    got, failed = tessavo.read_many(listed, zones=[5], errors="collect")
    assert_same(got, concat({paths["demo"]: tessavo.read(paths["demo"], zones=[5])}))
    assert list(failed["error"]) == ["ValueError"]
    with pytest.raises(ValueError, match="^%s: zones: " % paths["yearend"]):
        tessavo.read_many(listed, zones=[5])


# ---- A batch's list and summary table -----------------------------------------------------------

@pytest.fixture(scope="module")
def batch(paths, tmp_path_factory):
    """A batch list of projects each with answers of its own (one of them refused: its RZ1 file
    is cut), and the summary table of its run by tessavo-batch."""
    root = str(tmp_path_factory.mktemp("batch"))
    choices = {"demo": ["--from", "Jan02", "--zones", "2,5", "--every", "3"],
               "yearend": ["--contaminants", "2", "--to", "Dec31"],
               "edge": ["--zones", "4"], "partday": [], "cut": []}
    lines = []
    for name, options in choices.items():
        base = copy(paths["demo" if name == "cut" else name], os.path.join(root, name))
        answers = base + ".answers"
        with open(answers, "w") as f:
            subprocess.run([program("tessavo-answers"), "make", base, *options], stdout=f,
                           check=True)
        if name == "cut":
            os.truncate(base + ".rz1", os.path.getsize(base + ".rz1") // 2)
        lines.append("%s %s  # %s\n" % (base, answers, name))
    listed = os.path.join(root, "list")
    with open(listed, "w") as f:
        f.write("# the batch\n\n" + "".join(lines))
    table = os.path.join(root, "summary.csv")
    run = subprocess.run([program("tessavo-batch"), "-j", "2", "--summary", table, listed],
                         cwd=root, capture_output=True, text=True)
    assert run.returncode == 1, run.stderr  # the cut project is refused
    entries = [line.split()[:2] for line in lines]
    return listed, table, entries


def test_a_batch_list_reads_each_project_with_its_answer_file(batch):
    listed, table, entries = batch
    good = [(p, a) for p, a in entries if os.path.basename(os.path.dirname(p)) != "cut"]
    frames = {p: tessavo.read(p, answers=a) for p, a in good}
    got, failed = tessavo.read_many(listed, errors="collect")
    assert_same(got, concat(frames))
    assert list(failed["project"]) == [entries[-1][0]]
    # The table of the batch: the converted projects only.
    assert_same(tessavo.read_many(table), concat(frames))


def test_a_damaged_batch_list_or_table_raises_the_batch_s_own_text(tmp_path):
    twice = tmp_path / "twice"
    twice.write_text("a\nb x.answers\na\n")
    with pytest.raises(tessavo.Error, match="line 3"):
        tessavo.read_many(str(twice))
    table = tmp_path / "table.csv"
    table.write_text("line,project\n1,p\n")
    with pytest.raises(tessavo.Error, match="not a summary of tessavo-batch"):
        tessavo.read_many(str(table))
    with pytest.raises(tessavo.Error, match="cannot read the list"):
        tessavo.read_many(str(tmp_path / "none"))


def test_values_go_into_a_caller_s_array_that_came_through_pickling(paths):
    # As a Dask worker receives one: float32 in C order, but another dtype object than numpy's.
    import pickle
    want = tessavo.read(paths["demo"])
    out = pickle.loads(pickle.dumps(np.zeros(want.shape[::-1], dtype=np.float32)))
    assert out.dtype is not np.dtype(np.float32)
    tessavo._read_arrays(paths["demo"], out=out)
    np.testing.assert_array_equal(out.view(np.uint32), want.to_numpy().T.view(np.uint32))
