// The output period: its days, cyclic over the year end, and the records that the day-and-time
// loop reads on each of them; and the test of a chosen period against the stored one.
#pragma once

#include "file_layout.h" // RxrHeader, kDaySeconds

#include <cstdint> // std::int64_t

// The day after: 365 is followed by 1. A day number that cannot grow (only a damaged header holds
// one) stays, and a walk below stops at its bound.
int next_day(int day);

// The most days a walk goes through: enough for any period of days within the year, and a bound
// for the day numbers of a damaged header.
inline constexpr int kWalkDays = 367;

// Calls visit(day) for the days first, next_day(first), ... through last while visit returns
// true. Returns true when last was visited, false when a visit said stop or last was not met
// within kWalkDays days.
template <typename Visit>
bool walk_days(int first, int last, Visit visit) {
    int day = first;
    for (int i = 0; i < kWalkDays; ++i, day = next_day(day)) {
        if (!visit(day)) return false;
        if (day == last) return true;
    }
    return false;
}

// One day of the output period and the records that the loop reads on it: rows at first,
// first + step, ... up to last_row, then, when day_end is set, the day's end at 86400.
struct PeriodDay {
    int day;
    int first;        // time of the day's first row
    int last_row;     // no row lies after it
    bool day_end;     // the record at 86400 is read ...
    bool end_written; // ... and written as the day's 24:00:00 row; else only checked
    bool rewind;      // then the RZ1 file goes back to its first record
    bool end_unread;  // the day's record at 86400 is stored, but its times miss it: not read

    // The records at first, first + step, ... up to last_row; the records read on the day (those
    // and its end), the records stored for it, and the rows written.
    std::int64_t row_times(int step) const {
        return first <= last_row ? (last_row - first) / step + 1 : 0;
    }
    std::int64_t records(int step) const { return row_times(step) + (day_end ? 1 : 0); }
    std::int64_t stored(int step) const { return records(step) + (end_unread ? 1 : 0); }
    std::int64_t rows(int step) const { return row_times(step) + (day_end && end_written ? 1 : 0); }
};

// The day of the output period start..end as the loop reads it; first_day tells whether it is
// the period's first.
PeriodDay period_day(const RxrHeader& h, int day, int end, bool first_day);

// Calls visit(const PeriodDay&) for every day of the output period start..end, in the order the
// loop reads them. Returns false when end is not met within kWalkDays days (a damaged header).
template <typename Visit>
bool walk_period(const RxrHeader& h, int start, int end, Visit visit) {
    bool first_day = true;
    return walk_days(start, end, [&](int day) {
        visit(period_day(h, day, end, first_day));
        first_day = false;
        return true;
    });
}

// The offset in the RZ1 file of the first record of the output period that starts on `start`:
// whole stored days lie before it (0 when start is date0); INT64_MAX when beyond 64 bits.
std::int64_t period_offset(const RxrHeader& h, std::int64_t bytes_per_day, int start);

// Whether every day of the cyclic period start..end lies in the stored period first..last. A first
// day of 0 stores no day; day numbers outside 1..365 (a damaged header) store none either.
bool check_period(int start, int end, int first, int last);
