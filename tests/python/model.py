"""What the module must give, worked out without it: the project's files read with NumPy, the rows
of a period from the documented rules (README "Files": the rows of a day, the midnight written
once, the 24:00:00 row of the last stored day), C's own %g and strtof through ctypes, and the
Z1D text split by hand."""

import ctypes
import os
import sys

import numpy as np

# The recipe tests' independent reading of the calendar and of a project's files, one copy.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "recipes"))
from recipes import (DAY, HEADER_FIELDS, HEADER_FORMAT, MONTH_DAYS, ZONE_BYTES,  # noqa: E402,F401
                     Project, month_day)
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")

_libc = ctypes.CDLL(None)
_libc.strtof.restype = ctypes.c_float
_libc.strtof.argtypes = (ctypes.c_char_p, ctypes.c_void_p)


def c_g(value):
    """C's "%g" of the float32 value widened to double, as the program writes it."""
    text = ctypes.create_string_buffer(64)
    _libc.snprintf(text, 64, b"%g", ctypes.c_double(float(value)))
    return text.value.decode()


def c_strtof(text):
    """The float32 nearest to the text, as C's strtof reads it."""
    return np.float32(_libc.strtof(text.encode(), None))


def day_of(month, of_month):
    return sum(MONTH_DAYS[:month - 1]) + of_month


def date_text(day):
    """The dialogue's date text of a day number: "Jan02"."""
    month, of_month = month_day(day)
    return "%s%02d" % (MONTHS[month - 1], of_month)


def clock(seconds):
    return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def years_of(rows, stored_first=0):
    """The year of each (day, seconds) row, from 0 for the year in which the stored period begins
    on day stored_first: a first row dated before that day lies past the period's year end, and
    a year goes on wherever the days go back from 365 to 1. stored_first 0: from the first row's
    year."""
    out, before = [], None
    years = 1 if rows and rows[0][0] < stored_first else 0
    for day, _ in rows:
        if before is not None and day < before:
            years += 1
        before = day
        out.append(years)
    return out


def seconds_of(rows, stored_first=0):
    """The rows' times in seconds from Jan01 00:00 of the year that years_of counts from."""
    return np.array([((day - 1) + 365 * years) * DAY + t
                     for (day, t), years in zip(rows, years_of(rows, stored_first))],
                    dtype=np.int64)


def z1d_lines(path):
    """A Z1D file as its header's column names and its rows' fields, each line checked for the
    trailing tab and CR LF."""
    text = open(path, "rb").read().decode("ascii")
    lines = text.split("\r\n")
    assert lines[-1] == "", "the file does not end with CR LF"
    fields = []
    for line in lines[:-1]:
        assert line.endswith("\t"), "a line without its trailing tab: %r" % line
        fields.append(line[:-1].split("\t"))
    return fields[0], fields[1:]
