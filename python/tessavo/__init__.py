"""Tessavo's results as pandas DataFrames, read by the program's own library.

info(project)      what tessavo-answers info --json tells of a project, as a dict
read(project, ...) the rows and cells that a conversion with the same choices writes, with the
                   values as the RZ1 file stores them (float32, bit for bit)
read_z1d(path)     a Z1D file written earlier, as the same kind of DataFrame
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

__all__ = ["Error", "info", "read", "read_z1d"]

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
    """The rows' times (seconds from Jan01 00:00 of the first year, in 365-day years, an array of
    the caller's that becomes the index's) as a TimedeltaIndex, or with a year as the
    DatetimeIndex of their calendar dates."""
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


def read(project, start=None, end=None, contaminants=None, zones=None, every=1, year=None):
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
                  last. The 254-cell limit of the program does not apply.
    year          None: the index is a TimedeltaIndex from Jan01 00:00 of the first year; a
                  year: a DatetimeIndex of the dates from that year on (a period over the year
                  end goes on into the next year; 24:00:00 is 00:00 of the next day)

    Columns: a MultiIndex (contaminant, zone, cell), numbered as the Z1D header line numbers
    them; the contaminants in ascending order, each with its zones' cells. Raises Error with the
    program's FATAL text for a project or record that the program refuses, ValueError and
    TypeError for choices that the dialogue would not take.
    """
    project = _path(project, "project")
    start, end = _day(start, "start"), _day(end, "end")
    contaminants, zones = _items(contaminants, "contaminants"), _items(zones, "zones")
    every = _whole(every, "every", "a whole number")
    year = _year(year)
    values, seconds, ctms, zone, cell, notes, damaged = _tessavo.read(
        project, start, end, contaminants, zones, every)
    for note in notes:
        warnings.warn("%s: %s" % (os.fsdecode(project), note), stacklevel=2)
    if year is not None and damaged:
        raise Error("%s: its period has day numbers outside 1-365 (a damaged header), which have "
                    "no date: read it without year" % os.fsdecode(project))
    return _frame(values, seconds, (ctms, zone, cell), year)


_CONTAMINANT = re.compile(r"-ctm(\d+)\.z1d$", re.IGNORECASE)


def read_z1d(path, year=None, contaminant=None):
    """A Z1D file written by the program, as the DataFrame that read gives for the same choices,
    with the values as the file's text holds them (the float32 nearest to each text; "-nan" is a
    NaN with its sign bit set). The contaminant of the columns comes from the file's name
    (PROJECT-ctmI.z1d holds contaminant I + 1), or is given as contaminant (from 1). The index is
    made as read makes it; a date before the row above's is in the next year. Raises Error,
    naming the line, for a file that is no Z1D file, or whose last line is cut."""
    path = _path(path, "path")
    year = _year(year)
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
    values, seconds, zone, cell = _tessavo.read_z1d(path)
    ctms = np.full(len(zone), contaminant, dtype=np.int32)
    return _frame(values, seconds, (ctms, zone, cell), year)
