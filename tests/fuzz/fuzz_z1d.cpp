// Fuzz harness of the Z1D reader behind the module's read_z1d: the input is a Z1D file's text.
// A header line that it takes is checked against a plain model written here (Date, Time, then
// ZoneZ-CellK names of 1 to 9 digits each, from 1; a tab after each, the last one's optional; a
// CR before the line end optional). Of rows that it reads, every value must be the float that
// strtof gives for its text, and every time the seconds from Jan01 00:00 of the first row's year
// that the row's m/d and hh:mm:ss give, a date before the row above's starting the next year. A
// row that it refuses is named by its line, with what is wrong.
#include "fuzz_files.h"

#include "z1d_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// The fields of a line between its tabs.
std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        fields.emplace_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) return fields;
        at = tab + 1;
    }
}

// A number of 1 to 9 digits, the whole text; -1 otherwise.
long whole_number(std::string_view text) {
    if (text.empty() || text.size() > 9) return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool model_column(const std::string& name, long& zone, long& cell) {
    const std::size_t dash = name.find("-Cell");
    if (!name.starts_with("Zone") || dash == std::string::npos) return false;
    zone = whole_number(std::string_view(name).substr(4, dash - 4));
    cell = whole_number(std::string_view(name).substr(dash + 5));
    return zone >= 1 && cell >= 1;
}

// The header line's columns, or false when the model refuses it.
bool model_header(std::string_view text, std::vector<long>& zones, std::vector<long>& cells) {
    const std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return false;
    std::string_view line = text.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with('\t')) line.remove_suffix(1);
    const std::vector<std::string> names = fields_of(line);
    if (names.size() < 2 || names[0] != "Date" || names[1] != "Time") return false;
    for (std::size_t i = 2; i < names.size(); ++i) {
        long zone = 0, cell = 0;
        if (!model_column(names[i], zone, cell)) return false;
        zones.push_back(zone);
        cells.push_back(cell);
    }
    return true;
}

// The day (1 to 365) and the seconds of the day of a row that the reader took.
bool model_stamp(const std::vector<std::string>& fields, long& day, long& seconds) {
    const std::size_t slash = fields[0].find('/');
    if (slash == std::string::npos || fields.size() < 2 || fields[1].size() != 8) return false;
    const long month = whole_number(std::string_view(fields[0]).substr(0, slash));
    const long of_month = whole_number(std::string_view(fields[0]).substr(slash + 1));
    if (month < 1 || month > 12 || of_month < 1 ||
        of_month > kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1])
        return false;
    day = kDaysBeforeMonth[month - 1] + of_month;
    const std::string& t = fields[1];
    const long h = whole_number(t.substr(0, 2)), m = whole_number(t.substr(3, 2)),
               s = whole_number(t.substr(6, 2));
    seconds = h * 3600 + m * 60 + s;
    return t[2] == ':' && t[5] == ':' && h >= 0 && m >= 0 && m < 60 && s >= 0 && s < 60 &&
           seconds <= 86400;
}

bool same_float(float a, float b) {
    return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::WorkDir dir("z1d");
    const std::string path = (dir.path() / "p-ctm0.z1d").string();
    std::ofstream(path, std::ios::binary) << text;

    Z1dText z1d;
    const Z1dProblem loaded = z1d.load(path);
    std::vector<long> zones, cells;
    const bool header = model_header(text, zones, cells);
    FUZZ_CHECK(header == (loaded.kind == Z1dProblem::none), "header %s, the reader says %d (%s)",
               header ? "taken" : "refused", int(loaded.kind), loaded.what.c_str());
    if (!header) {
        FUZZ_CHECK(loaded.kind == Z1dProblem::bad_header && loaded.line == 1 &&
                       !loaded.what.empty(),
                   "a refused header line without its line and what is wrong");
        return 0;
    }
    const std::size_t columns = zones.size();
    FUZZ_CHECK(z1d.zones().size() == columns && z1d.cells().size() == columns,
               "%zu columns read, %zu expected", z1d.zones().size(), columns);
    for (std::size_t c = 0; c < columns; ++c)
        FUZZ_CHECK(z1d.zones()[c] == zones[c] && z1d.cells()[c] == cells[c],
                   "column %zu is Zone%d-Cell%d, expected Zone%ld-Cell%ld", c, z1d.zones()[c],
                   z1d.cells()[c], zones[c], cells[c]);

    // The rows: the lines after the header line.
    std::vector<std::string_view> lines;
    for (std::size_t at = text.find('\n') + 1; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(std::string_view(text).substr(
            at, end == std::string::npos ? std::string::npos : end + 1 - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    const std::int64_t rows = z1d.rows();
    FUZZ_CHECK(rows == std::int64_t(lines.size()), "%lld rows, %zu lines after the header",
               static_cast<long long>(rows), lines.size());
    std::vector<float> values(columns * std::size_t(rows) + 1);
    std::vector<std::int64_t> seconds(std::size_t(rows) + 1);
    const Z1dProblem read = z1d.read_rows(values.data(), seconds.data(), 2);
    if (read.kind != Z1dProblem::none) {
        FUZZ_CHECK(read.kind == Z1dProblem::bad_row && read.line >= 2 && read.line <= rows + 1 &&
                       !read.what.empty(),
                   "a refused row without its line (%lld of %lld) and what is wrong",
                   static_cast<long long>(read.line), static_cast<long long>(rows));
        return 0;
    }
    long years = 0, before = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        FUZZ_CHECK(line.ends_with('\n'), "row %zu read without a line end", i);
        line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::vector<std::string> fields = fields_of(line);
        if (fields.size() == columns + 3 && fields.back().empty()) fields.pop_back();
        FUZZ_CHECK(fields.size() == columns + 2, "row %zu read with %zu fields for %zu columns", i,
                   fields.size(), columns);
        long day = 0, time = 0;
        FUZZ_CHECK(model_stamp(fields, day, time), "row %zu read with the stamp '%s %s'", i,
                   fields[0].c_str(), fields[1].c_str());
        if (i > 0 && day < before) ++years;
        before = day;
        const std::int64_t want = (day - 1 + years * 365) * std::int64_t(86400) + time;
        FUZZ_CHECK(seconds[i] == want, "row %zu at %lld seconds, expected %lld", i,
                   static_cast<long long>(seconds[i]), static_cast<long long>(want));
        for (std::size_t c = 0; c < columns; ++c) {
            const float got = values[c * std::size_t(rows) + i];
            const float model = std::strtof(fields[c + 2].c_str(), nullptr);
            FUZZ_CHECK(same_float(got, model), "row %zu column %zu: '%s' read as %.9g, not %.9g", i,
                       c, fields[c + 2].c_str(), double(got), double(model));
        }
    }
    return 0;
}
