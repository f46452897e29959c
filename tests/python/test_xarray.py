"""tessavo.to_xarray and read(..., as_xarray=True): the Dataset holds the DataFrame's values bit for
bit with the dimensions time and cell, shares the memory of a DataFrame of read, copies once
otherwise, and goes to netCDF and back."""

import tracemalloc

import numpy as np
import pandas as pd
import pytest

import tessavo
from conftest import without_package

xr = pytest.importorskip("xarray")

CASES = [("demo", {}), ("demo", dict(contaminants=[3, 1], zones="2,5", every=4, year=2001)),
         ("edge", {}), ("partday", dict(zones=[1]))]


def case_id(case):
    return case[0] + "".join("-%s=%s" % item for item in case[1].items())


def check(ds, df):
    """Every variable holds its contaminant's columns of df, bit for bit, with their labels."""
    ctms = list(dict.fromkeys(df.columns.get_level_values("contaminant")))
    assert list(ds.data_vars) == ["contaminant_%d" % m for m in ctms]
    pd.testing.assert_index_equal(ds.indexes["time"], df.index)
    if not ctms:  # zones of no cells: no column at all
        assert ds.sizes["cell"] == 0
        return
    assert ds["contaminant_%d" % ctms[0]].dims == ("time", "cell")
    cells = df[ctms[0]].columns
    assert list(ds["zone"].values) == list(cells.get_level_values("zone"))
    assert list(ds["cell_number"].values) == list(cells.get_level_values("cell"))
    assert list(ds["cell"].values) == ["Zone%d-Cell%d" % c for c in cells]
    for m in ctms:
        variable = ds["contaminant_%d" % m]
        assert variable.attrs["contaminant"] == m
        assert variable.dtype == np.float32
        np.testing.assert_array_equal(variable.values.view(np.uint32),
                                      df[m].to_numpy().view(np.uint32))


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_the_dataset_shares_the_memory_of_read_s_dataframe(project, case):
    name, choice = case
    df = tessavo.read(project(name), **choice)
    ds = tessavo.to_xarray(df)
    check(ds, df)
    if df.shape[1]:
        for variable in ds.data_vars.values():
            assert np.shares_memory(variable.values, df.to_numpy())
    check(tessavo.read(project(name), **choice, as_xarray=True), df)


def copied(frame):
    """The Dataset of the frame, and the most memory that making it took, in bytes."""
    tracemalloc.start()
    try:
        ds = tessavo.to_xarray(frame)
        return ds, tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_a_dataframe_of_several_blocks_or_out_of_order_is_copied_once(project):
    df = tessavo.read(project("threads"))  # 5.8 MB of values
    size = df.to_numpy().nbytes
    # Each contaminant its own block, the second first.
    parts = pd.concat([df[[m]] for m in (2, 1)], axis=1)
    # One block, but the contaminants' columns interleaved.
    mixed = df.iloc[:, np.argsort(df.columns.get_level_values("cell"), kind="stable")]
    for frame in (parts, mixed):
        ds, peak = copied(frame)
        check(ds, frame)
        assert not any(np.shares_memory(v.values, df.to_numpy()) for v in ds.data_vars.values())
        assert size <= peak < 1.2 * size


def test_the_dataset_goes_to_netcdf_and_back(project, tmp_path):
    df = tessavo.read(project("yearend"), year=2001)
    path = str(tmp_path / "yearend.nc")
    tessavo.to_xarray(df).to_netcdf(path)
    with xr.open_dataset(path) as back:
        check(back.load(), df)


@pytest.mark.parametrize("frame,error,match", [
    (pd.DataFrame({"a": [1.0]}), ValueError, "levels contaminant, zone, cell"),
    ([1, 2], TypeError, "a DataFrame of read"),
])
def test_what_to_xarray_refuses(frame, error, match):
    with pytest.raises(error, match=match):
        tessavo.to_xarray(frame)


def test_contaminants_of_other_cells_are_refused(project):
    df = tessavo.read(project("demo"))
    with pytest.raises(ValueError, match="contaminant 2 has other cells than contaminant 1"):
        tessavo.to_xarray(df.drop(columns=[(2, 1, 1)]))


def test_without_xarray_the_module_imports_and_to_xarray_names_the_package(project, tmp_path):
    code = ("import tessavo\n"
            "df = tessavo.read(%r)\n"
            "try:\n"
            "    tessavo.to_xarray(df)\n"
            "except ImportError as e:\n"
            "    print(e)\n") % project("demo")
    assert "python3-xarray" in without_package("xarray", code, tmp_path)
