"""Fixtures of the Python module's tests: the built programs, sample projects written by
tessavo-make-sample, and conversions by the program itself.

ctest runs the tests with the build's paths in the environment (tests/python/CMakeLists.txt); by
hand, tools/pytest [PYTEST_ARGUMENTS] runs them the same way on build/release, with Debian's
/usr/bin/python3 (a python3 first on the PATH may lack the Debian packages).
"""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("TESSAVO_BUILD", os.path.join(SOURCE, "build", "release"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # model.py

import model  # noqa: E402


def program(name):
    path = os.path.join(BUILD, name)
    if not os.access(path, os.X_OK):
        pytest.exit("%s is not built (TESSAVO_BUILD=%s)" % (name, BUILD), returncode=2)
    return path


class Projects:
    """Sample projects in a directory of their own, each written once per test session."""

    def __init__(self, root):
        self.root = root
        self.made = {}

    def make(self, name, options=(), patch=None):
        """The project written with the sample writer's options; patch(base), when given, then
        changes its files. Returns the project's path without extension."""
        recipe = (tuple(options), patch)
        if name in self.made:
            base, made_by = self.made[name]
            # One name, one project for the whole session: a test module that asked for
            # another one under the same name would silently get the first.
            if made_by != recipe:
                raise ValueError("project %r was made before with other options or another "
                                 "patch: give this one a name of its own" % name)
            return base
        directory = os.path.join(self.root, name)
        os.makedirs(directory)
        subprocess.run([program("tessavo-make-sample"), "-q", *options, name],
                       cwd=directory, check=True)
        base = os.path.join(directory, name)
        if patch:
            patch(base)
        self.made[name] = (base, recipe)
        return base


@pytest.fixture(scope="session")
def projects(tmp_path_factory):
    return Projects(str(tmp_path_factory.mktemp("projects")))


def convert(base, answers, workdir):
    """Converts a copy of the project in workdir with the answer lines, as a user runs the
    program; returns (exit status, standard error, the Z1D files' paths by contaminant from 1)."""
    name = os.path.basename(base)
    os.makedirs(workdir, exist_ok=True)
    for ext in (".rxr", ".rz1"):
        if os.path.exists(base + ext):
            os.link(base + ext, os.path.join(workdir, name + ext))
    link = os.path.join(workdir, "tessavo")  # the run log goes beside the program's path
    os.symlink(program("tessavo"), link)
    run = subprocess.run([link, name], cwd=workdir, input="".join(a + "\n" for a in answers),
                         capture_output=True, text=True)
    files = {}
    for entry in os.listdir(workdir):
        if entry.startswith(name + "-ctm") and entry.endswith(".z1d"):
            files[int(entry[len(name) + 4:-4]) + 1] = os.path.join(workdir, entry)
    return run.returncode, run.stderr, files


def without_package(package, code, tmp_path):
    """The standard output of code run by /usr/bin/python3 where importing package fails, as
    where it is not installed (a module of that name that raises ImportError comes first)."""
    (tmp_path / package).mkdir()
    (tmp_path / package / "__init__.py").write_text("raise ImportError('no %s here')\n" % package)
    env = dict(os.environ, PYTHONPATH="%s:%s" % (tmp_path, os.environ.get("PYTHONPATH", "")))
    run = subprocess.run(["/usr/bin/python3", "-c", code], env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    return run.stdout


def fatal_of(stderr):
    """The message of the program's FATAL report on standard error."""
    reports = re.findall(r"FATAL (.*)\n", stderr)
    assert reports, "no FATAL report in %r" % stderr
    return reports[-1]


def _odd_nans(base):
    """NaNs that only a copy of the bits keeps: signalling ones and ones with a payload."""
    p = model.Project(base)
    data = np.memmap(base + ".rz1", dtype=p.record, mode="r+")
    for record, bits in enumerate((0x7f800001, 0x7fc12345, 0xffbfffff, 0xff800abc), 1):
        data["v"][record, record % p.h["_nC1D"], 0] = bits
    data.flush()


# The projects of the tests, as the sample writer's options (and a patch of their files).
PROJECTS = {
    # Whole days: the period dialogue is held.
    "demo": dict(options=[]),
    "yearend": dict(options=["--from", "364", "--to", "2", "--step", "21600", "--zones",
                             "7,1,10", "--contaminants", "2"]),
    # A whole stored year: a period over its end goes back to the first record.
    "year": dict(options=["--all-year", "--step", "43200", "--zones", "2,1", "--contaminants",
                          "1"]),
    # A whole year from Jun12: its Jan01 to Jun11 are of the next year.
    "midyear": dict(options=["--from", "163", "--to", "162", "--step", "21600", "--zones", "3,2",
                             "--contaminants", "2"]),
    "step7000": dict(options=["--to", "2", "--step", "7000", "--zones", "4,3",
                              "--contaminants", "1"]),
    # Parts of days: the whole stored period, no dates asked; zones of no cells.
    "partday": dict(options=["--from", "40,3600", "--to", "40,43200", "--step", "1800",
                             "--zones", "0,5,4", "--values", "index"]),
    "offgrid": dict(options=["--from", "10,1800", "--to", "10", "--step", "3600", "--zones",
                             "3", "--contaminants", "1"]),
    "offgrid_days": dict(options=["--from", "5,900", "--to", "7,43200", "--step", "3600",
                                  "--zones", "2,6", "--contaminants", "2"]),
    # NaN, -0, infinities, subnormals and the like, zones of 0 and -2 cells.
    "edge": dict(options=["--values", "edge", "--to", "2", "--zones", "3,0,-2,5",
                          "--contaminants", "2"], patch=_odd_nans),
    # Ranges of records for several threads.
    "threads": dict(options=["--from", "1", "--to", "10", "--step", "60", "--zones", "30,20",
                             "--contaminants", "2"]),
}


@pytest.fixture(scope="session")
def project(projects):
    """project(name): the path of one of PROJECTS, written on first use."""
    return lambda name: projects.make(name, PROJECTS[name]["options"],
                                      PROJECTS[name].get("patch"))
