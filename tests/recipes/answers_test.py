"""The answer-file recipes with tessavo-answers (README.md and doc/recipes.md).

The session block: every "$ command" line runs in a directory holding the sample project demo,
with both programs on the PATH by their bare names, and what it prints must be the lines that
follow it in the block. The make loop: over four projects (two with a zone 5, one of them
without date questions; one with four zones; one with six) it must leave an answer file for
exactly the projects with a zone 5, each of which tessavo-answers check accepts and the program
converts into Z1D files of zones 3 and 5 only, and say why the project with four zones has none.
The jq block must name the projects with at least five zones, their zones and whether they ask
dates, from info --json.
Usage: answers_test.py TESSAVO TESSAVO_MAKE_SAMPLE TESSAVO_ANSWERS
"""

import glob
import os
import shutil
import subprocess
import tempfile

from recipes import check, fail, readme_block, tools
from xargs_test import path_with_program

_, make_sample = tools()
if not shutil.which("jq"):
    fail("jq is not installed (tools/install-deps test installs it)")


def sh(work, text, env):
    return subprocess.run(["bash", "-c", text], cwd=work, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


with tempfile.TemporaryDirectory(prefix="tessavo-answers-") as work:
    env = path_with_program(work)

    # The session, command by command.
    session = os.path.join(work, "session")
    os.makedirs(session)
    subprocess.run([make_sample, "-q", "demo"], cwd=session, check=True)
    block = readme_block("answers-session").rstrip("\n").split("\n")
    check(block and block[0].startswith("$ "), "the session does not begin with a command")
    commands = 0
    i = 0
    while i < len(block):
        command = block[i][2:]
        expected = []
        i += 1
        while i < len(block) and not block[i].startswith("$ "):
            expected.append(block[i])
            i += 1
        result = sh(session, command, env)
        check(result.returncode == 0, "%r ended with status %d:\n%s%s"
              % (command, result.returncode, result.stdout, result.stderr))
        got = result.stdout.rstrip("\n").split("\n") if result.stdout else []
        check(got == expected, "%r printed\n%s\nexpected\n%s"
              % (command, "\n".join(got), "\n".join(expected)))
        commands += 1

    # The answer files of many projects from one command line.
    shapes = {
        "north": [],                                            # zones 1-5, date questions
        "south": ["--from", "5,3600", "--to", "6,43200"],       # zones 1-5, no date questions
        "east": ["--zones", "20,8,35,1"],                       # no zone 5
        "west": ["--zones", "300,10,400,5,600,7", "--to", "1"],  # zone 5 of 600 cells
    }
    for name, options in shapes.items():
        directory = os.path.join(work, "projects", name)
        os.makedirs(directory)
        subprocess.run([make_sample, "-q"] + options + [name], cwd=directory, check=True)
    result = sh(work, readme_block("batch-make"), env)
    check(result.returncode == 0, "the make loop ended with status %d:\n%s"
          % (result.returncode, result.stderr))
    made = sorted(os.path.relpath(p, work) for p in glob.glob(os.path.join(work, "projects/*/*.answers")))
    check(made == ["projects/%s/%s.answers" % (p, p) for p in ("north", "south", "west")],
          "answer files %r" % made)
    check('tessavo-answers: projects/east/east: --zones "3,5": entry 2 selects no 1D zone of 1-4'
          in result.stderr, "no reason for east, naming it: %r" % result.stderr)
    for name in ("north", "south", "west"):
        directory = os.path.join(work, "projects", name)
        answers = os.path.join(directory, name + ".answers")
        checked = sh(directory, "tessavo-answers check %s %s.answers" % (name, name), env)
        check(checked.returncode == 0 and checked.stdout.split("\n")[-2].startswith("OK: "),
              "%s: check says\n%s" % (name, checked.stdout))
        run = sh(directory, "tessavo %s < %s.answers" % (name, name), env)
        check(run.returncode == 0, "%s: the conversion ended with %d" % (name, run.returncode))
        for z1d in glob.glob(os.path.join(directory, "*.z1d")):
            header = open(z1d, newline="").readline().split("\t")[2:-1]
            zones = {column.split("-")[0] for column in header}
            check(zones == {"Zone3", "Zone5"}, "%s: columns of zones %r" % (z1d, zones))
            check(len(header) <= 255, "%s: %d columns" % (z1d, len(header)))

    # Which projects have which zones.
    result = sh(work, readme_block("answers-jq"), env)
    check(result.returncode == 0, "the jq block ended with status %d:\n%s"
          % (result.returncode, result.stderr))
    expected = ["projects/north/north\t5 zones\t20,8,35,1,12\tdates: true",
                "projects/south/south\t5 zones\t20,8,35,1,12\tdates: false",
                "projects/west/west\t6 zones\t300,10,400,5,600,7\tdates: false"]
    check(sorted(result.stdout.strip().split("\n")) == expected, "jq printed %r" % result.stdout)

print("answer-file recipes: %d session commands, 3 answer files made and converted, jq named "
      "3 projects" % commands)
