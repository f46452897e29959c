// dialogue: the questions of a run, each prompt written once, the reading of each kind of answer
// and what it means, and the dialogue as an observer sees it, answer by answer. The run
// (Main.cpp) holds each question as a stage of its own and reports what it refuses; the reads
// here report nothing but the end of the input at a date (prompt_line's report).
#pragma once

#include "selection.h" // SelectionAnswer

#include <cstddef>     // std::size_t
#include <cstdint>     // std::int64_t
#include <span>        // selection flags
#include <string>      // prompts, answers
#include <string_view> // answers

// ---- The observer ---------------------------------------------------------------------------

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

// ---- The prompts ----------------------------------------------------------------------------

// "Enter output start date (Jan01)" and "Enter output end date (Jan03)", with the default day's
// text; on standard error, followed by ": ".
std::string start_date_prompt(int default_day);
std::string end_date_prompt(int default_day);
// "Select contaminants (1-3)" and "Select 1D zones (1-5)"; on standard output, followed by a
// blank.
std::string contaminants_prompt(int n);
std::string zones_prompt(int n);
// The lines before the zones, the request for the resolution and the refusal of more than 254
// cells, on standard output as they stand.
std::string zone_count_line(int zones); // "Number of 1D zones: 5 \n"
inline constexpr const char* kCellLimitLine = "Warning a maximum of 254 cells can be output.\n";
inline constexpr const char* kResolutionPrompt =
    "Enter cell output resolution (1 of every n cells), n:";
inline constexpr const char* kTooManyCells = "The number of cells selected is greater than 254.";
// The refusal of an output period with a day that is not stored, which ends the run.
inline constexpr const char* kDatesNotStored = "Dates are not within the available period";

// ---- The answers ----------------------------------------------------------------------------

// One answer to a date prompt (prompt_line: the prompt on standard error, FATAL at the end of
// the input), at most kDateAnswerMax characters of it kept.
inline constexpr std::size_t kDateAnswerMax = 39;
struct DateAnswer {
    std::string text;        // as kept
    bool cut = false;        // the line was longer, or held a NUL
    bool valid = false;      // it gives a day: the default, or a valid date text
    bool by_default = false; // an empty line
    int day = 0;             // valid: the day (0 only for an empty line with a default of 0)
};
DateAnswer read_date(const std::string& prompt, int default_day);

// What a whole line (without its line end) means as an answer to a date prompt, kept as
// read_date keeps it.
DateAnswer date_answer(std::string_view line, int default_day);

// One piece of an answer to a selection prompt: the prompt and a blank on standard output, then
// at most 253 characters and the line end read, and the piece written to the run log as
// "  user response: ..."; parsed for n items.
struct SelectionRead {
    bool ended = false; // no character was left: the end of the input
    std::string piece;  // with its '\n' when it holds the line end
    SelectionAnswer parsed;
};
SelectionRead read_selection(const std::string& prompt, int n);

// One line read for the resolution (the request is written once, before the first), and the n
// it gives: 0 when it is no number of at most 18 characters from 1 to 32767.
struct ResolutionRead {
    bool ended = false; // the end of the input
    std::string line;
    int n = 0;
};
ResolutionRead read_resolution_line();
