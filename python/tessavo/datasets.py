"""to_xarray: a DataFrame of read as an xarray Dataset, for netCDF and the tools that read it.

The Dataset keeps the DataFrame's values where their layout allows it (one block of values, each
contaminant's columns side by side, as read makes them): each variable is a view of that block.
Otherwise the values are copied once, into one block of that layout. xarray is optional: the
module imports without it.
"""

import numpy as np
import pandas as pd

_LEVELS = ["contaminant", "zone", "cell"]


def _xarray():
    try:
        import xarray
    except ImportError as e:
        raise ImportError("to_xarray needs xarray: Debian's python3-xarray (apt install "
                          "python3-xarray)") from e
    return xarray


def _blocks(df, order):
    """The values as one array of a row per column, in the order of the column positions
    `order`: the DataFrame's own block when it holds them so, else one copy."""
    # pandas keeps a block of values as a row per column; of several blocks, to_numpy would first
    # put them together into one (a copy) and then copy that.
    single = len(getattr(getattr(df, "_mgr", None), "blocks", ())) == 1
    if single and (np.diff(order) == 1).all():
        values = df.to_numpy().T
        return values[order[0]:order[0] + len(order)] if len(order) else values[:0]
    dtype = np.result_type(*df.dtypes) if len(df.columns) else np.float32
    values = np.empty((len(order), len(df)), dtype=dtype)
    for to, position in enumerate(order):
        values[to] = df.iloc[:, position].to_numpy()
    return values


def to_xarray(df):
    """The DataFrame (as read, read_z1d or read_dask(...).compute() make it: the columns
    (contaminant, zone, cell)) as an xarray Dataset of the dimensions time and cell.

    Variables: one per contaminant, "contaminant_1", "contaminant_2", ... (attribute
    contaminant: its number), each (time, cell) of the DataFrame's dtype. Coordinates: time (the
    DataFrame's index), cell (the column names of a Z1D header line, "Zone3-Cell10"), and along
    cell, zone and cell_number (the numbers). ds.to_netcdf(path) writes it.

    No value is copied when the DataFrame holds its values in one block with each contaminant's
    columns side by side (a DataFrame of read, unchanged): the Dataset shares its memory, and a
    change of one shows in the other. Otherwise the values are copied once. Raises ValueError
    when the contaminants do not have the same cells. Raises ImportError without xarray
    (Debian's python3-xarray).
    """
    xr = _xarray()
    if not isinstance(df, pd.DataFrame):
        raise TypeError("df: a DataFrame of read, not %s" % type(df).__name__)
    if list(df.columns.names) != _LEVELS:
        raise ValueError("df: its columns are not those of read (levels contaminant, zone, "
                         "cell) but %r" % list(df.columns.names))
    ctms = df.columns.get_level_values("contaminant").to_numpy()
    numbers = list(dict.fromkeys(ctms.tolist()))
    positions = [np.flatnonzero(ctms == m) for m in numbers]
    cells = [list(df.columns[p].droplevel("contaminant")) for p in positions]
    for m, these in zip(numbers[1:], cells[1:]):
        if these != cells[0]:
            raise ValueError("df: contaminant %r has other cells than contaminant %r: a Dataset "
                             "has one set of cells" % (m, numbers[0]))
    order = np.concatenate(positions) if positions else np.empty(0, np.intp)
    values = _blocks(df, order)
    n = len(cells[0]) if cells else 0
    zones = np.array([z for z, _ in cells[0]] if cells else [], dtype=np.int32)
    cell_numbers = np.array([c for _, c in cells[0]] if cells else [], dtype=np.int32)
    names = ["Zone%d-Cell%d" % (z, c) for z, c in zip(zones, cell_numbers)]
    variables = {
        "contaminant_%d" % m: xr.Variable(("time", "cell"), values[k * n:(k + 1) * n].T,
                                          attrs={"contaminant": m})
        for k, m in enumerate(numbers)}
    coords = {"time": df.index, "cell": names, "zone": ("cell", zones),
              "cell_number": ("cell", cell_numbers)}
    return xr.Dataset(variables, coords=coords)
