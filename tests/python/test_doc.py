"""The module's documentation as a user follows it: the README's pandas session run as it stands
on the sample project, doc/python.md's example over a year end and its examples of read_many,
read_dask and to_xarray on projects of the sample writer, and the module installed by cmake
--install under a prefix and imported with the PYTHONPATH that the README gives."""

import os
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import tessavo
from conftest import BUILD, SOURCE, convert, program

# The recipe blocks are looked up as the recipe tests look them up: in exactly one place of
# README.md, doc/recipes.md and doc/python.md.
sys.path.insert(0, os.path.join(SOURCE, "tests", "recipes"))
from recipes import readme_block as block  # noqa: E402


def test_the_pandas_session_runs_as_it_stands(tmp_path, monkeypatch):
    subprocess.run([program("tessavo-make-sample"), "-q", "demo"], cwd=str(tmp_path), check=True)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MPLBACKEND", "Agg")
    session = {}
    exec(compile(block("python-module"), "README.md (python-module)", "exec"), session)
    df, peak = session["df"], session["peak"]
    assert df.shape == (49, 141)
    assert list(peak.index) == [3, 5]
    for zone in (3, 5):
        assert peak[zone] == np.nanmax(df[1][zone].to_numpy())
    with open("zone5.png", "rb") as png:
        assert png.read(8) == b"\x89PNG\r\n\x1a\n"


def test_the_year_end_example_runs_as_it_stands(tmp_path, monkeypatch, capsys):
    # The page's project, written by this build's sample writer.
    make = block("python-year-end-project").split()
    assert make[0] == "tessavo-make-sample"
    subprocess.run([program(make[0])] + make[1:], cwd=str(tmp_path), check=True,
                   capture_output=True)
    monkeypatch.chdir(tmp_path)
    session = {}
    exec(compile(block("python-year-end"), "doc/python.md (python-year-end)", "exec"), session)
    printed = capsys.readouterr().out.split("\n")
    january, whole = session["january"], session["tessavo"].read("winter", year=2024)
    # The comments say what the lines print.
    assert printed[0] == str(january.index[0]) == "2025-01-01 00:00:00"
    assert printed[1] == str(pd.Timedelta(days=365))
    assert january.index.equals(whole.index[-len(january):])
    # The page's read_z1d of a conversion of January: read's rows from 2025-01-01, and from
    # 2024-01-01 without first_day.
    status, err, files = convert(os.path.join(str(tmp_path), "winter"),
                                 ["Jan01", "Jan31", "1", "", "1", ""], str(tmp_path / "run"))
    assert status == 0, err
    back = tessavo.read_z1d(files[1], first_day="Dec01", year=2024)
    assert back.index.equals(tessavo.read("winter", start="Jan01", end="Jan31", year=2024).index)
    assert back.index[0] == pd.Timestamp("2025-01-01")
    assert tessavo.read_z1d(files[1], year=2024).index[0] == pd.Timestamp("2024-01-01")


def test_the_installed_module_is_imported_with_the_page_s_pythonpath(tmp_path):
    install_dir = os.environ.get("TESSAVO_PYTHON_INSTALL_DIR")
    cmake = os.environ.get("TESSAVO_CMAKE", "cmake")
    if not install_dir:
        pytest.skip("ctest gives the install directory (TESSAVO_PYTHON_INSTALL_DIR)")
    prefix = str(tmp_path / "prefix")
    script = block("python-install")
    # The page takes the module's directory from the build and names Debian's interpreter.
    assert not re.search(r"python3\.[0-9]", script), "the page names a Python version's directory"
    assert "/usr/bin/python3 " in script, "the page names no interpreter"
    script = (script.replace("cmake ", "%s " % cmake).replace("build/release", BUILD)
              .replace("/opt/tessavo", prefix))
    # The page is for Debian, whose python3 is /usr/bin/python3.
    env = dict(os.environ, PATH="/usr/bin:" + os.environ.get("PATH", ""))
    env.pop("PYTHONPATH", None)
    run = subprocess.run(["bash", "-e", "-c", script], env=env, capture_output=True, text=True,
                         cwd=str(tmp_path))
    assert run.returncode == 0, run.stderr
    where = run.stdout.strip().split("\n")[-1]
    assert where == os.path.join(prefix, install_dir, "tessavo", "__init__.py")
    # The installed module reads a project, from any directory.
    subprocess.run([program("tessavo-make-sample"), "-q", "demo"], cwd=str(tmp_path), check=True)
    env["PYTHONPATH"] = os.path.join(prefix, install_dir)
    read = subprocess.run(["/usr/bin/python3", "-c",
                           "import tessavo; print(tessavo.read('demo', zones=[4]).shape)"],
                          env=env, capture_output=True, text=True, cwd=str(tmp_path))
    assert (read.returncode, read.stdout) == (0, "(73, 3)\n"), read.stderr


@pytest.fixture
def runs(tmp_path, monkeypatch):
    """The projects of doc/python.md's examples: runs/a/a (the sample), runs/b/b (other zones and
    days), runs/damaged/damaged (the sample with its RZ1 file cut), the directory the current."""
    for name, options in (("a", []), ("b", ["--zones", "4,6,8", "--contaminants", "2", "--to",
                                            "5"]), ("damaged", [])):
        os.makedirs(tmp_path / "runs" / name)
        subprocess.run([program("tessavo-make-sample"), "-q", *options, name],
                       cwd=str(tmp_path / "runs" / name), check=True)
    os.truncate(tmp_path / "runs" / "damaged" / "damaged.rz1", 1000)
    monkeypatch.chdir(tmp_path)


def run_block(name):
    session = {}
    exec(compile(block(name), "doc/python.md (%s)" % name, "exec"), session)
    return session


def test_the_read_many_example_runs_as_it_stands(runs):
    session = run_block("python-read-many")
    df, failed, zone3 = session["df"], session["failed"], session["zone3"]
    assert list(failed["project"]) == ["runs/damaged/damaged"]
    assert list(df.columns.get_level_values("project").unique()) == ["runs/a/a", "runs/b/b"]
    for p in ("runs/a/a", "runs/b/b"):
        own = tessavo.read(p, zones="3", year=2001)[1]
        np.testing.assert_array_equal(zone3[p].dropna().to_numpy(),
                                      own.max(axis=1).to_numpy())


def test_the_read_dask_example_runs_as_it_stands(runs):
    pytest.importorskip("distributed")
    session = run_block("python-read-dask")
    assert session["ddf"].npartitions == 3
    want = tessavo.read("runs/a/a", year=2001)[1].max(axis=1).resample("1D").max()
    pd.testing.assert_series_equal(session["daily"], want)


def test_the_xarray_example_runs_as_it_stands(runs):
    xr = pytest.importorskip("xarray")
    run_block("python-xarray")
    df = tessavo.read("runs/a/a", zones="3,5", year=2001)
    with xr.open_dataset("a.nc") as ds:
        np.testing.assert_array_equal(ds["contaminant_1"].values, df[1].to_numpy())
        assert list(ds["cell"].values)[:2] == ["Zone3-Cell1", "Zone3-Cell2"]
