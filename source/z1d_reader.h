// A Z1D file read back: its header line's columns (the zone and cell of each), the time of each
// row and its values, exactly as the text holds them (each value the float nearest to its text,
// NaN and infinities included). Rows are read in ranges on several threads. Nothing here reports:
// what is wrong with the file, and where, is returned.
#pragma once

#include <cstddef> // std::size_t
#include <cstdint> // std::int32_t, std::int64_t
#include <string>  // the path, the text, what is wrong
#include <vector>  // the columns, the rows

// What is wrong with a Z1D file, and on which line.
struct Z1dProblem {
    enum Kind {
        none,
        not_opened,  // it cannot be opened, or is a directory
        read_failed, // the system reported an error while it was read
        bad_header,  // its first line is no Z1D header line
        bad_row,     // a row that is not date, time and one value per column
    } kind = none;
    std::int64_t line = 0; // from 1, for bad_header and bad_row
    std::string what;      // for bad_header and bad_row
};

class Z1dText {
  public:
    // Reads the whole file at path, its header line, and where each row begins.
    Z1dProblem load(const std::string& path);

    // The zone and the cell of each column (both from 1), in the file's order.
    const std::vector<std::int32_t>& zones() const { return zones_; }
    const std::vector<std::int32_t>& cells() const { return cells_; }
    std::int64_t rows() const { return std::int64_t(starts_.size()); }

    // Reads every row with `threads` threads: the value of column c in row i at
    // out[c * rows() + i], the row's time at seconds[i] in seconds from 00:00 of Jan01 of the
    // first row's year, in years of 365 days (a date before the row above's is in the next year;
    // 24:00:00 is 00:00 of the day after). With the stored period's first day (1..365; 0: not
    // known), from Jan01 of the year in which the stored period begins: a first row dated before
    // that day is in the next year, as period_row_seconds tells the rows of a period.
    // Returns the first row, in the file's order, that is wrong.
    Z1dProblem read_rows(float* out, std::int64_t* seconds, int threads,
                         int stored_first = 0) const;

  private:
    // Reads row i: its values into out, its day number and time of day; nullptr, or what is wrong.
    const char* read_row(std::int64_t i, float* out, int& day, int& time) const;

    std::string text_;
    std::vector<std::int32_t> zones_, cells_;
    std::vector<std::size_t> starts_; // the first byte of each row
};
