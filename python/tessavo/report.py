"""tessavo-report: the results of many projects at a glance, as a directory of HTML pages.

python3 -m tessavo.report [--summary SUMMARY] [--threshold X] [--year Y] [-j N] [-o DIR]
                          LIST | PROJECT...

Each project is read by the module from its RXR and RZ1 files, as a conversion selects its rows
and cells: the projects of a batch list with their answer files, or named projects whole (the
stored period, every contaminant and zone, the least n within 254 columns). DIR/index.html and
DIR/report.csv hold one row per project (its status and reason, period, selection, rows and the
peak of each contaminant, when and where; with a threshold the time above it and when it was
first passed), the projects that did not convert or cannot be read first; DIR/NAME.html is the
page of a project, a figure and a table by zone for each contaminant. The pages need no network
and no script.
"""

import csv
import datetime
import html
import io
import math
import multiprocessing
import os
import re
import signal
import sys
import warnings

import numpy as np

import tessavo

from . import _tessavo
from ._version import VERSION

PROGRAM = "tessavo-report"
USAGE = ("usage: tessavo-report [--summary SUMMARY] [--threshold X] [--year Y] [-j N] [-o DIR] "
         "LIST | PROJECT...")
HELP = """tessavo-report - the results of many projects at a glance, as HTML pages and a CSV table

  tessavo-report [--summary SUMMARY] [--threshold X] [--year Y] [-j N] [-o DIR] LIST | PROJECT...

LIST is a list of tessavo-batch (a project and its answer file a line, by default
PROJECT.answers): each project is read as a run with its answer file converts it. Named
PROJECTs are read whole: the stored period, every contaminant and zone, the least n within
254 columns. One argument naming a file that is no RXR or RZ1 file is a LIST.
  --summary SUMMARY  the batch's summary table (CSV or JSON lines): the status of each project
  --threshold X      the time above X and when it was first passed, for each contaminant
  --year Y           real dates from year Y on (default: dates as the Z1D files write them)
  -j N               N projects at once (default 1)
  -o DIR             the report's directory (default: report), made when missing
DIR/index.html and DIR/report.csv: one row per project, those that did not convert or cannot
be read first; a page per project with a figure and a table by zone for each contaminant.
Exit status: 0 every project read; 1 not; 2 a command line or list mistake.
See tessavo-report(1)."""
MAX_JOBS = 256
# The program's calendar, as the module has it; a year without Feb 29 gives a day's month and day.
DAY, YEAR_DAYS = tessavo._DAY_SECONDS, tessavo._YEAR_DAYS
_PLAIN_YEAR = datetime.date(2001, 1, 1)
# Rows of a figure's line beyond which it is drawn from each stretch's least and greatest value.
PLOT_POINTS = 2000
_STATUS_READ, _STATUS_UNREADABLE = "read", "cannot be read"
_NOT_IN_SUMMARY = "not in the summary"


class Mistake(Exception):
    """A mistake in the command line, the list or the summary: exit status 2."""


# ---- The command line -------------------------------------------------------------------------

class Options:
    def __init__(self):
        self.summary = None
        self.threshold = None
        self.year = None
        self.jobs = 1
        self.output = "report"
        self.inputs = []


def _number(text, what):
    try:
        value = float(text)
    except ValueError:
        raise Mistake("%s: %r is not a number" % (what, text)) from None
    if not math.isfinite(value):
        raise Mistake("%s: %r is not a finite number" % (what, text))
    return value


def _whole(text, what, low, high):
    if not re.fullmatch(r"[0-9]+", text) or not low <= int(text) <= high:
        raise Mistake("%s: %r is not a whole number from %d to %d" % (what, text, low, high))
    return int(text)


def parse_args(argv):
    """The options of the command line; None after --help or --version (printed)."""
    options = Options()
    takes = {"--summary": "summary", "--threshold": "threshold", "--year": "year",
             "-j": "jobs", "--jobs": "jobs", "-o": "output", "--output": "output"}
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--":
            options.inputs += args
            break
        if arg in ("-h", "--help"):
            print(HELP)
            return None
        if arg == "--version":
            print("%s (Tessavo v%s)" % (PROGRAM, VERSION))
            return None
        name, value = arg, None
        if arg.startswith("--") and "=" in arg:
            name, value = arg.split("=", 1)
        elif arg[:2] in ("-j", "-o") and len(arg) > 2:
            name, value = arg[:2], arg[2:]
        if name in takes:
            if value is None:
                if not args:
                    raise Mistake("%s needs a value" % name)
                value = args.pop(0)
            field = takes[name]
            if field == "threshold":
                value = _number(value, name)
            elif field == "year":
                value = _whole(value, name, tessavo._YEARS.start, tessavo._YEARS.stop - 1)
            elif field == "jobs":
                value = _whole(value, name, 1, MAX_JOBS)
            elif value == "":
                raise Mistake("%s needs a value" % name)
            setattr(options, field, value)
        elif arg.startswith("-") and arg != "-":
            raise Mistake("unknown option %s" % arg)
        else:
            options.inputs.append(arg)
    if not options.inputs:
        raise Mistake("no list and no project")
    return options


# ---- The projects: a batch list or named projects ----------------------------------------------

class Entry:
    """A project of the report: its place in the list (from 1), the path as given, its answer
    file (None for a named project) and its page's name."""

    def __init__(self, line, project, answers):
        self.line, self.project, self.answers = line, project, answers
        base = os.path.basename(os.path.splitext(project)[0]) or "project"
        self.page = "%04d-%s" % (line, re.sub(r"[^A-Za-z0-9_.-]", "_", base))


def is_list(inputs):
    """One argument that names a file other than a project's RXR or RZ1 file is a list."""
    if len(inputs) != 1 or not os.path.isfile(inputs[0]):
        return False
    return os.path.splitext(inputs[0])[1].lower() not in (".rxr", ".rz1")


def read_list(path):
    """The entries of a batch list, read as tessavo-batch reads it."""
    try:
        return [Entry(line, project, answers)
                for line, project, answers in _tessavo.batch_list(os.fsencode(path))]
    except tessavo.Error as e:
        raise Mistake(str(e)) from None


def read_summary(path):
    """The status and reason of each project in a batch's summary table (CSV or JSON lines), by
    the project as the list names it; a project's last row tells how it ended."""
    try:
        rows = _tessavo.batch_table(os.fsencode(path))
    except tessavo.Error as e:
        raise Mistake(str(e)) from None
    return {project: (status, reason) for _, project, _, status, reason in rows}


# ---- A project's figures of merit ---------------------------------------------------------------

def largest(block, rows):
    """The largest value at each row of a block of columns (one row of the array per column), NaN
    skipped: NaN where all are NaN, or there is no column."""
    if block.shape[0] == 0:
        return np.full(rows, np.nan, dtype=np.float32)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.fmax.reduce(block, axis=0)


def columns_of(chosen):
    """The columns flagged in chosen, as a slice where they are side by side (no copy)."""
    where = np.flatnonzero(chosen)
    if len(where) and where[-1] - where[0] == len(where) - 1:
        return slice(int(where[0]), int(where[-1]) + 1), where
    return where, where


def peak_of(series):
    """(peak, the first row that holds it) of a series, NaN skipped; (None, None) when it holds
    no number."""
    held = ~np.isnan(series)
    if not held.any():
        return None, None
    peak = series[held].max()
    return peak, int(np.flatnonzero(series == peak)[0])


def above(series, seconds, threshold):
    """(seconds above, first row above) of a series: a row's value holds from its time to the
    next row's, so the time above is the sum of those steps of the rows whose value exceeds the
    threshold (the last row, which no step follows, adds none); first row None when none does."""
    over = series > threshold
    steps = np.diff(seconds)
    total = int(steps[over[:-1]].sum()) if len(seconds) > 1 else 0
    first = np.flatnonzero(over)
    return total, (int(first[0]) if len(first) else None)


class Times:
    """The texts of the rows' times: real dates from a year on, or as the Z1D files write them
    (m/d and the time of day, 24:00:00 for the end of the last stored day)."""

    def __init__(self, seconds, info, year):
        self.seconds = seconds
        self.year = year
        self.ends_at_24 = False
        if len(seconds) and year is None and info["last_time"] == "24:00:00":
            last = int(seconds[-1])
            self.ends_at_24 = (last % DAY == 0 and (last // DAY) % YEAR_DAYS
                               == info["last_day"] % YEAR_DAYS)
        self.dates = None
        if year is not None:
            self.dates = tessavo._index(seconds.copy(), year)

    def text(self, row):
        if row is None:
            return ""
        if self.dates is not None:
            return self.dates[row].strftime("%Y-%m-%d %H:%M:%S")
        at_24 = self.ends_at_24 and row == len(self.seconds) - 1
        month, day, clock = z1d_date(int(self.seconds[row]) - (DAY if at_24 else 0))
        return "%d/%d %s" % (month, day, clock_text(DAY if at_24 else clock))

    def axis(self):
        """The rows' places on a figure's time axis: matplotlib dates with a year, else days
        from Jan01 00:00 of the first year."""
        if self.dates is not None:
            import matplotlib.dates as mdates
            return mdates.date2num(self.dates.to_numpy())
        return self.seconds / DAY


def z1d_date(seconds):
    """(month, day of the month, seconds of the day) of a time from Jan01 00:00 of the first
    year, in the program's calendar."""
    date = _PLAIN_YEAR + datetime.timedelta(days=seconds // DAY % YEAR_DAYS)
    return date.month, date.day, seconds % DAY


def clock_text(seconds):
    return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def value_text(value):
    """The shortest text that reads back as the same float32 value."""
    return "" if value is None else str(np.float32(value))


def duration_text(seconds):
    """A time span as days and the time of day: 1 d 02:30:00."""
    days, rest = divmod(int(seconds), DAY)
    return "%d d %s" % (days, clock_text(rest)) if days else clock_text(rest)


def items_text(numbers):
    return " ".join(str(n) for n in numbers)


class Result:
    """What the report tells of one project: the index row's fields, the contaminants' and
    zones' figures and the notes of its page."""

    def __init__(self, entry):
        self.entry = entry
        self.status = None
        self.reason = ""
        self.readable = False
        self.fields = {}
        self.contaminants = {}  # number -> dict of peak, where, above; and its zones' rows
        self.notes = []
        self.figures = {}
        self.page_written = False


def read_project(entry, year):
    """The project's info, the frame of its selection, the selection (contaminants, zones, n)
    and the notes of the module, or raises what refuses it: named projects whole at info's least
    n, the projects of a list as their answer files select. The frame's index is the module's
    TimedeltaIndex, in the program's calendar, also with a year, which only names the dates."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        info = tessavo.info(entry.project)
        days = range(1, YEAR_DAYS + 1)
        if year is not None and not (info["first_day"] in days and info["last_day"] in days):
            raise tessavo.Error("its stored period has day numbers outside 1-%d (a damaged "
                                "header), which have no date: report it without --year"
                                % YEAR_DAYS)
        if entry.answers is None:
            if info["least_n"] is None:
                raise tessavo.Error("no cell output resolution n keeps its Z1D files within 254 "
                                    "columns: report it from a list with an answer file")
            selection = (list(range(1, info["contaminants"] + 1)),
                         list(range(1, len(info["zones"]) + 1)), info["least_n"])
            frame = tessavo.read(entry.project, every=info["least_n"])
        else:
            selection = _tessavo.answers_selection(os.fsencode(entry.project),
                                                   os.fsencode(entry.answers))
            frame = tessavo.read(entry.project, answers=entry.answers)
    notes = [str(w.message) for w in caught] + list(info.get("notes", []))
    return info, frame, selection, notes


def unread(result, summary, text):
    """The status and reason of a project that cannot be read: the table's with the text."""
    if summary is None:
        result.status, result.reason = _STATUS_UNREADABLE, text
        return
    result.status, reason = summary.get(result.entry.project, (_NOT_IN_SUMMARY, ""))
    result.reason = reason if text in reason else "; ".join(
        r for r in (reason, "cannot be read: " + text) if r)


def measure(entry, options, summary):
    """The result of one project; a project that cannot be read is a result with its reason."""
    result = Result(entry)
    try:
        info, frame, (contaminants, zones, n), result.notes = read_project(entry, options.year)
    except Exception as e:  # a project or answer file that is refused, a file that is gone
        unread(result, summary, str(e) or type(e).__name__)
        return result
    result.readable = True
    result.status, result.reason = (_STATUS_READ, "") if summary is None else summary.get(
        entry.project, (_NOT_IN_SUMMARY, ""))
    # One row of the array per column, each column's values side by side, as the module keeps
    # them: the zones' columns are slices of it.
    values = frame.to_numpy().T
    seconds = frame.index.to_numpy().astype("timedelta64[s]").astype(np.int64)
    times = Times(seconds, info, options.year)
    names = frame.columns
    ctm_of = names.get_level_values("contaminant").to_numpy()
    zone_of = names.get_level_values("zone").to_numpy()
    cell_of = names.get_level_values("cell").to_numpy()
    per_file = len(names) // len(contaminants) if contaminants else 0
    result.fields = dict(first_row=times.text(0 if len(seconds) else None),
                         last_row=times.text(len(seconds) - 1 if len(seconds) else None),
                         rows=len(seconds), contaminants=items_text(contaminants),
                         zones=items_text(zones), n=n, columns=per_file)
    result.times = times
    for m in contaminants:
        zone_rows, lines = [], {}
        for z in zones:
            block, cols = columns_of((ctm_of == m) & (zone_of == z))
            series = largest(values[block], len(seconds))
            zone_rows.append(figures_of(z, cols, series, values, cell_of, seconds, times,
                                        options.threshold))
            if len(cols):
                lines[z] = series
        # The contaminant's largest value at each row is the largest of its zones'.
        series = largest(np.array(list(lines.values())), len(seconds))
        top = figures_of(None, np.flatnonzero(ctm_of == m), series, values, cell_of, seconds,
                         times, options.threshold)
        if top["row"] is not None:
            top["zone"] = int(zone_of[top["column"]])
        result.contaminants[m] = dict(top=top, zones=zone_rows, lines=lines)
    return result


def figures_of(zone, cols, series, values, cell_of, seconds, times, threshold):
    """Peak, when, which cell and the time above the threshold of a series, the largest value
    of the columns cols (of values, one row per column) at each row."""
    peak, row = peak_of(series)
    out = dict(zone=zone, cells=len(cols), peak=peak, row=row, when=times.text(row), cell=None,
               column=None)
    if row is not None:
        hit = cols[np.flatnonzero(values[cols, row] == peak)[0]]
        out["cell"], out["column"] = int(cell_of[hit]), int(hit)
    if threshold is not None:
        total, first = above(series, seconds, threshold) if len(seconds) else (0, None)
        out["seconds_above"], out["first_above"] = total, times.text(first)
    return out


# ---- The figures ------------------------------------------------------------------------------

def thinned(x, y):
    """The points of a line to draw: all of them, or the first, the last and of each of
    PLOT_POINTS / 2 stretches of rows the least and the greatest value, in their order, so that
    no peak is lost."""
    if len(y) <= PLOT_POINTS:
        return x, y
    stretches = PLOT_POINTS // 2
    # Stretches of size + 1 rows first, then of size rows: together exactly the rows there are.
    size, longer = divmod(len(y), stretches)
    low = np.where(np.isnan(y), np.inf, y)
    high = np.where(np.isnan(y), -np.inf, y)
    picks = [[0, len(y) - 1]]
    start = 0
    for count, rows in ((longer, size + 1), (stretches - longer, size)):
        end = start + count * rows
        firsts = start + np.arange(count) * rows
        picks.append(firsts + low[start:end].reshape(count, rows).argmin(axis=1))
        picks.append(firsts + high[start:end].reshape(count, rows).argmax(axis=1))
        start = end
    rows = np.unique(np.concatenate(picks))
    return x[rows], y[rows]


def draw(path, title, x, lines, threshold, times):
    """One figure: a line per zone of its largest cell value over time, the threshold as a
    line, written as PNG into path."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    figure = Figure(figsize=(9, 3.6), dpi=100)
    axes = figure.add_subplot()
    for zone, series in lines.items():
        axes.plot(*thinned(x, series), linewidth=1, label="zone %d" % zone)
    if threshold is not None:
        axes.axhline(threshold, color="black", linestyle="--", linewidth=1,
                     label="threshold %g" % threshold)
    axes.set_title(title, fontsize=10)
    axes.set_ylabel("largest cell value")
    if times.dates is not None:
        import matplotlib.dates as mdates
        locator = mdates.AutoDateLocator()
        axes.xaxis.set_major_locator(locator)
        axes.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    else:
        axes.xaxis.set_major_locator(MaxNLocator(nbins=8))
        axes.xaxis.set_major_formatter(FuncFormatter(lambda v, _: _axis_date(v)))
        axes.set_xlabel("date and time as in the Z1D files")
    if lines or threshold is not None:
        axes.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0)
    axes.grid(True, linewidth=0.3)
    # Fixed margins, the legend on the right: the same frame in every figure, and no layout pass.
    figure.subplots_adjust(left=0.09, right=0.83, top=0.9, bottom=0.16)
    image = io.BytesIO()
    figure.savefig(image, format="png")
    write_whole(path, image.getvalue())


def _axis_date(days):
    """A tick of the time axis (days from Jan01 00:00): m/d hh:mm."""
    month, day, clock = z1d_date(int(round(days * DAY)))
    return "%d/%d %s" % (month, day, clock_text(clock)[:5])


# ---- The pages --------------------------------------------------------------------------------

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.45em; text-align: left; vertical-align: top; }
th { background: #eee; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
tr.problem td { background: #fde8e8; }
td.reason { min-width: 22em; max-width: 40em; }
.made { color: #555; font-size: 0.85em; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
dl { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1em; }
dt { font-weight: bold; } dd { margin: 0; }
"""


def e(text):
    return html.escape(str(text), quote=True)


def page(title, body):
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>%s</title>\n<style>%s</style>\n</head>\n<body>\n%s</body>\n</html>\n"
            % (e(title), STYLE, body))


def write_whole(path, data):
    """Writes the file under a name of its own, then renames it into place: an earlier file is
    replaced only by a whole one."""
    temporary = "%s.%d.tmp" % (path, os.getpid())
    try:
        with open(temporary, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def threshold_text(threshold):
    return "%g" % threshold


def project_page(result, options, made):
    entry, fields = result.entry, result.fields
    rows = [("Status", result.status), ("Reason", result.reason),
            ("Answer file", entry.answers or "none: the whole project")]
    if result.readable:
        rows += [("Period", "%s to %s" % (fields["first_row"], fields["last_row"])),
                 ("Rows", fields["rows"]),
                 ("Selection", "contaminants %s; zones %s; n = %s; %s columns per Z1D file"
                  % (fields["contaminants"], fields["zones"], fields["n"], fields["columns"]))]
    body = ["<h1>%s</h1>\n" % e(entry.project),
            "<p><a href=\"index.html\">All projects</a></p>\n<dl>\n"]
    body += ["<dt>%s</dt><dd>%s</dd>\n" % (e(k), e(v)) for k, v in rows if v != ""]
    body.append("</dl>\n")
    if result.notes:
        body.append("<ul>\n%s</ul>\n" % "".join("<li>%s</li>\n" % e(n) for n in result.notes))
    for m, figures in result.contaminants.items():
        body.append("<h2 id=\"contaminant%d\">Contaminant %d</h2>\n" % (m, m))
        name = result.figures.get(m)
        if name:
            alt = ("Contaminant %d of %s: the largest cell value of each zone over time"
                   % (m, entry.project))
            if options.threshold is not None:
                alt += ", with the threshold %s as a line" % threshold_text(options.threshold)
            body.append("<p><img src=\"%s\" alt=\"%s\" width=\"900\" height=\"360\"></p>\n"
                        % (e(name), e(alt)))
        head = ["Zone", "Cells", "Peak", "When", "Cell"]
        if options.threshold is not None:
            x = threshold_text(options.threshold)
            head += ["Time above %s" % x, "First above %s" % x]
        body.append("<table>\n<thead><tr>%s</tr></thead>\n<tbody>\n"
                    % "".join("<th>%s</th>" % e(h) for h in head))
        for z in figures["zones"]:
            cells = [(z["zone"], True), (z["cells"], True), (value_text(z["peak"]), True),
                     (z["when"], False), ("" if z["cell"] is None else z["cell"], True)]
            if options.threshold is not None:
                cells += [(duration_text(z["seconds_above"]), True), (z["first_above"], False)]
            body.append("<tr>%s</tr>\n" % "".join(_cell(v, n) for v, n in cells))
        body.append("</tbody>\n</table>\n")
    body.append("<p class=\"made\">%s</p>\n" % e(made))
    return page("%s: tessavo-report" % entry.project, "".join(body))


def _cell(value, number):
    return "<td class=\"number\">%s</td>" % e(value) if number else "<td>%s</td>" % e(value)


def report_one(entry, options, summary):
    """Reads, measures and draws one project and writes its page; returns its index row. What
    goes wrong on the way is the row's reason, never the end of the report."""
    try:
        result = measure(entry, options, summary)
    except Exception as e:  # memory, or a fault of this program: the other projects go on
        result = Result(entry)
        unread(result, summary, "%s: %s" % (type(e).__name__, e))
        return index_row(result, options)
    try:
        for m, figures in result.contaminants.items():
            name = "%s-c%d.png" % (entry.page, m)
            title = "%s: contaminant %d, the largest cell value of each zone" % (entry.project, m)
            draw(os.path.join(options.output, name), title, result.times.axis(),
                 figures["lines"], options.threshold, result.times)
            result.figures[m] = name
        write_whole(os.path.join(options.output, entry.page + ".html"),
                    project_page(result, options, made_text(options)))
        result.page_written = True
    except Exception as e:  # a full disk, a file that cannot be replaced
        result.readable = False
        result.reason = "; ".join(r for r in (result.reason, "its page cannot be written: %s"
                                              % e) if r)
    return index_row(result, options)


def index_row(result, options):
    """The project's row of the index and of report.csv, and whether it converted and was read."""
    entry = result.entry
    row = dict(line=entry.line, project=entry.project, answers=entry.answers or "",
               status=result.status, reason=result.reason)
    for key in ("first_row", "last_row", "rows", "contaminants", "zones", "n", "columns"):
        row[key] = result.fields.get(key, "")
    row["page"] = entry.page + ".html" if result.page_written else ""
    tops = {}
    for m, figures in result.contaminants.items():
        top = figures["top"]
        tops[m] = dict(peak=value_text(top["peak"]), peak_time=top["when"],
                       peak_zone="" if top["row"] is None else top["zone"],
                       peak_cell="" if top["cell"] is None else top["cell"])
        if options.threshold is not None:
            tops[m].update(seconds_above=top["seconds_above"], first_above=top["first_above"])
    ok = result.readable and (options.summary is None or result.status == "converted")
    return dict(row=row, contaminants=tops, readable=result.readable, ok=ok)


def made_text(options):
    source = ("the list %s" % options.inputs[0] if options.is_list
              else "the project%s %s" % ("s" if len(options.inputs) > 1 else "",
                                         " ".join(options.inputs)))
    parts = ["Made by %s (Tessavo v%s) on %s from %s" % (PROGRAM, VERSION,
                                                           options.started, source)]
    if options.summary:
        parts.append("the summary %s" % options.summary)
    if options.threshold is not None:
        parts.append("threshold %s" % threshold_text(options.threshold))
    parts.append("dates from the year %d" % options.year if options.year is not None
                 else "dates as the Z1D files write them")
    return ", ".join(parts) + "; in %s." % options.cwd


# ---- The index and the table ------------------------------------------------------------------

CONTAMINANT_FIELDS = (("peak", "peak"), ("peak_time", "when"), ("peak_zone", "zone"),
                      ("peak_cell", "cell"))
THRESHOLD_FIELDS = (("seconds_above", "time above"), ("first_above", "first above"))
ROW_FIELDS = ("line", "project", "answers", "status", "reason", "first_row", "last_row", "rows",
              "contaminants", "zones", "n", "columns", "page")
NUMBER_FIELDS = {"line", "rows", "n", "columns", "peak", "peak_zone", "peak_cell",
                 "seconds_above"}


def contaminant_fields(options):
    return CONTAMINANT_FIELDS + (THRESHOLD_FIELDS if options.threshold is not None else ())


def table(rows, options):
    """(header, lines) of the table: the project fields, then those of each contaminant."""
    numbers = sorted({m for r in rows for m in r["contaminants"]})
    header = list(ROW_FIELDS) + ["contaminant%d_%s" % (m, f) for m in numbers
                                 for f, _ in contaminant_fields(options)]
    lines = []
    for r in rows:
        line = [r["row"][f] for f in ROW_FIELDS]
        for m in numbers:
            got = r["contaminants"].get(m, {})
            line += [got.get(f, "") for f, _ in contaminant_fields(options)]
        lines.append(line)
    return numbers, header, lines


def csv_text(rows, options):
    _, header, lines = table(rows, options)
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(lines)
    return out.getvalue()


def index_page(rows, options, made):
    numbers, _, lines = table(rows, options)
    shown = [f for f in ROW_FIELDS if f != "page"]
    sub = contaminant_fields(options)
    x = threshold_text(options.threshold) if options.threshold is not None else ""
    head1 = "".join("<th rowspan=\"2\">%s</th>" % e(f.replace("_", " ")) for f in shown)
    head1 += "".join("<th colspan=\"%d\">Contaminant %d</th>" % (len(sub), m) for m in numbers)
    head2 = "".join("<th>%s</th>" % e(label + (" " + x if f in dict(THRESHOLD_FIELDS) else ""))
                    for m in numbers for f, label in sub)
    body = ["<h1>Results of %d project%s</h1>\n" % (len(rows), "" if len(rows) == 1 else "s")]
    problems = sum(not r["ok"] for r in rows)
    body.append("<p>%d converted and read, %d not (those first). Each project's name leads to "
                "its page of figures.</p>\n" % (len(rows) - problems, problems)
                if options.summary else
                "<p>%d read, %d cannot be read (those first). Each project's name leads to its "
                "page of figures.</p>\n" % (len(rows) - problems, problems))
    body.append("<table id=\"projects\">\n<thead>\n<tr>%s</tr>\n<tr>%s</tr>\n</thead>\n<tbody>\n"
                % (head1, head2))
    for r, line in zip(rows, lines):
        fields = dict(zip(ROW_FIELDS, line))
        cells = []
        for f in shown:
            value = fields[f]
            if f == "project" and fields["page"]:
                cells.append("<td><a href=\"%s\">%s</a></td>" % (e(fields["page"]), e(value)))
            elif f == "reason":
                cells.append("<td class=\"reason\">%s</td>" % e(value))
            else:
                cells.append(_cell(value, f in NUMBER_FIELDS))
        values = line[len(ROW_FIELDS):]
        for i, value in enumerate(values):
            f = sub[i % len(sub)][0]
            if f == "seconds_above" and value != "":
                value = duration_text(value)
            cells.append(_cell(value, f in NUMBER_FIELDS))
        body.append("<tr%s>%s</tr>\n" % ("" if r["ok"] else " class=\"problem\"", "".join(cells)))
    body.append("</tbody>\n</table>\n<p>The same table: <a href=\"report.csv\">report.csv</a> "
                "(the time above in seconds).</p>\n")
    body.append("<p class=\"made\">%s</p>\n" % e(made))
    return page("tessavo-report: %d projects" % len(rows), "".join(body))


# ---- The run ------------------------------------------------------------------------------------

class Progress:
    """A line on standard error while it is a terminal: the projects done, those not read."""

    def __init__(self, total):
        self.total = total
        self.shown = sys.stderr.isatty()

    def update(self, done, problems):
        if self.shown:
            sys.stderr.write("\r\033[K%s: %d of %d projects, %d not read"
                             % (PROGRAM, done, self.total, problems))
            sys.stderr.flush()

    def erase(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


_WORK = None


def _start_worker(work):
    global _WORK
    _WORK = work
    # A terminal's Ctrl-C reaches the whole process group: the report's own process ends the
    # workers, which say nothing of it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _one(entry):
    options, summary = _WORK
    return report_one(entry, options, summary)


def run(options, entries, summary):
    progress = Progress(len(entries))
    rows, problems = [], 0
    progress.update(0, 0)
    if options.jobs == 1 or len(entries) == 1:
        results = (report_one(entry, options, summary) for entry in entries)
        pool = None
    else:
        # Forked before this process has read anything: no reader thread is copied.
        pool = multiprocessing.get_context("fork").Pool(
            min(options.jobs, len(entries)), _start_worker, ((options, summary),))
        results = pool.imap_unordered(_one, entries)
    try:
        for row in results:
            rows.append(row)
            problems += not row["readable"]
            progress.update(len(rows), problems)
    finally:
        progress.erase()
        if pool is not None:
            pool.terminate()
    rows.sort(key=lambda r: (r["ok"], r["row"]["line"]))
    made = made_text(options)
    write_whole(os.path.join(options.output, "report.csv"), csv_text(rows, options))
    write_whole(os.path.join(options.output, "index.html"), index_page(rows, options, made))
    return rows, problems


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        options = parse_args(argv)
        if options is None:
            return 0
        options.is_list = is_list(options.inputs)
        if options.is_list:
            entries = read_list(options.inputs[0])
            if not entries:
                raise Mistake("%s: the list names no project" % options.inputs[0])
        else:
            entries = [Entry(i, p, None) for i, p in enumerate(options.inputs, 1)]
        summary = read_summary(options.summary) if options.summary else None
        try:
            os.makedirs(options.output, exist_ok=True)
        except OSError as e:
            raise Mistake("cannot make the directory %s: %s" % (options.output, e.strerror))
        if not os.access(options.output, os.W_OK | os.X_OK):
            raise Mistake("cannot write into the directory %s" % options.output)
    except Mistake as e:
        print("%s: %s\n%s" % (PROGRAM, e, USAGE), file=sys.stderr)
        return 2
    options.started = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M:%S %Z")
    options.cwd = os.getcwd()
    try:
        rows, problems = run(options, entries, summary)
    except OSError as e:
        print("%s: cannot write the report in %s: %s" % (PROGRAM, options.output, e),
              file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # The workers are ended; the index is not written. The process ends by the signal, as
        # a shell tells it (130), so that a loop around it stops.
        print("%s: interrupted, no index written" % PROGRAM, file=sys.stderr)
        sys.stderr.flush()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 130
    print("%s: %d project%s: %d read, %d not; %s" % (
        PROGRAM, len(rows), "" if len(rows) == 1 else "s", len(rows) - problems, problems,
        os.path.join(options.output, "index.html")), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
