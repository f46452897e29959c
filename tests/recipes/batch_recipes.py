"""Shared pieces of the tests of the many-projects recipes with tessavo-batch.

The recipes are taken from README.md and doc/recipes.md (the fenced block after a line
"<!-- recipe: NAME -->"), so that a test runs exactly what a user copies. tessavo-batch is the one built beside the
program under test, and tessavo-batch converts with the tessavo beside itself.
"""

import csv
import glob
import io
import os
import re

from recipes import Project, check, fail, readme_block, tools

def doc_block(name):
    """The fenced code block of recipe NAME, wherever the documents hold it."""
    return readme_block(name)


def batch_program():
    """tessavo-batch beside the program under test."""
    tessavo, _ = tools()
    batch = os.path.join(os.path.dirname(tessavo), "tessavo-batch")
    check(os.access(batch, os.X_OK), "no tessavo-batch beside %s" % tessavo)
    return batch


def path_with_programs(work):
    """The environment with tessavo, tessavo-answers and tessavo-batch on the PATH by their bare
    names: links in work/bin to the programs under test."""
    from xargs_test import path_with_program
    env = path_with_program(work)
    link = os.path.join(work, "bin", "tessavo-batch")
    if not os.path.lexists(link):
        os.symlink(batch_program(), link)
    return env


def read_table(path):
    """The rows of a CSV summary table as dicts, in the order written."""
    text = open(path, newline="").read()
    rows = list(csv.DictReader(io.StringIO(text)))
    check(text.startswith("line,project,answers,status,reason,files,rows,first_row,last_row,"
                          "seconds,bytes\n"), "the table's header line: %r" % text[:100])
    return rows


def check_batch_converted(directory, name, ctms, zones, n, start):
    """The Z1D files, console text and run log of a project that tessavo-batch converted in
    directory: header and line count from the project's own files, the run's text in NAME.out,
    its own run log NAME.tessavo.log started as ../NAME.tessavo.run, nothing left staged."""
    project = Project(os.path.join(directory, name))
    columns = ["Date", "Time"] + [c for c, _ in project.columns(zones, n)]
    lines = 1 + len(project.rows(start, None))
    z1d = sorted(os.path.basename(p) for p in glob.glob(os.path.join(directory, "*.z1d")))
    check(z1d == ["%s-ctm%d.z1d" % (name, m - 1) for m in ctms], "%s: Z1D files %r" % (name, z1d))
    for f in z1d:
        text = open(os.path.join(directory, f), "rb").read().decode()
        check(text.split("\r\n")[0] == "\t".join(columns) + "\t",
              "%s: header of %s: %r" % (name, f, text.split("\r\n")[0]))
        check(text.count("\r\n") == lines and text.endswith("\t\r\n"),
              "%s: %s has %d lines, expected %d" % (name, f, text.count("\r\n"), lines))
    out = open(os.path.join(directory, name + ".out"), errors="replace").read()
    check("File(s) %s produced." % " ".join(z1d) in out and "FATAL" not in out,
          "%s: console text %r" % (name, out))
    log = open(os.path.join(directory, name + ".tessavo.log"), errors="replace").read()
    check(log.startswith("Program: ../%s.tessavo.run\n" % name)
          and ("\nParameter: %s\n" % name) in log
          and re.search(r"^Final: \d+ bytes allocated, \d+ freed, 0 net$", log, re.M),
          "%s: the run log is not its own, or not complete:\n%s" % (name, log))
    for leftover in (".tessavo-new", ".tessavo-failed"):
        check(not os.path.exists(os.path.join(directory, name + leftover)),
              "%s: %s%s is left" % (name, name, leftover))
