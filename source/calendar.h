// The calendar of day numbers: a year of 365 days with no leap day, its month tables, the month
// of a day number, the seconds of a period's days, and the reading of a typed date.
#pragma once

#include <array>   // the month tables
#include <cstddef> // std::size_t
#include <cstdint> // std::int64_t

inline constexpr int kYearDays = 365;     // days of the year, numbered 1 to 365
inline constexpr int kDaySeconds = 86400; // seconds of a day: 86400 is its end, 24:00:00

// Indexed by month 0 (January) to 11 (December).
inline constexpr std::array<const char*, 12> kMonthName = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr std::array<int, 12> kMonthLength = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
inline constexpr std::array<int, 12> kDaysBefore = {0,   31,  59,  90,  120, 151,
                                                    181, 212, 243, 273, 304, 334};

// The midnights of a period's days, in seconds from 00:00 of Jan01 of the year in which the stored
// period begins (on day stored_first), in years of 365 days. The days come in the order of the
// period: a first day below stored_first lies past the stored period's year end, and a day below
// the day before it starts the next year (the period went over the year end).
class PeriodMidnights {
  public:
    explicit PeriodMidnights(int stored_first) : stored_first_(stored_first) {}
    std::int64_t next(int day) {
        if (day < (any_ ? before_ : stored_first_)) ++years_;
        any_ = true;
        before_ = day;
        return (std::int64_t(day) - 1 + years_ * kYearDays) * std::int64_t(kDaySeconds);
    }

  private:
    int stored_first_;
    bool any_ = false;
    int before_ = 0;
    std::int64_t years_ = 0;
};

// Month index of a day number; days below 1 fall in January, days above 334 in December.
int month_of(int day);

// The month/day text of a day number, "1/1" .. "12/31", into out (8 bytes, with a terminator);
// a day outside 1..365 is shown in the form of the month that month_of gives it, and as "12/??"
// (its month and "??") when the text would be longer than 7 characters. Returns its length.
std::size_t month_day_text(int day, char* out);

// The 8 characters "hh:mm:ss" of a time of day of 0 to 86400 seconds at out (no terminator).
void hms_text(int seconds, char* out);

// A typed date (MmmDD: a month abbreviation and a day of the month, letters, digits and blanks
// in any order and case) to its day number. Returns true and sets *day when the text is a valid
// date; false, with *day untouched, when it is not.
bool parse_date(const char* text, int* day);

// Whether the two texts are equal character for character and of the same length.
bool str_equal(const char* a, const char* b);
