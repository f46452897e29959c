"""tessavo.read(project, answers=FILE): the rows and cells of a run with the answer file, the lines
read as the dialogue reads them. Against read with the same choices as keywords, against the Z1D
files that the program writes with the same answer file, and against tessavo-answers check's
verdict on the answer files it refuses."""

import os
import pathlib
import subprocess

import numpy as np
import pandas as pd
import pytest

import model
import tessavo
from conftest import convert, program
from test_program import of_contaminant, rounded, same_floats


def answer_file(directory, lines, name="run.answers"):
    path = os.path.join(str(directory), name)
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    return path


def made_lines(base, *options):
    """The answer lines that tessavo-answers make writes for the options."""
    made = subprocess.run([program("tessavo-answers"), "make", base, *options],
                          capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    return made.stdout.split("\n")[:-1]


def check_verdict(base, path):
    """tessavo-answers check's verdict on the answer file: its last line, or its message when it
    cannot read the file, without the program's name."""
    run = subprocess.run([program("tessavo-answers"), "check", base, path],
                         capture_output=True, text=True)
    assert run.returncode in (1, 2), run.stdout
    if run.returncode == 1:
        return run.stdout.split("\n")[-2]
    return run.stderr.removeprefix("tessavo-answers: ").rstrip("\n")


# project, the answer lines (a list, or the options of tessavo-answers make), and read's keywords
# for the same choices.
FITTING = [
    ("demo", ["Jan02", "Jan03", "1,3", "2-4", "2", ""],
     dict(start="Jan02", end="Jan03", contaminants="1,3", zones="2-4", every=2)),
    ("demo", ["", "", "", "", "1", ""], {}),  # the defaults
    ("demo", ("--from", "Jan03", "--zones", "5", "--every", "auto"),
     dict(start=3, zones=[5])),  # a zone of 12 cells, all within 254
    ("demo", ["  2 jan", "jan 2", "3", " 04 1", "07", ""],  # octal, blanks
     dict(start=2, end=2, contaminants=[3], zones=[1, 4], every=7)),
    # Over the year end of a stored period from Jun12, in its second year.
    ("midyear", ["Dec20", "Jan05", "2", "", "3", ""],
     dict(start="Dec20", end="Jan05", contaminants=2, every=3)),
    ("midyear", ["Jan19", "Jan25", "", "2", "1", ""], dict(start=19, end=25, zones=2)),
    ("yearend", ["Dec31", "", "1-", "1,3", "4", ""], dict(start=365, zones=[1, 3], every=4)),
    # No date questions: the whole stored period.
    ("partday", ["3", "2", "2", ""], dict(contaminants=3, zones=2, every=2)),
    ("partday", ["", "1,2", "1", ""], dict(zones=[1, 2])),  # a zone of no cells
    ("offgrid_days", ("--every", "4"), dict(every=4)),
]


def fitting_id(case):
    name, lines, _ = case
    return name + "-" + ("made " + " ".join(lines) if isinstance(lines, tuple)
                         else "|".join(lines))


@pytest.fixture(scope="module", params=FITTING, ids=[fitting_id(c) for c in FITTING])
def answered(request, project, tmp_path_factory):
    """(the project, its answer file, the lines, read's keywords for them)."""
    name, lines, keywords = request.param
    base = project(name)
    if isinstance(lines, tuple):
        lines = made_lines(base, *lines)
    directory = tmp_path_factory.mktemp(name)
    return base, answer_file(directory, lines), lines, keywords, directory


@pytest.mark.parametrize("year", [None, 2023])
def test_the_answer_file_reads_what_the_same_keywords_read(answered, year):
    base, path, _, keywords, _ = answered
    got = tessavo.read(base, answers=path, year=year)
    want = tessavo.read(base, year=year, **keywords)
    assert list(got.columns) == list(want.columns)
    pd.testing.assert_index_equal(got.index, want.index)
    np.testing.assert_array_equal(got.to_numpy().view(np.uint32),
                                  want.to_numpy().view(np.uint32))


def test_the_answer_file_reads_what_a_run_with_it_writes(answered):
    base, path, lines, _, directory = answered
    status, err, files = convert(base, lines, str(directory / "run"))
    assert status == 0, err
    df = tessavo.read(base, answers=path)
    assert sorted(files) == sorted(set(df.columns.get_level_values("contaminant")))
    for ctm, z1d in files.items():
        back = tessavo.read_z1d(z1d, first_day=model.Project(base).h["date0"])
        part = of_contaminant(df, ctm)
        assert list(back.columns) == list(part.columns)
        pd.testing.assert_index_equal(back.index, part.index)
        assert same_floats(back.to_numpy(), rounded(part.to_numpy())), z1d


def test_the_dialogue_stays_quiet(answered, capfd):
    base, path, _, _, _ = answered
    tessavo.read(base, answers=path)
    assert capfd.readouterr() == ("", "")


def test_the_answer_file_is_any_kind_of_path(answered):
    base, path, _, _, _ = answered
    want = tessavo.read(base, answers=path)
    for given in (pathlib.Path(path), os.fsencode(path)):
        assert tessavo.read(base, answers=given).equals(want)


# project, the text of an answer file that check refuses.
REFUSED = {
    "a date that is no date": ("demo", "Feb30\n\n\n\n1\n\n"),
    "a day not stored": ("demo", "Jan02\nJan09\n\n\n1\n\n"),
    "a contaminant that is not there": ("demo", "\n\n4\n\n1\n\n"),
    "more than 254 cells": ("demo", "\n\n\n\n1\n\n\n1\n\n"),
    "the answers end early": ("demo", "\n\n1\n"),
    "lines left after the closing pause": ("demo", "\n\n\n\n1\n\nmore\n"),
    "no line end on the last line": ("partday", "\n2"),
    "an empty file": ("partday", ""),
    # The answers of a project with date questions, for one without.
    "the answer file of another project": ("partday", "Jan02\nJan03\n1,3\n2-4\n2\n\n"),
    # And of one with 2 contaminants for one with 3 zones.
    "another project's zones": ("midyear", "\n\n1,2\n1-3\n1\n\n"),
}


@pytest.mark.parametrize("name,text", REFUSED.values(), ids=REFUSED.keys())
def test_a_refused_answer_file_raises_check_s_verdict(project, tmp_path, name, text):
    base = project(name)
    path = str(tmp_path / "run.answers")
    with open(path, "w") as f:
        f.write(text)
    verdict = check_verdict(base, path)
    assert verdict.startswith("NOT OK: ")
    with pytest.raises(tessavo.Error) as e:
        tessavo.read(base, answers=path)
    assert str(e.value) == verdict
    assert e.value.fatal is None and e.value.record is None


@pytest.mark.parametrize("what", ["missing", "a directory"])
def test_an_answer_file_that_cannot_be_read_raises_check_s_message(project, tmp_path, what):
    base = project("demo")
    path = str(tmp_path / "nosuch.answers") if what == "missing" else str(tmp_path)
    verdict = check_verdict(base, path)
    with pytest.raises(tessavo.Error) as e:
        tessavo.read(base, answers=path)
    assert str(e.value) == verdict
    assert what != "missing" or path in verdict


def test_a_project_that_cannot_be_read_raises_what_read_raises(tmp_path):
    path = answer_file(tmp_path, ["", "", "", "", "1", ""])
    missing = str(tmp_path / "nosuch")
    with pytest.raises(tessavo.Error) as plain:
        tessavo.read(missing)
    with pytest.raises(tessavo.Error) as answered:
        tessavo.read(missing, answers=path)
    assert (str(answered.value), answered.value.fatal) == (str(plain.value), plain.value.fatal)


def test_a_cut_rz1_file_fails_as_read_fails(projects, tmp_path):
    base = projects.make("answers-cut", ["--zones", "3,2", "--step", "21600", "--to", "3"])
    with open(base + ".rz1", "r+b") as f:
        f.truncate(os.path.getsize(base + ".rz1") - 100)
    path = answer_file(tmp_path, ["Jan02", "", "2", "", "1", ""])
    with pytest.raises(tessavo.Error) as plain:
        tessavo.read(base, start="Jan02", contaminants=[2])
    with pytest.raises(tessavo.Error) as answered:
        tessavo.read(base, answers=path)
    assert plain.value.record is not None
    for attribute in ("fatal", "record", "day", "seconds"):
        assert getattr(answered.value, attribute) == getattr(plain.value, attribute)
    assert str(answered.value) == str(plain.value)
    # The first day's records are whole: a period of them is read.
    day1 = answer_file(tmp_path, ["Jan01", "Jan01", "", "", "1", ""], "day1.answers")
    assert tessavo.read(base, answers=day1).equals(tessavo.read(base, end=1))


# The keywords that the answer file's choices leave no room for: each one given.
@pytest.mark.parametrize("keyword,value", [
    ("start", "Jan02"), ("start", ""), ("end", 3), ("contaminants", [1]), ("zones", "1-"),
    ("every", 1), ("every", 2),
])
def test_a_selection_keyword_with_answers_is_refused(project, tmp_path, keyword, value):
    path = answer_file(tmp_path, ["", "", "", "", "1", ""])
    with pytest.raises(TypeError) as e:
        tessavo.read(project("demo"), answers=path, **{keyword: value})
    assert str(e.value).startswith("read: %s with answers: the answer file chooses" % keyword)


def test_the_keywords_given_with_answers_are_all_named(project, tmp_path):
    path = answer_file(tmp_path, ["", "", "", "", "1", ""])
    with pytest.raises(TypeError, match="^read: start, zones, every with answers"):
        tessavo.read(project("demo"), "Jan02", zones=[1], every=3, answers=path)


@pytest.mark.parametrize("answers,error", [(3, TypeError), ("a\0b", ValueError)])
def test_an_answers_value_that_is_no_path_is_refused(project, answers, error):
    with pytest.raises(error, match="^answers: "):
        tessavo.read(project("demo"), answers=answers)
