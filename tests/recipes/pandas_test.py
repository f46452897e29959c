"""The pandas recipe of doc/recipes.md reads Z1D files as the RZ1 file holds them.

Runs the recipe block of doc/recipes.md as it stands (its example reads demo-ctm0.z1d), then reads
the Z1D files of every case with its read_z1d and compares column names, shape, timestamps and
every value with what the RXR and RZ1 bytes say.
Usage: pandas_test.py TESSAVO TESSAVO_MAKE_SAMPLE
"""

import os
import tempfile

import numpy as np

from recipes import CASES, check, convert, readme_block, timestamps, tools, z1d_path

tools()
with tempfile.TemporaryDirectory(prefix="tessavo-pandas-") as work:
    projects = {case["name"]: convert(work, case) for case in CASES}

    os.chdir(work)
    recipe = {}
    exec(compile(readme_block("pandas"), "doc/recipes.md (pandas recipe)", "exec"), recipe)
    read_z1d = recipe["read_z1d"]

    for case in CASES:
        project = projects[case["name"]]
        columns = project.columns(case["zones"], case["n"])
        rows = project.rows(case["start"], case["end"])
        for ctm in case["ctms"]:
            where = "%s, contaminant %d" % (case["name"], ctm)
            df = read_z1d(z1d_path(work, case, ctm))
            check(list(df.columns) == [name for name, _ in columns],
                  "%s: columns %r" % (where, list(df.columns)))
            check(df.shape == (len(rows), len(columns)), "%s: shape %r, expected %r"
                  % (where, df.shape, (len(rows), len(columns))))
            expected_times = timestamps(rows)
            got_times = [t.to_pydatetime() for t in df.index]
            check(got_times == expected_times, "%s: timestamps %s .. %s, expected %s .. %s"
                  % (where, got_times[0], got_times[-1], expected_times[0], expected_times[-1]))
            check(df.index.is_monotonic_increasing and df.index.is_unique,
                  "%s: timestamps not strictly increasing" % where)
            expected = np.array([[project.value(stamp, cell, ctm - 1) for _, cell in columns]
                                 for stamp in rows])
            got = df.to_numpy(dtype=float)
            # %g keeps six significant digits: within 5e-6 of the value, and 0 stays 0.
            close = np.isclose(got, expected, rtol=1e-5, atol=0)
            if not close.all():
                r, c = np.argwhere(~close)[0]
                check(False, "%s: %s at %s is %r, the RZ1 file holds %r"
                      % (where, columns[c][0], rows[r], got[r, c], expected[r, c]))
    os.chdir("/")

print("pandas recipe: %d cases checked" % len(CASES))
