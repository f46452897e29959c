// Main: the conversion of a project's 1D-zone results (RXR header and RZ1 records) into Z1D files,
// as one run of stages that report what goes wrong. The program's entry calls tessavo_main; the
// tests, the fuzzers and tessavo-answers call the dialogue steps and the two ways into a run that
// convert nothing: the project read with the run's own checks, and the dialogue replayed on an
// answer file.
#pragma once

#include "dialogue.h"    // DialogueObserver, Question
#include "file_layout.h" // RxrHeader, Geometry
#include "files.h"       // Fd

#include <cstdint> // std::int32_t, std::int64_t
#include <string>  // paths
#include <vector>  // zone cell counts

// The whole run: argument test, run log, RXR and RZ1 files, dialogue, Z1D files. Returns the exit
// status of a complete run (0), of the usage text (1) and of --help and --version (0); every
// other end throws RunEnded (run_end.h) after the run's files and blocks have been written out and
// returned.
int tessavo_main(int argc, char** argv);

// Asks with the prompt until a selection list has been read to its line end, and leaves the chosen
// items 1..n in flags[1..n] (flags[0] belongs to no item). flags holds n + 1 bytes.
void select_items(const char* prompt, unsigned char* flags, int n);

// select_items with an observer, which learns of every piece read as the answer to q.
void select_items(const char* prompt, unsigned char* flags, int n, DialogueObserver* observer,
                  Question q);

// What a run learns of a project before its first question.
struct ProjectFacts {
    std::string rxr_path, rz1_path;
    RxrHeader hdr{};
    std::vector<std::int32_t> zone_cells; // cell count of every 1D zone
    Geometry geo;
    std::int64_t rz1_bytes = 0;  // the size of the RZ1 file
    bool date_questions = false; // the period dialogue is held
    Fd rz1;                      // the RZ1 file that was checked, open for reading
};

// Reads the project as a run does up to its first question, with the same checks and reports,
// creating no file (no run log is opened). A refusal ends it with RunEnded after its FATAL
// report; facts holds the paths as far as they were composed, and the RZ1 file only when the
// project was read.
void read_project(const char* argument, ProjectFacts& facts);

// Holds the project's dialogue on the console input, with the observer, as a run does, up to and
// including the closing pause, but opens no Z1D file and converts nothing. A FATAL report (the
// end of the input, days outside the stored period) ends it with RunEnded.
void check_dialogue(const char* argument, DialogueObserver& observer);
