// The check of a project before a run: whether a run with these answers completes, told with the
// run's own header checks, dialogue, Z1D path rule, file opening, reader and stamp checks, and the
// pieces of it that tessavo-answers shows (the project as read, the records, the replay's
// listing). Below tessavo-answers, tessavo-batch and the Python module's read(answers=...);
// converts nothing, creates no file and reports nothing (the run's reports are kept quiet and read
// back).
//
// Threads: the run's own thread (the replay uses the console input and the quiet scope).
#pragma once

#include "Main.h"       // ProjectFacts
#include "data_check.h" // RecordsRead, RowSpan

#include <cstdint> // std::int64_t
#include <span>    // selection flags
#include <string>  // every text
#include <vector>  // the Z1D files of a check

// What the check finds for a project and its answers: whether a run with them completes. It
// replays the dialogue on the answers, tries where the run opens them that the Z1D files of the
// selection can be opened (creating nothing), and reads every record that the run converts with the
// run's own reader and stamp checks. A fault that comes later (a full disk, a read error, a file
// changed in between) is not foreseen.
struct ProjectCheck {
    int status = 2;        // 0 the run completes, 1 it does not, 2 the project or answers unread
    std::string listing;   // status 0 and 1: what each line means, then the verdict line
    std::string verdict;   // "OK: ...", "NOT OK: ..."; status 2: the message, naming the project
    std::vector<int> ctms; // the contaminant indices (0-based) of the Z1D files of the selection
    std::vector<std::string> z1d_paths; // their paths, as the run composes them
    std::int64_t rows = 0;              // the rows that a complete run writes into each of them
    std::string first_row, last_row;    // the first and the last of them, "1/2 00:00:00"
    // Status 0: the selection that the run converts: the output period start..end, the 1D zones
    // (position i is zone i + 1) and the cell output resolution n.
    int start = 0, end = 0;
    std::vector<unsigned char> zones;
    int n = 0;
};

// The check of the project (as tessavo takes its argument) with the answers read from the
// descriptor `input`; -1: the answer file named `answers` could not be opened, and errno, as the
// failed open left it, tells why (call it right after the open). An answer file that cannot be
// read, a directory too, is refused with the reason: "PROJECT: cannot read the answer file
// NAME: No such file or directory". The caller's console and reports stay quiet.
ProjectCheck check_project(const char* argument, const char* answers, int input);

// The check of the answers alone on a project already loaded (load_project), as check_project
// replays the dialogue on them, but without trying the Z1D files or reading the records: whether
// they answer this project's dialogue, and the selection they make (rows, first_row and last_row
// stay unset). `input` and errno as for check_project.
ProjectCheck check_answers(const char* argument, const ProjectFacts& facts, const char* answers,
                           int input);

// ---- The pieces the answer tool shows too ---------------------------------------------------

// Reads the project as a run does before its first question, with the console and the reports kept
// quiet: false, with the text of the FATAL report that refused it in `fatal`, when the program
// would refuse it; the texts of its ERROR reports in `errors`.
bool read_project_quietly(const char* argument, ProjectFacts& facts, std::string& fatal,
                          std::vector<std::string>& errors);

// The same for the answer tool, its ERROR reports kept in `errors` as "ERROR text".
// False, with the message in `refusal` ("FILE: FATAL text"), when the program would refuse it.
bool load_project(const char* argument, ProjectFacts& facts, std::vector<std::string>& errors,
                  std::string& refusal);

// The dialogue of a loaded project replayed on the answers read from `input` (-1: no replay), as
// check_project does; with_files also tries the Z1D files and reads the records. Status 0 or 1.
ProjectCheck replay_answers(const char* argument, const ProjectFacts& facts, int input,
                            bool with_files);

// The records of the output period start..end read and checked as the run reads them, and the
// rows a complete run writes of them. False, with why, when they cannot be read at all.
bool read_records(const ProjectFacts& f, int start, int end, RecordsRead& read, RowSpan& span,
                  std::string& why);

// The first record at fault, named by its place in the RZ1 file, and what is wrong with it:
// "record 10, Jan01 10:00:00: the file ends inside it", "record 0: stamp day 60 time 1200 where
// day 1 time 0 is due".
std::string fault_text(const RecordsRead& r);

// The FATAL report with which a run that reaches the record at fault ends.
std::string fatal_of(const RecordsRead& r, const std::string& rz1_path);

// The items set in flags (position i is item i + 1) as numbers and ranges joined by sep:
// "1 3 5-7"; runs of three or more items become ranges.
std::string items_text(std::span<const unsigned char> flags, const char* sep);

// The day and clock texts as strings of their own (each formatter has only two slots), and
// "1 line", "2 lines".
std::string day_of(int day);
std::string clock_of(int seconds);
std::string plural(std::int64_t n, const char* one, const char* many);

// Why no n keeps the selected zones within 254 cell columns (least_column_resolution gave 0), as
// a phrase: "more than 254 zones" (each counts at least 1 in the estimate), or what their first
// and last cells alone make.
std::string why_no_resolution(std::span<const std::int32_t> zone_cells,
                              std::span<const unsigned char> zones);
