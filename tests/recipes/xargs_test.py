"""The recipe of doc/recipes.md for many projects at once on one machine: xargs -P, answer files.

Writes three projects of different shapes, each in its own directory with its NAME.answers,
puts the program on the PATH by its bare name and runs the recipe's command, which starts the
three conversions side by side. Each project directory must then hold its Z1D files with the
right header and number of lines, its console text in NAME.out, and its own run log
NAME.tessavo.log (started as ./NAME.tessavo.run, naming its project, ending with a balanced
"Final" line); no log may appear beside the program or anywhere else. A fourth project whose
answers end too early must make xargs end with status 123, leave a FATAL report in its console
text and its run log, and be named by the recipe's grep.

The projects and the checks of a converted or a failed project are shared with the Slurm and
the GNU parallel recipe tests, which import them from here.
Usage: xargs_test.py TESSAVO TESSAVO_MAKE_SAMPLE
"""

import glob
import os
import re
import subprocess
import tempfile

from recipes import Project, check, docs_text, program_link, readme_block, tools

# name, sample-writer options, answers, selected contaminants (1-based), zones, n, start day
PROJECTS = [
    ("alpha", [], "\n\n1,3\n\n2\n", [1, 3], {1, 2, 3, 4, 5}, 2, None),
    ("beta", ["--contaminants", "2", "--zones", "4,6", "--step", "7200"], "jan2\n\n2\n2\n1\n",
     [2], {2}, 1, 2),
    ("gamma", ["--from", "100,600", "--to", "101,3000", "--step", "600", "--zones", "30",
               "--contaminants", "1"], "\n\n5\n", [1], {1}, 5, None),
]
# A project without date questions (results from Jan05 01:00 to Jan06 12:00) given an answer
# file written for one with them: the program would take the two date lines for every
# contaminant and every zone and end with status 0, so the check refuses it before any Z1D
# file is touched (an earlier run's delta-ctm0.z1d stays as it was). Its mended answers convert
# contaminants 1 and 2, zones 1 and 4, every third cell.
DELTA_SHAPE = ["--from", "5,3600", "--to", "6,43200"]
FAILING = ("delta", DELTA_SHAPE, "\n\n1,3\n\n2\n\n")
MENDED = ("delta", DELTA_SHAPE, "1,2\n1 4\n3\n\n", [1, 2], {1, 4}, 3, None)
EARLIER = "Date\tTime\tZone1-Cell1\t\r\n1/5\t01:00:00\t42\t\r\n"  # an earlier run's result


def path_with_program(work):
    """The environment with the program on the PATH by its bare name."""
    return dict(os.environ, PATH=os.path.dirname(program_link(work)) + os.pathsep
                + os.environ.get("PATH", ""))


def make_project(parent, name, options, answers):
    """Writes the sample project NAME and its NAME.answers into parent/NAME/."""
    _, make_sample = tools()
    directory = os.path.join(parent, name)
    os.makedirs(directory)
    subprocess.run([make_sample, "-q"] + options + [name], cwd=directory, check=True)
    write_answers(directory, name, answers)
    return directory


def make_failing(parent):
    """The failing project, with an earlier run's Z1D file that the check must leave alone."""
    directory = make_project(parent, *FAILING)
    with open(os.path.join(directory, FAILING[0] + "-ctm0.z1d"), "w", newline="") as f:
        f.write(EARLIER)
    return directory


def write_answers(directory, name, answers):
    with open(os.path.join(directory, name + ".answers"), "w") as f:
        f.write(answers)


def run_log(directory, name, prefix="./"):
    """The run log NAME.tessavo.log in directory, which must start with the program's path: the
    prefix (the run's directory as seen from the project) and NAME.tessavo.run."""
    path = os.path.join(directory, name + ".tessavo.log")
    check(os.path.exists(path), "%s: no run log %s beside the project" % (name, path))
    log = open(path, errors="replace").read()
    check(log.startswith("Program: %s%s.tessavo.run\n" % (prefix, name))
          and ("\nParameter: %s\n" % name) in log,
          "%s: the run log is not its own:\n%s" % (name, log))
    return log


def check_converted(directory, name, ctms, zones, n, start, prefix="./"):
    """The Z1D files, the console text and the run log of a project converted in directory; the
    run log starts with the program's path: prefix and NAME.tessavo.run."""
    project = Project(os.path.join(directory, name))
    columns = ["Date", "Time"] + [c for c, _ in project.columns(zones, n)]
    lines = 1 + len(project.rows(start, None))
    z1d = sorted(os.path.basename(p) for p in glob.glob(os.path.join(directory, "*.z1d")))
    check(z1d == ["%s-ctm%d.z1d" % (name, m - 1) for m in ctms], "%s: Z1D files %r"
          % (name, z1d))
    for f in z1d:
        text = open(os.path.join(directory, f), "rb").read().decode()
        check(text.split("\r\n")[0] == "\t".join(columns) + "\t",
              "%s: header of %s: %r" % (name, f, text.split("\r\n")[0]))
        check(text.count("\r\n") == lines and text.endswith("\t\r\n"),
              "%s: %s has %d lines, expected %d" % (name, f, text.count("\r\n"), lines))
    out = open(os.path.join(directory, name + ".out"), errors="replace").read()
    produced = "File(s) %s produced." % " ".join(z1d)
    check(produced in out and "FATAL" not in out and "ERROR" not in out,
          "%s: console text %r" % (name, out))
    log = run_log(directory, name, prefix)
    check(re.search(r"^Final: \d+ bytes allocated, \d+ freed, 0 net$", log, re.M),
          "%s: no balanced Final line in the run log:\n%s" % (name, log))


def check_failed(directory, name):
    """A run whose answers do not fit its project: the check's lines and verdict are its console
    text, the program never started (no run log) and no Z1D file was created or changed."""
    out = open(os.path.join(directory, name + ".out"), errors="replace").read()
    check(re.search(r"^line 3: resolution \"1,3\" refused, read again$", out, re.M)
          and re.search(r"^NOT OK: line 3: resolution \"1,3\" refused", out, re.M),
          "%s: console text %r" % (name, out))
    check("produced." not in out, "%s: a failed run reports files produced: %r" % (name, out))
    check(not os.path.exists(os.path.join(directory, name + ".tessavo.log")),
          "%s: the program ran although the check failed" % name)
    z1d = sorted(os.path.basename(p) for p in glob.glob(os.path.join(directory, "*.z1d")))
    check(z1d == [name + "-ctm0.z1d"], "%s: Z1D files %r" % (name, z1d))
    earlier = open(os.path.join(directory, z1d[0]), newline="").read()
    check(earlier == EARLIER, "%s: the earlier Z1D file was changed: %r" % (name, earlier))


def stray_logs(work, expected):
    """Every *.log under work except the expected run logs."""
    found = set(glob.glob(os.path.join(work, "**", "*.log"), recursive=True))
    return sorted(found - set(expected))


def readme_grep():
    """The recipe's command that names the failed projects."""
    m = re.search(r"`(grep -l [^`]*projects/\*/\*\.out)`", docs_text())
    check(m, "README.md and doc/recipes.md name no grep for the failed projects")
    return m.group(1)


def run_recipe(work):
    return subprocess.run(["sh", "-c", readme_block("xargs")], cwd=work,
                          env=path_with_program(work),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def main():
    with tempfile.TemporaryDirectory(prefix="tessavo-xargs-") as work:
        projects = os.path.join(work, "projects")
        for name, options, answers, *_ in PROJECTS:
            make_project(projects, name, options, answers)

        result = run_recipe(work)
        check(result.returncode == 0, "xargs ended with status %d:\n%s"
              % (result.returncode, result.stdout.decode(errors="replace")))
        logs = []
        for name, _, _, ctms, zones, n, start in PROJECTS:
            check_converted(os.path.join(projects, name), name, ctms, zones, n, start)
            logs.append(os.path.join(projects, name, name + ".tessavo.log"))
        check(not stray_logs(work, logs), "run logs elsewhere: %r" % stray_logs(work, logs))

        # Answers that do not fit: xargs reports the task with 123, and the recipe's grep names
        # it.
        make_failing(projects)
        result = run_recipe(work)
        check(result.returncode == 123, "xargs ended with status %d after a failed run"
              % result.returncode)
        check_failed(os.path.join(projects, "delta"), "delta")
        grep = subprocess.run(readme_grep(), shell=True, cwd=work, stdout=subprocess.PIPE)
        check(grep.stdout.decode().split() == ["projects/delta/delta.out"],
              "grep named %r" % grep.stdout.decode())
        check(not stray_logs(work, logs), "run logs elsewhere: %r" % stray_logs(work, logs))

    print("xargs recipe: %d projects converted, 1 failed run found" % len(PROJECTS))


if __name__ == "__main__":
    main()
