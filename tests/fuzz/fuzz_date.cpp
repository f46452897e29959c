// Fuzz harness of parse_date: the input (up to its first NUL byte) is a typed date. The result is
// checked against a plain model of the date rules written here; a date that parses lies in 1 to
// 365, its day_text parses back to the same day and its date_text shows the same month and day;
// parse_date reports nothing.
#include "fuzz_support.h"
#include "../test_files.h"
#include "calendar.h"

#include <cstring>
#include <string>

namespace {

// Month letters in any case, at most two digits, blanks anywhere; 0 when valid.
int model_date(const char* text, int* day, int* month, int* mday) {
    std::string letters;
    int digits = 0, value = 0;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        if (upper || lower) {
            if (letters.size() == 3) return 1;
            char folded = static_cast<char>(upper ? c - 'A' : c - 'a');
            letters += static_cast<char>(folded + (letters.empty() ? 'A' : 'a'));
        } else if (c >= '0' && c <= '9') {
            if (digits == 2) return 1;
            ++digits;
            value = value * 10 + (c - '0');
        } else if (c != ' ') {
            return 1;
        }
    }
    int before = 0;
    for (std::size_t m = 0; m < kMonths.size(); before += kMonths[m].days, ++m) {
        if (letters != kMonths[m].name) continue;
        if (value < 1 || value > kMonths[m].days) return 1;
        *day = before + value;
        *month = static_cast<int>(m) + 1;
        *mday = value;
        return 0;
    }
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    reset_run_state();
    error_msg(-2, __FILE__, __LINE__, {});

    int day = -7;
    const int status = parse_date(text.c_str(), &day) ? 0 : 1;
    FUZZ_CHECK(error_msg(-1, __FILE__, __LINE__, {}) == 0, "parse_date made a report");

    int want_day = 0, month = 0, mday = 0;
    const int want = model_date(text.c_str(), &want_day, &month, &mday);
    FUZZ_CHECK(status == want, "'%s': status %d, expected %d", text.c_str(), status, want);
    if (status != 0) return 0;

    FUZZ_CHECK(day >= 1 && day <= 365, "'%s' gave day %d", text.c_str(), day);
    FUZZ_CHECK(day == want_day, "'%s' gave day %d, expected %d", text.c_str(), day, want_day);

    const std::string shown = day_text(day);
    int again = -7;
    FUZZ_CHECK(parse_date(shown.c_str(), &again) && again == day,
               "day %d shows as '%s', which parses to %d", day, shown.c_str(), again);
    FUZZ_CHECK(shown == std::string(kMonths[std::size_t(month - 1)].name) + (mday < 10 ? "0" : "") +
                            std::to_string(mday),
               "day %d shows as '%s'", day, shown.c_str());
    const std::string numeric = date_text(day);
    FUZZ_CHECK(numeric == std::to_string(month) + "/" + std::to_string(mday),
               "day %d has the date text '%s'", day, numeric.c_str());
    FUZZ_CHECK(error_msg(-1, __FILE__, __LINE__, {}) == 0, "day %d made a report", day);
    return 0;
}
