// The summary table of a batch: one row per project, with its status, the reason when it did not
// convert, its Z1D files (the new ones, or the partial ones kept aside), their rows, the first and
// the last row, the seconds it took and the bytes written. Written as CSV with a header line, or
// as JSON lines; read back in either form, for a batch that runs only the projects that did not
// convert, and for the merge of the rows of single-line runs.
#pragma once

#include <cstdint>     // std::int64_t
#include <string>      // texts
#include <string_view> // a table's text
#include <vector>      // the rows, files and counts

enum class BatchStatus { converted, refused, busy, failed, interrupted, not_run };
// Every status, in the order of the batch's counts.
inline constexpr BatchStatus kBatchStatuses[] = {BatchStatus::converted,   BatchStatus::refused,
                                                 BatchStatus::busy,        BatchStatus::failed,
                                                 BatchStatus::interrupted, BatchStatus::not_run};

// "converted", "refused", "busy", "failed", "interrupted", "not run".
const char* status_name(BatchStatus s);

struct BatchRow {
    int line = 0; // the project's line in the list
    std::string project, answers;
    BatchStatus status = BatchStatus::not_run;
    std::string reason;              // the check's verdict, the FATAL report, ...; empty: none
    std::vector<std::string> files;  // the Z1D files, as paths from where the batch runs
    std::vector<std::int64_t> rows;  // the rows of each of them (the header line not counted)
    std::string first_row, last_row; // "1/2 00:00:00", as the files show them; empty: none
    double seconds = 0;
    std::int64_t bytes = 0; // of the files
};

// The header line of the CSV form, and a row of it (fields quoted when they hold a comma, a
// quote or a line end; the files and the row counts each separated by blanks).
std::string csv_header();
std::string csv_row(const BatchRow& row);
// A row as one JSON object on a line; an empty reason or row text is null.
std::string json_row(const BatchRow& row);

// Whether the text begins as a table does: a JSON object, or the first field of the CSV header.
bool looks_like_table(std::string_view text);

// A table in either form (CSV with its header line, or JSON lines), as written above. False, with
// why, when it is neither.
bool parse_table(std::string_view text, std::vector<BatchRow>& rows, std::string& why);
