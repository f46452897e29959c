// The RZ1 file of a run: opened, its size checked against one record.
#include "rz1_file.h"

#include <algorithm>  // std::max
#include <filesystem> // is_directory, file_size

std::int64_t Rz1File::least_size(const RxrHeader& h) {
    return record_bytes(std::int64_t(h._nC1D) * std::max(h._nctm, 1));
}

Rz1File::Opened Rz1File::open(const std::string& path, const RxrHeader& h, const Geometry& geo) {
    path_ = path;
    offset_ = 0;
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) fd_ = Fd(open_for_reading(path));
    if (!fd_) return Opened::not_opened;
    if (h._nC1D >= 1) {
        const std::int64_t least = least_size(h);
        const auto size = std::filesystem::file_size(path, ec);
        if (ec || std::int64_t(size) < least || least > INT64_MAX / geo.records_per_day)
            return Opened::too_small;
    }
    return Opened::ok;
}
