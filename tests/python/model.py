"""What the module must give, worked out without it: the project's files read with NumPy, the rows
of a period from the documented rules (README "Files": the rows of a day, the midnight written
once, the 24:00:00 row of the last stored day), C's own %g and strtof through ctypes, and the
Z1D text split by hand."""

import ctypes
import os
import struct
import sys

import numpy as np

# The recipe tests' independent reading of the calendar and of the header fields, one copy.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "recipes"))
from recipes import HEADER_FIELDS, MONTH_DAYS, month_day  # noqa: E402,F401
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
DAY = 86400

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


class Project:
    """A project's RXR and RZ1 files as their bytes say."""

    def __init__(self, base):
        self.base = base
        raw = open(base + ".rxr", "rb").read()
        self.h = dict(zip(HEADER_FIELDS, struct.unpack_from("<13i", raw, 0)))
        self.zone_cells = [struct.unpack_from("<i", raw, 52 + 32 * z + 4)[0]
                           for z in range(self.h["_nZ1D"])]
        ncell, nctm = self.h["_nC1D"], self.h["_nctm"]
        self.record = np.dtype([("day", "<i4"), ("time", "<i4"), ("v", "<u4", (ncell, nctm))])
        self.data = np.fromfile(base + ".rz1", dtype=self.record)
        self.at = {(int(d), int(t)): i for i, (d, t) in
                   enumerate(zip(self.data["day"], self.data["time"]))}

    @property
    def date_questions(self):
        h = self.h
        return h["date0"] != h["date1"] and h["time0"] == 0 and h["time1"] == DAY

    def rows(self, start=None, end=None):
        """(day, seconds) of every row that a conversion of start..end writes."""
        h, step = self.h, self.h["step"]
        start = h["date0"] if start is None else start
        end = h["date1"] if end is None else end
        rows, day = [], start
        while True:
            first = h["time0"] if day == start == h["date0"] else 0
            ends_stored = day == end == h["date1"]
            # From a first time off the grid of a step that divides the day, 86400 is no row time.
            misses_end = DAY % step == 0 and first % step != 0
            if ends_stored and (h["time1"] < DAY or misses_end):
                times = list(range(first, min(h["time1"], DAY - 1) + 1, step))
            else:
                # Every day's times leave a whole step before its end, which is 00:00:00 of the
                # next day; only the last stored day, ending the period, has its 24:00:00 row.
                times = list(range(first, DAY - step + 1, step)) + ([DAY] if ends_stored else [])
            rows += [(day, t) for t in times]
            if day == end:
                return rows
            day = 1 if day == 365 else day + 1

    def columns(self, zones, n):
        """(zone, cell, global cell index) of each output cell, zones a set of numbers from 1."""
        out, base = [], 0
        for z, count in enumerate(self.zone_cells, 1):
            if z in zones:
                out += [(z, k, base + k - 1) for k in range(1, count + 1)
                        if k % n == 0 or k == 1 or k == count]
            base += max(count, 0)
        return out

    def expected(self, rows, ctms, zones, n):
        """The value bits (uint32, one column per output cell of each contaminant in turn) of the
        rows, and the (contaminant, zone, cell) of each column."""
        index = [self.at[stamp] for stamp in rows]
        names, parts = [], []
        for m in sorted(ctms):
            for zone, cell, g in self.columns(zones, n):
                names.append((m, zone, cell))
                parts.append(self.data["v"][index, g, m - 1])
        bits = np.stack(parts, axis=1) if parts else np.zeros((len(rows), 0), np.uint32)
        return bits, names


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
