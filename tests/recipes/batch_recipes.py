"""Shared pieces of the tests of the many-projects recipes with tessavo-batch.

The recipes are taken from README.md and doc/recipes.md (the fenced block after a line
"<!-- recipe: NAME -->"), so that a test runs exactly what a user copies. tessavo-batch is the one built beside the
program under test, and tessavo-batch converts with the tessavo beside itself.
"""

import csv
import io
import os

from recipes import check, tools
from xargs_test import check_converted, path_with_program


def batch_program():
    """tessavo-batch beside the program under test."""
    tessavo, _ = tools()
    batch = os.path.join(os.path.dirname(tessavo), "tessavo-batch")
    check(os.access(batch, os.X_OK), "no tessavo-batch beside %s" % tessavo)
    return batch


def path_with_programs(work):
    """The environment with tessavo, tessavo-answers and tessavo-batch on the PATH by their bare
    names: links in work/bin to the programs under test."""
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
    check_converted(directory, name, ctms, zones, n, start, prefix="../")
    for leftover in (".tessavo-new", ".tessavo-failed"):
        check(not os.path.exists(os.path.join(directory, name + leftover)),
              "%s: %s%s is left" % (name, name, leftover))
