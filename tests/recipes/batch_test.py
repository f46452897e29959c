"""The many-projects recipes with tessavo-batch of README.md and doc/recipes.md, on one machine.

Writes six projects, each in its own directory: two with a zone 5 and date questions or none,
one of six zones (zone 5 of 600 cells, n > 1), one without a zone 5, one whose RZ1 file is cut
after its answers were made, and one with a directory where its first Z1D file goes (with an
earlier Z1D file of its own). With the programs on the PATH by their bare names, the recipes
must, in turn: make answer files for exactly the projects with a zone 5 and name the one
without; list the projects; convert them with tessavo-batch, which must end with status 1 and
a table whose every row has the status and reason it must, the converted Z1D files of zones 3
and 5 only (header and line count from the project's own files, the run log its own), and the
refused projects untouched; print with pandas the counts, the reasons and the rows that the
table holds; after the projects are mended, convert again only those that did not, copying the
rows of the others and leaving their files as they were. On a copy of the projects the GNU
parallel recipes must give the same table (but for the seconds) from single lines and their
merge, with the job log's Exitval telling the lines that did not convert. On a terminal the
progress line must show, be erased before every row and before the last line.
Usage: batch_test.py TESSAVO TESSAVO_MAKE_SAMPLE TESSAVO_ANSWERS
"""

import os
import shutil
import subprocess
import tempfile

from batch_recipes import batch_program, check_batch_converted, path_with_programs, read_table
from recipes import Project, check, fail, on_terminal, readme_block, tools

_, make_sample = tools()
if not shutil.which("parallel"):
    fail("GNU parallel is not installed (tools/install-deps test installs it)")

EARLIER = "Date\tTime\tZone1-Cell1\t\r\n1/1\t00:00:00\t42\t\r\n"
# name: sample-writer options, what the table must say (status, reason's start)
PROJECTS = {
    "north": ([], "converted", ""),
    "south": (["--from", "5,3600", "--to", "6,43200"], "converted", ""),
    "west": (["--zones", "300,10,400,5,600,7", "--to", "1"], "converted", ""),
    "east": (["--zones", "20,8,35,1"], "refused",
             "projects/east/east: cannot read the answer file projects/east/east.answers: No "
             "such file or directory"),
    "cut": ([], "refused", "NOT OK: record 10, Jan01 10:00:00: the file ends inside it: the run "
                           "ends with FATAL Unexpected end of RZ1 file: projects/cut/cut.rz1"),
    "zdir": ([], "refused", "NOT OK: projects/zdir/zdir-ctm0.z1d: a directory is in its place: "
                            "the run ends with FATAL Could not open projects/zdir/zdir-ctm0.z1d"),
}
ORDER = sorted(PROJECTS)  # the order of the list


def sh(work, text, env, shell="sh"):
    return subprocess.run([shell, "-c", text], cwd=work, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120)


def make_projects(work):
    for name, (options, _, _) in PROJECTS.items():
        directory = os.path.join(work, "projects", name)
        os.makedirs(directory)
        subprocess.run([make_sample, "-q"] + options + [name], cwd=directory, check=True)
    os.mkdir(os.path.join(work, "projects", "zdir", "zdir-ctm0.z1d"))
    with open(os.path.join(work, "projects", "zdir", "zdir-ctm2.z1d"), "w", newline="") as f:
        f.write(EARLIER)


def snapshot(directory):
    """Every file under directory with its bytes and time of change."""
    files = {}
    for top, _, names in os.walk(directory):
        for n in names:
            p = os.path.join(top, n)
            files[os.path.relpath(p, directory)] = (open(p, "rb").read(), os.stat(p).st_mtime_ns)
    return files


def check_table(work, rows):
    rows = sorted(rows, key=lambda r: int(r["line"]))  # -j: in the order the projects end
    check([r["project"] for r in rows] == ["projects/%s/%s" % (n, n) for n in ORDER],
          "the table's projects: %r" % [r["project"] for r in rows])
    for row in rows:
        name = os.path.basename(row["project"])
        _, status, reason = PROJECTS[name]
        check(row["status"] == status and row["reason"] == reason,
              "%s: %s, %r" % (name, row["status"], row["reason"]))
        directory = os.path.join(work, "projects", name)
        if status == "converted":
            zones = {3, 5}
            ctms = [1, 2, 3]
            n = 1  # the least n that keeps zones 3 and 5 within 254 cells: --every auto
            project = Project(os.path.join(directory, name))
            while sum(c // n + 1 for z, c in enumerate(project.zone_cells) if z + 1 in zones) > 254:
                n += 1
            check_batch_converted(directory, name, ctms, zones, n, None)
            check(row["files"].split() == ["projects/%s/%s-ctm%d.z1d" % (name, name, m - 1)
                                           for m in ctms], "%s: files %r" % (name, row["files"]))
            lines = 1 + len(project.rows())
            check(row["rows"].split() == [str(lines - 1)] * 3, "%s: rows %r" % (name, row["rows"]))
        else:
            check(not os.path.exists(os.path.join(directory, name + ".out")),
                  "%s: refused, but it has a console text" % name)
            check(not os.path.exists(os.path.join(directory, name + ".tessavo.log")),
                  "%s: refused, but it has a run log" % name)


def main():
    with tempfile.TemporaryDirectory(prefix="tessavo-batch-recipes-") as work:
        env = path_with_programs(work)
        make_projects(work)

        # The answer files: exactly the projects with a zone 5, the other one named.
        result = sh(work, readme_block("batch-make"), env)
        check(result.returncode == 0, "the make loop ended with %d:\n%s"
              % (result.returncode, result.stderr))
        check('tessavo-answers: projects/east/east: --zones "3,5": entry 2 selects no 1D zone of '
              '1-4' in result.stderr, "no reason naming east: %r" % result.stderr)
        for name in ORDER:
            answers = os.path.join(work, "projects", name, name + ".answers")
            check(os.path.exists(answers) == (name != "east"), "%s: answers %s"
                  % (name, "missing" if name != "east" else "made"))
        # The RZ1 file of cut is cut after its answers were made.
        os.truncate(os.path.join(work, "projects", "cut", "cut.rz1"), 10 * 920 + 460)
        shutil.copytree(os.path.join(work, "projects"), os.path.join(work, "copy", "projects"),
                        symlinks=True)

        result = sh(work, readme_block("batch-list"), env)
        listed = open(os.path.join(work, "projects.list")).read()
        check(result.returncode == 0 and listed == "".join(
            "projects/%s/%s\n" % (n, n) for n in ORDER), "projects.list:\n%s" % listed)
        shutil.copy(os.path.join(work, "projects.list"), os.path.join(work, "copy"))

        # The batch: status 1, every row as it must be, the refused projects untouched.
        before = snapshot(os.path.join(work, "projects"))
        result = sh(work, readme_block("batch-run"), env)
        check(result.returncode == 1, "tessavo-batch ended with %d:\n%s"
              % (result.returncode, result.stderr))
        check(result.stderr == "tessavo-batch: 6 projects: 3 converted, 3 refused\n",
              "standard error: %r" % result.stderr)
        rows = read_table(os.path.join(work, "projects.csv"))
        check_table(work, rows)
        after = snapshot(os.path.join(work, "projects"))
        for path, was in before.items():
            name = path.split(os.sep)[0]
            if PROJECTS[name][1] == "refused":
                check(after.get(path) == was, "%s was changed" % path)
        for path in after:
            if PROJECTS[path.split(os.sep)[0]][1] == "refused":
                check(path in before, "%s was created" % path)

        # pandas: the counts, the reasons, the rows of the converted projects.
        result = subprocess.run(["/usr/bin/python3", "-c", readme_block("batch-pandas")], cwd=work,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(result.returncode == 0, "the pandas recipe failed:\n%s" % result.stderr)
        out = result.stdout.split("\n")
        counts = {line.split()[0]: int(line.split()[1]) for line in out
                  if len(line.split()) == 2 and line.split()[1].isdigit()}
        check(counts == {"converted": 3, "refused": 3}, "counts %r in %r" % (counts, out))
        for name in ORDER:
            _, status, reason = PROJECTS[name]
            if status != "converted":
                line = "projects/%s/%s: refused: %s" % (name, name, reason)
                check(line in out, "pandas did not print %r:\n%s" % (line, result.stdout))
            else:
                row = next(r for r in rows if r["project"].endswith("/" + name))
                total = sum(int(x) for x in row["rows"].split())
                check(any(l.split()[:2] == [row["project"], str(total)] for l in out),
                      "pandas printed no rows of %s (%d):\n%s" % (name, total, result.stdout))

        # Mended: east's answers, cut's data, zdir's directory; again only what did not convert.
        east = os.path.join(work, "projects", "east")
        subprocess.run(["tessavo-answers", "make", "east", "--zones", "3,4"], cwd=east, env=env,
                       stdout=open(os.path.join(east, "east.answers"), "w"), check=True)
        subprocess.run([make_sample, "-q", "cut"], cwd=os.path.join(work, "projects", "cut"),
                       check=True)
        os.rmdir(os.path.join(work, "projects", "zdir", "zdir-ctm0.z1d"))
        kept = {n: snapshot(os.path.join(work, "projects", n)) for n in ORDER
                if PROJECTS[n][1] == "converted"}
        result = sh(work, readme_block("batch-again"), env)
        check(result.returncode == 0, "the second batch ended with %d:\n%s"
              % (result.returncode, result.stderr))
        again = read_table(os.path.join(work, "projects.csv"))
        check(len(again) == len(ORDER) and all(r["status"] == "converted" for r in again),
              "the second table: %r" % [(r["project"], r["status"]) for r in again])
        for name, files in kept.items():
            check(snapshot(os.path.join(work, "projects", name)) == files,
                  "%s converted before, but its files changed" % name)
            was = next(r for r in rows if r["project"].endswith("/" + name))
            now = next(r for r in again if r["project"].endswith("/" + name))
            check(was == now, "%s: its row was not copied: %r %r" % (name, was, now))

        # GNU parallel on the copy: one job per line, merged into the same table.
        copy = os.path.join(work, "copy")
        env_parallel = dict(env, HOME=os.path.join(work, "home"))
        os.makedirs(env_parallel["HOME"], exist_ok=True)
        result = sh(copy, readme_block("batch-parallel"), env_parallel, "bash")
        # The recipe's status is the merge's: 1, as not every project converted.
        check(result.returncode == 1, "the merge after parallel ended with %d:\n%s"
              % (result.returncode, result.stderr))
        merged = read_table(os.path.join(copy, "projects.csv"))
        strip = lambda rs: sorted(({k: v for k, v in r.items() if k != "seconds"} for r in rs),
                                  key=lambda r: int(r["line"]))
        check(strip(merged) == strip(rows), "parallel's merged table differs:\n%r\n%r"
              % (strip(merged), strip(rows)))
        joblog = [l.rstrip("\n").split("\t") for l in open(os.path.join(copy, "projects.joblog"))]
        column = {name: i for i, name in enumerate(joblog[0])}
        exits = {}
        for job in joblog[1:]:
            words = job[column["Command"]].split()
            exits[int(words[words.index("--line") + 1])] = job[column["Exitval"]]
        check(exits == {i + 1: "0" if PROJECTS[n][1] == "converted" else "1"
                        for i, n in enumerate(ORDER)}, "Exitval by line %r" % exits)
        # Mended as above, then again only the lines that did not convert.
        east = os.path.join(copy, "projects", "east")
        shutil.copy(os.path.join(work, "projects", "east", "east.answers"), east)
        subprocess.run([make_sample, "-q", "cut"], cwd=os.path.join(copy, "projects", "cut"),
                       check=True)
        os.rmdir(os.path.join(copy, "projects", "zdir", "zdir-ctm0.z1d"))
        result = sh(copy, readme_block("batch-parallel-again"), env_parallel, "bash")
        check(result.returncode == 0, "parallel again ended with %d:\n%s"
              % (result.returncode, result.stderr))
        merged = read_table(os.path.join(copy, "projects.csv"))
        check(all(r["status"] == "converted" for r in merged) and len(merged) == len(ORDER),
              "parallel's second table: %r" % [(r["project"], r["status"]) for r in merged])

        # On a terminal: the progress line shows after a project ends, and is erased before
        # every row and before the last line, each of which begins a line of its own.
        for n in ORDER:
            for f in os.listdir(os.path.join(copy, "projects", n)):
                if f.endswith(".z1d"):
                    os.remove(os.path.join(copy, "projects", n, f))
        seen, status = on_terminal([batch_program(), "projects.list"], copy, env)
        check(status == 0, "the batch on a terminal ended with %d:\n%r" % (status, seen[-300:]))
        check(b"\rtessavo-batch: 1 of 6 done, 0 not converted, 0 running" in seen,
              "no progress line after the first project: %r" % seen[:600])
        for text in [b"2,projects/east/east,", b"tessavo-batch: 6 projects: 6 converted"]:
            at = seen.index(text)
            check(seen[:at].endswith(b"\r\x1b[K") or seen[:at].endswith(b"\r\n"),
                  "%r does not begin a line: %r" % (text, seen[max(0, at - 80):at + 20]))
        check(seen.endswith(b"\r\x1b[Ktessavo-batch: 6 projects: 6 converted\r\n"),
              "the last line: %r" % seen[-200:])

    print("batch recipes: 6 projects, 3 converted and 3 refused with their reasons, pandas, "
          "again only the failed, GNU parallel lines merged into the same table, the progress "
          "line")


main()
