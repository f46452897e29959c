// answers: the commands of tessavo-answers, which tell what a project's dialogue asks (info),
// write the answer lines of a conversion (make) and replay the dialogue on an answer file
// (check), all through the program's own header checks and dialogue code, converting nothing
// and creating no file.
#pragma once

#include <cstdint> // std::int64_t
#include <string>  // the texts of a command
#include <vector>  // the Z1D files of a check

// What one command line of tessavo-answers gives: its exit status and the texts for standard
// output and standard error. The answers of `check` are read from the file it names, or from
// the descriptor `input` when it names none.
struct AnswersOutcome {
    int status = 0; // 0 done or fitting, 1 answers that do not fit, 2 a refusal
    std::string out, err;
};

AnswersOutcome answers_command(int argc, const char* const* argv, int input = 0);

// What `check` finds for a project and its answers: whether a run with them completes. It replays
// the dialogue on the answers, tries where the run opens them that the Z1D files of the selection
// can be opened (creating nothing), and reads every record that the run converts with the run's
// own reader and stamp checks. A fault that comes later (a full disk, a read error, a file changed
// in between) is not foreseen.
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

// The check of the answers alone, as check_project replays the dialogue on them, but without
// trying the Z1D files or reading the records: whether they answer this project's dialogue, and
// the selection they make (rows, first_row and last_row stay unset).
ProjectCheck check_answers(const char* argument, const char* answers, int input);
