// The writer of one Z1D file: the open file, its header line, and the writing of its text, the
// header line first, slice by slice in the order of the period. A file that held something is
// emptied just before its first text goes out; after a failed write nothing more is written.
#pragma once

#include "files.h" // Fd, WriteEnd

#include <cstddef> // std::size_t
#include <string>  // the path, the header line

class SliceRing;

class Z1dWriter {
  public:
    // The opened file; has_contents: it is a regular file that is not empty. A write that waits
    // for room in a pipe gives up when stop_fd turns readable (the interrupt).
    Z1dWriter(int ctm, std::string path, Fd fd, bool has_contents, int stop_fd)
        : ctm_(ctm), path_(std::move(path)), fd_(std::move(fd)), has_contents_(has_contents),
          stop_fd_(stop_fd) {}

    int ctm() const { return ctm_; }
    const std::string& path() const { return path_; }
    bool failed() const { return failed_; }
    bool started() const { return started_; }

    // The header line, written before the first text (the caller keeps it).
    void set_header(const std::string* header) { header_ = header; }

    // Writes the text, the header line first when it is not out yet. Once a write failed or was
    // given up, nothing more is written.
    void put(const char* text, std::size_t n);

    // Writes slice after slice of file f from the ring until the ring ends, a failed slice is
    // written or a write is given up; the writer thread of the file.
    void write_slices(SliceRing& ring, std::size_t f);

    // Closes the file; false when that failed.
    bool close() { return fd_.close() == 0; }

  private:
    void write(const char* text, std::size_t n);

    int ctm_;
    std::string path_;
    Fd fd_;
    bool has_contents_;
    int stop_fd_;
    const std::string* header_ = nullptr;
    bool started_ = false;
    bool failed_ = false;  // a write was refused: reported when the file is closed
    bool stopped_ = false; // a write to a pipe was given up for the interrupt
};
