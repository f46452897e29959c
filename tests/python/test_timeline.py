"""One timeline for every read of a project: a row has the same time (and with year the same
date) in every output period that holds it, and periods read one after the other concatenate in
order, on stored periods over the year end and within one year."""

import numpy as np
import pandas as pd
import pytest

import model
import tessavo

# Stored periods of whole days (the dialogue asks dates), at four rows a day.
PERIODS = {
    "a whole year from Jun12": ["--from", "163", "--to", "162"],
    "Oct27 to Feb09": ["--from", "300", "--to", "40"],
    "from Dec31": ["--from", "365", "--to", "5"],
    "to Jan01": ["--from", "355", "--to", "1"],
    "within a year": ["--from", "60", "--to", "90"],
    "a whole year from Jan01": ["--all-year"],
}

YEARS = [None, 2023]  # 2024, the second year of a period from 2023, has a Feb 29


@pytest.fixture(scope="module", params=PERIODS, ids=PERIODS.keys())
def stored(request, projects):
    """(the project, its model, its whole read at each of YEARS, the (day, seconds) row at each
    place of the whole read)."""
    name = "timeline-%d" % list(PERIODS).index(request.param)
    base = projects.make(name, PERIODS[request.param] +
                         ["--step", "21600", "--zones", "3,1", "--contaminants", "2"])
    p = model.Project(base)
    whole = {year: tessavo.read(base, year=year) for year in YEARS}
    place = {row: i for i, row in enumerate(p.rows())}
    assert len(place) == len(whole[None])
    return base, p, whole, place


def stored_days(p):
    """The stored period's day numbers, in its order."""
    days, day = [], p.h["date0"]
    while True:
        days.append(day)
        if day == p.h["date1"]:
            return days
        day = 1 if day == 365 else day + 1


def same_rows(window, whole, places):
    """The window is the whole read's rows at places: the same times and the same values."""
    pd.testing.assert_index_equal(window.index, whole.index[places])
    np.testing.assert_array_equal(window.to_numpy().view(np.uint32),
                                  whole.to_numpy()[places].view(np.uint32))


def test_every_window_dates_its_rows_as_the_whole_read_does(stored):
    base, p, whole, place = stored
    last = p.h["date1"]
    for start in stored_days(p):
        # To the stored period's last day, and the one day alone.
        for end in sorted({last, start}):
            places = [place[row] for row in p.rows(start, end)]
            for year in YEARS:
                window = tessavo.read(base, start=start, end=end, year=year)
                try:
                    same_rows(window, whole[year], places)
                except AssertionError as e:
                    raise AssertionError("start %s, end %s, year %s: %s"
                                         % (model.date_text(start), model.date_text(end), year,
                                            e)) from None


def test_two_windows_one_after_the_other_concatenate_in_order(stored):
    base, p, whole, _ = stored
    days = stored_days(p)
    for before, start in zip(days, days[1:]):
        for year in YEARS:
            first = tessavo.read(base, end=before, year=year)
            then = tessavo.read(base, start=start, year=year)
            both = pd.concat([first, then])
            where = "%s | %s, year %s" % (model.date_text(before), model.date_text(start), year)
            assert both.index.is_monotonic_increasing and both.index.is_unique, where
            assert both.index.equals(whole[year].index), where
