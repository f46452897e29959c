// The header line of the Z1D files and the value matrix offsets of its columns.
#include "z1d_format.h"

#include "selection.h" // for_output_cells

Z1dColumns z1d_columns(std::span<const std::int32_t> zone_cells,
                       std::span<const unsigned char> zones, int n, std::int32_t nctm) {
    Z1dColumns c;
    c.header = "Date\tTime\t";
    std::int64_t base = 0; // matrix row of the zone's first cell, over all zones
    for (std::size_t z = 0; z < zone_cells.size(); ++z) {
        const std::int32_t cells = zone_cells[z];
        if (zones[z] && cells >= 1) {
            for_output_cells(cells, n, [&](std::int64_t k) {
                c.header += "Zone" + std::to_string(z + 1) + "-Cell" + std::to_string(k) + "\t";
                c.offsets.push_back((base + k - 1) * nctm);
            });
        }
        if (cells > 0) base += cells;
    }
    c.header += kLineEnd;
    return c;
}
