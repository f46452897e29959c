"""tessavo.read against the program: for the same choices, each value formatted with %g is the Z1D
file's text cell and the index is its Date and Time columns; and tessavo.read_z1d of the program's
own file is read's DataFrame rounded to what %g keeps."""

import os

import numpy as np
import pandas as pd
import pytest

import model
import tessavo
from conftest import convert
from test_read import CASES, case_id, expected

# The cases whose conversions stay small enough for a value-by-value comparison in Python.
SMALL = [c for c in CASES if c[0] != "threads" or c[1]]


def answers(base, choice):
    """The answer lines of the dialogue for the choice."""
    p = model.Project(base)
    lines = []
    if p.date_questions:
        lines += [model.date_text(choice[k]) if k in choice else "" for k in ("start", "end")]
    for key in ("ctms", "zones"):
        lines.append(",".join(str(k) for k in sorted(choice[key])) if key in choice else "")
    return lines + [str(choice.get("n", 1)), ""]


@pytest.fixture(scope="module", params=SMALL, ids=[case_id(c) for c in SMALL])
def conversion(request, project, tmp_path_factory):
    """(the project, read's arguments, read's DataFrame, the Z1D files by contaminant)."""
    name, arguments, choice = request.param
    base = project(name)
    status, err, files = convert(base, answers(base, choice), str(tmp_path_factory.mktemp(name)))
    assert status == 0, err
    return base, arguments, tessavo.read(base, **arguments), files


def of_contaminant(df, ctm):
    """The columns of one contaminant (none, when no zone has a cell)."""
    return df.loc[:, df.columns.get_level_values("contaminant") == ctm]


def seconds_of_text(date, time):
    """(day number, seconds of the day) of a row's Date and Time texts."""
    month, of_month = (int(x) for x in date.split("/"))
    h, m, s = (int(x) for x in time.split(":"))
    return model.day_of(month, of_month), h * 3600 + m * 60 + s


def test_every_value_is_the_text_of_the_program_s_file(conversion):
    base, _, df, files = conversion
    assert set(df.columns.get_level_values("contaminant")) <= set(files)
    for ctm, path in files.items():
        header, rows = model.z1d_lines(path)
        part = of_contaminant(df, ctm)
        assert header == ["Date", "Time"] + ["Zone%d-Cell%d" % zc[1:] for zc in part.columns]
        assert len(rows) == len(part)
        stamps = [seconds_of_text(fields[0], fields[1]) for fields in rows]
        np.testing.assert_array_equal(
            part.index.to_numpy(),
            model.seconds_of(stamps, model.Project(base).h["date0"]).astype("timedelta64[s]"))
        for fields, values in zip(rows, part.to_numpy()):
            assert fields[2:] == [model.c_g(v) for v in values], (path, fields[:2])


def rounded(values):
    """The float32 values as read back from their %g texts."""
    return np.array([model.c_strtof(model.c_g(v)) for v in values.ravel()],
                    dtype=np.float32).reshape(values.shape)


def same_floats(a, b):
    """Equal bit for bit, but a NaN is any NaN of the same sign: a text keeps no payload."""
    a, b = a.view(np.uint32), b.view(np.uint32)
    nan_a = np.isnan(a.view(np.float32))
    return (np.array_equal(nan_a, np.isnan(b.view(np.float32))) and
            np.array_equal(a >> 31, b >> 31) and np.array_equal(a[~nan_a], b[~nan_a]))


def test_read_z1d_of_the_program_s_file_is_read_rounded_by_the_text(conversion):
    base, arguments, df, files = conversion
    dated = tessavo.read(base, year=2024, **arguments)
    first = model.Project(base).h["date0"]
    for ctm, path in files.items():
        back = tessavo.read_z1d(path, first_day=first)
        part = of_contaminant(df, ctm)
        assert list(back.columns) == list(part.columns)
        assert back.columns.names == part.columns.names
        pd.testing.assert_index_equal(back.index, part.index)
        assert all(dtype == np.float32 for dtype in back.dtypes)
        assert same_floats(back.to_numpy(), rounded(part.to_numpy()))
        pd.testing.assert_index_equal(
            tessavo.read_z1d(path, year=2024, first_day=model.date_text(first)).index,
            dated.index)
        # Without the stored period's first day, from the first row's year.
        rows = [seconds_of_text(*fields[:2]) for fields in model.z1d_lines(path)[1]]
        np.testing.assert_array_equal(tessavo.read_z1d(path).index.to_numpy(),
                                      model.seconds_of(rows).astype("timedelta64[s]"))


def test_read_z1d_takes_the_contaminant_from_the_name_or_as_given(tmp_path, project):
    status, err, files = convert(project("demo"), ["", "", "2", "4", "1", ""], str(tmp_path))
    assert status == 0, err
    named = tessavo.read_z1d(files[2])
    assert list(named.columns) == [(2, 4, 1)]
    renamed = os.path.join(str(tmp_path), "results.txt")
    os.rename(files[2], renamed)
    with pytest.raises(ValueError, match="the name does not tell the contaminant"):
        tessavo.read_z1d(renamed)
    given = tessavo.read_z1d(renamed, contaminant=7)
    assert list(given.columns) == [(7, 4, 1)]
    pd.testing.assert_frame_equal(given.droplevel("contaminant", axis=1),
                                  named.droplevel("contaminant", axis=1))
