"""The gnuplot recipe of doc/recipes.md plots Z1D files.

Saves the recipe's script as z1d.gp and runs the recipe's command on demo-ctm0.z1d, then the
same script on the other cases' files: both PNGs must be valid images of the set size with
the line, or the many colours of a heat map, in them. The script's time function and column
lookup are checked too: a table of time against value, written by gnuplot through the
script's own definitions, must match the timestamps and values of the RZ1 file, across the
year end as well. A zone with no column in the file must make the script fail.
Usage: gnuplot_test.py TESSAVO TESSAVO_MAKE_SAMPLE
"""

import calendar
import os
import re
import shutil
import subprocess
import tempfile

from recipes import (CASES, check, convert, png_pixels, readme_block, timestamps, tools,
                     z1d_path)

LINE_COLOUR = bytes((0x94, 0x00, 0xd3))  # gnuplot's first line colour

check(shutil.which("gnuplot") is not None, "gnuplot not found: run tools/install-deps")
tools()

# What the recipe's time function must give: seconds since 1970-01-01, the year of gnuplot's
# strptime("%m/%d"), counting a year on past Dec31.
def epoch_seconds(rows):
    return [calendar.timegm(t.timetuple()) for t in timestamps(rows, year=1970)]


def gnuplot(work, settings, script="z1d.gp"):
    return subprocess.run(["gnuplot", "-e", settings, script], cwd=work,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def check_pngs(work, where):
    for name in ("cell.png", "zone.png"):
        path = os.path.join(work, name)
        check(os.path.exists(path), "%s: no %s" % (where, name))
        check(os.path.getsize(path) > 5000, "%s: %s has only %d bytes"
              % (where, name, os.path.getsize(path)))
        width, height, colours = png_pixels(path)
        check((width, height) == (900, 500), "%s: %s is %dx%d" % (where, name, width, height))
        if name == "cell.png":
            check(LINE_COLOUR in colours, "%s: no plotted line in cell.png" % where)
        else:
            check(len(colours) >= 20, "%s: zone.png has %d colours, no heat map"
                  % (where, len(colours)))
        os.remove(path)


with tempfile.TemporaryDirectory(prefix="tessavo-gnuplot-") as work:
    with open(os.path.join(work, "z1d.gp"), "w") as f:
        f.write(readme_block("gnuplot-script"))
    # The check script: the recipe's definitions, then a table of time and the chosen cell.
    with open(os.path.join(work, "check.gp"), "w") as f:
        f.write('load "z1d.gp"\n'
                'set datafile separator "\\t"\n'
                'set datafile columnheaders\n'
                'set table "when.txt"\n'
                'plot file using (sprintf("%.0f", when(strcol(1), strcol(2)))):'
                '(column(cell)) with table\n'
                'unset table\n')

    projects = {case["name"]: convert(work, case) for case in CASES}

    run = readme_block("gnuplot-run").strip()
    result = subprocess.run(["sh", "-c", run], cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    check(result.returncode == 0, "recipe command failed:\n" + result.stdout.decode())
    check_pngs(work, "recipe command")

    # For every case: its first selected contaminant, a zone, and that zone's last column.
    for case in CASES:
        project = projects[case["name"]]
        columns = project.columns(case["zones"], case["n"])
        rows = project.rows(case["start"], case["end"])
        ctm = case["ctms"][0]
        zone = max(case["zones"])
        cell_name, cell = [c for c in columns if c[0].startswith("Zone%d-" % zone)][-1]
        where = "%s, %s" % (case["name"], cell_name)
        settings = "file='%s'; cell='%s'; zone=%d" % (
            os.path.basename(z1d_path(work, case, ctm)), cell_name, zone)

        result = gnuplot(work, settings)
        check(result.returncode == 0, "%s: gnuplot failed:\n%s" % (where, result.stdout.decode()))
        check_pngs(work, where)

        result = gnuplot(work, settings, "check.gp")
        check(result.returncode == 0, "%s: check.gp failed:\n%s" % (where, result.stdout.decode()))
        table = [line.split() for line in open(os.path.join(work, "when.txt"))
                 if re.match(r"\s*\d", line)]
        check(len(table) == len(rows), "%s: gnuplot read %d rows, expected %d"
              % (where, len(table), len(rows)))
        check([int(t) for t, _ in table] == epoch_seconds(rows),
              "%s: times %s, expected %s" % (where, [t for t, _ in table], epoch_seconds(rows)))
        for (_, value), stamp in zip(table, rows):
            expected = project.value(stamp, cell, ctm - 1)
            check(abs(float(value) - expected) <= 1e-5 * abs(expected),
                  "%s: %s at %s, the RZ1 file holds %r" % (where, value, stamp, expected))

        unselected = sorted(set(range(1, len(project.zone_cells) + 1)) - case["zones"])
        if unselected:
            settings = settings.rsplit("zone=", 1)[0] + "zone=%d" % unselected[0]
            result = gnuplot(work, settings)
            check(result.returncode != 0 and b"has no column of zone" in result.stdout,
                  "%s: a zone without columns was not refused" % where)

print("gnuplot recipe: %d cases checked" % len(CASES))
