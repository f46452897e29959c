// tessavo-make-sample, the installed sample-project writer: writes a realistic pair of 1D-zone
// result files, PROJECT.rxr (header and zone records) and PROJECT.rz1 (one record per stored
// time step), for Tessavo's tests, its benchmark, tools/demo and the README's example session.
// The byte layout is the program's own (file_layout.h); every integer and float goes out
// little-endian, byte by byte, so the files are the same on any host. Options can also damage
// the files on purpose (wrong stamps, holes, cut ends) to exercise the converter's checks.
//
// Build by hand:
//   g++ -std=c++20 -O2 -Isource -o tessavo-make-sample programs/tessavo_make_sample.cpp

#include "file_layout.h"

#include <bit>        // std::bit_cast
#include <cerrno>     // errno after failed writes
#include <charconv>   // std::from_chars
#include <climits>    // LONG_MAX for seeking in steps
#include <cmath>      // std::sin, std::pow, std::nextafter
#include <cstdint>    // fixed-width file fields
#include <cstdio>     // std::FILE, printf
#include <cstdlib>    // std::exit
#include <cstring>    // std::memcpy, std::strerror
#include <exception>  // std::exception
#include <filesystem> // std::filesystem::resize_file
#include <limits>     // float extremes, infinities
#include <new>        // std::bad_alloc
#include <set>        // record numbers to damage
#include <string>
#include <system_error> // std::error_code
#include <vector>

namespace {

// The parts of a zone record that the converter does not read (file_layout.h has its cell count).
constexpr std::size_t kZoneNumberOffset = 0;    // int32: 1-based zone number
constexpr std::size_t kZoneFirstCellOffset = 8; // int32: index of the zone's first 1D cell
constexpr std::size_t kBufferBytes = std::size_t{1} << 20; // write in 1 MiB blocks
constexpr double kPi = 3.14159265358979323846;
constexpr double kRampSeconds = 4.0 * 3600.0; // a plume front builds up over four hours

const char* const kUsage =
    "usage: tessavo-make-sample [options] PROJECT\n"
    "Writes PROJECT.rxr and PROJECT.rz1 (1D-zone results) for tests and demos.\n"
    "Without options: the demo project, 3 contaminants, 1D zones of 20,8,35,1,12 cells,\n"
    "one record per hour from day 1 00:00 to day 3 24:00.\n"
    "  --step S              seconds between stored time steps, 1..86400 (default 3600)\n"
    "  --from DAY[,SECONDS]  first stored record, day 1..365 (default 1,0)\n"
    "  --to DAY[,SECONDS]    last stored record (default 3,86400; SECONDS default 86400)\n"
    "  --all-year            same as --from 1,0 --to 365,86400\n"
    "  --contaminants N      number of contaminants (default 3)\n"
    "  --zones C1,C2,...     cell counts of the 1D zones (default 20,8,35,1,12); zero or\n"
    "                        negative counts hold no cells; an empty list gives no 1D zones\n"
    "  --cells N             total 1D cells in the header and in every record\n"
    "                        (default: sum of the positive counts)\n"
    "  --nzone N             zone count in the header (default: 1D zones + 2)\n"
    "  --type N, --rzf N, --rzm N\n"
    "                        header fields (default 1)\n"
    "  --no-results          rz1 = 0 in the header: no zone records, no PROJECT.rz1\n"
    "  --values KIND         smooth (default): plumes spreading along the zones, 1e-9..1e4;\n"
    "                        index: (m+1)*10000 + c for contaminant m, global cell c;\n"
    "                        edge: cycles through awkward floats (-0, 999999.5, NaN, ...)\n"
    "  --stamp-error R       day+1 and time+1 in record R (0-based); may be repeated\n"
    "  --time-error R        time+step in record R (0-based); may be repeated\n"
    "  --sparse-until DAY    leave the records of the stored days before DAY unwritten\n"
    "                        (a sparse hole; the file keeps its full length)\n"
    "  --truncate BYTES      cut PROJECT.rz1 to BYTES bytes after writing\n"
    "  -q                    quiet: no summary line\n"
    "  -h, --help            this text\n"
    "A --to time off the step grid goes into the header as given; the records stop at the\n"
    "last grid time before it. A single day from a --from time off the grid of a step that\n"
    "divides the day to 86400 holds every grid time below 86400, then the record at 86400.\n"
    "Exit status: 0 done, 1 write error, 2 bad command line.\n";

enum class ValueKind { smooth, index, edge };

struct Options {
    int step = 3600;
    int date0 = 1;
    int time0 = 0;
    int date1 = 3;
    int time1 = kDaySeconds;
    int contaminants = 3;
    std::vector<int> zones = {20, 8, 35, 1, 12};
    bool cells_given = false;
    int cells = 0;
    bool nzone_given = false;
    int nzone = 0;
    int type = 1;
    int rzf = 1;
    int rzm = 1;
    bool results = true;
    ValueKind values = ValueKind::smooth;
    std::set<long long> stamp_errors;
    std::set<long long> time_errors;
    bool sparse = false;
    int sparse_until = 0;
    bool truncate = false;
    long long truncate_bytes = 0;
    bool quiet = false;
    std::string project;
};

// The stored period and the position of one record in it.
struct Period {
    int step;
    int date0;
    int time0;
    int date1;
    int time1;
    int days; // calendar days touched, 1..365
};

struct Stamp {
    int day;       // 1..365
    int time;      // seconds of the day, 0..86400
    int day_index; // 0 for the first stored day
};

// ---- Failing --------------------------------------------------------------------------------

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "tessavo-make-sample: %s (try --help)\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void write_error(const std::string& path, const char* what) {
    const int code = errno;
    if (code != 0)
        std::fprintf(stderr, "tessavo-make-sample: %s: %s: %s\n", path.c_str(), what,
                     std::strerror(code));
    else
        std::fprintf(stderr, "tessavo-make-sample: %s: %s\n", path.c_str(), what);
    std::exit(1);
}

// ---- Command line ---------------------------------------------------------------------------

long long parse_number(const std::string& option, const std::string& text, long long low,
                       long long high) {
    long long value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [stop, code] = std::from_chars(begin, end, value);
    if (text.empty() || code != std::errc() || stop != end)
        usage_error(option + ": not an integer: '" + text + "'");
    if (value < low || value > high)
        usage_error(option + ": " + text + " is outside " + std::to_string(low) + ".." +
                    std::to_string(high));
    return value;
}

int parse_int(const std::string& option, const std::string& text, long long low, long long high) {
    return static_cast<int>(parse_number(option, text, low, high));
}

// "DAY" or "DAY,SECONDS"; the seconds default to default_time.
void parse_day_time(const std::string& option, const std::string& text, int default_time, int& day,
                    int& time) {
    const std::size_t comma = text.find(',');
    day = parse_int(option + " DAY", text.substr(0, comma), 1, kYearDays);
    time = default_time;
    if (comma != std::string::npos)
        time = parse_int(option + " SECONDS", text.substr(comma + 1), 0, kDaySeconds);
}

std::vector<int> parse_zone_list(const std::string& option, const std::string& text) {
    std::vector<int> zones;
    if (text.empty()) return zones;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        zones.push_back(parse_int(option, item, INT32_MIN, INT32_MAX));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return zones;
}

Options parse_command_line(int argc, char** argv) {
    Options o;
    bool have_project = false;
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (operands_only || arg.size() < 2 || arg[0] != '-') {
            if (have_project) usage_error("more than one PROJECT: '" + arg + "'");
            if (arg.empty()) usage_error("empty PROJECT name");
            o.project = arg;
            have_project = true;
            continue;
        }
        if (arg == "--") {
            operands_only = true;
            continue;
        }

        // "--name=value" works as well as "--name value".
        std::string inline_value;
        bool has_inline_value = false;
        const std::size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            inline_value = arg.substr(equals + 1);
            arg.resize(equals);
            has_inline_value = true;
        }
        auto take_value = [&]() -> std::string {
            if (has_inline_value) return inline_value;
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        auto no_value = [&]() {
            if (has_inline_value) usage_error(arg + " takes no value");
        };

        if (arg == "-h" || arg == "--help") {
            no_value();
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "-q") {
            o.quiet = true;
        } else if (arg == "--step") {
            o.step = parse_int(arg, take_value(), 1, kDaySeconds);
        } else if (arg == "--from") {
            parse_day_time(arg, take_value(), 0, o.date0, o.time0);
        } else if (arg == "--to") {
            parse_day_time(arg, take_value(), kDaySeconds, o.date1, o.time1);
        } else if (arg == "--all-year") {
            no_value();
            o.date0 = 1;
            o.time0 = 0;
            o.date1 = kYearDays;
            o.time1 = kDaySeconds;
        } else if (arg == "--contaminants") {
            o.contaminants = parse_int(arg, take_value(), 0, INT32_MAX);
        } else if (arg == "--zones") {
            o.zones = parse_zone_list(arg, take_value());
        } else if (arg == "--cells") {
            o.cells = parse_int(arg, take_value(), 0, INT32_MAX);
            o.cells_given = true;
        } else if (arg == "--nzone") {
            o.nzone = parse_int(arg, take_value(), INT32_MIN, INT32_MAX);
            o.nzone_given = true;
        } else if (arg == "--type") {
            o.type = parse_int(arg, take_value(), INT32_MIN, INT32_MAX);
        } else if (arg == "--rzf") {
            o.rzf = parse_int(arg, take_value(), INT32_MIN, INT32_MAX);
        } else if (arg == "--rzm") {
            o.rzm = parse_int(arg, take_value(), INT32_MIN, INT32_MAX);
        } else if (arg == "--no-results") {
            no_value();
            o.results = false;
        } else if (arg == "--values") {
            const std::string kind = take_value();
            if (kind == "smooth")
                o.values = ValueKind::smooth;
            else if (kind == "index")
                o.values = ValueKind::index;
            else if (kind == "edge")
                o.values = ValueKind::edge;
            else
                usage_error("--values: unknown kind '" + kind + "' (smooth, index or edge)");
        } else if (arg == "--stamp-error") {
            o.stamp_errors.insert(parse_number(arg, take_value(), 0, INT64_MAX));
        } else if (arg == "--time-error") {
            o.time_errors.insert(parse_number(arg, take_value(), 0, INT64_MAX));
        } else if (arg == "--sparse-until") {
            o.sparse_until = parse_int(arg, take_value(), 1, kYearDays);
            o.sparse = true;
        } else if (arg == "--truncate") {
            o.truncate_bytes = parse_number(arg, take_value(), 0, INT64_MAX);
            o.truncate = true;
        } else {
            usage_error("unknown option " + arg);
        }
    }

    if (!have_project) usage_error("no PROJECT given");
    if (o.date0 == o.date1 && o.time1 < o.time0)
        usage_error("--to lies before --from on the same day");
    if (!o.results && (o.sparse || o.truncate || !o.stamp_errors.empty() || !o.time_errors.empty()))
        usage_error("--no-results writes no records to damage");

    long long positive_cells = 0;
    for (const int count : o.zones)
        if (count > 0) positive_cells += count;
    if (!o.cells_given) {
        if (positive_cells > INT32_MAX) usage_error("--zones: more cells than an int32 holds");
        o.cells = static_cast<int>(positive_cells);
    }
    if (o.zones.size() > static_cast<std::size_t>(INT32_MAX)) usage_error("--zones: too many");
    if (!o.nzone_given) {
        const long long nzone = static_cast<long long>(o.zones.size()) + 2;
        if (nzone > INT32_MAX) usage_error("--zones: too many");
        o.nzone = static_cast<int>(nzone);
    }
    return o;
}

// ---- Stored time steps ----------------------------------------------------------------------

Period make_period(const Options& o) {
    Period p{o.step, o.date0, o.time0, o.date1, o.time1, 0};
    p.days = (o.date1 >= o.date0) ? o.date1 - o.date0 + 1 : o.date1 + kYearDays - o.date0 + 1;
    return p;
}

Stamp first_stamp(const Period& p) {
    return Stamp{p.date0, p.time0, 0};
}

// Moves s to the next stored record; false when s was the last one. Within a day the times run
// t, t+step, ... while a full step still fits before 86400, then 86400 itself; the next day
// starts again at 0, so every midnight between two stored days is stored twice. The last day
// ends at its time1: when that lies before 86400, its times run every step up to time1. A single
// stored day that starts off the grid of a step dividing the day and ends at 86400 runs through
// every time of its grid below 86400, then 86400.
bool advance(Stamp& s, const Period& p) {
    const bool last_day = s.day_index == p.days - 1;
    if (s.time == kDaySeconds) {
        if (last_day) return false;
        s.day = s.day % kYearDays + 1;
        s.time = 0;
        ++s.day_index;
        return true;
    }
    if (last_day && p.time1 < kDaySeconds) {
        if (s.time + p.step > p.time1) return false;
        s.time += p.step;
        return true;
    }
    const bool off_grid_day = p.days == 1 && kDaySeconds % p.step == 0 && p.time0 % p.step != 0;
    const int last_before_end = off_grid_day ? kDaySeconds - 1 : kDaySeconds - p.step;
    s.time = (s.time + p.step <= last_before_end) ? s.time + p.step : kDaySeconds;
    return true;
}

// Number of records, and the number of the first record of the stored day with index
// wanted_day_index (or the record count when that day is not stored).
long long count_records(const Period& p, int wanted_day_index, long long& first_of_day) {
    long long records = 0;
    first_of_day = -1;
    Stamp s = first_stamp(p);
    do {
        if (first_of_day < 0 && s.day_index == wanted_day_index) first_of_day = records;
        ++records;
    } while (advance(s, p));
    if (first_of_day < 0) first_of_day = records;
    return records;
}

// ---- Little-endian output -------------------------------------------------------------------

struct Writer {
    std::FILE* file = nullptr;
    std::string path;
    std::vector<unsigned char> buffer;
    std::size_t used = 0;
};

void open_writer(Writer& w, const std::string& path) {
    w.path = path;
    errno = 0;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) write_error(path, "cannot create");
    std::setvbuf(w.file, nullptr, _IONBF, 0); // our own buffer is big enough
    w.buffer.assign(kBufferBytes, 0);
    w.used = 0;
}

void flush_writer(Writer& w) {
    if (w.used == 0) return;
    errno = 0;
    if (std::fwrite(w.buffer.data(), 1, w.used, w.file) != w.used)
        write_error(w.path, "write failed");
    w.used = 0;
}

void close_writer(Writer& w) {
    flush_writer(w);
    errno = 0;
    if (std::fclose(w.file) != 0) write_error(w.path, "write failed");
    w.file = nullptr;
}

// Room for n more bytes in the buffer (n at most its size).
inline unsigned char* reserve(Writer& w, std::size_t n) {
    if (w.buffer.size() - w.used < n) flush_writer(w);
    unsigned char* out = w.buffer.data() + w.used;
    w.used += n;
    return out;
}

inline void put_bytes(Writer& w, const unsigned char* bytes, std::size_t n) {
    std::memcpy(reserve(w, n), bytes, n);
}

inline void put_u32(Writer& w, std::uint32_t v) {
    put_le32(reserve(w, 4), static_cast<std::int32_t>(v));
}

inline std::uint32_t float_bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

inline void put_float(Writer& w, float f) {
    put_le_float(reserve(w, 4), f);
}

// Moves the write position forward by bytes without writing them (leaves a hole). Done in steps
// that fit a long, so 64-bit offsets work wherever the file system allows them.
void skip_bytes(Writer& w, std::uint64_t bytes) {
    flush_writer(w);
    while (bytes > 0) {
        const std::uint64_t step = bytes > static_cast<std::uint64_t>(LONG_MAX)
                                       ? static_cast<std::uint64_t>(LONG_MAX)
                                       : bytes;
        errno = 0;
        if (std::fseek(w.file, static_cast<long>(step), SEEK_CUR) != 0)
            write_error(w.path, "cannot seek");
        bytes -= step;
    }
}

// ---- RXR file -------------------------------------------------------------------------------

void write_rxr(const Options& o, const std::string& path) {
    Writer w;
    open_writer(w, path);
    const RxrHeader header{.type = o.type,
                           .step = o.step,
                           .date0 = o.date0,
                           .time0 = o.time0,
                           .date1 = o.date1,
                           .time1 = o.time1,
                           .rzf = o.rzf,
                           .rzm = o.rzm,
                           .rz1 = o.results ? 1 : 0,
                           ._nctm = o.contaminants,
                           ._nzone = o.nzone,
                           ._nZ1D = static_cast<std::int32_t>(o.zones.size()),
                           ._nC1D = o.cells};
    unsigned char raw[kRxrHeaderBytes];
    rxr_header_to(header, raw);
    put_bytes(w, raw, kRxrHeaderBytes);

    if (o.results) {
        // Zone record: 1-based zone number, cell count, index of the zone's first 1D cell; the
        // rest of its bytes are spare, 0.
        long long first_cell = 0;
        for (std::size_t z = 0; z < o.zones.size(); ++z) {
            unsigned char record[kZoneRecordBytes] = {};
            put_le32(record + kZoneNumberOffset, static_cast<std::int32_t>(z + 1));
            put_le32(record + kZoneCellsOffset, o.zones[z]);
            put_le32(record + kZoneFirstCellOffset, static_cast<std::int32_t>(first_cell));
            put_bytes(w, record, kZoneRecordBytes);
            if (o.zones[z] > 0) first_cell += o.zones[z];
        }
    }
    close_writer(w);
}

// ---- Record values --------------------------------------------------------------------------

// The smooth values: in every 1D zone a plume of each contaminant enters at the zone's start and
// moves along it; behind the front the level falls off by a few decades along the zone, builds up
// over a four-hour ramp after the front passed, and swings with a daily and a yearly cycle. Ahead
// of the front the value is exactly 0. The per-cell constants are computed once; a record only
// needs one sine per zone and contaminant.
struct SmoothModel {
    int contaminants = 0;
    int zone_groups = 0;         // 1D zones, plus one for cells beyond the listed zones
    std::vector<int> cell_zone;  // per cell: its zone group
    std::vector<double> level;   // per cell and contaminant: level behind the front
    std::vector<double> arrival; // per cell and contaminant: seconds after the first record
    std::vector<double> phase;   // per zone group and contaminant: daily cycle phase
    std::vector<double> cycle;   // per zone group and contaminant: this record's factor
};

void add_smooth_zone(SmoothModel& model, int zone, int first_cell, int count) {
    const int nm = model.contaminants;
    const double delay = 3600.0 * ((7 * zone) % 23 - 5); // zone 0's plume is already inside
    const double travel = 3600.0 * (10 + (13 * zone) % 29);
    const double zone_scale = 1.0 + 0.15 * std::sin(zone + 1.0);
    for (int p = 0; p < count; ++p) {
        const int c = first_cell + p;
        const double x = (p + 0.5) / count; // position along the zone, 0..1
        model.cell_zone[static_cast<std::size_t>(c)] = zone;
        for (int m = 0; m < nm; ++m) {
            const double amplitude =
                5000.0 * std::pow(10.0, -3.5 * (m % 4)) * (1.0 + 0.37 * (m / 4));
            const double decades = 2.0 + 0.5 * (m % 3);
            const std::size_t i = static_cast<std::size_t>(c) * static_cast<std::size_t>(nm) +
                                  static_cast<std::size_t>(m);
            model.level[i] = amplitude * zone_scale * std::pow(10.0, -decades * x);
            model.arrival[i] = delay + 7200.0 * m + travel * x;
        }
    }
}

SmoothModel make_smooth_model(const Options& o) {
    SmoothModel model;
    model.contaminants = o.contaminants;
    const std::size_t cells = static_cast<std::size_t>(o.cells);
    const std::size_t nm = static_cast<std::size_t>(o.contaminants);
    model.cell_zone.assign(cells, 0);
    model.level.assign(cells * nm, 0.0);
    model.arrival.assign(cells * nm, 0.0);

    int next_cell = 0;
    int zone = 0;
    for (; zone < static_cast<int>(o.zones.size()) && next_cell < o.cells; ++zone) {
        const int wanted = o.zones[static_cast<std::size_t>(zone)];
        if (wanted <= 0) continue;
        const int count = wanted < o.cells - next_cell ? wanted : o.cells - next_cell;
        add_smooth_zone(model, zone, next_cell, count);
        next_cell += count;
    }
    zone = static_cast<int>(o.zones.size());
    if (next_cell < o.cells) add_smooth_zone(model, zone, next_cell, o.cells - next_cell);
    model.zone_groups = zone + 1;

    model.phase.assign(static_cast<std::size_t>(model.zone_groups) * nm, 0.0);
    model.cycle.assign(model.phase.size(), 0.0);
    for (int z = 0; z < model.zone_groups; ++z)
        for (int m = 0; m < o.contaminants; ++m)
            model.phase[static_cast<std::size_t>(z) * nm + static_cast<std::size_t>(m)] =
                0.7 * z + 1.9 * m;
    return model;
}

void write_smooth_values(Writer& w, SmoothModel& model, const Period& p, const Stamp& s) {
    const double elapsed = s.day_index * static_cast<double>(kDaySeconds) + s.time - p.time0;
    const double year_angle = 2.0 * kPi * ((s.day - 1) + s.time / double(kDaySeconds)) / kYearDays;
    const double day_angle = 2.0 * kPi * s.time / double(kDaySeconds);
    const double season = 1.0 + 0.25 * std::sin(year_angle + 1.3);
    for (std::size_t i = 0; i < model.cycle.size(); ++i)
        model.cycle[i] = season * (1.0 + 0.4 * std::sin(day_angle + model.phase[i]));

    const std::size_t nm = static_cast<std::size_t>(model.contaminants);
    const std::size_t cells = model.cell_zone.size();
    for (std::size_t c = 0; c < cells; ++c) {
        const double* level = model.level.data() + c * nm;
        const double* arrival = model.arrival.data() + c * nm;
        const double* cycle =
            model.cycle.data() + static_cast<std::size_t>(model.cell_zone[c]) * nm;
        for (std::size_t m = 0; m < nm; ++m) {
            const double since = elapsed - arrival[m];
            double value = 0.0;
            if (since > 0.0) {
                value = level[m] * cycle[m];
                if (since < kRampSeconds) {
                    const double u = since / kRampSeconds;
                    value *= u * u;
                }
            }
            put_float(w, static_cast<float>(value));
        }
    }
}

void write_index_values(Writer& w, int cells, int contaminants) {
    for (int c = 0; c < cells; ++c)
        for (int m = 0; m < contaminants; ++m)
            put_float(w, static_cast<float>((m + 1) * 10000.0 + c));
}

// Floats that are awkward to print: signed zeros, values next to rounding and notation limits,
// the extremes of the format, infinities and NaNs.
std::vector<std::uint32_t> make_edge_table() {
    const float tiny = 1e-5f;
    // clang-format off
    const std::vector<float> plain = {
        0.0f, -0.0f, 0.1f, 1.0f, 0.5f,
        tiny, std::nextafter(tiny, 0.0f), std::nextafter(tiny, 1.0f), 9.999996e-06f,
        999999.5f, 999999.4f, 1e6f, 123456.5f, 123457.5f, 1234565.0f, 1234575.0f, 99999.95f,
        std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(), -1.5e-7f,
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // clang-format on
    std::vector<std::uint32_t> table;
    for (const float f : plain) table.push_back(float_bits(f));
    table.push_back(0x7fc00000u); // quiet NaN
    table.push_back(0xffc00000u); // quiet NaN with the sign bit set
    table.push_back(float_bits(100000.0f));
    table.push_back(float_bits(0.0001f));
    return table;
}

// The edge values run through the table as one stream over all records, so every entry shows
// up in every cell and contaminant position over time.
void write_edge_values(Writer& w, const std::vector<std::uint32_t>& table, long long record,
                       long long values_per_record) {
    const std::uint64_t n = table.size();
    std::uint64_t k = (static_cast<std::uint64_t>(record) % n) *
                      (static_cast<std::uint64_t>(values_per_record) % n) % n;
    for (long long i = 0; i < values_per_record; ++i) {
        put_u32(w, table[k]);
        if (++k == n) k = 0;
    }
}

// ---- RZ1 file -------------------------------------------------------------------------------

void write_rz1(const Options& o, const Period& p, long long records, long long first_written,
               std::uint64_t record_size, const std::string& path) {
    Writer w;
    open_writer(w, path);
    if (first_written > 0) skip_bytes(w, static_cast<std::uint64_t>(first_written) * record_size);

    SmoothModel model;
    if (o.values == ValueKind::smooth) model = make_smooth_model(o);
    const std::vector<std::uint32_t> edge_table = make_edge_table();
    const long long values_per_record = static_cast<long long>(o.cells) * o.contaminants;

    Stamp s = first_stamp(p);
    for (long long r = 0; r < records; ++r) {
        if (r > 0) advance(s, p);
        if (r < first_written) continue;

        int day = s.day;
        int time = s.time;
        if (o.stamp_errors.count(r) != 0) {
            day += 1;
            time += 1;
        }
        if (o.time_errors.count(r) != 0) time += p.step;
        unsigned char stamp[kStampBytes];
        put_le32(stamp + kStampDayOffset, day);
        put_le32(stamp + kStampTimeOffset, time);
        put_bytes(w, stamp, kStampBytes);

        switch (o.values) {
        case ValueKind::smooth:
            write_smooth_values(w, model, p, s);
            break;
        case ValueKind::index:
            write_index_values(w, o.cells, o.contaminants);
            break;
        case ValueKind::edge:
            write_edge_values(w, edge_table, r, values_per_record);
            break;
        }
    }
    close_writer(w);

    if (o.truncate) {
        std::error_code error;
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(o.truncate_bytes), error);
        if (error) {
            std::fprintf(stderr, "tessavo-make-sample: %s: cannot truncate: %s\n", path.c_str(),
                         error.message().c_str());
            std::exit(1);
        }
    }
}

int run(int argc, char** argv) {
    const Options o = parse_command_line(argc, argv);
    const Period p = make_period(o);

    int sparse_day_index = 0;
    if (o.sparse) {
        sparse_day_index = (o.sparse_until - o.date0 + kYearDays) % kYearDays;
        if (sparse_day_index >= p.days)
            usage_error("--sparse-until: day " + std::to_string(o.sparse_until) +
                        " is not a stored day");
    }
    long long first_written = 0;
    const long long records = count_records(p, sparse_day_index, first_written);

    // INT64_MAX when a record would not fit 64 bits (a record size is a multiple of 4 otherwise).
    const std::int64_t record_size =
        record_bytes(static_cast<std::int64_t>(o.cells) * o.contaminants);
    if (o.results) {
        if (record_size == INT64_MAX || record_size > INT64_MAX / records)
            usage_error("the RZ1 file would exceed 2^63 bytes");
        for (const std::set<long long>* errors : {&o.stamp_errors, &o.time_errors})
            for (const long long r : *errors) {
                if (r >= records)
                    usage_error("record " + std::to_string(r) + " does not exist (" +
                                std::to_string(records) + " records)");
                if (r < first_written)
                    usage_error("record " + std::to_string(r) + " lies in the --sparse-until hole");
            }
    }

    write_rxr(o, o.project + ".rxr");
    if (o.results)
        write_rz1(o, p, records, first_written, static_cast<std::uint64_t>(record_size),
                  o.project + ".rz1");

    if (!o.quiet) {
        std::printf(
            "%s: %lld records of %llu bytes, %d days, %d contaminants, %d zones, %d cells\n",
            o.project.c_str(), o.results ? records : 0LL,
            static_cast<unsigned long long>(record_size), p.days, o.contaminants,
            static_cast<int>(o.zones.size()), o.cells);
        if (std::fflush(stdout) != 0) return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tessavo-make-sample: out of memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessavo-make-sample: %s\n", e.what());
        return 1;
    }
}
