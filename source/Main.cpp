// Main: the conversion of a project's 1D-zone results into Z1D files. Reads top to bottom in the
// order of a run: the argument and the run log, the RXR header, the RZ1 records, the output period
// dialogue, the selection dialogue, the Z1D files, the day-and-time loop and the closing steps.
#include "Main.h"

#include "Heap.h"
#include "Misc.h"

#include <algorithm>  // std::min
#include <bit>        // std::endian
#include <chrono>     // the progress line's clock
#include <cinttypes>  // PRId64
#include <cstdint>    // fixed-width fields of the binary files
#include <cstdio>     // std::FILE and the console streams
#include <cstring>    // std::memcpy, std::memset
#include <filesystem> // file sizes, directories
#include <memory>     // the RXR file closes itself
#include <string>     // paths and prompts
#include <vector>     // the RZ1 read block, the open Z1D files

static_assert(sizeof(long) >= 8, "file offsets are 64-bit");

namespace {

constexpr const char* kUsage =
    "\n    Tessavo v1.0 - program to read VORTEN .rz1 file(s).\n\n"
    "    Syntax:  tessavo <project> \n\n"
    "    The RZ1 file, <project>.rz1, must reside in the local directory. \n"
    "    The interactive commands may be replaced by redirected input. \n\n"
    "    This program was developed to aid in using VORTEN. \n";

constexpr int kDaySeconds = 86400;

// ---- Binary layouts -------------------------------------------------------------------------

// RXR file: a header of 13 signed little-endian 32-bit fields, then (when rz1 is non-zero) one
// 32-byte record per 1D zone, of which only the cell count at offset 4 is read.
struct RxrHeader {
    std::int32_t type;   //  0: type code, logged only
    std::int32_t step;   //  4: seconds between two stored time steps
    std::int32_t date0;  //  8: day number of the first stored results
    std::int32_t time0;  // 12: seconds of day of the first stored results
    std::int32_t date1;  // 16: day number of the last stored results
    std::int32_t time1;  // 20: seconds of day of the last stored results (86400: end of day)
    std::int32_t rzf;    // 24: logged only
    std::int32_t rzm;    // 28: logged only
    std::int32_t rz1;    // 32: non-zero when 1D-zone results were stored
    std::int32_t _nctm;  // 36: number of contaminants
    std::int32_t _nzone; // 40: number of zones, logged only
    std::int32_t _nZ1D;  // 44: number of 1D zones
    std::int32_t _nC1D;  // 48: number of 1D cells over all 1D zones
};
constexpr int kRxrFields = 13;
constexpr int kRxrHeaderBytes = 4 * kRxrFields;
constexpr int kZoneRecordBytes = 32;
constexpr int kZoneCellsOffset = 4;

// RZ1 file: no header; one record per stored time step: the stamp (day number at 0, seconds of
// day at 4, both int32), then the values as float32, cell by cell, contaminant within cell.
constexpr int kStampBytes = 8;

// Z1D files: each has its own buffer of this size, and the disk sees its text in such blocks.
constexpr std::size_t kZ1dBuffer = 10240;

// The RZ1 file is read in blocks of this size; a larger record is read straight into the matrix.
constexpr std::size_t kReadBlock = std::size_t(1) << 20;

// The last index of a range of count items from 0, without wrapping for any 32-bit count.
std::int64_t last_index(std::int32_t count) {
    return std::int64_t(count) - 1;
}

std::int32_t le32(const unsigned char* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                     std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

// ---- Run state ------------------------------------------------------------------------------

struct OutFile {
    int ctm;          // contaminant index
    std::FILE* file;  // nullptr once closed
    char* buf;        // its "z1dbuf" block
    std::size_t used; // bytes of text waiting in buf
    std::string path;
};

PathParts project;        // drive, directory and base name of the argument
std::string rxr_path;     // project.rxr
std::string rz1_path;     // project.rz1
RxrHeader hdr;            // read once, unchanged for the run
std::int32_t* zone_cells; // cell count of every 1D zone, 0.._nZ1D-1
std::int64_t record_size; // bytes of one RZ1 record
std::int64_t records_per_day;
std::int64_t bytes_per_day;

std::FILE* rz1_file; // unbuffered; read through rz1_block
void** zc1d;         // value matrix rows [cell][contaminant]
float* values;       // its contiguous block: the value part of the last record
std::vector<unsigned char> rz1_block;
std::size_t block_pos, block_len; // unread bytes of rz1_block: block_pos..block_len

int start_day, end_day;
unsigned char* ctm_flags;  // "ctms", 0.._nctm; zero-based after the selection
unsigned char* zone_flags; // "zones", 0.._nZ1D; zero-based after the selection
int resolution;            // every n-th cell of a zone, with its first and last

void** out_handles;        // "output file handles": OutFile of each selected contaminant
void** out_buffers;        // "output file buffers": the z1dbuf of each selected contaminant
std::vector<OutFile> outs; // the open Z1D files in ascending contaminant index
std::vector<std::int64_t> out_columns; // value matrix offset of each output cell's row

// ---- Early end ------------------------------------------------------------------------------

// Writes out what the Z1D files hold and closes the RZ1 file when a run ends on a FATAL report.
void write_out_open_files() {
    for (OutFile& o : outs) {
        if (!o.file) continue;
        std::fwrite(o.buf, 1, o.used, o.file);
        std::fclose(o.file);
        o.file = nullptr;
    }
    if (rz1_file) std::fclose(rz1_file);
    rz1_file = nullptr;
}

// ---- RXR file -------------------------------------------------------------------------------

void rxr_read() {
    hdr = RxrHeader{};
    std::error_code ec;
    // Closed on every way out, a FATAL report in the middle included.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::filesystem::is_directory(rxr_path, ec) ? nullptr : std::fopen(rxr_path.c_str(), "rb"),
        std::fclose);
    std::FILE* f = file.get();
    if (!f) REPORT_FATAL("Failed to open RXR file: ", rxr_path);

    // A short header leaves the fields it does not reach at 0.
    unsigned char raw[kRxrHeaderBytes] = {};
    std::size_t got = std::fread(raw, 1, sizeof raw, f);
    if (got < sizeof raw && std::ferror(f)) {
        REPORT_FATAL("Failed to read RXR file: ", rxr_path);
    }
    std::int32_t field[kRxrFields];
    for (int i = 0; i < kRxrFields; ++i) field[i] = le32(raw + 4 * i);
    hdr = {field[0], field[1], field[2], field[3],  field[4],  field[5], field[6],
           field[7], field[8], field[9], field[10], field[11], field[12]};

    log_printf("RXR (results files cross reference data)\n");
    log_printf("     type %d, step %d\n", hdr.type, hdr.step);
    log_printf("     date0 %d, time0 %d\n", hdr.date0, hdr.time0);
    log_printf("     date1 %d, time1 %d\n", hdr.date1, hdr.time1);
    log_printf("     rzf %d, rzm %d, rz1 %d\n", hdr.rzf, hdr.rzm, hdr.rz1);
    log_printf("     _nctm %d, _nzone %d\n", hdr._nctm, hdr._nzone);
    log_printf("     _nZ1D %d, _nC1D %d\n", hdr._nZ1D, hdr._nC1D);

    if (hdr.rz1 != 0) {
        // Refuse a zone count that the file cannot hold before taking memory for it.
        std::int64_t needed = kRxrHeaderBytes + std::int64_t(kZoneRecordBytes) * hdr._nZ1D;
        auto size = std::filesystem::file_size(rxr_path, ec);
        if (hdr._nZ1D >= 1 && (ec || std::int64_t(size) < needed)) {
            REPORT_FATAL("RXR file ends inside the zone records: ", rxr_path);
        }
        zone_cells =
            static_cast<std::int32_t*>(vec_alloc(0, last_index(hdr._nZ1D), 4, "zone cells array"));
        for (int i = 0; i < hdr._nZ1D; ++i) {
            unsigned char zone[kZoneRecordBytes];
            if (std::fread(zone, 1, sizeof zone, f) != sizeof zone) {
                REPORT_FATAL("RXR file ends inside the zone records: ", rxr_path);
            }
            zone_cells[i] = le32(zone + kZoneCellsOffset);
        }
    }
}

// ---- RZ1 file -------------------------------------------------------------------------------

// Bytes of a record of that many values; larger than any file when it would not fit in 64 bits.
std::int64_t record_bytes(std::int64_t values) {
    if (values < 0) return kStampBytes; // no value: the matrix is refused by its index range
    if (values > (INT64_MAX - kStampBytes) / 4) return INT64_MAX;
    return values * 4 + kStampBytes;
}

// Checks the time step and computes the record geometry.
void rz1_geometry() {
    if (hdr.step < 1 || hdr.step > kDaySeconds)
        REPORT_FATAL("Invalid time step ", int_text(hdr.step), " in RXR file: ", rxr_path);
    records_per_day = kDaySeconds / hdr.step + 1;
    record_size = record_bytes(std::int64_t(hdr._nctm) * hdr._nC1D);
    bytes_per_day =
        record_size > INT64_MAX / records_per_day ? INT64_MAX : records_per_day * record_size;
}

void rz1_open() {
    std::error_code ec;
    bool directory = std::filesystem::is_directory(rz1_path, ec);
    rz1_file = directory ? nullptr : std::fopen(rz1_path.c_str(), "rb");
    if (!rz1_file) REPORT_FATAL("Failed to open RZ1 file: ", rz1_path);
    std::setvbuf(rz1_file, nullptr, _IONBF, 0);

    // A header whose records cannot fit in the file is refused before the matrix is taken. With
    // no contaminant the matrix is refused by its index range, but not before its row table is
    // taken: a record must then hold at least one value per cell.
    if (hdr._nC1D >= 1) {
        std::int64_t least = record_bytes(std::int64_t(hdr._nC1D) * std::max(hdr._nctm, 1));
        auto size = std::filesystem::file_size(rz1_path, ec);
        if (ec || std::int64_t(size) < least || least > INT64_MAX / records_per_day)
            REPORT_FATAL("RZ1 file is smaller than one record of ", std::to_string(least),
                         " bytes: ", rz1_path);
    }
    zc1d = mat_alloc(0, last_index(hdr._nC1D), 0, last_index(hdr._nctm), 4, "ZC1D");
    values = static_cast<float*>(zc1d[0]);
    rz1_block.assign(kReadBlock, 0);
    block_pos = block_len = 0;
}

// Copies the next n bytes of the RZ1 file to dst; FATAL when the file ends first.
void rz1_take(unsigned char* dst, std::size_t n) {
    while (n > 0) {
        if (block_pos == block_len) {
            if (n >= rz1_block.size()) { // large: straight into the destination
                std::size_t got = std::fread(dst, 1, n, rz1_file);
                if (got == n) return;
                dst += got, n -= got;
            } else {
                block_pos = 0;
                block_len = std::fread(rz1_block.data(), 1, rz1_block.size(), rz1_file);
            }
            if (block_pos == block_len) {
                if (std::ferror(rz1_file)) REPORT_FATAL("Failed to read RZ1 file: ", rz1_path);
                REPORT_FATAL("Unexpected end of RZ1 file: ", rz1_path);
            }
            continue;
        }
        std::size_t k = std::min(n, block_len - block_pos);
        std::memcpy(dst, rz1_block.data() + block_pos, k);
        block_pos += k, dst += k, n -= k;
    }
}

// Reads the next record into the value matrix; its stamp must be the day and time given.
void rz1_read(int day, int seconds) {
    unsigned char stamp[kStampBytes];
    rz1_take(stamp, sizeof stamp);
    if (le32(stamp) != day) REPORT_FATAL("Date mismatch");
    if (le32(stamp + 4) != seconds) REPORT_FATAL("Time mismatch");
    std::size_t n = std::size_t(record_size) - kStampBytes;
    rz1_take(reinterpret_cast<unsigned char*>(values), n);
    if constexpr (std::endian::native == std::endian::big) {
        auto* words = reinterpret_cast<std::uint32_t*>(values);
        for (std::size_t i = 0; i < n / 4; ++i) words[i] = __builtin_bswap32(words[i]);
    }
}

void rz1_seek(std::int64_t offset) {
    // A position that the system refuses lies past any end: the next read meets the end.
    if (std::fseek(rz1_file, static_cast<long>(offset), SEEK_SET) != 0)
        std::fseek(rz1_file, 0, SEEK_END);
    block_pos = block_len = 0;
}

void rz1_close() {
    std::fclose(rz1_file);
    rz1_file = nullptr;
    mat_free(zc1d, 0, last_index(hdr._nC1D), 0, last_index(hdr._nctm), 4, "ZC1D");
    zc1d = nullptr;
    values = nullptr;
    rz1_block = {};
}

// The zone cells must lie within the value matrix.
void check_zone_cells() {
    std::int64_t cells = 0;
    for (int z = 0; z < hdr._nZ1D; ++z) cells += std::max(zone_cells[z], 0);
    if (cells > hdr._nC1D)
        REPORT_FATAL("Zone cell counts add up to more than _nC1D in RXR file: ", rxr_path);
}

// ---- Output period dialogue -----------------------------------------------------------------

// The day after: 365 is followed by 1. A day number that cannot grow (only a damaged header
// holds one) stays, and the stored period's check refuses it.
int next_day(int day) {
    if (day == 365) return 1;
    return day < INT32_MAX ? day + 1 : day;
}

int prompt_date(const char* prompt, int default_day) {
    for (;;) {
        char answer[40];
        bool cut = false;
        prompt_line(prompt, answer, &cut);
        int day = 0;
        if (answer[0] == '\0' && !cut) {
            day = default_day;
        } else if (cut || parse_date(answer, &day) != 0) {
            REPORT_ERROR(
                std::string(answer) +
                " is not a valid date"); // one piece: an empty answer text would end the message
            continue;
        }
        if (day != 0) return day;
    }
}

void period_dialogue() {
    std::string prompt = std::string("Enter output start date (") + day_text(hdr.date0) + ")";
    start_day = prompt_date(prompt.c_str(), hdr.date0);
    log_printf("  user selected start date: %s\n", day_text(start_day));
    prompt = std::string("Enter output end date (") + day_text(hdr.date1) + ")";
    end_day = prompt_date(prompt.c_str(), hdr.date1);
    log_printf("  user selected end date: %s\n", day_text(end_day));

    if (check_period(start_day, end_day, hdr.date0, hdr.date1) != 0)
        REPORT_FATAL("Dates are not within the available period");
    int shift = start_day - hdr.date0;
    if (shift == 0) return;
    if (shift < 0) shift += 365;
    std::int64_t offset = bytes_per_day > INT64_MAX / shift ? INT64_MAX : shift * bytes_per_day;
    rz1_seek(offset);
    log_printf("Shift to %" PRId64 " in SIM file.\n", offset);
}

// Whether the day loop, counting on from the first day, meets the last day.
bool day_reachable(int first, int last) {
    for (int day = first, i = 0; i <= 366; ++i, day = next_day(day))
        if (day == last) return true;
    return false;
}

// ---- Selection dialogue ---------------------------------------------------------------------

constexpr std::size_t kSelectionPiece = 254; // characters of an answer read at a time
constexpr int kNumberDigits = 15;            // digits kept of a number in a selection list
constexpr std::size_t kResolutionMax = 18;   // characters of a resolution answer

// The selection stage: contaminants, then the Z1D files, then the zones and the resolution.
void select_contaminants() {
    ctm_flags = static_cast<unsigned char*>(vec_alloc(0, hdr._nctm, 1, "ctms"));
    std::string prompt = "Select contaminants (1-" + std::to_string(hdr._nctm) + ")";
    select_items(prompt.c_str(), ctm_flags, hdr._nctm);
    std::memmove(ctm_flags, ctm_flags + 1, std::size_t(hdr._nctm));
}

int read_resolution() {
    std::printf("Enter cell output resolution (1 of every n cells), n:\n");
    int n = 0;
    while (n < 1) {
        std::string line;
        if (in_read_line(line) != 0) REPORT_FATAL("Failed to process input");
        // A longer answer is no number of this dialogue: it is asked for again.
        if (line.size() > kResolutionMax || str_to_int(line.c_str(), &n) != 0) n = 0;
    }
    return n;
}

void select_zones() {
    std::printf("Number of 1D zones: %d \n", hdr._nZ1D);
    std::printf("Warning a maximum of 254 cells can be output.\n");
    zone_flags = static_cast<unsigned char*>(vec_alloc(0, hdr._nZ1D, 1, "zones"));
    std::string prompt = "Select 1D zones (1-" + std::to_string(hdr._nZ1D) + ")";
    for (;;) {
        select_items(prompt.c_str(), zone_flags, hdr._nZ1D);
        std::memmove(zone_flags, zone_flags + 1, std::size_t(hdr._nZ1D));
        resolution = read_resolution();
        std::int64_t estimate = 0;
        for (int z = 0; z < hdr._nZ1D; ++z)
            if (zone_flags[z])
                estimate +=
                    std::max(zone_cells[z], 0) / resolution + 1; // a negative count holds no cell
        if (estimate <= 254) return;
        std::printf("The number of cells selected is greater than 254.");
    }
}

// ---- Z1D output files -----------------------------------------------------------------------

void out_flush(OutFile& o) {
    if (o.used != 0 && std::fwrite(o.buf, 1, o.used, o.file) != o.used)
        REPORT_FATAL("Failed to write Z1D file: ", o.path);
    o.used = 0;
}

// Appends text, split across the buffer's end when it does not fit.
inline void out_put(OutFile& o, const char* text, std::size_t n) {
    if (o.used + n < kZ1dBuffer) {
        std::memcpy(o.buf + o.used, text, n);
        o.used += n;
        return;
    }
    while (n > 0) {
        std::size_t k = std::min(n, kZ1dBuffer - o.used);
        std::memcpy(o.buf + o.used, text, k);
        o.used += k, text += k, n -= k;
        if (o.used == kZ1dBuffer) out_flush(o);
    }
}

void out_put(OutFile& o, std::string_view text) {
    out_put(o, text.data(), text.size());
}

// Appends one value and its tab.
inline void out_value(OutFile& o, float v) {
    if (o.used + kValueTextMax + 1 <= kZ1dBuffer) {
        char* end = value_text(o.buf + o.used, v);
        *end++ = '\t';
        o.used = std::size_t(end - o.buf);
        return;
    }
    char text[kValueTextMax + 1];
    char* end = value_text(text, v);
    *end++ = '\t';
    out_put(o, text, std::size_t(end - text));
}

void z1d_open() {
    out_handles = static_cast<void**>(
        vec_alloc(0, last_index(hdr._nctm), sizeof(void*), "output file handles"));
    out_buffers = static_cast<void**>(
        vec_alloc(0, last_index(hdr._nctm), sizeof(void*), "output file buffers"));
    int selected = 0;
    for (int i = 0; i < hdr._nctm; ++i) selected += ctm_flags[i] ? 1 : 0;
    outs.clear();
    outs.reserve(std::size_t(selected)); // the handles point into it
    for (int i = 0; i < hdr._nctm; ++i) {
        if (!ctm_flags[i]) continue;
        std::string name = project.base + "-ctm" + std::to_string(i);
        std::string path;
        if (name.size() > 251 || path_compose(path, project.drive, project.dir, name, ".z1d") != 0)
            REPORT_FATAL("Z1D file path too long: ", project.dir + name + ".z1d");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) REPORT_FATAL("Could not open ", path);
        std::setvbuf(f, nullptr, _IONBF, 0); // the program buffers in z1dbuf itself
        outs.push_back(OutFile{i, f, nullptr, 0, path});
        outs.back().buf = static_cast<char*>(mem_alloc(kZ1dBuffer, "z1dbuf"));
        out_handles[i] = &outs.back();
        out_buffers[i] = outs.back().buf;
    }
}

// Calls emit(k) for the output cells k (1-based) of a zone of c >= 1 cells: every n-th cell,
// the first and the last, in ascending order.
template <typename Emit>
void for_output_cells(std::int64_t c, std::int64_t n, Emit emit) {
    emit(1);
    for (std::int64_t k = n == 1 ? 2 : n; k <= c; k += n) emit(k);
    if (c > 1 && c % n != 0) emit(c);
}

void z1d_header() {
    std::string line = "Date\tTime\t";
    out_columns.clear();
    std::int64_t base = 0; // matrix row of the zone's first cell, over all zones, selected or not
    for (int z = 0; z < hdr._nZ1D; ++z) {
        std::int32_t c = zone_cells[z];
        if (zone_flags[z] && c >= 1) {
            for_output_cells(c, resolution, [&](std::int64_t k) {
                line += "Zone" + std::to_string(z + 1) + "-Cell" + std::to_string(k) + "\t";
                out_columns.push_back((base + k - 1) * hdr._nctm);
            });
        }
        if (c > 0) base += c;
    }
    line += "\r\n";
    for (OutFile& o : outs) out_put(o, line);
}

// Appends one row to every Z1D file: the date, the time and the values of the output cells.
// Each file's row is written in one pass; the files' bytes do not depend on the order.
void z1d_row(std::string_view date, std::string_view time) {
    if (outs.empty()) return;
    char lead[32]; // "date\ttime\t": a date text has at most 7 characters, a time text 8
    std::size_t n = 0;
    for (std::string_view part : {date, time}) {
        part.copy(lead + n, part.size());
        n += part.size();
        lead[n++] = '\t';
    }
    for (OutFile& o : outs) {
        out_put(o, lead, n);
        const float* column = values + o.ctm;
        char* p = o.buf + o.used;
        char* const roomy = o.buf + kZ1dBuffer - (kValueTextMax + 1); // a value and its tab fit
        for (std::int64_t row : out_columns) {
            if (p > roomy) {
                o.used = std::size_t(p - o.buf);
                out_value(o, column[row]);
                p = o.buf + o.used;
                continue;
            }
            p = value_text(p, column[row]);
            *p++ = '\t';
        }
        o.used = std::size_t(p - o.buf);
        out_put(o, "\r\n", 2);
    }
}

void z1d_close() {
    std::printf("\nFile(s) ");
    for (OutFile& o : outs) {
        out_flush(o);
        std::FILE* f = o.file;
        o.file = nullptr;
        if (std::fclose(f) != 0) REPORT_FATAL("Failed to write Z1D file: ", o.path);
        mem_free(o.buf, kZ1dBuffer, "z1dbuf");
        o.buf = nullptr;
        std::printf("%s-ctm%d.z1d ", project.base.c_str(), o.ctm);
    }
    outs.clear();
    vec_free(out_handles, 0, last_index(hdr._nctm), sizeof(void*), "output file handles");
    vec_free(out_buffers, 0, last_index(hdr._nctm), sizeof(void*), "output file buffers");
    out_handles = out_buffers = nullptr;
    std::printf("produced.\n");
}

// ---- Day-and-time loop ----------------------------------------------------------------------

// The stored time after t within a day: every step seconds, and the day's end after the last step
// that leaves a whole step before it.
int next_time(int t) {
    int next = t + hdr.step;
    if (next > kDaySeconds - hdr.step && t < kDaySeconds) return kDaySeconds;
    return next;
}

// Records that the loop reads on one day, from its first time to its last, and the day's
// end-of-day record when another day follows.
std::int64_t day_records(int first, int last, bool end_of_day) {
    const int last_step = kDaySeconds - hdr.step; // the last time that leaves a whole step
    std::int64_t n = 0;
    if (first <= std::min(last, last_step)) n += (std::min(last, last_step) - first) / hdr.step + 1;
    if (last >= kDaySeconds && first <= kDaySeconds) n += 1;
    return n + (end_of_day ? 1 : 0);
}

// The progress line of the loop: records done of the period's total, rate and time left.
struct Progress {
    using Clock = std::chrono::steady_clock;
    bool on = false;
    std::int64_t done = 0, total = 0;
    Clock::time_point start, next;

    void begin(std::int64_t records) {
        on = progress_enabled();
        total = records;
        start = Clock::now();
        next = start + std::chrono::milliseconds(250); // no rate can be told before that
    }
    void record() {
        ++done;
        if (!on) return;
        Clock::time_point now = Clock::now();
        if (now < next) return;
        next = now + std::chrono::milliseconds(250);
        double seconds = std::chrono::duration<double>(now - start).count();
        double rate = seconds > 0 ? double(done) / seconds : 0;
        long left = rate > 0 ? long(double(total - done) / rate) : 0;
        char text[128];
        std::snprintf(text, sizeof text,
                      "%" PRId64 " of %" PRId64 " records (%d%%), %.0f records/s, %ld:%02ld left",
                      done, total, total > 0 ? int(done * 100 / total) : 100, rate, left / 60,
                      left % 60);
        progress_show(text);
    }
    void end() { progress_clear(); }
};

void convert_period() {
    Progress progress;
    std::int64_t total = 0;
    for (int day = start_day, time = start_day == hdr.date0 ? hdr.time0 : 0;;
         day = next_day(day), time = 0) {
        bool last_day = day == end_day;
        total += day_records(
            time, (day == hdr.date1 && last_day) ? hdr.time1 : kDaySeconds - hdr.step, !last_day);
        if (last_day) break;
    }
    progress.begin(total);

    int day = start_day;
    int time = start_day == hdr.date0 ? hdr.time0 : 0;
    for (;;) {
        std::string date = date_text(day);
        int last = (day == hdr.date1 && day == end_day) ? hdr.time1 : kDaySeconds - hdr.step;
        for (int t = time; t <= last; t = next_time(t)) {
            const char* clock = time_text(t);
            rz1_read(day, t);
            z1d_row(date, clock);
            progress.record();
        }
        if (day == end_day) break;
        rz1_read(day, kDaySeconds); // the end-of-day record: checked, not written
        progress.record();
        if (day == hdr.date1) rz1_seek(0); // all 365 days stored: on from the first record
        day = next_day(day);
        time = 0;
    }
    progress.end();
}

} // namespace

// ---- Dialogue steps shared with the tests ---------------------------------------------------

void select_items(const char* prompt, unsigned char* flags, int n) {
    log_printf("%s:\n", prompt);
    bool select_all = true; // until an entry is applied in any attempt of this call
    for (;;) {
        std::memset(flags, 0, std::size_t(n) + 1);
        char digits[kNumberDigits + 1] = {};
        int ndigits = 0; // digits typed; those beyond kNumberDigits are not kept
        bool range_open = false;
        int lo = 0, hi = 0;

        auto pending_value = [&]() {
            int value = 0;
            if (ndigits <= kNumberDigits) {
                digits[ndigits] = '\0';
                str_to_int(digits, &value);
            }
            ndigits = 0;
            return value; // 0 for a number that does not convert
        };
        auto apply = [&]() {
            if (ndigits > 0) {
                hi = pending_value();
                if (!range_open) lo = hi;
            }
            if (hi > n) hi = n;
            for (int k = lo; k <= hi; ++k) flags[k] = 1;
            range_open = false;
            select_all = false;
        };

        std::printf("%s ", prompt);
        char answer[kSelectionPiece + 1];
        std::size_t len = in_read_piece(answer);
        if (len == 0) REPORT_FATAL("Failed to process input");
        log_write("  user response: ");
        log_write(std::string_view(answer, len));
        log_write("\n");

        bool finished = false, retry = false;
        for (std::size_t i = 0; i < len && !finished && !retry; ++i) {
            char c = answer[i];
            if (c >= '0' && c <= '9') {
                if (ndigits < kNumberDigits) digits[ndigits] = c;
                if (ndigits <= kNumberDigits) ++ndigits;
            } else if (c == '-') {
                if (ndigits == 0) {
                    retry = true; // a range sign without its lower bound
                } else {
                    lo = pending_value();
                    range_open = true;
                }
            } else if (c == ' ' || c == '\t' || c == ',') {
                if (ndigits > 0) apply();
            } else if (c == '\n') {
                if (ndigits > 0 || range_open) {
                    if (ndigits == 0) hi = n;
                    apply();
                }
                finished = true;
            } else {
                char text[2] = {c, '\0'};
                REPORT_ERROR("Invalid character: ", text);
                retry = true;
            }
        }
        if (finished) break;
        if (!retry) REPORT_ERROR("Invalid character: "); // the piece ended without a line end
    }
    if (select_all) std::memset(flags, 1, std::size_t(n) + 1);
}

int check_period(int start, int end, int first, int last) {
    auto in_year = [](int day) { return day >= 1 && day <= 365; };
    bool stored[366] = {};
    if (first != 0) {
        if (!in_year(first) || !in_year(last)) return 1; // a damaged header stores no day
        for (int day = first;; day = next_day(day)) {
            stored[day] = true;
            if (day == last) break;
        }
    }
    if (!in_year(start) || !in_year(end)) return 1;
    for (int day = start;; day = next_day(day)) {
        if (!stored[day]) return 1;
        if (day == end) return 0;
    }
}

void main_discard() {
    write_out_open_files();
    for (OutFile& o : outs) std::free(o.buf);
    outs.clear();
    out_columns = {};
    auto release = [](auto*& p) {
        std::free(p);
        p = nullptr;
    };
    release(zone_cells);
    if (zc1d) std::free(zc1d[0]);
    release(zc1d);
    values = nullptr;
    release(ctm_flags);
    release(zone_flags);
    release(out_handles);
    release(out_buffers);
    rz1_block = {};
    block_pos = block_len = 0;
    hdr = RxrHeader{};
    project = PathParts{};
    rxr_path.clear();
    rz1_path.clear();
    record_size = records_per_day = bytes_per_day = 0;
    start_day = end_day = 0;
    resolution = 0;
}

// ---- The run --------------------------------------------------------------------------------

int tessavo_main(int argc, char** argv) {
    main_discard();
    if (argc != 2 || argv[1][0] == '?') {
        std::fputs(kUsage, stderr);
        return 1;
    }
    log_open(argv[0]);
    log_printf("Parameter: %s\n", argv[1]);
    run_on_exit(write_out_open_files);

    // Every path is composed from the argument's parts; a cut part would name another file.
    if (path_split(argv[1], project) != 0 ||
        path_compose(rz1_path, project.drive, project.dir, project.base, ".rz1") != 0 ||
        path_compose(rxr_path, project.drive, project.dir, project.base, ".rxr") != 0)
        REPORT_FATAL("Project path too long: ", argv[1]);

    log_printf("Tessavo v1.0\n");
    std::printf("File: %s\n", rz1_path.c_str());

    rxr_read();
    if (hdr.rz1 == 0) REPORT_FATAL("No results available");
    {
        std::string from_day = day_text(hdr.date0);
        std::string from_time = time_text(hdr.time0);
        std::string to_day = day_text(hdr.date1);
        std::string to_time = time_text(hdr.time1);
        std::string text = "\nResults available from " + from_day + " " + from_time + " to " +
                           to_day + " " + to_time + "\n";
        std::fputs(text.c_str(), stdout);
        log_write(text);
    }

    rz1_geometry();
    rz1_open();
    check_zone_cells();

    if (hdr.date0 != hdr.date1 && hdr.time0 == 0 && hdr.time1 == kDaySeconds) {
        period_dialogue();
    } else {
        start_day = hdr.date0;
        end_day = hdr.date1;
        if (!day_reachable(start_day, end_day))
            REPORT_FATAL("Invalid stored period (day ", std::to_string(hdr.date0), " to day ",
                         std::to_string(hdr.date1), ") in RXR file: ", rxr_path);
    }

    select_contaminants();
    z1d_open();
    select_zones();
    z1d_header();
    convert_period();
    z1d_close();

    vec_free(zone_flags, 0, hdr._nZ1D, 1, "zones");
    vec_free(ctm_flags, 0, hdr._nctm, 1, "ctms");
    zone_flags = ctm_flags = nullptr;
    rz1_close();
    vec_free(zone_cells, 0, last_index(hdr._nZ1D), 4, "zone cells array");
    zone_cells = nullptr;
    mem_report("Final");
    pause_enter();
    run_on_exit(nullptr);
    log_close();
    std::fflush(stdout);
    return 0;
}

#ifndef TESSAVO_NO_MAIN
int main(int argc, char** argv) {
    return tessavo_main(argc, argv);
}
#endif
