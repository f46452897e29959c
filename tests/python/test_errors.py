"""What tessavo.read refuses: the damaged fixtures of the fault tests (cut RZ1 and RXR files,
wrong stamps, header fields at their extremes) raise tessavo.Error with the program's own text,
naming the record that failed; choices that the dialogue would not take raise ValueError or
TypeError with a message that names the argument."""

import os
import pathlib
import shutil
import struct
import subprocess

import numpy as np
import pytest

import model
import tessavo
from conftest import convert, fatal_of, program

CUT = ["--contaminants", "2", "--zones", "3,2", "--step", "21600", "--to", "2"]


def copy_project(base, directory, name="p"):
    """A copy of the project's files in directory (str or bytes paths)."""
    os.makedirs(directory, exist_ok=True)
    copy = os.path.join(directory, name)
    for ext in (".rxr", ".rz1"):
        if isinstance(copy, bytes):
            ext = ext.encode()
        shutil.copyfile(base + ext, copy + ext)
    return copy


def failed_record(fatal, index, day, seconds):
    """The message of a record that failed: the program's FATAL text, then where."""
    return "%s (record %d of the RZ1 file (from 0), expected for day %d, %d/%d %s)" % (
        fatal, index, day, *model.month_day(day), model.clock(seconds))


# ---- Cut RZ1 files ----------------------------------------------------------------------------

# The period's choice and the records (first, last) of the whole file that it reads.
CUT_PERIODS = [({}, (0, 9)), (dict(start=2), (5, 9)), (dict(end=1), (0, 3))]


@pytest.mark.parametrize("choice,reads", CUT_PERIODS, ids=["whole", "from-day-2", "day-1"])
def test_a_cut_rz1_file_fails_at_its_first_missing_record(projects, tmp_path, choice, reads):
    base = projects.make("cut", CUT)
    p = model.Project(base)
    full = open(base + ".rz1", "rb").read()
    size = p.record.itemsize
    assert len(full) == 10 * size
    whole = tessavo.read(base, **choice).to_numpy().view(np.uint32)
    cut = copy_project(base, str(tmp_path))
    first, last = reads
    for k in range(len(full)):
        with open(cut + ".rz1", "wb") as f:
            f.write(full[:k])
        missing = next((r for r in range(first, last + 1) if (r + 1) * size > k), None)
        if k < size:
            with pytest.raises(tessavo.Error) as e:
                tessavo.read(cut, **choice)
            text = "RZ1 file is smaller than one record of %d bytes: %s.rz1" % (size, cut)
            assert (str(e.value), e.value.fatal, e.value.record) == (text, text, None)
        elif missing is None:
            got = tessavo.read(cut, **choice).to_numpy().view(np.uint32)
            np.testing.assert_array_equal(got, whole, "cut to %d bytes" % k)
        else:
            with pytest.raises(tessavo.Error) as e:
                tessavo.read(cut, **choice)
            fatal = "Unexpected end of RZ1 file: %s.rz1" % cut
            day, seconds = (int(x) for x in p.data[["day", "time"]][missing])
            assert str(e.value) == failed_record(fatal, missing, day, seconds), k
            assert (e.value.fatal, e.value.record, e.value.day, e.value.seconds) == (
                fatal, missing, day, seconds)


# ---- Wrong stamps -----------------------------------------------------------------------------

STAMPED = ["--from", "1", "--to", "10", "--step", "60", "--zones", "30,20", "--contaminants", "2"]

# The sample writer's damage, and the record and the FATAL text that must be told: the first
# damaged record of the period, whichever thread reads it.
STAMP_CASES = [
    (["--stamp-error", "5"], 5, "Date mismatch"),
    (["--time-error", "1441"], 1441, "Time mismatch"),  # day 2 00:00
    (["--stamp-error", "12000", "--time-error", "9000"], 9000, "Time mismatch"),
    (["--time-error", "3", "--stamp-error", "14000"], 3, "Time mismatch"),
    (["--stamp-error", "14409"], 14409, "Date mismatch"),  # the last record, day 10 24:00:00
]


@pytest.mark.parametrize("threads", ["1", "8"])
@pytest.mark.parametrize("damage,record,fatal", STAMP_CASES,
                         ids=[" ".join(c[0]) for c in STAMP_CASES])
def test_a_wrong_stamp_fails_at_the_first_damaged_record(projects, tmp_path, monkeypatch,
                                                         threads, damage, record, fatal):
    base = projects.make("stamp" + "".join(damage), STAMPED + damage)
    monkeypatch.setenv("TESSAVO_THREADS", threads)
    with pytest.raises(tessavo.Error) as e:
        tessavo.read(base)
    day, seconds = divmod(record, 1441)
    assert str(e.value) == failed_record(fatal, record, day + 1, seconds * 60)
    assert (e.value.fatal, e.value.record) == (fatal, record)
    status, err, _ = convert(base, ["", "", "", "", "1", ""], str(tmp_path))
    assert status == 1 and fatal_of(err) == fatal


def test_damage_after_the_period_is_not_read(projects):
    base = projects.make("stamp--stamp-error12000--time-error9000",
                         STAMPED + ["--stamp-error", "12000", "--time-error", "9000"])
    assert tessavo.read(base, start=1, end=6).shape == (6 * 1440, 100)
    with pytest.raises(tessavo.Error, match="^Time mismatch"):
        tessavo.read(base, start=1, end=7)


# ---- Cut RXR files and header fields ------------------------------------------------------------

def test_a_cut_rxr_file_fails_with_the_report_its_fields_call(projects, tmp_path):
    base = projects.make("cut", CUT)
    full = open(base + ".rxr", "rb").read()
    cut = copy_project(base, str(tmp_path))
    complete = 0
    for k in range(len(full) + 1):
        with open(cut + ".rxr", "wb") as f:
            f.write(full[:k])
        head = struct.calcsize(model.HEADER_FORMAT)
        fields = dict(zip(model.HEADER_FIELDS,
                          struct.unpack(model.HEADER_FORMAT, (full[:k] + bytes(head))[:head])))
        zones = fields["_nZ1D"]
        if fields["rz1"] == 0:
            want = "No results available"
        elif zones < 1:
            want = "Max index(%d) < min index(0): zone cells array" % (zones - 1)
        elif k < head + model.ZONE_BYTES * zones:
            want = "RXR file ends inside the zone records: %s.rxr" % cut
        else:
            assert tessavo.read(cut).shape == (9, 10)
            complete += 1
            continue
        with pytest.raises(tessavo.Error) as e:
            tessavo.read(cut)
        assert (str(e.value), e.value.fatal) == (want, want), k
    assert complete == 1


# Projects with whole days (the dialogue asks dates) and with parts of days (it asks none).
HEADER_FIXTURES = {"whole": CUT,
                   "partial": ["--contaminants", "2", "--zones", "3,2", "--step", "21600",
                               "--from", "1,3600", "--to", "2,43200"]}


@pytest.mark.parametrize("fixture", sorted(HEADER_FIXTURES))
@pytest.mark.parametrize("field", model.HEADER_FIELDS)
def test_a_header_field_at_its_extremes_ends_as_the_program_ends(projects, tmp_path, fixture,
                                                                 field):
    """What the program does with the project, as tessavo-answers make and a run with its
    answers tell it, the module does too: the same values, or the same FATAL text."""
    base = projects.make("header-" + fixture, HEADER_FIXTURES[fixture])
    raw = bytearray(open(base + ".rxr", "rb").read())
    at = 4 * model.HEADER_FIELDS.index(field)
    for value in (0, -1, -2**31, 2**31 - 1):
        case = os.path.join(str(tmp_path), "%s=%d" % (field, value))
        damaged = copy_project(base, case)
        raw[at:at + 4] = struct.pack("<i", value)
        open(damaged + ".rxr", "wb").write(raw)
        made = subprocess.run([program("tessavo-answers"), "make", damaged],
                              capture_output=True, text=True)
        if made.returncode == 0:
            status, err, files = convert(damaged, made.stdout.split("\n")[:-1],
                                         os.path.join(case, "run"))
            if status == 0:
                df = tessavo.read(damaged)
                for ctm, path in files.items():
                    _, rows = model.z1d_lines(path)
                    texts = [fields[2:] for fields in rows]
                    got = df.loc[:, df.columns.get_level_values(0) == ctm].to_numpy()
                    assert texts == [[model.c_g(v) for v in row] for row in got], (field, value)
                continue
            want = fatal_of(err)
        elif ": FATAL " in made.stderr:
            want = made.stderr.split(": FATAL ", 1)[1].rstrip("\n")
        elif "is not within the stored period" in made.stderr:
            want = "Dates are not within the available period"
        else:
            pytest.fail("%s = %d: tessavo-answers make: %s" % (field, value, made.stderr))
        with pytest.raises(tessavo.Error) as e:
            tessavo.read(damaged)
        assert e.value.fatal == want, (field, value)
        assert str(e.value).startswith(want)
    raw[at:at + 4] = open(base + ".rxr", "rb").read()[at:at + 4]


# ---- Other refusals ---------------------------------------------------------------------------

def test_refused_projects_raise_the_program_s_text(projects, tmp_path):
    base = projects.make("none", ["--no-results"])
    with pytest.raises(tessavo.Error) as e:
        tessavo.read(base)
    assert (str(e.value), e.value.fatal) == ("No results available", "No results available")
    missing = os.path.join(str(tmp_path), "missing")
    with pytest.raises(tessavo.Error, match="^Failed to open RXR file: %s.rxr$" % missing):
        tessavo.read(missing)
    with pytest.raises(tessavo.Error) as e:
        tessavo.info(missing)
    # tessavo-answers' own text: the file, then the FATAL report.
    fatal = "Failed to open RXR file: %s.rxr" % missing
    assert (str(e.value), e.value.fatal) == ("%s.rxr: FATAL %s" % (missing, fatal), fatal)
    os.makedirs(os.path.join(str(tmp_path), "dir.rz1"))
    shutil.copyfile(projects.make("cut", CUT) + ".rxr", os.path.join(str(tmp_path), "dir.rxr"))
    with pytest.raises(tessavo.Error, match="^Failed to open RZ1 file: .*dir.rz1$"):
        tessavo.read(os.path.join(str(tmp_path), "dir"))


@pytest.mark.parametrize("choice", [dict(start="Jan04"), dict(end=4), dict(start=3, end=1),
                                    dict(start="Dec31")])
def test_days_that_are_not_stored_raise_the_program_s_text(project, choice):
    with pytest.raises(tessavo.Error) as e:
        tessavo.read(project("demo"), **choice)
    text = "Dates are not within the available period"
    assert (str(e.value), e.value.fatal) == (text, text)


# read's arguments for the demo project (or `on`), the exception and a part of its message.
BAD_ARGUMENTS = [
    (dict(start="Jan32"), ValueError, "start: 'Jan32' is not a valid date"),
    (dict(end="Jan 2 2001"), ValueError, "end: 'Jan 2 2001' is not a valid date"),
    (dict(start="J" * 40 + "an02"), ValueError, "is not a valid date"),
    (dict(start="Jan\x0002"), ValueError, r"start: 'Jan\x0002' is not a valid date"),
    (dict(start=0), ValueError, "start: day 0 is no day number from 1 to 365"),
    (dict(end=366), ValueError, "end: day 366 is no day number from 1 to 365"),
    (dict(end=2**70), ValueError, "end: day %d is no day number" % 2**70),
    (dict(start=1.5), TypeError, "start: a date text"),
    (dict(start=True), TypeError, "start: a date text (\"Jan02\") or a day number, not a bool"),
    (dict(start=b"Jan02"), TypeError, "start: a date text"),
    (dict(zones="7"), ValueError, "zones: '7': entry 1 selects no 1D zone of 1-5"),
    (dict(zones="08"), ValueError, "it counts as 0"),
    (dict(zones="4-9"), ValueError,
     "zones: '4-9': entry 1 runs from 4 to 9, past the last 1D zone 5"),
    (dict(zones="1;2"), ValueError, "zones: '1;2': invalid character ';'"),
    (dict(zones="-3"), ValueError, "a range sign with no number before it"),
    (dict(zones="1\n2"), ValueError, "holds a line end"),
    (dict(zones="1 " * 127), ValueError, "more than 253 characters"),
    (dict(zones=[]), ValueError, "zones: an empty list selects nothing (None selects all)"),
    (dict(zones=[0]), ValueError, "zones: 0 is no 1D zone of 1-5"),
    (dict(contaminants=[1, 4]), ValueError, "contaminants: 4 is no contaminant of 1-3"),
    (dict(contaminants=[2**64]), ValueError, "contaminants: %d is no contaminant" % 2**64),
    (dict(zones=[1.0]), TypeError, "zones: a list text"),
    (dict(zones=["1"]), TypeError, "zones: a list text"),
    (dict(zones={1, 2}), TypeError, "zones: a list text"),
    (dict(every=0), ValueError, "every: 0 is no cell output resolution from 1 to 32767"),
    (dict(every=32768), ValueError, "every: 32768 is no cell output resolution"),
    (dict(every="2"), TypeError, "every: a whole number, not str"),
    (dict(every=2.0), TypeError, "every: a whole number, not float"),
    (dict(year="2001"), TypeError, "year: a year as a whole number, not str"),
    (dict(year=1500), ValueError, "year: 1500 is outside 1678-2260"),
    (dict(project=None), TypeError, "project: a path (str, bytes or os.PathLike), not NoneType"),
    (dict(project="demo\x00.rxr"), ValueError, "holds a NUL character, which no path holds"),
    (dict(on="partday", start="Jan01"), ValueError,
     "start: this project's results do not cover whole days"),
    (dict(on="partday", end=40), ValueError, "end: this project's results"),
]


@pytest.mark.parametrize("arguments,kind,text", BAD_ARGUMENTS,
                         ids=[repr(a)[:60] for a, _, _ in BAD_ARGUMENTS])
def test_bad_arguments_are_refused_with_a_clear_message(project, arguments, kind, text):
    arguments = dict(arguments)
    base = project(arguments.pop("on", "demo"))
    arguments.setdefault("project", base)
    with pytest.raises(kind) as e:
        tessavo.read(**arguments)
    assert text in str(e.value)


def test_a_choice_is_checked_before_any_record_is_read(projects):
    base = projects.make("stamp--stamp-error5", STAMPED + ["--stamp-error", "5"])
    with pytest.raises(ValueError, match="every: 0"):
        tessavo.read(base, every=0)


def test_a_path_is_taken_as_the_system_s_bytes(projects, tmp_path):
    """str, bytes and pathlib paths, and a directory name that is no UTF-8."""
    base = projects.make("cut", CUT)
    odd = os.path.join(os.fsencode(str(tmp_path)), b"r\xe9sultats")
    copy = copy_project(os.fsencode(base), odd, b"p")
    want = tessavo.read(base).to_numpy()
    for path in (copy, os.fsdecode(copy), pathlib.Path(os.fsdecode(copy))):
        np.testing.assert_array_equal(tessavo.read(path).to_numpy(), want)
    assert tessavo.info(copy)["rxr_file"] == os.fsdecode(copy) + ".rxr"
    os.remove(copy + b".rz1")
    with pytest.raises(tessavo.Error) as e:
        tessavo.read(copy)
    assert str(e.value) == "Failed to open RZ1 file: %s.rz1" % os.fsdecode(copy)
