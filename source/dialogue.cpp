// The questions of a run, their prompts and the reading of their answers.
#include "dialogue.h"

#include "Misc.h"     // prompt_line and the input reader
#include "console.h"  // the console streams
#include "reporter.h" // the run log
#include "calendar.h" // parse_date
#include "numbers.h"  // str_to_int

#include <algorithm> // std::max

namespace {

// The answer buffer of a date prompt: the characters kept and the terminator.
constexpr std::size_t kDateAnswer = kDateAnswerMax + 1;

// The date answer whose kept text is `kept`; `cut`: the line held more.
DateAnswer date_of_kept(std::string_view kept, bool cut, int default_day) {
    DateAnswer a;
    a.text = kept;
    a.cut = cut;
    a.by_default = a.text.empty() && !a.cut;
    if (a.by_default) {
        a.valid = true;
        a.day = default_day;
    } else {
        a.valid = !a.cut && parse_date(a.text.c_str(), &a.day);
        if (!a.valid) a.day = 0;
    }
    return a;
}

} // namespace

std::string start_date_prompt(int default_day) {
    return std::string("Enter output start date (") + day_text(default_day) + ")";
}

std::string end_date_prompt(int default_day) {
    return std::string("Enter output end date (") + day_text(default_day) + ")";
}

std::string contaminants_prompt(int n) {
    return "Select contaminants (1-" + std::to_string(n) + ")";
}

std::string zones_prompt(int n) {
    return "Select 1D zones (1-" + std::to_string(n) + ")";
}

std::string zone_count_line(int zones) {
    return "Number of 1D zones: " + std::to_string(zones) + " \n";
}

DateAnswer read_date(const std::string& prompt, int default_day) {
    char answer[kDateAnswer];
    bool cut = false;
    prompt_line(prompt.c_str(), answer, &cut);
    return date_of_kept(answer, cut, default_day);
}

DateAnswer date_answer(std::string_view line, int default_day) {
    // As prompt_line keeps a line: up to its first NUL, at most kDateAnswerMax characters.
    std::string_view kept = line.substr(0, line.find('\0'));
    const bool cut = kept.size() < line.size() || kept.size() > kDateAnswerMax;
    return date_of_kept(kept.substr(0, kDateAnswerMax), cut, default_day);
}

SelectionRead read_selection(const std::string& prompt, int n) {
    SelectionRead r;
    out_printf("%s ", prompt.c_str());
    char piece[kSelectionPiece + 1];
    const std::size_t len = in_read_piece(piece);
    if (len == 0) {
        r.ended = true;
        return r;
    }
    r.piece.assign(piece, len);
    log_write("  user response: ");
    log_write(r.piece);
    log_write("\n");
    r.parsed = parse_selection(r.piece, n);
    return r;
}

ResolutionRead read_resolution_line() {
    ResolutionRead r;
    if (in_read_line(r.line) != 0) {
        r.ended = true;
        return r;
    }
    // A longer answer is no number of this dialogue: it is asked for again.
    if (r.line.size() > kResolutionMax || str_to_int(r.line.c_str(), &r.n) != 0) r.n = 0;
    r.n = std::max(r.n, 0);
    return r;
}
