// The header line of the Z1D files, the value matrix offsets of its columns, and how many cell
// columns it names.
#include "z1d_format.h"

Z1dColumns z1d_columns(std::span<const std::int32_t> zone_cells,
                       std::span<const unsigned char> zones, int n, std::int32_t nctm) {
    Z1dColumns c;
    c.header = "Date\tTime\t";
    for_z1d_columns(
        zone_cells, zones, n, nctm, [&](std::int64_t zone, std::int64_t cell, std::int64_t offset) {
            c.header += "Zone" + std::to_string(zone) + "-Cell" + std::to_string(cell) + "\t";
            c.offsets.push_back(offset);
        });
    c.header += kLineEnd;
    return c;
}

std::int64_t z1d_cell_columns(std::span<const std::int32_t> zone_cells,
                              std::span<const unsigned char> zones, int n) {
    std::int64_t columns = 0;
    for_z1d_columns(zone_cells, zones, n, 1,
                    [&](std::int64_t, std::int64_t, std::int64_t) { ++columns; });
    return columns;
}

int least_column_resolution(std::span<const std::int32_t> zone_cells,
                            std::span<const unsigned char> zones) {
    // Both counts only fall as n grows.
    return least_resolution_where(zone_cells, [&](int n) {
        return z1d_cell_columns(zone_cells, zones, n) <= kMaxOutputCells &&
               output_cell_estimate(zone_cells, zones, n) <= kMaxOutputCells;
    });
}
