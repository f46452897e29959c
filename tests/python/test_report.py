"""tessavo-report against the module: every peak, time, zone, cell and time above in report.csv
and on the projects' pages is what pandas computes from tessavo.read of the same selection, on
projects of every kind; damaged projects are rows with their reason; the pages are well formed;
the command line's mistakes end with status 2."""

import fcntl
import os
import signal
import subprocess
import sys
import time

import html5lib
import numpy as np
import pandas as pd
import pytest

import model
import tessavo
from tessavo._version import VERSION
from conftest import PROJECTS, program
from test_read import _day_400

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "recipes"))
from recipes import on_terminal, readme_block  # noqa: E402

DAY = 86400


def _nan_contaminant(base):
    """Contaminant 2 NaN at every cell and row; zone 1 of contaminant 1 NaN in the first rows."""
    p = model.Project(base)
    data = np.memmap(base + ".rz1", dtype=p.record, mode="r+")
    data["v"][:, :, 1] = 0x7fc00000
    data["v"][:5, :p.zone_cells[0], 0] = 0x7fc00000
    data.flush()


# The report's own projects beside those of conftest: NaN over a whole contaminant, a cut RZ1
# file, a header whose records the RZ1 file does not hold.
MORE = {
    "nans": dict(options=["--to", "2", "--zones", "4,0,3", "--contaminants", "3"],
                 patch=_nan_contaminant),
    "cutrz1": dict(options=["--to", "3", "--zones", "3,2", "--contaminants", "2",
                         "--truncate", "2000"]),
    # Ten zones of 49 cells and one of 7: n = 2 passes the dialogue's estimate with 265 columns.
    "wide": dict(options=["--to", "1", "--zones", "49,49,49,49,49,49,49,49,49,49,7",
                          "--contaminants", "2"]),
    # 128 zones of 2 cells: 256 columns at any n.
    "zones128": dict(options=["--to", "1", "--step", "21600", "--contaminants", "1", "--zones",
                              ",".join(["2"] * 128)]),
    "day400": dict(options=["--from", "40,3600", "--to", "40,43200", "--step", "1800",
                            "--zones", "2", "--contaminants", "1"], patch=_day_400),
}
# Named projects of every kind: date questions and none, over the year end, several
# contaminants, zones of no cells, NaN and infinities, a cut RZ1 file.
READABLE = ["demo", "yearend", "partday", "offgrid", "edge", "nans", "year", "wide"]
NAMED = READABLE + ["cutrz1"]


@pytest.fixture(scope="module")
def base(projects):
    def make(name):
        shape = PROJECTS.get(name) or MORE[name]
        return projects.make(name, shape["options"], shape.get("patch"))
    return make


def report(args, cwd, check_status=None):
    run = subprocess.run([program("tessavo-report"), *args], cwd=cwd, capture_output=True,
                         text=True)
    if check_status is not None:
        assert run.returncode == check_status, run.stderr
    return run


def read_table(directory):
    return pd.read_csv(os.path.join(directory, "report.csv"), dtype=str,
                       keep_default_na=False)


# ---- What pandas computes from the module's DataFrame ----------------------------------------

def z1d_time(index, row, stored_end_24):
    """The time of a row as a Z1D file writes it, from read's TimedeltaIndex."""
    seconds = int(index[row] / pd.Timedelta(seconds=1))
    if stored_end_24 and row == len(index) - 1 and seconds % DAY == 0:
        day, clock = (seconds // DAY - 1) % 365 + 1, DAY
    else:
        day, clock = seconds // DAY % 365 + 1, seconds % DAY
    return "%d/%d %s" % (*model.month_day(day), model.clock(clock))


def expected_rows(base, threshold, year, answers=None):
    """{contaminant: (peak, when, zone, cell, seconds above, first above)} of the read (the whole
    project at info's least n, or what the answer file selects), and {(contaminant, zone): the
    same} of each zone, computed with pandas."""
    info = tessavo.info(base)
    choice = dict(answers=answers) if answers else dict(every=info["least_n"])
    df = tessavo.read(base, **choice)
    dated = tessavo.read(base, year=year, **choice).index if year else None
    end_24 = model.Project(base).h["time1"] == DAY

    def when(row):
        if row is None:
            return ""
        return dated[row].strftime("%Y-%m-%d %H:%M:%S") if year else z1d_time(df.index, row,
                                                                                end_24)

    def figures(part):
        value = part.max(axis=1) if part.shape[1] else pd.Series(np.nan, index=df.index)
        out = {}
        if value.notna().any():
            peak = value.max()
            row = int(np.flatnonzero((value == peak).to_numpy())[0])
            zone, cell = part.iloc[row].eq(peak).idxmax()[-2:]
            out.update(peak=np.float32(peak), when=when(row), zone=int(zone), cell=int(cell))
        else:
            out.update(peak=None, when="", zone=None, cell=None)
        if threshold is not None:
            over = (value > threshold).to_numpy()
            steps = df.index.to_series().diff().shift(-1)
            out["above"] = int(steps[over].sum() / pd.Timedelta(seconds=1)) if over.any() else 0
            out["first"] = when(int(np.flatnonzero(over)[0])) if over.any() else ""
        return out

    ctms = sorted(set(df.columns.get_level_values("contaminant")))
    whole = {m: figures(df[[c for c in df.columns if c[0] == m]]) for m in ctms}
    zones = {(m, z): figures(df[[c for c in df.columns if c[:2] == (m, z)]])
             for m in ctms for z in range(1, len(info["zones"]) + 1)}
    return info, df, whole, zones


def assert_figures(got, want, where):
    """A row's fields (texts of report.csv or of a page) against pandas' figures."""
    if want["peak"] is None:
        assert (got["peak"], got["when"], got["zone"], got["cell"]) == ("", "", "", ""), where
    else:
        assert np.float32(float(got["peak"])) == want["peak"], where
        assert got["when"] == want["when"], where
        assert got["zone"] == str(want["zone"]) and got["cell"] == str(want["cell"]), where
    if "above" in want:
        assert got["above"] == want["above"], where
        assert got["first"] == want["first"], where


# ---- report.csv of named projects --------------------------------------------------------------

# threshold, year
SETTINGS = [(None, None), (1000.0, None), (20005.0, 2001), (0.5, 2024)]


@pytest.mark.parametrize("threshold,year", SETTINGS,
                         ids=["plain", "threshold", "threshold-year", "leap-year"])
def test_the_table_is_what_pandas_computes_from_read(base, tmp_path, threshold, year):
    paths = [base(name) for name in NAMED]
    args = ["-o", str(tmp_path / "out")] + paths
    if threshold is not None:
        args += ["--threshold", repr(threshold)]
    if year is not None:
        args += ["--year", str(year)]
    run = report(args, tmp_path, check_status=1)  # the cut project cannot be read
    table = read_table(tmp_path / "out")
    assert list(table["project"]) == [base("cutrz1")] + [base(n) for n in READABLE]
    assert list(table["line"]) == [str(NAMED.index(n) + 1) for n in ["cutrz1"] + READABLE]
    cut = table.iloc[0]
    assert cut["status"] == "cannot be read"
    assert cut["reason"].startswith("Unexpected end of RZ1 file: %s.rz1 (record 41 " % base("cutrz1"))
    assert "1 not" in run.stderr.splitlines()[-1]
    for name in READABLE:
        info, df, whole, _ = expected_rows(base(name), threshold, year)
        row = table[table["project"] == base(name)].iloc[0]
        assert (row["status"], row["reason"]) == ("read", ""), name
        assert row["n"] == str(info["least_n"]) and int(row["columns"]) <= 254, name
        assert row["contaminants"] == " ".join(map(str, range(1, info["contaminants"] + 1)))
        assert row["zones"] == " ".join(map(str, range(1, len(info["zones"]) + 1)))
        assert_row(row, df, whole, name)
    assert ("contaminant1_seconds_above" in table.columns) == (threshold is not None)


def assert_row(row, df, whole, name):
    """A row of report.csv against the read and pandas' figures of its contaminants."""
    assert row["rows"] == str(len(df)), name
    ctms = sorted(whole)
    assert int(row["columns"]) * len(ctms) == df.shape[1], name
    for m, want in whole.items():
        got = {k: row["contaminant%d_%s" % (m, f)] for k, f in
               (("peak", "peak"), ("when", "peak_time"), ("zone", "peak_zone"),
                ("cell", "peak_cell"), ("above", "seconds_above"),
                ("first", "first_above")) if "contaminant%d_%s" % (m, f) in row}
        if "above" in got:
            got["above"] = int(got["above"])
        assert_figures(got, want, (name, m))
    for m in range(1, 10):
        if m not in whole and "contaminant%d_peak" % m in row:
            assert row["contaminant%d_peak" % m] == "", (name, m)


def page_tables(path):
    """The tables of a page, each a list of rows of cell texts (the header row first)."""
    with open(path, "rb") as f:
        document = html5lib.parse(f, namespaceHTMLElements=False)
    return [[["".join(cell.itertext()) for cell in tr] for tr in table.iter("tr")]
            for table in document.iter("table")]


# project, threshold: partday's zone 2 of contaminant 2 peaks at 20004, which is not above it.
PAGES = [("demo", 2), ("edge", 2), ("nans", 2), ("yearend", 2), ("partday", 20004)]


@pytest.mark.parametrize("name,threshold", PAGES, ids=[n for n, _ in PAGES])
def test_a_project_page_tables_each_zone_as_pandas_does(base, tmp_path, name, threshold):
    out = tmp_path / "out"
    report(["-o", str(out), "--threshold", str(threshold), base(name)], tmp_path,
           check_status=0)
    _, _, _, zones = expected_rows(base(name), float(threshold), None)
    tables = page_tables(out / "0001-{}.html".format(name))
    ctms = sorted({m for m, _ in zones})
    assert len(tables) == len(ctms)
    for m, rows in zip(ctms, tables):
        assert rows[0] == ["Zone", "Cells", "Peak", "When", "Cell", "Time above %d" % threshold,
                           "First above %d" % threshold]
        for cells in rows[1:]:
            z = int(cells[0])
            want = zones[(m, z)]
            got = dict(peak=cells[2], when=cells[3], zone=cells[0] if cells[4] else "",
                       cell=cells[4], above=seconds_of_duration(cells[5]), first=cells[6])
            assert_figures(got, want, (name, m, z))
        assert [int(r[0]) for r in rows[1:]] == sorted({z for k, z in zones if k == m})


def seconds_of_duration(text):
    """The seconds of a page's duration text: 1 d 02:30:00 or 02:30:00."""
    days, _, clock = text.rpartition(" d ")
    h, m, s = (int(x) for x in clock.split(":"))
    return int(days or 0) * DAY + h * 3600 + m * 60 + s


# ---- A batch list, its answer files and the batch's table ------------------------------------

# name, project, tessavo-answers make's options (None: the answer file of another project), the
# contaminants, zones and n that the answers select.
LISTED = [
    ("demo", "demo", ["--from", "jan2", "--contaminants", "1,3", "--zones", "3,5", "--every",
                      "2"], ("1 3", "3 5", "2")),
    ("yearend", "yearend", ["--from", "dec31", "--zones", "1,3", "--every", "3"],
     ("1 2", "1 3", "3")),
    ("partday", "partday", ["--zones", "1,2"], ("1 2 3", "1 2", "1")),  # zone 1 has no cell
    ("edge", "edge", [], ("1 2", "1 2 3 4", "1")),
    ("nans", "nans", ["--contaminants", "2"], ("2", "1 2 3", "1")),
    ("cutrz1", "cutrz1", [], None),
    ("other", "offgrid", None, None),  # the demo's answer file for a project of no dates
    ("held", "demo", ["--zones", "2"], ("1 2 3", "2", "1")),  # locked by another: busy
]


@pytest.fixture(scope="module")
def batch(base, tmp_path_factory):
    """A list of the LISTED projects with their answer files, converted by tessavo-batch: the
    directory, the list, and the batch's table."""
    work = tmp_path_factory.mktemp("batch")
    lines = []
    for name, source, options, _ in LISTED:
        directory = work / name
        directory.mkdir()
        for ext in (".rxr", ".rz1"):
            os.link(base(source) + ext, directory / (name + ext))
        answers = directory / (name + ".answers")
        if options is None:
            answers = work / "demo" / "demo.answers"
        else:
            made = subprocess.run([program("tessavo-answers"), "make", str(directory / name),
                                   *options], capture_output=True, text=True, check=True)
            answers.write_text(made.stdout)
        lines.append("%s/%s %s" % (name, name, os.path.relpath(answers, work)))
    (work / "projects.list").write_text("# the report's batch\n" + "\n".join(lines) + "\n")
    with open(work / "held" / "held.tessavo-lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # as another batch holds it
        run = subprocess.run([program("tessavo-batch"), "-j", "3", "--summary", "projects.csv",
                              "projects.list"], cwd=work, capture_output=True, text=True)
    assert run.returncode == 1, run.stderr  # the cut project, the other's answers, busy
    return work, pd.read_csv(work / "projects.csv", dtype=str, keep_default_na=False)


@pytest.mark.parametrize("summary", [True, False], ids=["summary", "no-summary"])
def test_a_batch_list_is_read_as_its_answer_files_select(batch, tmp_path, summary):
    work, converted = batch
    args = ["-o", str(tmp_path / "out"), "--threshold", "100", "-j", "2", "projects.list"]
    if summary:
        args = ["--summary", "projects.csv"] + args
    report(args, work, check_status=1)
    table = read_table(tmp_path / "out")
    batch_rows = {r["project"]: r for _, r in converted.iterrows()}
    assert batch_rows["held/held"]["status"] == "busy"
    # First what cannot be read, and with the table what did not convert, in the list's order.
    first = [n for n, _, _, chosen in LISTED if chosen is None or summary and n == "held"]
    assert list(table["project"]) == ["%s/%s" % (n, n) for n in first] + [
        "%s/%s" % (n, n) for n, _, _, _ in LISTED if n not in first]
    for line, (name, _, _, chosen) in enumerate(LISTED, 2):
        project = "%s/%s" % (name, name)
        row = table[table["project"] == project].iloc[0]
        assert row["line"] == str(line) and row["answers"] == batch_rows[project]["answers"]
        if summary:
            assert row["status"] == batch_rows[project]["status"], project
        if chosen is None:
            assert row["status"] == ("refused" if summary else "cannot be read"), project
            assert row["reason"].startswith("NOT OK: " if summary or name == "other"
                                            else "Unexpected end of RZ1 file: "), row["reason"]
            continue
        if name == "held":
            assert (row["status"], row["reason"]) == (("busy", batch_rows[project]["reason"])
                                                      if summary else ("read", "")), project
        else:
            assert row["status"] == ("converted" if summary else "read"), project
            # The period is the batch's first and last row, as the Z1D files write them.
            assert (row["first_row"], row["last_row"]) == (batch_rows[project]["first_row"],
                                                           batch_rows[project]["last_row"])
        assert (row["contaminants"], row["zones"], row["n"]) == chosen, project
        answers = os.path.join(work, row["answers"])
        _, df, whole, _ = expected_rows(os.path.join(work, project), 100.0, None, answers)
        assert_row(row, df, whole, project)


# status, reason of the table's rows (JSON lines, as tessavo-batch --json writes them)
STATUSES = [("converted", None), ("busy", "converted by another batch, pid 77"),
            ("failed", "FATAL Failed to write Z1D file: demo-ctm0.z1d"), ("not run", None)]


def test_every_status_but_converted_comes_first_as_not_converted(base, tmp_path):
    names = ["demo", "edge", "partday", "yearend"]
    summary = "".join('{"line": %d, "project": "%s", "status": "%s", "reason": %s}\n'
                      % (i, base(n), status, "null" if reason is None else '"%s"' % reason)
                      for i, (n, (status, reason)) in enumerate(zip(names, STATUSES), 1))
    (tmp_path / "table.json").write_text(summary)
    # Every project can be read: status 0, whatever the table says.
    report(["--summary", "table.json", "-o", "out"] + [base(n) for n in names + ["nans"]],
           tmp_path, check_status=0)
    table = read_table(tmp_path / "out")
    assert list(zip(table["project"], table["status"], table["reason"])) == [
        (base("edge"), "busy", "converted by another batch, pid 77"),
        (base("partday"), "failed", "FATAL Failed to write Z1D file: demo-ctm0.z1d"),
        (base("yearend"), "not run", ""), (base("nans"), "not in the summary", ""),
        (base("demo"), "converted", "")]
    index = open(tmp_path / "out" / "index.html").read()
    assert index.count('<tr class="problem">') == 4


# ---- The report's files ----------------------------------------------------------------------

def test_every_page_is_well_formed_and_its_images_are_there_with_alt_texts(base, tmp_path):
    out = tmp_path / "out"
    report(["-o", str(out), "--threshold", "100", "--year", "2001"]
           + [base(n) for n in NAMED], tmp_path, check_status=1)
    pages = sorted(p for p in os.listdir(out) if p.endswith(".html"))
    assert pages == sorted(["index.html"] + ["%04d-%s.html" % (i, n)
                                             for i, n in enumerate(NAMED, 1)])
    strict = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    images = 0
    for name in pages:
        with open(out / name, "rb") as f:
            document = strict.parse(f)  # raises at the first parse error
        for img in document.iter("img"):
            assert img.get("alt"), (name, img.get("src"))
            assert os.path.getsize(out / img.get("src")) > 1000, (name, img.get("src"))
            images += 1
        for a in document.iter("a"):
            assert os.path.exists(out / a.get("href")), (name, a.get("href"))
        text = "".join(document.find("body").itertext())
        assert "Made by tessavo-report (Tessavo v" in text and "threshold 100" in text, name
        assert "<script" not in open(out / name).read()
    assert images == sum(tessavo.info(base(n))["contaminants"] for n in READABLE)


def test_the_report_is_the_same_whatever_the_processes(base, tmp_path):
    paths = [base(n) for n in NAMED]
    for jobs in ("1", "3"):
        report(["-j", jobs, "-o", str(tmp_path / jobs), "--threshold", "10"] + paths, tmp_path,
               check_status=1)
    one, three = (open(tmp_path / j / "report.csv").read() for j in ("1", "3"))
    assert one == three
    for page in os.listdir(tmp_path / "1"):
        if page.endswith(".html"):
            assert os.path.exists(tmp_path / "3" / page)


def test_a_progress_line_only_on_a_terminal(base, tmp_path):
    args = [program("tessavo-report"), "-o", "out", base("demo"), base("cutrz1")]
    seen, status = on_terminal(args, str(tmp_path))
    assert status == 1
    assert b"\r\x1b[Ktessavo-report: 2 of 2 projects, 1 not read" in seen
    assert seen.endswith(b"\r\x1b[Ktessavo-report: 2 projects: 1 read, 1 not; out/index.html\r\n")
    piped = report(args[1:], tmp_path, check_status=1)
    assert piped.stderr == "tessavo-report: 2 projects: 1 read, 1 not; out/index.html\n"


def test_an_earlier_report_is_replaced_file_by_file(base, tmp_path):
    out = tmp_path / "out"
    report(["-o", str(out), base("demo")], tmp_path, check_status=0)
    first = open(out / "report.csv").read()
    report(["-o", str(out), base("edge")], tmp_path, check_status=0)
    second = read_table(out)
    assert list(second["project"]) == [base("edge")] and first != open(out / "report.csv").read()
    assert not [f for f in os.listdir(out) if f.endswith(".tmp")]


def test_the_readme_s_report_of_the_sample_project_runs_as_it_stands(tmp_path):
    env = dict(os.environ, PATH=os.path.dirname(program("tessavo-report")) + os.pathsep
               + os.environ["PATH"])
    subprocess.run(["bash", "-euo", "pipefail", "-c", readme_block("report")], cwd=tmp_path,
                   env=env, check=True, capture_output=True)
    table = read_table(tmp_path / "report")
    assert list(table["project"]) == ["demo"] and list(table["status"]) == ["read"]
    assert table["first_row"][0] == "2001-01-01 00:00:00"
    assert "contaminant3_seconds_above" in table.columns
    assert os.path.getsize(tmp_path / "report" / "0001-demo-c1.png") > 1000


@pytest.mark.parametrize("name", ["demo", "yearend", "nans"])
def test_doc_s_definitions_in_pandas_give_the_report_s_figures(base, tmp_path, name):
    report(["-o", "report", "--threshold", "0.5", base(name)], tmp_path, check_status=0)
    row = read_table(tmp_path / "report").iloc[0]
    df = tessavo.read(base(name), every=int(row["n"]))
    for m in map(int, row["contaminants"].split()):
        if row["contaminant%d_peak" % m] == "":
            assert df[m].isna().all().all(), (name, m)
            continue
        found = dict(df=df, m=m, x=0.5)
        exec(readme_block("report-definitions"), found)
        assert np.float32(found["peak"]) == np.float32(float(row["contaminant%d_peak" % m]))
        assert (found["zone"], found["cell"]) == (int(row["contaminant%d_peak_zone" % m]),
                                                  int(row["contaminant%d_peak_cell" % m]))
        assert found["above"] == pd.Timedelta(
            seconds=int(row["contaminant%d_seconds_above" % m])), (name, m)


def test_doc_s_table_in_pandas_runs_on_a_report(base, tmp_path):
    report(["-o", "report", "--threshold", "1", base("demo"), base("edge")], tmp_path,
           check_status=0)
    run = subprocess.run([sys.executable, "-c", readme_block("report-pandas")], cwd=tmp_path,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert base("edge") in run.stdout and " 8735.684 " in run.stdout
    assert "259200" in run.stdout  # the demo's contaminant 1 is above 1 all its 72 hours


def test_a_page_that_cannot_be_written_is_a_row_with_its_reason(base, tmp_path):
    out = tmp_path / "out"
    (out / "0002-edge.html").mkdir(parents=True)  # in the way of the page, which goes on
    run = report(["-o", str(out), base("demo"), base("edge")], tmp_path, check_status=1)
    table = read_table(out)
    assert list(table["project"]) == [base("edge"), base("demo")]
    assert table["reason"][0].startswith("its page cannot be written: [Errno 21] Is a directory")
    assert table["page"][0] == "" and table["page"][1] == "0001-demo.html"
    assert "1 not" in run.stderr
    assert not [f for f in os.listdir(out) if f.endswith(".tmp")]


def test_a_project_that_no_n_keeps_within_254_columns_is_not_read_whole(base, tmp_path):
    assert tessavo.info(base("zones128"))["least_n"] is None
    report(["-o", "out", base("zones128"), base("wide")], tmp_path, check_status=1)
    table = read_table(tmp_path / "out")
    assert list(table["project"]) == [base("zones128"), base("wide")]
    assert table["status"][0] == "cannot be read"
    assert table["reason"][0] == ("no cell output resolution n keeps its Z1D files within 254 "
                                  "columns: report it from a list with an answer file")
    assert (table["n"][1], table["columns"][1]) == ("3", "184")  # n = 2 would give 265


def test_a_damaged_header_s_day_has_no_date_but_its_values_are_reported(base, tmp_path):
    report(["-o", "dated", "--year", "2001", base("day400")], tmp_path, check_status=1)
    row = read_table(tmp_path / "dated").iloc[0]
    assert (row["status"], row["rows"]) == ("cannot be read", "")
    assert row["reason"].endswith("(a damaged header), which have no date: report it without "
                                  "--year")
    report(["-o", "plain", base("day400")], tmp_path, check_status=0)
    row = read_table(tmp_path / "plain").iloc[0]
    _, df, whole, _ = expected_rows(base("day400"), None, None)
    assert row["status"] == "read"
    assert_row(row, df, whole, "day400")
    page = open(tmp_path / "plain" / "0001-day400.html").read()
    assert "invalid day number: 400" in page  # the module's warning, among the page's notes


def test_ctrl_c_ends_the_workers_and_the_report_by_the_signal(base, tmp_path):
    out = tmp_path / "out"
    # A group of its own, which the signal reaches as a terminal's Ctrl-C reaches a job.
    run = subprocess.Popen([program("tessavo-report"), "-j", "2", "-o", str(out)]
                           + [base("demo")] * 200, stderr=subprocess.PIPE, text=True,
                           start_new_session=True)
    deadline = time.monotonic() + 120  # a hang guard only
    while not (out.exists() and any(f.endswith(".png") for f in os.listdir(out))):
        assert run.poll() is None and time.monotonic() < deadline
        time.sleep(0.05)
    os.killpg(run.pid, signal.SIGINT)
    _, err = run.communicate(timeout=120)
    assert run.returncode == -signal.SIGINT
    assert err == "tessavo-report: interrupted, no index written\n"  # nothing from the workers
    assert not (out / "index.html").exists() and not (out / "report.csv").exists()


# ---- The command line ------------------------------------------------------------------------

# arguments, the message (after "tessavo-report: ")
MISTAKES = [
    ([], "no list and no project"),
    (["-x", "p"], "unknown option -x"),
    (["-j", "0", "p"], "-j: '0' is not a whole number from 1 to 256"),
    (["-j"], "-j needs a value"),
    (["--jobs=x", "p"], "--jobs: 'x' is not a whole number from 1 to 256"),
    (["--year", "1600", "p"], "--year: '1600' is not a whole number from 1678 to 2260"),
    (["--threshold", "nan", "p"], "--threshold: 'nan' is not a finite number"),
    (["--threshold", "1e", "p"], "--threshold: '1e' is not a number"),
    (["-o", "", "p"], "-o needs a value"),
    (["--summary", "nosuch.csv", "p"],
     "cannot read the summary nosuch.csv: No such file or directory"),
    (["--summary", ".", "p"], "cannot read the summary .: Is a directory"),
    (["--summary", "notes.txt", "p"], "notes.txt: not a summary of tessavo-batch: its first "
     "line is not the header line of a tessavo-batch table"),
    (["-o", "notes.txt", "p"], "cannot make the directory notes.txt: File exists"),
    (["three.list"], "three.list: line 2: more than a project and its answer file (a path "
     "with a blank?)"),
    (["twice.list"], "twice.list: line 3: a is the project of line 1 again"),
    (["empty.list"], "empty.list: the list names no project"),
    (["nul.list"], "nul.list: line 1: a NUL byte"),
]


@pytest.mark.parametrize("args,message", MISTAKES, ids=[m for _, m in MISTAKES])
def test_a_command_line_mistake_ends_with_status_2_and_writes_nothing(tmp_path, args, message):
    files = {"notes.txt": b"some notes\n", "three.list": b"a\nb b.ans c\n",
             "twice.list": b"a a.ans\n# b\n a other.ans\n", "empty.list": b"# none\n\n",
             "nul.list": b"a\0\n"}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    run = report(args, tmp_path, check_status=2)
    assert run.stderr.startswith("tessavo-report: %s\nusage: tessavo-report " % message)
    assert sorted(os.listdir(tmp_path)) == sorted(files)


def test_help_and_version(tmp_path):
    run = report(["--help"], tmp_path, check_status=0)
    assert run.stdout.startswith("tessavo-report - ") and "See tessavo-report(1)." in run.stdout
    run = report(["--version"], tmp_path, check_status=0)
    assert run.stdout == "tessavo-report (Tessavo v%s)\n" % VERSION


@pytest.mark.parametrize("rows", [2001, 2999, 8761, 100_000])
def test_a_long_line_keeps_a_least_and_a_greatest_point_of_every_stretch(rows):
    # A daily wave at hourly rows with NaN here and there: the thinned line has the ends, and
    # no gap between two of its points is longer than two stretches of rows, up to the last.
    from tessavo.report import PLOT_POINTS, thinned
    x = np.arange(rows)
    y = np.sin(x * 2 * np.pi / 24).astype(np.float32)
    y[::97] = np.nan
    kept_x, kept_y = thinned(x, y)
    assert kept_x[0] == 0 and kept_x[-1] == rows - 1
    assert np.all(np.diff(kept_x) > 0)
    assert np.diff(kept_x).max() <= 2 * -(-rows // (PLOT_POINTS // 2))
    assert np.nanmax(kept_y) == np.nanmax(y) and np.nanmin(kept_y) == np.nanmin(y)
    assert len(kept_x) <= PLOT_POINTS + 2
