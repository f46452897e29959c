"""The GNU parallel recipe of doc/recipes.md for many projects: a list of projects and answer
files, run as local jobs with a job log, then the failed ones again with --resume-failed.

Writes the xargs test's three projects and the one whose answers end too early, each in its
own directory, makes the list with the recipe's command and runs the recipe's parallel
command with the program on the PATH by its bare name. parallel must end with status 1 (one
failed run); the job log must hold one line per project, Exitval 1 for the failed one and 0
for the others; every converted project must hold its Z1D files, console text and its own run
log NAME.tessavo.log, the failed one a FATAL report in both. After the failed project's answers
are mended, the recipe's --resume-failed command must run that project alone (one more job log
line, Exitval 0, the other projects' files untouched) and end with status 0.
Usage: parallel_test.py TESSAVO TESSAVO_MAKE_SAMPLE
"""

import os
import shutil
import subprocess
import tempfile

from recipes import check, fail, readme_block, tools
from xargs_test import (FAILING, MENDED, PROJECTS, check_converted, check_failed, make_failing,
                        make_project,
                        path_with_program, stray_logs, write_answers)

tools()
if not shutil.which("parallel"):
    fail("GNU parallel is not installed (tools/install-deps test installs it)")


def run_block(work, name):
    env = path_with_program(work)
    env["HOME"] = os.path.join(work, "home")  # parallel's own files stay in the test's directory
    os.makedirs(env["HOME"], exist_ok=True)
    return subprocess.run(["sh", "-c", readme_block(name)], cwd=work, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def joblog(work):
    """The job log's lines as dicts of its columns, in the order written."""
    lines = open(os.path.join(work, "projects.joblog")).read().splitlines()
    check(lines and lines[0].split("\t")[:1] == ["Seq"], "job log header %r" % lines[:1])
    names = lines[0].split("\t")
    rows = [dict(zip(names, line.split("\t"))) for line in lines[1:]]
    for row in rows:
        check(set(row) == set(names), "job log line %r" % row)
    return rows


def project_of(row):
    """The project a job log line ran: the one whose list line the command holds."""
    found = [p for p in ALL if "projects/%s/%s" % (p, p) in row["Command"]]
    check(len(found) == 1, "job log command %r names %r" % (row["Command"], found))
    return found[0]


ALL = sorted([p[0] for p in PROJECTS] + [FAILING[0]])

with tempfile.TemporaryDirectory(prefix="tessavo-parallel-") as work:
    projects = os.path.join(work, "projects")
    for name, options, answers, *_ in PROJECTS:
        make_project(projects, name, options, answers)
    make_failing(projects)

    result = run_block(work, "parallel-list")
    check(result.returncode == 0, "the list command failed:\n%s" % result.stdout.decode())
    listed = open(os.path.join(work, "projects.list")).read()
    check(listed == "".join("projects/%s/%s projects/%s/%s.answers\n" % (p, p, p, p) for p in ALL),
          "projects.list:\n%s" % listed)

    result = run_block(work, "parallel")
    output = result.stdout.decode(errors="replace")
    check(result.returncode == 1, "parallel ended with status %d, expected 1 (one failed run):\n%s"
          % (result.returncode, output))
    rows = joblog(work)
    check(len(rows) == len(ALL), "job log has %d lines for %d projects" % (len(rows), len(ALL)))
    exits = {project_of(row): row["Exitval"] for row in rows}
    expected = {p: "1" if p == FAILING[0] else "0" for p in ALL}
    check(exits == expected, "job log Exitval by project %r, expected %r" % (exits, expected))

    logs = []
    for name, _, _, ctms, zones, n, start in PROJECTS:
        check_converted(os.path.join(projects, name), name, ctms, zones, n, start)
        logs.append(os.path.join(projects, name, name + ".tessavo.log"))
    delta = os.path.join(projects, FAILING[0])
    check_failed(delta, FAILING[0])
    check(not stray_logs(work, logs), "run logs elsewhere: %r" % stray_logs(work, logs))

    # The failed project again, after mending its answers; the others must not run again.
    before = {p: os.stat(os.path.join(projects, p, p + ".tessavo.log")).st_mtime_ns
              for p in ALL if p != FAILING[0]}
    write_answers(delta, FAILING[0], MENDED[2])
    result = run_block(work, "parallel-resume")
    check(result.returncode == 0, "parallel --resume-failed ended with status %d:\n%s"
          % (result.returncode, result.stdout.decode(errors="replace")))
    rows = joblog(work)
    check(len(rows) == len(ALL) + 1, "job log has %d lines after the rerun, expected %d"
          % (len(rows), len(ALL) + 1))
    check(project_of(rows[-1]) == FAILING[0] and rows[-1]["Exitval"] == "0",
          "the rerun's job log line: %r" % rows[-1])
    check_converted(delta, *MENDED[:1], *MENDED[3:])
    logs.append(os.path.join(delta, FAILING[0] + ".tessavo.log"))
    after = {p: os.stat(os.path.join(projects, p, p + ".tessavo.log")).st_mtime_ns
             for p in before}
    check(after == before, "--resume-failed ran converted projects again: %r" % {
        p for p in before if before[p] != after[p]})
    check(not stray_logs(work, logs), "run logs elsewhere: %r" % stray_logs(work, logs))

print("parallel recipe: %d projects, 1 failed (Exitval 1), converted by --resume-failed"
      % len(ALL))
