// The output period: the days it passes through and the records that each of them reads.
#include "period.h"

#include "calendar.h" // kYearDays

#include <climits> // INT_MAX

int next_day(int day) {
    if (day == kYearDays) return 1;
    return day < INT_MAX ? day + 1 : day;
}

// The rows of a day run from its first time (time0 on the first stored day, else 0) every step
// seconds. On the last stored day, when it ends the period, they run up to and including time1
// when that lies before 86400, or when the day's times do not meet 86400 (a day that starts off
// the grid of a step that divides the day: its record at 86400 is not one of its rows). Otherwise
// they run up to the last time that leaves a whole step before 86400, followed by the day's end at
// 86400 (its end-of-day record, or the 24:00:00 row of a last stored day that ends the period).
// After the last stored day, when the period goes on, the file goes back to its first record: only
// a year of stored days lets a period pass it.
PeriodDay period_day(const RxrHeader& h, int day, int end, bool first_day) {
    const bool last_day = day == end;
    const bool last_stored = last_day && day == h.date1;
    PeriodDay d{};
    d.day = day;
    d.first = first_day && day == h.date0 ? h.time0 : 0;
    const bool off_grid = kDaySeconds % h.step == 0 && d.first % h.step != 0;
    if (last_stored && (h.time1 < kDaySeconds || off_grid)) {
        d.last_row = h.time1;
        d.end_unread = h.time1 == kDaySeconds;
    } else {
        d.last_row = kDaySeconds - h.step;
        d.day_end = !last_day || last_stored;
        d.end_written = last_stored;
    }
    d.rewind = !last_day && day == h.date1;
    return d;
}

std::int64_t period_offset(const RxrHeader& h, std::int64_t bytes_per_day, int start) {
    int shift = start - h.date0;
    if (shift == 0) return 0;
    if (shift < 0) shift += kYearDays;
    return bytes_per_day > INT64_MAX / shift ? INT64_MAX : shift * bytes_per_day;
}

bool check_period(int start, int end, int first, int last) {
    auto in_year = [](int day) { return day >= 1 && day <= kYearDays; };
    bool stored[kYearDays + 1] = {};
    if (first != 0) {
        if (!in_year(first) || !in_year(last)) return false;
        walk_days(first, last, [&](int day) { return stored[day] = true; });
    }
    if (!in_year(start) || !in_year(end)) return false;
    return walk_days(start, end, [&](int day) { return stored[day]; });
}
