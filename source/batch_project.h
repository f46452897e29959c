// One project of a batch: the files beside it that the batch uses, its lock, the process that
// checks it and starts its conversion, and what becomes of its Z1D files when that process has
// ended.
//
// The lock (a flock on NAME.tessavo-lock beside the project, which names the batch's pid and host)
// is taken by the batch before the process starts and held by both, the run included, until the
// last rename: one batch at a time checks, converts and puts in place the files of a project, and
// a staging directory found without a lock on its project is a leftover. A project held by
// another batch is busy: nothing of it is changed.
//
// The process (a child of the batch) runs the check of tessavo-answers on the project and its
// answers, and the batch's own tests of what is beside the project; a project that does not pass
// is refused and nothing is created or changed. Otherwise it makes the staging directory
// NAME.tessavo-new beside the project, holding links to the RXR and RZ1 files, and becomes
// `tessavo NAME` in it, started as ../NAME.tessavo.run so that the run log is NAME.tessavo.log
// beside the project, with the answers on standard input and both streams in NAME.out beside the
// project. The run writes its Z1D files into the staging directory. When it ends with status 0,
// each new file replaces the earlier one by a rename; otherwise the earlier files stay as they
// were and the new, partial ones are kept aside in NAME.tessavo-failed.
#pragma once

#include "batch_list.h"  // ListEntry
#include "batch_table.h" // BatchRow
#include "files.h"       // Fd

#include <cstdint>     // std::int64_t
#include <string>      // paths
#include <string_view> // a report's text
#include <vector>      // the Z1D files

// The paths of a project's files as the batch uses them, composed as tessavo composes the paths
// of a project argument.
struct ProjectFiles {
    std::string dir;      // the project's directory as a prefix ("projects/a/"), or empty
    std::string base;     // its base name ("a")
    std::string argument; // the last part of the project as written ("a", "a.dat")
    std::string rxr, rz1; // its input files
    std::string staging;  // NAME.tessavo-new: the run's directory
    std::string kept;     // NAME.tessavo-failed: the partial files of a run that failed
    std::string out;      // NAME.out: the run's console text, both streams
    std::string log;      // NAME.tessavo.log: the run log
    std::string lock;     // NAME.tessavo-lock: the lock of the project
};
ProjectFiles project_files(const std::string& project);

// The lock of a project, taken or not.
struct ProjectLock {
    Fd fd;              // the lock file, locked; closed: none taken
    bool busy = false;  // another batch holds it
    std::string holder; // then what holds it: "converted by another batch, pid N"
    std::string error;  // or why none could be taken ("Permission denied")
};
// Takes the lock of the project without waiting. Its descriptor closes on exec.
ProjectLock lock_project(const ProjectFiles& files);
// Releases it, its file gone; nothing when none was taken.
void unlock_project(ProjectLock& lock, const ProjectFiles& files);

// What the project's process is given.
struct RunSetup {
    std::string tessavo; // the program to start
    std::string threads; // TESSAVO_THREADS for the run; empty: the environment's as it stands
};

// The project's process: check, staging directory, then the program in place of the process,
// with one report line after another written to `report` (see ProjectReport); the program keeps
// the project's lock. Never returns.
[[noreturn]] void project_process(const ListEntry& entry, const ProjectFiles& files,
                                  const ProjectLock& lock, const RunSetup& setup, int report);

// What the project's process reported before it became the program (or ended).
struct ProjectReport {
    bool checked = false;            // the check came to its verdict
    int check = 2;                   // 0 the run will complete, 1 it will not, 2 unread
    std::string verdict;             // the check's verdict, or its message
    std::vector<int> ctms;           // the Z1D files of the selection: contaminant indices
    std::vector<std::string> z1d;    // ... and their paths beside the project
    std::int64_t rows = 0;           // the rows of each in a complete run
    std::string first_row, last_row; // "1/2 00:00:00"
    std::string setup_error;         // the staging directory or the streams could not be made
    bool started = false;            // the program was about to start
    std::string start_error;         // it could not be started
};
ProjectReport parse_report(std::string_view text);

// The row of the project whose process ended with `wait_status` (as waitpid gives it), once its
// Z1D files are in place or kept aside and the staging directory is gone. `interrupted`: the
// batch was interrupted while it ran.
BatchRow finish_project(const ListEntry& entry, const ProjectFiles& files,
                        const ProjectReport& report, int wait_status, bool interrupted);

// ---- The renames of a completed run -----------------------------------------------------------
//
// Before the first of them the batch writes, whole, the list of its renames into the staging
// directory (NAME.tessavo-new/tessavo-renames); after the last the staging directory goes, the
// list with it. A batch that takes the lock of a project and finds a staging directory holding a
// whole list finishes those renames first: a batch killed between two of them leaves no set of
// Z1D files that mixes two runs. A staging directory without one is a leftover.

// One rename: a file of the staging directory and its path from the project's directory.
struct StagedRename {
    std::string staged; // "a-ctm1.z1d"
    std::string final;  // "a-ctm1.z1d", beside the project
    bool operator==(const StagedRename&) const = default;
};
// The list as its file holds it: a first line of its own, the count, each name and path as its
// length in bytes, ':' and the bytes (any byte but NUL), and an end line.
std::string renames_text(const std::vector<StagedRename>& renames);
// The list back from that text; false for any other text (a list cut short, or with more after
// its end line).
bool parse_renames(std::string_view text, std::vector<StagedRename>& renames);
// Writes the list into the staging directory under a name of its own, then renames it into
// place; false, with errno, when it cannot.
bool write_renames(const ProjectFiles& files, const std::vector<StagedRename>& renames);
// Finishes the renames of the list found in the staging directory (a file still there goes to its
// path; one gone was put in place already), then clears the staging directory away. Empty, or why
// a rename failed ("cannot put ... in place of ... (Permission denied)"). Without a list, or with
// one that is not whole, nothing is done. Only for the holder of the project's lock.
std::string finish_renames(const ProjectFiles& files);

// The rows of a Z1D file as they are: the lines after the header line that are whole, and the
// date and time of the first and the last of them ("1/2 00:00:00"). False when it cannot be read.
bool z1d_rows(const std::string& path, std::int64_t& rows, std::string& first, std::string& last);
