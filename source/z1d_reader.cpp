// A Z1D file read back: the header line, the rows' dates and times, the values' texts.
#include "z1d_reader.h"

#include "calendar.h" // the month tables, PeriodMidnights, kDaySeconds
#include "files.h"    // Fd, open_for_reading, pread_fully
#include "pool.h"     // ThreadPool

#include <sys/stat.h> // fstat

#include <algorithm>    // std::min
#include <atomic>       // the rows' cursor
#include <charconv>     // std::from_chars
#include <cstdlib>      // std::strtof
#include <cstring>      // std::memchr
#include <mutex>        // the first wrong row
#include <string_view>  // the header's columns
#include <system_error> // std::errc

namespace {

// Rows read by one thread at a time.
constexpr std::int64_t kRowRange = 4096;

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A whole number of 1 to 9 digits at p (before end); p moves past it. -1: none there.
std::int32_t number(const char*& p, const char* end) {
    std::int32_t n = 0;
    int digits = 0;
    for (; p < end && digit(*p) && digits < 9; ++p, ++digits) n = n * 10 + (*p - '0');
    return digits > 0 && (p == end || !digit(*p)) ? n : -1;
}

// "ZoneZ-CellK", with Z and K from 1.
bool column_name(std::string_view name, std::int32_t& zone, std::int32_t& cell) {
    const char* p = name.data();
    const char* end = p + name.size();
    if (!name.starts_with("Zone")) return false;
    p += 4;
    zone = number(p, end);
    if (zone < 1 || std::string_view(p, std::size_t(end - p)).substr(0, 5) != "-Cell") return false;
    p += 5;
    cell = number(p, end);
    return cell >= 1 && p == end;
}

// The value text from p: the float nearest to it, as from_chars reads it; one beyond the floats
// is an infinity and one below them zero or a subnormal, as strtof gives it.
const char* value(const char* p, const char* end, float& v) {
    const auto [stop, error] = std::from_chars(p, end, v);
    if (error == std::errc::result_out_of_range) {
        const std::string text(p, stop);
        v = std::strtof(text.c_str(), nullptr);
        return stop;
    }
    return error == std::errc() ? stop : nullptr;
}

} // namespace

Z1dProblem Z1dText::load(const std::string& path) {
    Z1dProblem problem;
    text_.clear();
    zones_.clear();
    cells_.clear();
    starts_.clear();
    Fd fd(open_for_reading(path));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        problem.kind = Z1dProblem::not_opened;
        return problem;
    }
    // The file is read to its end, whatever its size was when it was opened.
    text_.resize(std::size_t(st.st_size > 0 ? st.st_size : 0) + 1);
    std::size_t have = 0;
    for (;;) {
        const ReadOutcome got =
            pread_fully(fd.get(), text_.data() + have, text_.size() - have, off_t(have));
        have += got.bytes;
        if (got.failed) {
            problem.kind = Z1dProblem::read_failed;
            return problem;
        }
        if (have < text_.size()) break;
        text_.resize(text_.size() * 2);
    }
    text_.resize(have);

    // The header line: Date, Time and a ZoneZ-CellK name per column, each followed by a tab.
    problem.kind = Z1dProblem::bad_header;
    problem.line = 1;
    const std::size_t eol = text_.find('\n');
    if (eol == std::string::npos) {
        problem.what = text_.empty() ? "the file is empty" : "the line has no line end";
        return problem;
    }
    std::string_view header(text_.data(), eol);
    if (header.ends_with('\r')) header.remove_suffix(1);
    if (header.ends_with('\t')) header.remove_suffix(1);
    std::size_t column = 0;
    for (std::size_t at = 0; at <= header.size(); ++column) {
        const std::size_t tab = std::min(header.find('\t', at), header.size());
        const std::string_view name = header.substr(at, tab - at);
        at = tab + 1;
        std::int32_t zone = 0, cell = 0;
        if (column == 0 && name == "Date") continue;
        if (column == 1 && name == "Time") continue;
        if (column >= 2 && column_name(name, zone, cell)) {
            zones_.push_back(zone);
            cells_.push_back(cell);
            continue;
        }
        problem.what = "column " + std::to_string(column + 1) + " is \"" +
                       std::string(name.substr(0, 40)) + "\", not " +
                       (column == 0   ? "Date"
                        : column == 1 ? "Time"
                                      : "a name ZoneZ-CellK");
        return problem;
    }
    if (column < 2) {
        problem.what = "it has no Time column";
        return problem;
    }
    for (std::size_t at = eol + 1; at < text_.size();) {
        starts_.push_back(at);
        const void* next = std::memchr(text_.data() + at, '\n', text_.size() - at);
        at = next ? std::size_t(static_cast<const char*>(next) - text_.data()) + 1 : text_.size();
    }
    return Z1dProblem{};
}

const char* Z1dText::read_row(std::int64_t i, float* out, int& day, int& time) const {
    const char* p = text_.data() + starts_[std::size_t(i)];
    const char* end =
        i + 1 < rows() ? text_.data() + starts_[std::size_t(i) + 1] : text_.data() + text_.size();
    if (end == p || end[-1] != '\n') return "the line has no line end: the file is cut there";
    // The date m/d.
    const std::int32_t month = number(p, end);
    if (month < 1 || month > 12 || p == end || *p++ != '/')
        return "no date month/day at the start of the line";
    const std::int32_t of_month = number(p, end);
    if (of_month < 1 || of_month > kMonthLength[std::size_t(month - 1)])
        return "no date month/day at the start of the line";
    day = kDaysBefore[std::size_t(month - 1)] + of_month;
    if (p == end || *p++ != '\t') return "no tab after the date";
    // The time hh:mm:ss, 00:00:00 to 24:00:00.
    const char* clock = p;
    bool clock_ok = end - p >= 8 && clock[2] == ':' && clock[5] == ':';
    for (int k : {0, 1, 3, 4, 6, 7}) clock_ok = clock_ok && digit(clock[k]);
    if (clock_ok) {
        const int h = (clock[0] - '0') * 10 + clock[1] - '0';
        const int m = (clock[3] - '0') * 10 + clock[4] - '0';
        const int s = (clock[6] - '0') * 10 + clock[7] - '0';
        time = h * 3600 + m * 60 + s;
        clock_ok = m < 60 && s < 60 && time <= kDaySeconds;
    }
    if (!clock_ok) return "no time hh:mm:ss from 00:00:00 to 24:00:00 after the date";
    p += 8;
    if (p == end || *p++ != '\t') return "no tab after the time";
    // A value per column, each followed by a tab (the last one's tab may be missing).
    const std::size_t n = zones_.size();
    for (std::size_t c = 0; c < n; ++c) {
        if (*p == '\r' || *p == '\n') return "fewer values than the header line has columns";
        float v = 0;
        p = value(p, end, v);
        // A number must end at its tab or the line's end: "1x" is no number either.
        if (!p || (p != end && *p != '\t' && *p != '\r' && *p != '\n'))
            return "a value that is no number";
        out[c * std::size_t(rows())] = v;
        if (*p == '\t') {
            ++p;
        } else if (c + 1 < n) {
            return "fewer values than the header line has columns";
        }
    }
    if (*p == '\r') ++p;
    if (*p != '\n') return "more values than the header line has columns";
    return nullptr;
}

Z1dProblem Z1dText::read_rows(float* out, std::int64_t* seconds, int threads,
                              int stored_first) const {
    const std::int64_t n = rows();
    std::vector<int> days(std::size_t(n), 0);
    std::atomic<std::int64_t> next{0};
    std::mutex mutex;
    std::int64_t wrong = n; // the first wrong row
    const char* what = nullptr;
    auto work = [&](int) {
        for (;;) {
            const std::int64_t first = next.fetch_add(kRowRange);
            if (first >= n) return;
            {
                std::lock_guard lock(mutex);
                if (first > wrong) return;
            }
            const std::int64_t last = std::min(first + kRowRange, n);
            for (std::int64_t i = first; i < last; ++i) {
                int time = 0;
                const char* bad = read_row(i, out + i, days[std::size_t(i)], time);
                if (bad) {
                    std::lock_guard lock(mutex);
                    if (i < wrong) {
                        wrong = i;
                        what = bad;
                    }
                    return;
                }
                seconds[i] = time;
            }
        }
    };
    {
        ThreadPool pool;
        if (threads > 1 && n > 2 * kRowRange) pool.start(threads - 1, work);
        work(0);
    }
    Z1dProblem problem;
    if (what) {
        problem.kind = Z1dProblem::bad_row;
        problem.line = wrong + 2; // the header line is line 1
        problem.what = what;
        return problem;
    }
    // The year goes on where a date comes before the one above it: the period passed Dec31.
    PeriodMidnights midnights(stored_first);
    for (std::int64_t i = 0; i < n; ++i) seconds[i] += midnights.next(days[std::size_t(i)]);
    return problem;
}
