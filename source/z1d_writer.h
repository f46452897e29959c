// The writer of one Z1D file: the open file, its header line, and the writing of its text. A
// regular file takes each slice's text at its offset, from whichever thread formatted it; any
// other file (a pipe, a FIFO, a device) is written in the order of the period. A file that held
// something is emptied just before its header line goes out; a file whose text ends early is cut
// back to where it ends.
#pragma once

#include "files.h" // Fd, WriteEnd

#include <cstddef> // std::size_t
#include <cstdint> // std::int64_t
#include <string>  // the path, the header line

class Z1dWriter {
  public:
    // The opened file; has_contents: it is a regular file that is not empty; regular: it is a
    // regular file (written at offsets, cut back with ftruncate). A write that waits for room in
    // a pipe gives up when stop_fd turns readable (the interrupt).
    Z1dWriter(int ctm, std::string path, Fd fd, bool has_contents, bool regular, int stop_fd)
        : ctm_(ctm), path_(std::move(path)), fd_(std::move(fd)), has_contents_(has_contents),
          regular_(regular), stop_fd_(stop_fd) {}

    int ctm() const { return ctm_; }
    const std::string& path() const { return path_; }
    bool failed() const { return failed_; }
    bool started() const { return started_; }
    bool in_order() const { return !regular_; }

    // The first time: empties a file that held something and writes the header line; how far it
    // got (WriteEnd::done also when it had started before). Then `start()` is where the text
    // of the rows begins.
    WriteEnd start(const std::string& header);
    std::int64_t rows_start() const { return rows_start_; }

    // Writes the text at the offset of a regular file, or after what went before. Any thread may
    // call it for text of its own; the caller sees that the text of the one file goes out in
    // order where it must. `written` tells how many bytes went out.
    WriteEnd write(const char* text, std::size_t n, std::int64_t offset,
                   std::size_t& written) const;

    // The file failed (a write or its cutting back); reported when it is closed.
    void set_failed() { failed_ = true; }

    // A regular file that holds more than `size` bytes of this run is cut back to them; false
    // when that failed.
    bool cut_to(std::int64_t size);

    // Closes the file; false when that failed.
    bool close() { return fd_.close() == 0; }

  private:
    int ctm_;
    std::string path_;
    Fd fd_;
    bool has_contents_;
    bool regular_;
    int stop_fd_;
    bool started_ = false;
    bool wrote_ = false; // the run wrote to it: it holds nothing of what was there before
    bool failed_ = false;
    std::int64_t rows_start_ = 0;
};
