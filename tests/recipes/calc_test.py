"""The spreadsheet recipe of doc/recipes.md imports Z1D files into LibreOffice Calc.

Runs the recipe's headless conversion on demo-ctm0.z1d, and the same command on one file of
every other case, with a fresh user profile; then reads the sheet of every .ods file: the
header names, one row per time step, dates with the row's month and day, times up to
24:00:00 as times, every value a number equal to the RZ1 file's, and no further column.
Usage: calc_test.py TESSAVO TESSAVO_MAKE_SAMPLE
"""

import os
import re
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET
import zipfile

from recipes import CASES, check, convert, month_day, readme_block, tools, z1d_path

NS = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
      "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
      "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0"}


def attr(ns, name):
    return "{%s}%s" % (NS[ns], name)


def sheet_rows(ods):
    """The first sheet as rows of (value type, value) cells, trailing empty cells dropped."""
    root = ET.fromstring(zipfile.ZipFile(ods).read("content.xml"))
    table = root.find(".//table:table", NS)
    rows = []
    for row in table.iter(attr("table", "table-row")):
        cells = []
        for cell in row:
            if cell.tag not in (attr("table", "table-cell"), attr("table", "covered-table-cell")):
                continue
            kind = cell.get(attr("office", "value-type"))
            value = {"float": cell.get(attr("office", "value")),
                     "date": cell.get(attr("office", "date-value")),
                     "time": cell.get(attr("office", "time-value")),
                     None: None}.get(kind, "".join(cell.find("text:p", NS).itertext())
                                     if cell.find("text:p", NS) is not None else "")
            cells += [(kind, value)] * int(cell.get(attr("table", "number-columns-repeated"), 1))
        while cells and cells[-1][0] is None:
            cells.pop()
        repeat = int(row.get(attr("table", "number-rows-repeated"), 1))
        rows += [cells] * (repeat if cells else 0)
    return rows


soffice = shutil.which("soffice") or shutil.which("libreoffice")
check(soffice is not None, "soffice not found: run tools/install-deps")
tools()

with tempfile.TemporaryDirectory(prefix="tessavo-calc-") as work:
    projects = {case["name"]: convert(work, case) for case in CASES}
    command = readme_block("calc")
    check("demo-ctm0.z1d" in command, "the recipe's command does not convert demo-ctm0.z1d")
    env = dict(os.environ, HOME=os.path.join(work, "home"))  # a profile of the test's own

    for case in CASES:
        ctm = case["ctms"][-1]
        z1d = os.path.basename(z1d_path(work, case, ctm))
        where = "%s, contaminant %d" % (case["name"], ctm)
        result = subprocess.run(["sh", "-c", command.replace("demo-ctm0.z1d", z1d)], cwd=work,
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        ods = os.path.join(work, z1d[:-len(".z1d")] + ".ods")
        check(result.returncode == 0 and os.path.exists(ods), "%s: conversion failed:\n%s"
              % (where, result.stdout.decode(errors="replace")))

        project = projects[case["name"]]
        columns = project.columns(case["zones"], case["n"])
        stamps = project.rows(case["start"], case["end"])
        rows = sheet_rows(ods)
        check(rows[0] == [("string", name) for name in ["Date", "Time"] + [n for n, _ in columns]],
              "%s: header row %r" % (where, rows[0]))
        check(len(rows) == 1 + len(stamps), "%s: %d rows, expected %d"
              % (where, len(rows), 1 + len(stamps)))
        for row, (day, secs) in zip(rows[1:], stamps):
            at = "%s, day %d %ds" % (where, day, secs)
            check(len(row) == 2 + len(columns), "%s: %d cells, expected %d"
                  % (at, len(row), 2 + len(columns)))
            kind, date = row[0]
            found = re.fullmatch(r"\d{4}-(\d\d)-(\d\d)", date or "")
            check(kind == "date" and found and tuple(map(int, found.groups())) == month_day(day),
                  "%s: date cell %r" % (at, row[0]))
            time = "PT%02dH%02dM%02dS" % (secs // 3600, secs // 60 % 60, secs % 60)
            check(row[1] == ("time", time), "%s: time cell %r, expected %s" % (at, row[1], time))
            for (kind, value), (name, cell) in zip(row[2:], columns):
                expected = project.value((day, secs), cell, ctm - 1)
                check(kind == "float" and abs(float(value) - expected) <= 1e-5 * abs(expected),
                      "%s: %s is %r %r, the RZ1 file holds %r" % (at, name, kind, value, expected))

print("spreadsheet recipe: %d files checked" % len(CASES))
