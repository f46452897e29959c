// The Z1D line format, written once: the header line and its columns, the row of a record, the
// line end, and the longest row a file can have. Every line ends with a tab, a carriage return and
// a line feed.
#pragma once

#include "calendar.h"   // hms_text
#include "selection.h"  // for_output_cells
#include "value_text.h" // value_text, kValueTextMax

#include <cstddef> // std::size_t
#include <cstdint> // std::int32_t, std::int64_t
#include <cstring> // std::memcpy
#include <span>    // the zone cells and the selection
#include <string>  // the header line
#include <vector>  // the columns

// What goes before the values of a row: "date\ttime\t"; a date text has at most 7 characters,
// a time text 8.
inline constexpr std::size_t kLeadMax = 7 + 1 + 8 + 1;

// The line end of every Z1D line.
inline constexpr char kLineEnd[] = "\r\n";

// The header line of the selected zones (flags: position z is 1D zone z + 1) at resolution n,
// and for each of its columns the value matrix offset of its cell (cell * nctm; + the contaminant
// index is the value). Cells count over all zones, selected or not; a zone of no cells has no
// column.
struct Z1dColumns {
    std::string header;                // "Date\tTime\tZone1-Cell1\t...\r\n"
    std::vector<std::int64_t> offsets; // per column
};
Z1dColumns z1d_columns(std::span<const std::int32_t> zone_cells,
                       std::span<const unsigned char> zones, int n, std::int32_t nctm);

// Calls emit(zone, cell, offset) for the columns of z1d_columns in their order: the 1D zone and
// the cell (both from 1) of each, and its value matrix offset.
template <typename Emit>
void for_z1d_columns(std::span<const std::int32_t> zone_cells, std::span<const unsigned char> zones,
                     int n, std::int32_t nctm, Emit emit) {
    std::int64_t base = 0; // matrix row of the zone's first cell, over all zones
    for (std::size_t z = 0; z < zone_cells.size(); ++z) {
        const std::int32_t cells = zone_cells[z];
        if (zones[z] && cells >= 1)
            for_output_cells(cells, n, [&](std::int64_t k) {
                emit(std::int64_t(z + 1), k, (base + k - 1) * nctm);
            });
        if (cells > 0) base += cells;
    }
}

// The cell columns of the header line of z1d_columns (Date and Time not counted): the output
// cells of the selected zones at resolution n, counted as the header line names them.
std::int64_t z1d_cell_columns(std::span<const std::int32_t> zone_cells,
                              std::span<const unsigned char> zones, int n);

// The least resolution n at which the Z1D files of the selected zones have at most
// kMaxOutputCells cell columns and the estimate of the 254-cell test keeps within it too; 0 when
// none does (a zone of more than one cell keeps its first and last cell at every n, and every zone
// counts at least 1 in the estimate).
int least_column_resolution(std::span<const std::int32_t> zone_cells,
                            std::span<const unsigned char> zones);

// The longest row of a file with that many columns, its line end included.
inline constexpr std::size_t z1d_row_max(std::size_t columns) {
    return kLeadMax + columns * (kValueTextMax + 1) + sizeof kLineEnd - 1;
}

// Writes the row of one record at out and returns its end: the date text, the time of day in
// seconds, and of the record's values (values[offset] for each column's offset) those of the
// columns. value_text() may store up to kValueTextMax bytes at the place of a value: out needs
// z1d_row_max() bytes and kValueTextMax more.
inline char* z1d_row(char* out, const char* date, std::size_t date_len, int seconds,
                     const float* values, std::span<const std::int64_t> offsets) {
    std::memcpy(out, date, date_len);
    out += date_len;
    *out++ = '\t';
    hms_text(seconds, out);
    out += 8;
    *out++ = '\t';
    for (std::int64_t c : offsets) {
        out = value_text(out, values[c]);
        *out++ = '\t';
    }
    *out++ = kLineEnd[0];
    *out++ = kLineEnd[1];
    return out;
}
