"""Shared pieces of the recipe tests.

The recipes are taken from README.md and doc/recipes.md themselves (the fenced block after a
line "<!-- recipe: NAME -->", which is in exactly one of the two), so a test runs exactly what
a user copies. The expected
contents of a Z1D file are worked out here from the RXR and RZ1 bytes, independently
of the program: the header fields, the zone cell counts, the records by their stamp.
"""

import datetime
import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import termios
import time
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
README = os.path.join(SOURCE_DIR, "README.md")
RECIPES = os.path.join(SOURCE_DIR, "doc", "recipes.md")
PYTHON_DOC = os.path.join(SOURCE_DIR, "doc", "python.md")
DOCS = (README, RECIPES, PYTHON_DOC)  # the files that hold the recipes

HEADER_FIELDS = ("type", "step", "date0", "time0", "date1", "time1", "rzf", "rzm", "rz1",
                 "_nctm", "_nzone", "_nZ1D", "_nC1D")
MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
BASE_YEAR = 2001  # the pandas recipe's default year; like the simulation's calendar, no Feb 29


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def docs_text(docs=DOCS):
    """The text of README.md, doc/recipes.md and doc/python.md, one after the other."""
    return "\n".join(open(path, encoding="utf-8").read() for path in docs)


def readme_block(name, docs=DOCS):
    """The fenced code block that follows the marker line of recipe NAME, which must be in
    exactly one place of README.md, doc/recipes.md and doc/python.md."""
    marker = "<!-- recipe: %s -->" % name
    found = []
    for path in docs:
        lines = open(path, encoding="utf-8").read().split("\n")
        found += [(path, lines, i) for i, line in enumerate(lines) if line == marker]
    names = " and ".join(os.path.relpath(path, SOURCE_DIR) for path in docs)
    check(found, "%s have no block marked %r" % (names, marker))
    check(len(found) == 1, "%s have %d blocks marked %r: %s" % (
        names, len(found), marker,
        ", ".join("%s line %d" % (os.path.relpath(p, SOURCE_DIR), i + 1) for p, _, i in found)))
    path, lines, i = found[0]
    where = "%s line %d" % (os.path.relpath(path, SOURCE_DIR), i + 1)
    i += 1
    while i < len(lines) and not lines[i].startswith("```"):
        i += 1
    check(i < len(lines), "no code block after %r (%s)" % (marker, where))
    body = []
    for line in lines[i + 1:]:
        if line.startswith("```"):
            return "\n".join(body) + "\n"
        body.append(line)
    fail("unterminated code block after %r (%s)" % (marker, where))


def tools():
    """The program and the sample-project writer under test: the test's first two arguments."""
    if len(sys.argv) != 4:
        fail("usage: %s TESSAVO TESSAVO_MAKE_SAMPLE TESSAVO_ANSWERS (ctest passes them)"
             % sys.argv[0])
    return os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def answers_tool():
    """tessavo-answers under test: the test's third argument."""
    tools()
    return os.path.abspath(sys.argv[3])


def program_link(workdir):
    """A link to the program inside workdir, so that each test's run log stays its own, with
    tessavo-answers beside it."""
    tessavo, _ = tools()
    link = os.path.join(workdir, "bin", "tessavo")
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if not os.path.lexists(link):
        os.symlink(tessavo, link)
    answers = os.path.join(workdir, "bin", "tessavo-answers")
    if not os.path.lexists(answers):
        os.symlink(answers_tool(), answers)
    return link


def on_terminal(argv, cwd, env=None, columns=80, stdin_path=None):
    """Runs argv in cwd with its streams on a pseudo-terminal of the given width (standard input
    the file stdin_path, relative to cwd, if given; the environment env, or this one); returns
    the bytes that the terminal receives and the exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            # The width is set before the program starts, so that it is the one it reads.
            fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
            os.chdir(cwd)
            if stdin_path is not None:
                os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
            os.execve(argv[0], argv, os.environ if env is None else env)
        finally:
            os._exit(127)
    seen = b""
    deadline = time.time() + 120  # a hang guard only
    while time.time() < deadline:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return seen, os.waitstatus_to_exitcode(status)


# ---- Calendar -------------------------------------------------------------------------------

def day_of(date_text):
    """Day number 1..365 of a "m/d" date."""
    month, day = (int(x) for x in date_text.split("/"))
    return sum(MONTH_DAYS[:month - 1]) + day


def month_day(day):
    for month, length in enumerate(MONTH_DAYS, 1):
        if day <= length:
            return month, day
        day -= length
    raise ValueError(day)


def next_day(day):
    return 1 if day == 365 else day + 1


# ---- The project's files, read without the program ------------------------------------------

# The RXR header: thirteen 32-bit fields, then a record of ZONE_BYTES per 1D zone whose cell count
# lies ZONE_CELLS_AT bytes into it.
HEADER_FORMAT = "<13i"
ZONE_BYTES = 32
ZONE_CELLS_AT = 4
DAY = 86400


class Project:
    """A project's RXR and RZ1 files as their bytes say, and what a conversion writes of them
    worked out from the documented rules."""

    def __init__(self, base):
        self.base = base
        raw = open(base + ".rxr", "rb").read()
        self.h = dict(zip(HEADER_FIELDS, struct.unpack_from(HEADER_FORMAT, raw, 0)))
        zones_at = struct.calcsize(HEADER_FORMAT)
        self.zone_cells = [
            struct.unpack_from("<i", raw, zones_at + ZONE_BYTES * z + ZONE_CELLS_AT)[0]
            for z in range(self.h["_nZ1D"])]
        ncell, nctm = self.h["_nC1D"], self.h["_nctm"]
        # The values as their bits: a copy keeps every NaN as it is.
        self.record = np.dtype([("day", "<i4"), ("time", "<i4"), ("v", "<u4", (ncell, nctm))])
        self.data = np.fromfile(base + ".rz1", dtype=self.record)
        # Every midnight between two days is stored twice (24:00:00 and 00:00:00): key by stamp.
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
            day = next_day(day)

    def cells(self, zones, n):
        """(zone, cell, global cell index) of each output cell, zones a set of numbers from 1."""
        out, base = [], 0
        for z, count in enumerate(self.zone_cells, 1):
            if z in zones:
                out += [(z, k, base + k - 1) for k in range(1, count + 1)
                        if k % n == 0 or k == 1 or k == count]
            base += max(count, 0)
        return out

    def columns(self, zones, n):
        """(name, global cell) of every output cell for the 1-based zones and resolution n."""
        return [("Zone%d-Cell%d" % (z, k), g) for z, k, g in self.cells(zones, n)]

    def value(self, stamp, cell, ctm):
        """The value of the 0-based cell and contaminant in the record of the stamp."""
        return float(self.data["v"][self.at[stamp], cell, ctm].view(np.float32))

    def expected(self, rows, ctms, zones, n):
        """The value bits (uint32, one column per output cell of each contaminant in turn) of the
        rows, and the (contaminant, zone, cell) of each column."""
        index = [self.at[stamp] for stamp in rows]
        names, parts = [], []
        for m in sorted(ctms):
            for zone, cell, g in self.cells(zones, n):
                names.append((m, zone, cell))
                parts.append(self.data["v"][index, g, m - 1])
        bits = np.stack(parts, axis=1) if parts else np.zeros((len(rows), 0), np.uint32)
        return bits, names


def timestamps(rows, year=BASE_YEAR):
    """The timestamps of rows, counting a year on wherever the period passes Dec31."""
    out, start = [], rows[0][0]
    origin = datetime.datetime(year, 1, 1) + datetime.timedelta(days=start - 1)
    for day, secs in rows:
        days_on = (day - start) % 365
        out.append(origin + datetime.timedelta(days=days_on, seconds=secs))
    return out


# ---- Cases: sample projects and the answers that convert them ----------------------------------

# name, sample-writer options, answers, and what the answers select
CASES = [
    dict(name="demo", make=[], answers="\n\n1,3\n1-3,5\n2\n",
         ctms=[1, 3], zones={1, 2, 3, 5}, n=2, start=None, end=None),
    dict(name="yearend",
         make=["--from", "364", "--to", "2", "--step", "21600", "--zones", "7,1,10",
               "--contaminants", "2"],
         answers="dec31\n\n2\n1 3\n3\n", ctms=[2], zones={1, 3}, n=3, start=365, end=2),
    dict(name="partday",
         make=["--from", "40,3600", "--to", "40,43200", "--step", "1800", "--zones", "0,5,4",
               "--values", "index"],
         answers="\n2-3\n1\n", ctms=[1, 2, 3], zones={2, 3}, n=1, start=None, end=None),
]


def convert(workdir, case):
    """Writes the case's sample project into workdir and converts it; returns the Project."""
    _, make_sample = tools()
    tessavo = program_link(workdir)
    subprocess.run([make_sample, "-q"] + case["make"] + [case["name"]], cwd=workdir, check=True)
    run = subprocess.run([tessavo, case["name"]], cwd=workdir, input=case["answers"].encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(run.returncode == 0, "%s: exit status %d\n%s" % (case["name"], run.returncode,
                                                          run.stderr.decode(errors="replace")))
    for m in case["ctms"]:
        check(os.path.exists(z1d_path(workdir, case, m)), "%s: no Z1D file for contaminant %d"
              % (case["name"], m))
    return Project(os.path.join(workdir, case["name"]))


def z1d_path(workdir, case, ctm):
    """The Z1D file of the 1-based contaminant ctm (its name holds the 0-based index)."""
    return os.path.join(workdir, "%s-ctm%d.z1d" % (case["name"], ctm - 1))


# ---- PNG ------------------------------------------------------------------------------------

def png_pixels(path):
    """(width, height, set of RGB colours) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG file" % path)
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        chunk = data[pos + 8:pos + 8 + length]
        crc = struct.unpack_from(">I", data, pos + 8 + length)[0]
        check(zlib.crc32(kind + chunk) == crc, "%s: bad CRC in chunk %r" % (path, kind))
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        elif kind == b"IEND":
            break
        pos += 12 + length
    check(ihdr is not None and ihdr[2] == 8 and ihdr[3] in (2, 6) and ihdr[6] == 0,
          "%s: not an 8-bit non-interlaced RGB(A) PNG: %r" % (path, ihdr))
    width, height, bpp = ihdr[0], ihdr[1], 3 if ihdr[3] == 2 else 4
    raw, stride = zlib.decompress(idat), width * bpp
    prev, colours, p = bytearray(stride), set(), 0
    for _ in range(height):
        kind, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 255
        colours.update(bytes(line[i:i + 3]) for i in range(0, stride, bpp))
        prev = line
    return width, height, colours
