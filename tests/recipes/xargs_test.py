"""The README's recipe for many projects at once: xargs -P over answer files.

Writes three projects of different shapes, each in its own directory with its NAME.answers,
puts the program on the PATH by its bare name and runs the README's command, which starts the
three conversions side by side. Each project directory must then hold its Z1D files with the
right header and number of lines, its console text, and its own run log (tessavo.log naming
its project, ending with a balanced "Final" line); no log may appear beside the program.
A fourth project whose answers end too early must make xargs end with status 123 and be
named by the README's grep.
Usage: xargs_test.py TESSAVO TESSAVO_MAKE_SAMPLE
"""

import glob
import os
import re
import subprocess
import tempfile

from recipes import Project, check, program_link, readme_block, tools

_, make_sample = tools()

# name, sample-writer options, answers, selected contaminants (1-based), zones, n
PROJECTS = [
    ("alpha", [], "\n\n1,3\n\n2\n", [1, 3], {1, 2, 3, 4, 5}, 2),
    ("beta", ["--contaminants", "2", "--zones", "4,6", "--step", "7200"], "jan2\n\n2\n2\n1\n",
     [2], {2}, 1),
    ("gamma", ["--from", "100,600", "--to", "101,3000", "--step", "600", "--zones", "30",
               "--contaminants", "1"], "\n\n5\n", [1], {1}, 5),
]


def run_recipe(work):
    env = dict(os.environ, PATH=os.path.dirname(program_link(work)) + os.pathsep
               + os.environ.get("PATH", ""))
    return subprocess.run(["sh", "-c", readme_block("xargs")], cwd=work, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def make_project(work, name, options, answers):
    directory = os.path.join(work, "projects", name)
    os.makedirs(directory)
    subprocess.run([make_sample, "-q"] + options + [name], cwd=directory, check=True)
    with open(os.path.join(directory, name + ".answers"), "w") as f:
        f.write(answers)
    return directory


with tempfile.TemporaryDirectory(prefix="tessavo-xargs-") as work:
    for name, options, answers, *_ in PROJECTS:
        make_project(work, name, options, answers)

    result = run_recipe(work)
    check(result.returncode == 0, "xargs ended with status %d:\n%s"
          % (result.returncode, result.stdout.decode(errors="replace")))

    for name, _, _, ctms, zones, n in PROJECTS:
        directory = os.path.join(work, "projects", name)
        project = Project(os.path.join(directory, name))
        start = 2 if name == "beta" else None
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
        out = open(os.path.join(directory, name + ".out")).read()
        check("produced." in out and "FATAL" not in out and "ERROR" not in out,
              "%s: console text %r" % (name, out))
        log = os.path.join(directory, "tessavo.log")
        check(os.path.exists(log), "%s: no run log in the project's directory" % name)
        log = open(log).read()
        check(re.search(r"^Program: tessavo$", log, re.M) and ("\nParameter: %s\n" % name) in log,
              "%s: the run log is not its own:\n%s" % (name, log))
        check(re.search(r"^Final: \d+ bytes allocated, \d+ freed, 0 net$", log, re.M),
              "%s: no balanced Final line in the run log:\n%s" % (name, log))
    check(not glob.glob(os.path.join(work, "bin", "*.log")), "a run log beside the program")

    # A run that fails: xargs reports it with 123, and the README's grep names it.
    make_project(work, "delta", [], "\n\n1\n")  # the zones and the resolution are missing
    result = run_recipe(work)
    check(result.returncode == 123, "xargs ended with status %d after a failed run"
          % result.returncode)
    grep = subprocess.run("grep -l FATAL projects/*/*.out", shell=True, cwd=work,
                          stdout=subprocess.PIPE)
    check(grep.stdout.decode().split() == ["projects/delta/delta.out"],
          "grep named %r" % grep.stdout.decode())

print("xargs recipe: %d projects checked" % len(PROJECTS))
