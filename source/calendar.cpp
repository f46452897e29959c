// The calendar of day numbers: the month of a day number and the reading of a typed date.
#include "calendar.h"

#include <algorithm> // std::min
#include <cstdio>    // std::snprintf
#include <cstring>   // std::strlen, std::memcpy

// Converts day numbers and seconds of a day to short texts, and typed dates back to day numbers.
// The month tables of calendar.h are indexed from 0, and a day number is the days before its month
// plus the day of the month. No state is kept; results go to the caller's buffers.
int month_of(int day) {
    // Day 59 stops at m = 2, where kDaysBefore is 59, and gives 1, February; day 60 gives 2,
    // March.
    for (int m = 1; m < 12; ++m)
        if (kDaysBefore[m] >= day) return m - 1;
    return 11;
}

std::size_t month_day_text(int day, char* out) {
    const int m = month_of(day);
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d", m + 1, day - kDaysBefore[m]);
    // Eight characters would leave no room for the terminator in the caller's 8 bytes.
    if (std::strlen(text) >= 8) std::snprintf(text, sizeof text, "%d/??", m + 1);
    const std::size_t n = std::min<std::size_t>(std::strlen(text), 7);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

void hms_text(int seconds, char* out) {
    const int parts[3] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
    for (int i = 0; i < 3; ++i) {
        out[3 * i] = static_cast<char>('0' + parts[i] / 10);
        out[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
        if (i < 2) out[3 * i + 2] = ':';
    }
}

bool parse_date(const char* text, int* day) {
    char letters[4] = {};
    int nletters = 0, ndigits = 0, value = 0;
    bool first_letter = true;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            // A fourth letter would overwrite the terminator that str_equal needs.
            if (nletters == 3) return false;
            bool upper = c <= 'Z';
            // Case is brought to the table's form: "jAN" becomes "Jan".
            if (first_letter && !upper) c = static_cast<char>(c - 'a' + 'A');
            if (!first_letter && upper) c = static_cast<char>(c - 'A' + 'a');
            first_letter = false;
            letters[nletters++] = c;
        } else if (c >= '0' && c <= '9') {
            if (ndigits == 2) return false;
            ++ndigits;
            value = value * 10 + (c - '0');
        } else if (c != ' ') {
            return false;
        }
    }
    for (int m = 0; m < 12; ++m) {
        if (!str_equal(letters, kMonthName[m])) continue;
        // A text without digits leaves value at 0 and is refused here.
        if (value < 1 || value > kMonthLength[m]) return false;
        *day = kDaysBefore[m] + value;
        return true;
    }
    return false;
}

bool str_equal(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
