"""tessavo.read_z1d on Z1D texts written by hand: what the program's files hold (the trailing tab,
CR LF, 24:00:00, the year end, nan and -nan) and what no Z1D file holds."""

import os

import numpy as np
import pandas as pd
import pytest

import tessavo

HEADER = "Date\tTime\tZone1-Cell1\tZone3-Cell12\t\r\n"
NAN, NEG_NAN = 0x7FC00000, 0xFFC00000


def bits(*values):
    return np.array(values, dtype=np.float32).view(np.uint32)


# A file's text; the (zone, cell) columns, the rows' times in seconds and their value bits.
READABLE = {
    "as the program writes it": (
        HEADER + "1/1\t00:00:00\t1.5\t-0\t\r\n1/1\t01:00:00\t1e-05\t999999\t\r\n",
        [(1, 1), (3, 12)], [0, 3600], [bits(1.5, -0.0), bits(1e-05, 999999)]),
    "NaN, its sign, infinities, extremes": (
        HEADER + "3/1\t12:00:00\tnan\t-nan\t\r\n3/1\t13:00:00\tinf\t-inf\t\r\n"
        "3/1\t14:00:00\t3.40282e+38\t1.4013e-45\t\r\n",
        [(1, 1), (3, 12)], [59 * 86400 + 43200 + 3600 * k for k in range(3)],
        [np.array([NAN, NEG_NAN], np.uint32), bits(np.inf, -np.inf),
         bits(3.40282e+38, 1.4013e-45)]),
    "beyond the floats": (
        HEADER + "1/1\t00:00:00\t1e+39\t-1e-50\t\r\n",
        [(1, 1), (3, 12)], [0], [bits(np.inf, -0.0)]),
    "24:00:00, the end of the last day": (
        HEADER + "2/28\t23:00:00\t1\t2\t\r\n2/28\t24:00:00\t3\t4\t\r\n",
        [(1, 1), (3, 12)], [58 * 86400 + 82800, 59 * 86400], [bits(1, 2), bits(3, 4)]),
    "over the year end": (
        HEADER + "12/31\t18:00:00\t1\t2\t\r\n1/1\t00:00:00\t3\t4\t\r\n1/2\t00:00:00\t5\t6\t\r\n",
        [(1, 1), (3, 12)], [364 * 86400 + 64800, 365 * 86400, 366 * 86400],
        [bits(1, 2), bits(3, 4), bits(5, 6)]),
    "LF line ends, no trailing tab": (
        "Date\tTime\tZone2-Cell7\n1/5\t06:00:00\t0.25\n",
        [(2, 7)], [4 * 86400 + 21600], [bits(0.25)]),
    "no column, no row": ("Date\tTime\t\r\n", [], [], []),
}


def write(tmp_path, text, name="p-ctm0.z1d"):
    path = os.path.join(str(tmp_path), name)
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))
    return path


@pytest.mark.parametrize("text,columns,seconds,rows", READABLE.values(), ids=READABLE.keys())
def test_a_z1d_text_is_read_exactly(tmp_path, text, columns, seconds, rows):
    df = tessavo.read_z1d(write(tmp_path, text))
    assert list(df.columns) == [(1, z, c) for z, c in columns]
    assert all(dtype == np.float32 for dtype in df.dtypes)
    np.testing.assert_array_equal(df.index.to_numpy(),
                                  np.array(seconds, dtype="timedelta64[s]"))
    got = df.to_numpy().view(np.uint32)
    np.testing.assert_array_equal(got, np.array(rows, np.uint32).reshape(got.shape))


def test_a_year_gives_the_dates_of_the_rows(tmp_path):
    text = READABLE["over the year end"][0]
    df = tessavo.read_z1d(write(tmp_path, text), year=2019)
    assert list(df.index) == [pd.Timestamp("2019-12-31 18:00"), pd.Timestamp("2020-01-01"),
                              pd.Timestamp("2020-01-02")]
    leap = tessavo.read_z1d(write(tmp_path, READABLE["24:00:00, the end of the last day"][0]),
                            year=2024)
    # The program's calendar has no Feb 29: 24:00:00 of Feb28 is 00:00 of Mar01.
    assert list(leap.index) == [pd.Timestamp("2024-02-28 23:00"), pd.Timestamp("2024-03-01")]


# The rows of a file of Jan19 to Jan20 and one whose first row is Jan05 24:00:00; first_day, and
# the days from Jan01 of the stored period's first year of each row.
JANUARY = HEADER + "1/19\t00:00:00\t1\t2\t\r\n1/20\t12:00:00\t3\t4\t\r\n"
MIDNIGHT = HEADER + "1/5\t24:00:00\t1\t2\t\r\n1/6\t06:00:00\t3\t4\t\r\n"
FIRST_DAYS = [
    (JANUARY, None, [18, 19.5]),            # from the first row's year
    (JANUARY, "Jun12", [365 + 18, 365 + 19.5]),  # the stored period's second year
    (JANUARY, 19, [18, 19.5]),              # the stored period's first day
    (JANUARY, "jan 20", [365 + 18, 365 + 19.5]),  # the day before it: its last day
    (JANUARY, "", [18, 19.5]),              # an empty answer: not known
    (HEADER + "12/31\t18:00:00\t1\t2\t\r\n1/1\t06:00:00\t3\t4\t\r\n", "Dec31",
     [364.75, 365.25]),
    (MIDNIGHT, 5, [5, 5.25]),
    # Jan05 is the last day of a period from Jan06: its 24:00:00 is Jan06 of the next year.
    (MIDNIGHT, 6, [365 + 5, 365 + 5.25]),
]


@pytest.mark.parametrize("text,first_day,days", FIRST_DAYS,
                         ids=["%s-%r" % (t.split("\n")[1][:4], f) for t, f, _ in FIRST_DAYS])
def test_the_stored_period_s_first_day_places_the_rows_in_its_years(tmp_path, text, first_day,
                                                                    days):
    path = write(tmp_path, text)
    df = tessavo.read_z1d(path, first_day=first_day)
    assert list(df.index) == [pd.Timedelta(days=d) for d in days]
    dated = tessavo.read_z1d(path, first_day=first_day, year=2023)
    assert list(dated.index) == [pd.Timestamp("2023-01-01") + pd.Timedelta(days=d)
                                 for d in days]


@pytest.mark.parametrize("first_day,error,what", [
    ("Feb29", ValueError, "first_day: 'Feb29' is not a valid date"),
    (0, ValueError, "first_day: day 0 is no day number from 1 to 365"),
    (366, ValueError, "first_day: day 366 is no day number"),
    (True, TypeError, "first_day: a date text"),
    (19.0, TypeError, "first_day: a date text"),
])
def test_a_first_day_that_is_no_day_is_refused(tmp_path, first_day, error, what):
    with pytest.raises(error) as e:
        tessavo.read_z1d(write(tmp_path, JANUARY), first_day=first_day)
    assert str(e.value).startswith(what), str(e.value)


# A file's text, and the line and what the error names.
UNREADABLE = {
    "empty": ("", 1, "the file is empty"),
    "a header without a line end": ("Date\tTime\t", 1, "the line has no line end"),
    "no Date column": ("Day\tTime\t\r\n", 1, 'column 1 is "Day", not Date'),
    "a column that is no cell": ("Date\tTime\tZone1-Cell0\t\r\n", 1,
                                 'column 3 is "Zone1-Cell0", not a name ZoneZ-CellK'),
    "a CSV file": ("Date,Time,Zone1-Cell1\r\n", 1, "column 1 is"),
    "no such month": (HEADER + "13/1\t00:00:00\t1\t2\t\r\n", 2, "no date month/day"),
    "no such day": (HEADER + "1/1\t00:00:00\t1\t2\t\r\n2/29\t00:00:00\t1\t2\t\r\n", 3,
                    "no date month/day"),
    "a damaged day": (HEADER + "12/??\t00:00:00\t1\t2\t\r\n", 2, "no date month/day"),
    "past 24:00:00": (HEADER + "1/1\t24:00:01\t1\t2\t\r\n", 2, "no time hh:mm:ss"),
    "60 minutes": (HEADER + "1/1\t12:60:00\t1\t2\t\r\n", 2, "no time hh:mm:ss"),
    "a value too few": (HEADER + "1/1\t00:00:00\t1\t\r\n", 2, "fewer values than the header"),
    "a value too many": (HEADER + "1/1\t00:00:00\t1\t2\t3\t\r\n", 2, "more values than"),
    "no number": (HEADER + "1/1\t00:00:00\t1\tabc\t\r\n", 2, "a value that is no number"),
    "an empty value": (HEADER + "1/1\t00:00:00\t\t2\t\r\n", 2, "a value that is no number"),
    "a number with more after it": (HEADER + "1/1\t00:00:00\t1x\t2\t\r\n", 2,
                                    "a value that is no number"),
    "a last number with more after it": (HEADER + "1/1\t00:00:00\t1\t2x\t\r\n", 2,
                                         "a value that is no number"),
    "a cut last line": (HEADER + "1/1\t00:00:00\t1\t2\t\r\n1/1\t01:00:00\t1\t2", 3,
                        "the line has no line end: the file is cut there"),
}


@pytest.mark.parametrize("text,line,what", UNREADABLE.values(), ids=UNREADABLE.keys())
def test_a_text_that_is_no_z1d_file_raises_an_error_naming_the_line(tmp_path, text, line, what):
    path = write(tmp_path, text)
    with pytest.raises(tessavo.Error) as e:
        tessavo.read_z1d(path)
    assert str(e.value).startswith("%s, line %d: %s" % (path, line, what)), str(e.value)
    assert e.value.fatal is None


def test_the_first_bad_row_of_a_long_file_is_told(tmp_path):
    # Rows enough for several threads, each reading ranges of them.
    rows = ["1/1\t00:00:00\t1\t2\t\r\n"] * 20000
    rows[15000] = "1/1\t00:00:00\t1\tx\t\r\n"
    rows[300] = "1/1\t00:00:00\t\t2\t\r\n"
    path = write(tmp_path, HEADER + "".join(rows))
    with pytest.raises(tessavo.Error, match=r"line 302: a value that is no number"):
        tessavo.read_z1d(path)
    rows[300] = rows[0]
    write(tmp_path, HEADER + "".join(rows))
    with pytest.raises(tessavo.Error, match=r"line 15002: a value that is no number"):
        tessavo.read_z1d(path)


def test_a_file_that_cannot_be_opened(tmp_path):
    for path in (os.path.join(str(tmp_path), "missing-ctm0.z1d"), str(tmp_path)):
        with pytest.raises(tessavo.Error, match="^Failed to open Z1D file: %s$" % path):
            tessavo.read_z1d(path, contaminant=1)
