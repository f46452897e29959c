// The RZ1 file as a run holds it: the open file, its path, and the offset of the period's first
// record. It reads nothing itself: the slice jobs read the descriptor with pread at the offsets of
// the period's plan. Opening it checks nothing more than that it can be opened and that it holds
// at least one record; the caller reports what went wrong.
#pragma once

#include "file_layout.h" // RxrHeader, Geometry
#include "files.h"       // Fd

#include <cstdint> // std::int64_t
#include <string>  // the path
#include <utility> // std::move

class Rz1File {
  public:
    // How opening the file ended.
    enum class Opened {
        ok,
        not_opened, // it cannot be opened (or it is a directory)
        too_small,  // its size cannot be told, or it is smaller than one record
    };

    // The file opened for reading at `path`. The header's records must fit in the file:
    // one record of at least one value per cell (with no contaminant the value matrix is refused
    // later), and a day's records must be countable in 64 bits.
    Opened open(const std::string& path, const RxrHeader& h, const Geometry& geo);

    // The size of one record that the file must hold at least (for the report of too_small).
    static std::int64_t least_size(const RxrHeader& h);

    // Where the period's first record lies: the start of the file, or the start day's first
    // (noted only: nothing moves in the file, whose reads say their offsets).
    void set_first_offset(std::int64_t offset) { offset_ = offset; }
    std::int64_t first_offset() const { return offset_; }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    void close() { fd_.close(); }
    // Hands the open file over to the caller; the reader holds none after it.
    Fd take() { return std::move(fd_); }

  private:
    std::string path_;
    Fd fd_;
    std::int64_t offset_ = 0;
};
