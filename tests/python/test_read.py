"""tessavo.read against the records themselves: the rows of the period, the thinned cells of the
chosen zones and every value's bits, on projects of every kind the end-to-end tests use."""

import datetime
import json
import subprocess
import tracemalloc

import numpy as np
import pandas as pd
import pytest

import model
import tessavo
from conftest import program

# project, read's arguments, and what they choose (start, end: day numbers; ctms, zones: sets of
# numbers from 1; n: the resolution), each left out for the default.
CASES = [
    ("demo", {}, {}),
    ("demo", dict(start="jan 2"), dict(start=2)),
    ("demo", dict(start="", end="", contaminants="", zones=" "), {}),  # empty answers: defaults
    ("demo", dict(contaminants="1,3", zones="1-3,5", every=2),
     dict(ctms={1, 3}, zones={1, 2, 3, 5}, n=2)),
    ("demo", dict(start=3, end="Jan03", zones=[4], contaminants=2),
     dict(start=3, end=3, zones={4}, ctms={2})),
    ("demo", dict(end="  1 JAN", zones="2-", every=7), dict(end=1, zones={2, 3, 4, 5}, n=7)),
    ("demo", dict(zones="04 5", every=100), dict(zones={4, 5}, n=100)),  # 04: octal 4
    ("yearend", dict(start="dec31"), dict(start=365)),
    ("yearend", dict(start=364, end=1, contaminants=[2], zones="1 3", every=3),
     dict(start=364, end=1, ctms={2}, zones={1, 3}, n=3)),
    ("year", dict(start="Dec30", end="Jan02"), dict(start=364, end=2)),
    ("year", dict(every=2), dict(n=2)),
    # A window of the stored period's second year.
    ("midyear", dict(start="Jan19", end="Jan25"), dict(start=19, end=25)),
    ("midyear", dict(start="Jun10", end=163, zones=[2]), dict(start=161, end=163, zones={2})),
    ("step7000", {}, {}),
    ("step7000", dict(start=2, zones=[2]), dict(start=2, zones={2})),
    ("partday", {}, {}),
    ("partday", dict(zones=[1]), dict(zones={1})),  # a zone of no cells: no column at all
    ("partday", dict(zones="2", contaminants="3", every=2), dict(zones={2}, ctms={3}, n=2)),
    ("offgrid", {}, {}),
    ("offgrid_days", dict(every=4), dict(n=4)),
    ("edge", {}, {}),
    ("edge", dict(start=2, every=2, contaminants="2-"), dict(start=2, n=2, ctms={2})),
    ("threads", {}, {}),
    ("threads", dict(start=4, end=6, contaminants=[2], zones=[1], every=3),
     dict(start=4, end=6, ctms={2}, zones={1}, n=3)),
]


def expected(base, choice):
    """The rows, the value bits and the column names that the choice gives, from the files."""
    p = model.Project(base)
    if not p.date_questions:
        assert "start" not in choice and "end" not in choice
    rows = p.rows(choice.get("start"), choice.get("end"))
    ctms = choice.get("ctms", set(range(1, p.h["_nctm"] + 1)))
    zones = choice.get("zones", set(range(1, p.h["_nZ1D"] + 1)))
    bits, names = p.expected(rows, ctms, zones, choice.get("n", 1))
    return rows, bits, names


def case_id(case):
    name, arguments, _ = case
    return name + "".join("-%s=%s" % item for item in arguments.items())


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_read_gives_the_period_rows_with_the_stored_bits(project, case):
    name, arguments, choice = case
    base = project(name)
    rows, bits, names = expected(base, choice)
    df = tessavo.read(base, **arguments)

    assert list(df.columns) == names
    assert df.columns.names == ["contaminant", "zone", "cell"]
    assert df.shape == (len(rows), len(names))
    assert all(dtype == np.float32 for dtype in df.dtypes)
    np.testing.assert_array_equal(df.to_numpy().view(np.uint32), bits)
    assert isinstance(df.index, pd.TimedeltaIndex)
    np.testing.assert_array_equal(
        df.index.to_numpy(),
        model.seconds_of(rows, model.Project(base).h["date0"]).astype("timedelta64[s]"))


# Years with and without Feb 29: the days keep their month and day.
@pytest.mark.parametrize("year", [2001, 2024])
@pytest.mark.parametrize("case", [c for c in CASES if c[0] in ("yearend", "year", "midyear",
                                                                "demo", "partday")],
                         ids=case_id)
def test_year_gives_the_calendar_dates(project, case, year):
    name, arguments, choice = case
    base = project(name)
    rows, _, _ = expected(base, choice)
    df = tessavo.read(base, year=year, **arguments)
    stamps = []
    for (day, seconds), years in zip(rows, model.years_of(rows, model.Project(base).h["date0"])):
        month, of_month = model.month_day(day)
        stamps.append(datetime.datetime(year + years, month, of_month) +
                      datetime.timedelta(seconds=seconds))
    assert isinstance(df.index, pd.DatetimeIndex)
    assert list(df.index.to_pydatetime()) == stamps


def test_a_period_over_the_year_end_counts_on_into_the_next_year(project):
    df = tessavo.read(project("yearend"), start="Dec31", year=2023)
    assert df.index[0] == pd.Timestamp("2023-12-31 00:00")
    assert df.index[-1] == pd.Timestamp("2024-01-03 00:00")  # Jan02 24:00:00
    assert df.index.is_monotonic_increasing and df.index.is_unique
    elapsed = tessavo.read(project("yearend"), start="Dec31").index
    assert elapsed[0] == pd.Timedelta(days=364)
    assert elapsed[-1] == pd.Timedelta(days=367)


@pytest.mark.parametrize("threads", ["1", "2", "3", "8"])
def test_the_bits_are_the_same_whatever_the_threads(project, monkeypatch, threads):
    monkeypatch.setenv("TESSAVO_THREADS", threads)
    base = project("threads")
    _, bits, _ = expected(base, {})
    np.testing.assert_array_equal(tessavo.read(base).to_numpy().view(np.uint32), bits)


def test_a_refused_thread_count_warns_with_the_program_s_text(project, monkeypatch):
    monkeypatch.setenv("TESSAVO_THREADS", "many")
    with pytest.warns(UserWarning, match="TESSAVO_THREADS is not a number from 1 to 256: one "
                                         "thread per core"):
        df = tessavo.read(project("demo"))
    assert df.shape == (73, 228)


def test_pandas_keeps_the_array_that_the_library_filled(project):
    values, seconds, ctms, zones, cells, _, _ = tessavo._tessavo.read(
        project("demo"), None, None, None, None, 1)
    assert values.dtype == np.float32 and values.flags.c_contiguous
    df = tessavo._frame(values, seconds, (ctms, zones, cells), None)
    assert np.shares_memory(df.to_numpy(), values)
    assert df._mgr.nblocks == 1
    values[0, 0] = 12.5  # the frame's first cell
    assert df.iloc[0, 0] == 12.5


def test_the_result_is_read_without_a_copy_of_it(project):
    base = project("threads")
    tracemalloc.start()
    try:
        df = tessavo.read(base)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    size = df.memory_usage(index=True, deep=True).sum()
    assert df.to_numpy().nbytes > 4 << 20  # well above what pandas takes for itself
    # The values and the index, and the index's times once more while it is made.
    print("peak %d of %d bytes" % (peak, size))
    assert peak < 1.15 * size, (peak, size)


@pytest.mark.parametrize("name", ["demo", "partday", "edge"])
def test_info_is_what_tessavo_answers_info_json_tells(project, name):
    base = project(name)
    told = subprocess.run([program("tessavo-answers"), "info", base, "--json"],
                          capture_output=True, text=True, check=True).stdout
    assert tessavo.info(base) == json.loads(told)


def _day_400(base):
    """A header whose one stored day is 400, with records stamped so: only a damaged header holds
    such a day, and the program converts it with an ERROR report."""
    raw = bytearray(open(base + ".rxr", "rb").read())
    raw[8:12] = raw[16:20] = (400).to_bytes(4, "little")
    open(base + ".rxr", "wb").write(raw)
    p = model.Project(base)
    data = np.memmap(base + ".rz1", dtype=p.record, mode="r+")
    data["day"] = 400
    data.flush()


def test_a_day_number_beyond_the_year_has_a_time_but_no_date(projects):
    base = projects.make("day400", ["--from", "40,3600", "--to", "40,43200", "--step", "1800",
                                    "--zones", "2", "--contaminants", "1"], _day_400)
    with pytest.warns(UserWarning, match="invalid day number: 400"):
        df = tessavo.read(base)
    assert df.index[0] == pd.Timedelta(days=399, hours=1)
    assert df.index[-1] == pd.Timedelta(days=399, hours=12)
    p = model.Project(base)
    np.testing.assert_array_equal(df.to_numpy().view(np.uint32), p.data["v"][:, :, 0])
    with pytest.warns(UserWarning), pytest.raises(tessavo.Error, match="read it without year"):
        tessavo.read(base, year=2001)
