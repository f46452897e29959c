// dialogue: the run's dialogue as an observer sees it, answer by answer, and the ways into the
// run (Main.cpp) that read a project and replay its dialogue without converting anything; a real
// run has no observer. tessavo-answers is built on them.
#pragma once

#include "file_layout.h" // RxrHeader, Geometry
#include "selection.h"   // SelectionAnswer

#include <cstdint>     // std::int32_t, std::int64_t
#include <span>        // selection flags
#include <string>      // paths
#include <string_view> // answers
#include <vector>      // zone cell counts

// The questions of the dialogue, in their order.
enum class Question { start_date, end_date, contaminants, zones, resolution, pause };

// What the dialogue tells an observer, answer by answer. A real run has none; tessavo-answers
// check learns from it which question takes each line of an answer file and what it means.
class DialogueObserver {
  public:
    virtual ~DialogueObserver() = default;
    // The dialogue waits for the next line of input for the question.
    virtual void asking(Question q) = 0;
    // A date answer as the dialogue holds it (at most 39 characters; cut: the line was longer or
    // held a NUL), and the day it gives: 0 when it is refused and asked again.
    virtual void date_answer(Question q, std::string_view text, bool cut, int day,
                             bool by_default) = 0;
    // The output period, after the period dialogue or, without one, the stored period.
    virtual void period(int start, int end) = 0;
    // One piece of a selection answer (with its '\n' when it holds the line end) as parsed.
    virtual void selection_piece(Question q, std::string_view piece,
                                 const SelectionAnswer& parsed) = 0;
    // The selection that the question ended with: position i is item i + 1.
    virtual void selection_done(Question q, std::span<const unsigned char> items) = 0;
    // One line read for the resolution, and the n it gives: 0 when it is read again.
    virtual void resolution_answer(std::string_view line, int n) = 0;
    // The output cell estimate of the zones and the resolution, refused above 254.
    virtual void estimate(std::int64_t cells, bool refused) = 0;
    // The closing pause, which took a line or met the end of the input.
    virtual void pause_answer(bool took_a_line) = 0;
};

// What a run learns of a project before its first question.
struct ProjectFacts {
    std::string rxr_path, rz1_path;
    RxrHeader hdr{};
    std::vector<std::int32_t> zone_cells; // cell count of every 1D zone
    Geometry geo;
    std::int64_t rz1_bytes = 0;  // the size of the RZ1 file
    bool date_questions = false; // the period dialogue is held
};

// Reads the project as a run does up to its first question, with the same checks and reports,
// creating no file (no run log is opened). A refusal ends it with RunEnded after its FATAL
// report; facts holds the paths as far as they were composed.
void read_project(const char* argument, ProjectFacts& facts);

// Holds the project's dialogue on the console input, with the observer, as a run does, up to and
// including the closing pause, but opens no Z1D file and converts nothing. A FATAL report (the
// end of the input, days outside the stored period) ends it with RunEnded.
void check_dialogue(const char* argument, DialogueObserver& observer);

// select_items (Main.h) with an observer, which learns of every piece read as the answer to q.
void select_items(const char* prompt, unsigned char* flags, int n, DialogueObserver* observer,
                  Question q);
