"""Tessavo's results as pandas DataFrames, read by the program's own library.

info(project)      what tessavo-answers info --json tells of a project, as a dict
read(project, ...) the rows and cells that a conversion with the same choices (or with an
                   answer file) writes, with the values as the RZ1 file stores them (float32,
                   bit for bit)
read_z1d(path)     a Z1D file written earlier, as the same kind of DataFrame
read_many(projects, ...)  many projects (a list, a batch list, a summary table) read side by side
read_dask(project, ...)   a Dask DataFrame of partitions of whole days, each read when computed
to_xarray(df)      a DataFrame of read as an xarray Dataset (dimensions time and cell)
Error              a project or file that the program refuses, with the program's text
"""

import json
import operator
import os
import re
import warnings

import numpy as np
import pandas as pd

from . import _tessavo
from ._tessavo import Error

__all__ = ["Error", "info", "read", "read_dask", "read_many", "read_z1d", "to_xarray"]

# The program's calendar: a year of 365 days, and the day of the year, from 0, of Mar01 (it has
# no Feb 29).
_YEAR_DAYS = _tessavo.YEAR_DAYS
_DAY_SECONDS = _tessavo.DAY_SECONDS
_MARCH_FIRST = _tessavo.MARCH_FIRST
# Years of which every timestamp of a period (at most two years) fits pandas' nanoseconds.
_YEARS = range(1678, 2261)


def _path(value, name):
    """The path's bytes, as the system takes them."""
    try:
        path = os.fsencode(value)
    except TypeError:
        raise TypeError("%s: a path (str, bytes or os.PathLike), not %s"
                        % (name, type(value).__name__)) from None
    if b"\0" in path:
        raise ValueError("%s: %r holds a NUL character, which no path holds" % (name, value))
    return path


def _whole(value, name, what):
    """A whole number (int, numpy integer), not a bool."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("%s: %s, not a bool" % (name, what))
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s: %s, not %s" % (name, what, type(value).__name__)) from None


def _day(value, name):
    if value is None or isinstance(value, str):
        return value
    return _whole(value, name, "a date text (\"Jan02\") or a day number")


def _items(value, name):
    """None (all), a selection list text, or the numbers of the items as a list."""
    if value is None or isinstance(value, str):
        return value
    what = "a list text (\"1,3\", \"2-\") or item numbers from 1"
    if isinstance(value, (bytes, dict, set, frozenset)) or not hasattr(value, "__iter__"):
        return [_whole(value, name, what)]
    return [_whole(item, name, what) for item in value]


def _index(seconds, year):
    """The rows' times (seconds from Jan01 00:00 of the year in which the stored period begins,
    in 365-day years, an array of the caller's that becomes the index's) as a TimedeltaIndex, or
    with a year (that year) as the DatetimeIndex of their calendar dates."""
    if year is not None and len(seconds):
        # Each day of the program's calendar moves by the seconds between its place in 365-day
        # years and 00:00 of its date in the year's calendar: a table of the days of the period.
        days = seconds // _DAY_SECONDS
        first = int(days.min())
        span = np.arange(first, int(days.max()) + 1)
        years_on, day_of_year = np.divmod(span, _YEAR_DAYS)
        years = year + years_on
        # Each day keeps its month and day: in a leap year Feb 29 holds no row.
        leap = ((years % 4 == 0) & (years % 100 != 0)) | (years % 400 == 0)
        jan1 = (years - 1970).astype("datetime64[Y]").astype("datetime64[D]").astype(np.int64)
        dates = jan1 + day_of_year + (leap & (day_of_year >= _MARCH_FIRST))
        days -= first
        seconds += ((dates - span) * _DAY_SECONDS)[days]
    seconds *= 1_000_000_000
    if year is None:
        return pd.TimedeltaIndex(seconds.view("timedelta64[ns]"), name="time")
    return pd.DatetimeIndex(seconds.view("datetime64[ns]"), name="time")


def _year(year):
    if year is None:
        return None
    year = _whole(year, "year", "a year as a whole number")
    if year not in _YEARS:
        raise ValueError("year: %d is outside %d-%d, the years whose times pandas holds"
                         % (year, _YEARS.start, _YEARS.stop - 1))
    return year


def _frame(values, seconds, columns, year):
    """The DataFrame around values (one row of the array per column): pandas keeps the array."""
    index = _index(seconds, year)
    names = pd.MultiIndex.from_arrays(columns, names=["contaminant", "zone", "cell"])
    return pd.DataFrame(values.T, index=index, columns=names, copy=False)


def info(project):
    """What tessavo-answers info --json tells of the project, as a dict: its files, time step,
    stored period, date questions, contaminants, 1D zones and cells, the records its RZ1 file
    holds against its header, and notes. Raises Error with the program's text when the program
    refuses the project."""
    return json.loads(_tessavo.info_json(_path(project, "project")))


# The keywords that choose what read reads, which an answer file chooses instead.
_SELECTION = ("start", "end", "contaminants", "zones", "every")


def read(project, start=None, end=None, contaminants=None, zones=None, every=None, year=None,
         answers=None, as_xarray=False):
    """The rows and cells that a conversion of the project with the same choices writes, as a
    DataFrame of the stored float32 values, bit for bit (NaN and infinities kept).

    project       the project as the program takes it ("data/run7" reads run7.rxr, run7.rz1)
    start, end    the output period, as the dialogue reads dates ("Jan02", "2 jan") or day
                  numbers 1-365; None (or "") the first or last stored day. Only a project whose
                  results cover whole days over more than one day has them; for the others the
                  whole stored period is read.
    contaminants  the contaminants, as a selection list text ("1,3", "2-") or their numbers
                  from 1 (a list, or one number); None (or "") all
    zones         the 1D zones, the same way
    every         the cell output resolution n: of each zone every n-th cell, its first and its
                  last; None 1. The 254-cell limit of the program does not apply.
    year          None: the index is a TimedeltaIndex from Jan01 00:00 of the year in which
                  the stored period begins; a year: a DatetimeIndex of the dates, the stored
                  period beginning in that year (24:00:00 is 00:00 of the next day)
    answers       an answer file (a path): the rows and cells that a run of the project with
                  it converts, its lines read by the dialogue's own code as tessavo-answers
                  check reads them. It makes the choices of start, end, contaminants, zones
                  and every, which are then refused (TypeError); year is still taken. Answers
                  that the check refuses, or a file that cannot be read, raise Error with the
                  check's verdict ("NOT OK: line 3: ...").

    One timeline for every choice: a row has the same time in every read of the project, and a
    day after the stored period's year end is in the next year even when the output period
    starts on it, so that periods read one after the other concatenate in order. (A period that
    goes on past the stored period's last day to its first, as the run then goes back to the
    first record, counts on into the next year.)

    Columns: a MultiIndex (contaminant, zone, cell), numbered as the Z1D header line numbers
    them; the contaminants in ascending order, each with its zones' cells. Raises Error with the
    program's FATAL text for a project or record that the program refuses, ValueError and
    TypeError for choices that the dialogue would not take.
    """
    df = _frame(*_read_arrays(project, start, end, contaminants, zones, every, year, answers))
    if as_xarray:
        return to_xarray(df)
    return df


def _choices(project, start, end, contaminants, zones, every, year, answers):
    """read's arguments checked, as the library takes them, and the year."""
    project = _path(project, "project")
    year = _year(year)
    if answers is not None:
        given = [name for name, value in zip(_SELECTION, (start, end, contaminants, zones, every))
                 if value is not None]
        if given:
            raise TypeError("read: %s with answers: the answer file chooses the period, the "
                            "contaminants, the zones and the resolution (only year goes with it)"
                            % ", ".join(given))
        return (project, None, None, None, None, 1, _path(answers, "answers")), year
    every = 1 if every is None else _whole(every, "every", "a whole number")
    return (project, _day(start, "start"), _day(end, "end"),
            _items(contaminants, "contaminants"), _items(zones, "zones"), every, None), year


def _checked(project, notes, damaged, year):
    """The notes of a read told as warnings (from read's caller); a damaged day refuses a year."""
    for note in notes:
        warnings.warn("%s: %s" % (os.fsdecode(project), note), stacklevel=4)
    if year is not None and damaged:
        raise Error("%s: its period has day numbers outside 1-365 (a damaged header), which have "
                    "no date: read it without year" % os.fsdecode(project))


def _read_arrays(project, start=None, end=None, contaminants=None, zones=None, every=None,
                 year=None, answers=None, days=None, out=None, tell=True):
    """What _frame takes, for read's arguments: the values (one row per column; into out when
    given), the rows' seconds, the columns, the year. days: a run of the period's days
    (first, end), counted from 0, alone. tell: the notes are told (else they were)."""
    choices, year = _choices(project, start, end, contaminants, zones, every, year, answers)
    values, seconds, ctms, zone, cell, notes, damaged = _tessavo.read(*choices, days, out)
    _checked(choices[0], notes if tell else (), damaged, year)
    return values, seconds, (ctms, zone, cell), year


def _layout(project, start=None, end=None, contaminants=None, zones=None, every=None, year=None,
            answers=None):
    """What a read with read's arguments gives, from the project's header alone: the numbers of
    the columns' contaminants, zones and cells, the rows' seconds, the rows of each day of the
    period, and the year."""
    choices, year = _choices(project, start, end, contaminants, zones, every, year, answers)
    ctms, zone, cell, seconds, day_rows, notes, damaged = _tessavo.period_layout(*choices)
    _checked(choices[0], notes, damaged, year)
    return ctms, zone, cell, seconds, day_rows, year


_CONTAMINANT = re.compile(r"-ctm(\d+)\.z1d$", re.IGNORECASE)


def read_z1d(path, year=None, contaminant=None, first_day=None):
    """A Z1D file written by the program, as the DataFrame that read gives for the same choices,
    with the values as the file's text holds them (the float32 nearest to each text; "-nan" is a
    NaN with its sign bit set). The contaminant of the columns comes from the file's name
    (PROJECT-ctmI.z1d holds contaminant I + 1), or is given as contaminant (from 1).

    The file's dates name no year, nor the stored period they were converted from: without
    first_day the index counts from Jan01 00:00 of its first row's year, and a date before the
    row above's is in the next year. first_day, the stored period's first day (as read takes
    start: "Jun12" or a day number), makes it read's timeline: a first row dated before that day
    lies past the stored period's year end, in the next year, and the index equals that of read
    over the same rows (with year, the stored period begins in that year).

    Raises Error, naming the line, for a file that is no Z1D file, or whose last line is cut."""
    path = _path(path, "path")
    year = _year(year)
    first_day = _day(first_day, "first_day")
    if contaminant is None:
        match = _CONTAMINANT.search(os.path.basename(os.fsdecode(path)))
        if not match:
            raise ValueError("%s: the name does not tell the contaminant (PROJECT-ctmI.z1d "
                             "holds contaminant I + 1): give it as contaminant"
                             % os.fsdecode(path))
        contaminant = int(match.group(1)) + 1
    else:
        contaminant = _whole(contaminant, "contaminant", "a contaminant number from 1")
        if contaminant < 1:
            raise ValueError("contaminant: %d is no contaminant number from 1" % contaminant)
    values, seconds, zone, cell = _tessavo.read_z1d(path, first_day)
    ctms = np.full(len(zone), contaminant, dtype=np.int32)
    return _frame(values, seconds, (ctms, zone, cell), year)


from .datasets import to_xarray  # noqa: E402
from .many import read_many  # noqa: E402
from .partitions import read_dask  # noqa: E402
