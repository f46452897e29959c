// answers: the commands info, make and check of tessavo-answers. Each reads the project with the
// program's own header checks (read_project) and, for make and check, replays the program's
// own dialogue (check_dialogue) with an observer, while the console and the reports are kept
// quiet; nothing is converted and no file is created. The texts are returned to the caller.
#include "answers.h"

#include "Main.h"      // read_project, check_dialogue, the observer
#include "Misc.h"      // QuietScope, RunEnded, the day and clock texts, the console input
#include "calendar.h"  // parse_date
#include "files.h"     // write_fully
#include "help_text.h" // the version
#include "period.h"    // walk_period, check_period
#include "selection.h" // choose_items, the 254-cell estimate

#include <fcntl.h>  // open
#include <unistd.h> // pipe, close

#include <algorithm>   // std::max
#include <cstdint>     // std::int64_t
#include <cstdio>      // std::snprintf
#include <cstring>     // std::strlen
#include <optional>    // the options of make
#include <span>        // selection flags
#include <string>      // every text
#include <string_view> // answers and pieces
#include <tuple>       // the two date options
#include <vector>      // flags, lines

namespace {

const char* const kUsageInfo = "usage: tessavo-answers info PROJECT [--json]\n";
const char* const kUsageMake =
    "usage: tessavo-answers make PROJECT [--from DATE] [--to DATE] [--contaminants LIST]\n"
    "                            [--zones LIST] [--every N|auto]\n";
const char* const kUsageCheck = "usage: tessavo-answers check PROJECT [ANSWERS]\n";

const char* const kHelp =
    "tessavo-answers - tells, makes and checks the answers of a tessavo run\n"
    "\n"
    "  tessavo-answers info PROJECT [--json]\n"
    "      what the project's dialogue asks, and its RZ1 file against its header\n"
    "  tessavo-answers make PROJECT [--from DATE] [--to DATE] [--contaminants LIST]\n"
    "                       [--zones LIST] [--every N|auto]\n"
    "      the answer lines that convert what the options say (default: everything, n = 1)\n"
    "  tessavo-answers check PROJECT [ANSWERS]\n"
    "      replays the dialogue on an answer file (standard input without one)\n"
    "\n"
    "DATE is a date as the dialogue reads it (Jan02, \"jan 2\"); LIST a selection list\n"
    "(1,3  2-4 7  5-) or all; auto is the least n that keeps the zones within 254 cells.\n"
    "Nothing is converted and no file is created or changed.\n"
    "Exit status: 0 done (check: the answers fit); 1 check: the answers do not fit;\n"
    "2 a command line mistake, a project that cannot be read, or a refused choice.\n"
    "See tessavo-answers(1) and tessavo(1).\n";

std::string usage_all() {
    return std::string(kUsageInfo) + kUsageMake + kUsageCheck;
}

// ---- Texts ----------------------------------------------------------------------------------

// The text in double quotes, with the quote and the backslash escaped by a backslash, and the
// characters that cannot stand as they are: for an answer as the dialogue read it, a tab and a
// carriage return as \t and \r and the others below 0x20 and from 0x7f on as \xHH; in JSON the
// characters below 0x20 as \u00HH (the rest is valid UTF-8 or stays as it is).
enum class Escapes { answer, json };
std::string escaped(std::string_view text, Escapes how) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool answer = how == Escapes::answer;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (answer && c == '\t') {
            out += "\\t";
        } else if (answer && c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || (answer && c >= 0x7f)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, answer ? "\\x%02x" : "\\u%04x", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string quoted(std::string_view text) {
    return escaped(text, Escapes::answer);
}

// The items set in flags (position i is item i + 1) as numbers and ranges joined by sep:
// "1 3 5-7"; runs of three or more items become ranges.
std::string items_text(std::span<const unsigned char> flags, const char* sep) {
    std::string out;
    const int n = int(flags.size());
    for (int i = 0; i < n;) {
        if (!flags[std::size_t(i)]) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < n && flags[std::size_t(j + 1)]) ++j;
        if (!out.empty()) out += sep;
        out += std::to_string(i + 1);
        if (j - i >= 2) {
            out += "-" + std::to_string(j + 1);
        } else if (j > i) {
            out += sep + std::to_string(j + 1);
        }
        i = j + 1;
    }
    return out;
}

std::string json_string(std::string_view text) {
    return escaped(text, Escapes::json);
}

// The day and clock texts as strings of their own: each formatter has only two slots.
std::string day_of(int day) {
    return day_text(day);
}
std::string clock_of(int seconds) {
    return time_text(seconds);
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---- The project ----------------------------------------------------------------------------

// The FATAL report that refused the project, as "FILE: FATAL text".
std::string refusal_text(const ProjectFacts& facts, const QuietScope& quiet, const char* argument) {
    std::string text = "the project cannot be read";
    for (const QuietReport& r : quiet.reports())
        if (r.level >= MSG_FATAL) text = r.text;
    std::string file = facts.rxr_path.empty() ? std::string(argument) : facts.rxr_path;
    if (text.find("RZ1 file") != std::string::npos) file = facts.rz1_path;
    if (text.starts_with("Project path too long")) file = argument;
    return "tessavo-answers: " + file + ": FATAL " + text + "\n";
}

// Reads the project as a run does before its first question. False, with the message in err,
// when the program would refuse it.
bool load_project(const char* argument, ProjectFacts& facts, std::vector<std::string>& errors,
                  std::string& err) {
    QuietScope quiet;
    try {
        read_project(argument, facts);
    } catch (const RunEnded&) {
        err += refusal_text(facts, quiet, argument);
        return false;
    }
    for (const QuietReport& r : quiet.reports())
        if (r.level == MSG_ERROR) errors.push_back("ERROR " + r.text);
    return true;
}

struct Stamp {
    int day = 0, seconds = 0;
};

// The records of the stored period, in file order; the stamp of record `want` (0-based) when it
// lies within them. *read, when given, receives how many of them a conversion of the whole stored
// period reads: all but a last record at 86400 that the last day's times miss.
std::int64_t stored_records(const RxrHeader& h, std::int64_t want, Stamp* at,
                            std::int64_t* read = nullptr) {
    std::int64_t k = 0, reads = 0;
    walk_period(h, h.date0, h.date1, [&](const PeriodDay& d) {
        const std::int64_t rows = d.row_times(h.step);
        if (at && want >= k && want < k + rows) *at = {d.day, int(d.first + (want - k) * h.step)};
        if (at && (d.day_end || d.end_unread) && want == k + rows) *at = {d.day, kDaySeconds};
        k += d.stored(h.step);
        reads += d.records(h.step);
    });
    if (read) *read = reads;
    return k;
}

std::vector<std::string> questions_of(const ProjectFacts& f) {
    std::vector<std::string> q;
    if (f.date_questions) {
        q.push_back(start_date_prompt(f.hdr.date0));
        q.push_back(end_date_prompt(f.hdr.date1));
    }
    q.push_back(contaminants_prompt(f.hdr._nctm));
    q.push_back(zones_prompt(f.hdr._nZ1D));
    // The request's colon goes: the questions are listed as "... , n".
    q.push_back(std::string(kResolutionPrompt).substr(0, std::strlen(kResolutionPrompt) - 1));
    q.push_back(kPausePrompt);
    return q;
}

// ---- info -----------------------------------------------------------------------------------

int info(const char* argument, bool json, std::string& out, std::string& err) {
    ProjectFacts f;
    std::vector<std::string> errors;
    if (!load_project(argument, f, errors, err)) return 2;
    QuietScope quiet; // day texts of damaged day numbers report an ERROR: they were noted above
    const RxrHeader& h = f.hdr;
    std::int64_t cells = 0;
    for (std::int32_t c : f.zone_cells) cells += std::max(c, 0);
    const std::vector<unsigned char> every(f.zone_cells.size(), 1);
    const std::int64_t estimate = output_cell_estimate(f.zone_cells, every, 1);
    const int least = least_resolution(f.zone_cells, every);
    const std::vector<std::string> questions = questions_of(f);

    std::int64_t read = 0; // what a conversion of the whole stored period reads of them
    const std::int64_t described = stored_records(h, -1, nullptr, &read);
    const std::int64_t held = f.rz1_bytes / f.geo.record_size;
    const std::int64_t over = f.rz1_bytes % f.geo.record_size;
    Stamp last{};
    const bool cut = held < read;
    if (cut) stored_records(h, held - 1, &last);
    const std::int64_t extra = held > described ? held - described : 0;

    std::vector<std::string> notes = errors;
    if (cut)
        notes.push_back(f.rz1_path + " is cut short: it holds " + std::to_string(held) +
                        " of the " + std::to_string(described) +
                        " records that the header describes; the conversion will end with a "
                        "FATAL report after day " +
                        day_of(last.day) + ", time " + clock_of(last.seconds) +
                        ", unless the chosen period ends before it");
    if (!cut && held < described)
        notes.push_back(f.rz1_path + " ends before its last record, at 24:00:00 of the last day, "
                                     "which the conversion does not read");
    if (extra > 0)
        notes.push_back(f.rz1_path + " holds " + plural(extra, "record", "records") +
                        " more than the header describes: they will not be converted");
    if (over != 0)
        notes.push_back(f.rz1_path + " is no whole number of records (" +
                        std::to_string(f.rz1_bytes) + " bytes, " + plural(over, "byte", "bytes") +
                        " over " + plural(held, "record", "records") + " of " +
                        std::to_string(f.geo.record_size) +
                        "): the header's record size does not fit this file, a sign of an RXR "
                        "file of another run");

    const std::string first_date = day_of(h.date0), last_date = day_of(h.date1);
    const std::string first_time = clock_of(h.time0), last_time = clock_of(h.time1);
    if (json) {
        std::string j = "{";
        auto field = [&](const char* name, const std::string& value) {
            if (j.size() > 1) j += ",";
            j += json_string(name) + ":" + value;
        };
        auto num = [](std::int64_t v) { return std::to_string(v); };
        field("project", json_string(argument));
        field("rxr_file", json_string(f.rxr_path));
        field("rz1_file", json_string(f.rz1_path));
        field("step", num(h.step));
        field("records_per_day", num(f.geo.records_per_day));
        field("record_bytes", num(f.geo.record_size));
        field("first_day", num(h.date0));
        field("first_date", json_string(first_date));
        field("first_time", json_string(first_time));
        field("last_day", num(h.date1));
        field("last_date", json_string(last_date));
        field("last_time", json_string(last_time));
        field("date_questions", f.date_questions ? "true" : "false");
        field("default_start", f.date_questions ? json_string(first_date) : "null");
        field("default_end", f.date_questions ? json_string(last_date) : "null");
        field("contaminants", num(h._nctm));
        std::string zones = "[";
        for (std::size_t z = 0; z < f.zone_cells.size(); ++z)
            zones += (z ? "," : "") + num(f.zone_cells[z]);
        field("zones", zones + "]");
        field("cells", num(cells));
        field("estimate", num(estimate));
        field("least_n", least ? num(least) : "null");
        std::string qs = "[";
        for (std::size_t i = 0; i < questions.size(); ++i)
            qs += (i ? "," : "") + json_string(questions[i]);
        field("questions", qs + "]");
        field("records_described", num(described));
        field("records_held", num(held));
        field("rz1_bytes", num(f.rz1_bytes));
        field("whole_records", over == 0 ? "true" : "false");
        field("cut_short", cut ? "true" : "false");
        field("fatal_after", cut ? "{\"day\":" + num(last.day) +
                                       ",\"date\":" + json_string(day_of(last.day)) +
                                       ",\"time\":" + json_string(clock_of(last.seconds)) + "}"
                                 : "null");
        field("extra_records", num(extra));
        std::string ns = "[";
        for (std::size_t i = 0; i < notes.size(); ++i) ns += (i ? "," : "") + json_string(notes[i]);
        field("notes", ns + "]");
        out += j + "}\n";
        return 0;
    }

    out += "project " + std::string(argument) + "\n";
    out += "  RXR file: " + f.rxr_path + "\n";
    out += "  RZ1 file: " + f.rz1_path + "\n";
    out += "  time step: " + std::to_string(h.step) + " s, " +
           std::to_string(f.geo.records_per_day) + " records a day, " +
           std::to_string(f.geo.record_size) + " bytes a record\n";
    out += "  stored period: " + first_date + " " + first_time + " to " + last_date + " " +
           last_time + "\n";
    if (f.date_questions)
        out += "  date questions: asked, defaults " + first_date + " and " + last_date + "\n";
    else
        out += "  date questions: none (the results do not cover whole days over more than one "
               "day): the whole stored period is converted\n";
    out += "  contaminants: " + std::to_string(h._nctm) + "\n";
    out += "  1D zones: " + std::to_string(h._nZ1D) + "\n";
    for (std::size_t z = 0; z < f.zone_cells.size(); ++z)
        out += "    zone " + std::to_string(z + 1) + ": " +
               plural(f.zone_cells[z], "cell", "cells") + "\n";
    out += "  cells: " + std::to_string(cells) + "\n";
    out += "  output cell estimate at n = 1: " + std::to_string(estimate) + " (at most 254)\n";
    out += "  least n for every zone: " +
           (least ? std::to_string(least) : std::string("none (more than 254 zones)")) + "\n";
    out += "  records: " + std::to_string(described) + " described by the header, " +
           std::to_string(held) + " held by " + f.rz1_path + " (" + std::to_string(f.rz1_bytes) +
           " bytes)\n";
    out += "questions, one answer line each:\n";
    for (std::size_t i = 0; i < questions.size(); ++i)
        out += "  " + std::to_string(i + 1) + ". " + questions[i] + "\n";
    for (const std::string& note : notes) out += "note: " + note + "\n";
    return 0;
}

// ---- check ----------------------------------------------------------------------------------

const char* question_name(Question q) {
    switch (q) {
    case Question::start_date:
        return "start date";
    case Question::end_date:
        return "end date";
    case Question::contaminants:
        return "contaminants";
    case Question::zones:
        return "1D zones";
    case Question::resolution:
        return "resolution";
    case Question::pause:
        return "closing pause";
    }
    return "?";
}

// Learns from the dialogue what each line means, and keeps the lines and the problems.
class CheckObserver final : public DialogueObserver {
  public:
    explicit CheckObserver(const ProjectFacts& facts) : facts_(facts) {}

    void asking(Question q) override { asking_ = q; }

    void date_answer(Question q, std::string_view text, bool cut, int day,
                     bool by_default) override {
        const std::string head = "line " + std::to_string(line_) + ": " + question_name(q) + " " +
                                 quoted(text) + (cut ? "..." : "");
        if (day == 0) {
            problem(head + " refused: " +
                    (by_default ? std::string("the default is no day")
                     : cut      ? std::string("longer than 39 characters or holding a NUL, no "
                                                   "valid date")
                                : std::string("not a valid date")) +
                    ", asked again");
        } else {
            say(head + " -> " + day_of(day) + (by_default ? " (the default)" : ""));
            (q == Question::start_date ? start_ : end_) = day;
        }
        ++line_;
    }

    void period(int start, int end) override {
        period_start_ = start;
        period_end_ = end;
    }

    void selection_piece(Question q, std::string_view piece,
                         const SelectionAnswer& parsed) override {
        const bool whole = !piece.empty() && piece.back() == '\n';
        std::string_view text = whole ? piece.substr(0, piece.size() - 1) : piece;
        std::string head = "line " + std::to_string(line_) + (rest_ ? " (rest)" : "") + ": " +
                           question_name(q) + " " + quoted(text);
        if (parsed.end == SelectionAnswer::complete) {
            last_head_ = head;
            last_parsed_ = parsed;
        } else if (parsed.end == SelectionAnswer::retry) {
            problem(head + " refused: a range sign with no number before it, asked again");
        } else if (parsed.invalid_char) {
            problem(head + " refused: invalid character " + quoted({&*parsed.invalid_char, 1}) +
                    ", asked again");
        } else if (piece.size() >= kListMax + 1) {
            problem(head + " refused: longer than 253 characters, asked again; the rest of the "
                           "line is read as the next answer");
        } else {
            problem(head + " refused: the last line has no line end, asked again");
        }
        rest_ = !whole;
        if (whole) ++line_;
    }

    void selection_done(Question q, std::span<const unsigned char> flags) override {
        const int n = int(flags.size());
        std::string items = items_text(flags, " ");
        std::string line = last_head_ + " -> " + (items.empty() ? "none" : items);
        if (last_parsed_.entries.empty() && !items.empty()) line += " (all)";
        std::vector<std::string> empty_entries;
        for (std::size_t k = 0; k < last_parsed_.entries.size(); ++k) {
            const auto [lo, hi] = last_parsed_.entries[k];
            if (hi >= 1 && lo <= hi) continue;
            std::string why;
            if (lo == 0 && hi == 0)
                why = "it counts as 0 (0, a number with a leading 0 and an 8 or 9 in it, or one "
                      "above 32767)";
            else if (lo > n)
                why = "it starts at " + std::to_string(lo) + ", above the last item " +
                      std::to_string(n);
            else
                why = "it runs from " + std::to_string(lo) + " down to " + std::to_string(hi);
            empty_entries.push_back("entry " + std::to_string(k + 1) + " selects nothing: " + why);
        }
        for (const std::string& e : empty_entries) line += "; " + e;
        if (items.empty())
            line += q == Question::contaminants
                        ? "; no contaminant selected: no Z1D file would be written"
                        : "; no 1D zone selected: the Z1D files would hold only dates and times";
        if (items.empty() || !empty_entries.empty())
            problem(line);
        else
            say(line);
        if (q == Question::contaminants) {
            ctms_ = items.empty() ? "none" : items;
        } else {
            zones_ = items.empty() ? "none" : items;
            zone_flags_.assign(flags.begin(), flags.end());
        }
    }

    void resolution_answer(std::string_view text, int n) override {
        const std::string head = "line " + std::to_string(line_) + ": resolution " + quoted(text);
        ++line_;
        if (n < 1) {
            problem(head + " refused, read again");
            return;
        }
        resolution_head_ = head;
        n_ = n;
    }

    void estimate(std::int64_t cells, bool refused) override {
        std::string line = resolution_head_ + " -> n = " + std::to_string(n_) + ", estimate " +
                           std::to_string(cells);
        if (!refused) {
            say(line + " of at most 254 cells");
            return;
        }
        const int least = least_resolution(facts_.zone_cells, zone_flags_);
        line += " cells, above 254: the 1D zones and the resolution are asked again";
        line += least ? " (n = " + std::to_string(least) + " keeps these zones within 254)"
                      : std::string(" (no n keeps these zones within 254)");
        problem(line);
    }

    void pause_answer(bool present) override {
        if (present) {
            say("line " + std::to_string(line_) + ": closing pause");
            ++line_;
        }
        complete_ = true;
    }

    // After the dialogue: the lines that are left, one text each.
    void leftover(const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == 0)
                problem("line " + std::to_string(line_) + ": " + quoted(lines[i]) +
                        " left after the closing pause" +
                        (lines.size() > 1 ? " (and " +
                                                plural(std::int64_t(lines.size() - 1), "more line",
                                                       "more lines") +
                                                ")"
                                          : std::string()) +
                        ": these answers were not written for this dialogue");
            ++line_;
        }
    }

    // A FATAL report ended the dialogue.
    void fatal(const std::string& text) {
        std::string line;
        if (text == "Failed to process input") {
            line = "line " + std::to_string(line_) + ": the answers end before the " +
                   question_name(asking_);
        } else if (text == kDatesNotStored) {
            line = "line " + std::to_string(line_ - 1) + ": " + day_of(start_) + " to " +
                   day_of(end_) + " is not within the stored period " + day_of(facts_.hdr.date0) +
                   " to " + day_of(facts_.hdr.date1);
        } else {
            line = "line " + std::to_string(line_) + ", at the " + question_name(asking_);
        }
        fatal_ = line + ": the run ends with FATAL " + text;
        problem(fatal_);
    }

    std::string verdict() const {
        if (problems_.empty()) {
            std::string period;
            if (facts_.date_questions)
                period = std::string(day_of(period_start_)) + " to " + day_of(period_end_);
            else
                period = std::string("the stored period ") + day_of(facts_.hdr.date0) + " " +
                         clock_of(facts_.hdr.time0) + " to " + day_of(facts_.hdr.date1) + " " +
                         clock_of(facts_.hdr.time1);
            return "OK: " + plural(line_ - 1, "line", "lines") + ": " + period + ", contaminants " +
                   ctms_ + ", 1D zones " + zones_ + ", n = " + std::to_string(n_) + "\n";
        }
        std::string v = "NOT OK: " + problems_.front();
        if (problems_.size() > 1) {
            v += " (and " +
                 plural(std::int64_t(problems_.size() - 1), "more problem", "more problems");
            if (!fatal_.empty() && problems_.front() != fatal_) v += "; " + fatal_;
            v += ")";
        }
        return v + "\n";
    }

    bool fits() const { return problems_.empty() && complete_; }
    const std::string& listing() const { return listing_; }

  private:
    void say(const std::string& line) { listing_ += line + "\n"; }
    void problem(const std::string& line) {
        say(line);
        problems_.push_back(line);
    }

    const ProjectFacts& facts_;
    Question asking_ = Question::start_date;
    std::int64_t line_ = 1;
    bool rest_ = false; // the next piece continues the line of the one before
    std::string last_head_;
    SelectionAnswer last_parsed_;
    std::string resolution_head_;
    std::vector<unsigned char> zone_flags_;
    int start_ = 0, end_ = 0, period_start_ = 0, period_end_ = 0, n_ = 0;
    std::string ctms_, zones_;
    std::string listing_, fatal_;
    std::vector<std::string> problems_;
    bool complete_ = false;
};

// Replays the project's dialogue on the console input (input_use) and returns the observer's
// findings; the lines after the closing pause's line are read to their end.
void replay(const char* argument, CheckObserver& seen) {
    QuietScope quiet;
    try {
        check_dialogue(argument, seen);
    } catch (const RunEnded&) {
        std::string text = "the run ends";
        for (const QuietReport& r : quiet.reports())
            if (r.level >= MSG_FATAL) text = r.text;
        seen.fatal(text);
        return;
    }
    std::vector<std::string> left;
    for (std::string line; in_read_line(line) == 0;) left.push_back(line);
    seen.leftover(left);
}

int check(const char* argument, const char* answers, int input, std::string& out,
          std::string& err) {
    ProjectFacts f;
    std::vector<std::string> errors;
    if (!load_project(argument, f, errors, err)) return 2;
    int fd = input;
    if (answers) {
        fd = ::open(answers, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            err += std::string("tessavo-answers: cannot read the answer file ") + answers + "\n";
            return 2;
        }
    }
    CheckObserver seen(f);
    input_use(fd);
    replay(argument, seen);
    input_use(-1);
    if (answers) ::close(fd);
    out += seen.listing() + seen.verdict();
    return seen.fits() ? 0 : 1;
}

// ---- make -----------------------------------------------------------------------------------

struct MakeOptions {
    std::optional<std::string> from, to, contaminants, zones, every;
};

// A selection list of n items, or "all", to the flags of items 1..n; the message of a refusal.
bool read_list(const std::string& option, const std::string& text, int n, const char* items,
               std::vector<unsigned char>& flags, std::string& err) {
    flags.assign(std::size_t(n), 0);
    if (text == "all") {
        flags.assign(std::size_t(n), 1);
        return true;
    }
    const std::string head = "tessavo-answers: " + option + " " + quoted(text) + ": ";
    ItemChoice c = choose_items(text, n);
    switch (c.kind) {
    case ItemChoice::ok:
        flags = std::move(c.flags);
        return true;
    case ItemChoice::too_long:
        err += head + "longer than the 253 characters of one answer\n";
        return false;
    case ItemChoice::retry:
        err += head + "a range sign with no number before it\n";
        return false;
    case ItemChoice::invalid:
        err += head + "invalid character " +
               quoted(c.invalid_char ? std::string_view(&*c.invalid_char, 1) : "") +
               " (a list holds numbers, ranges a-b and a-, blanks and commas; or all)\n";
        return false;
    case ItemChoice::selects_nothing:
        break;
    }
    err += head + "entry " + std::to_string(c.entry + 1) + " selects no " + items + " of 1-" +
           std::to_string(n) +
           (c.lo == 0 && c.hi == 0
                ? " (it counts as 0: a number with a leading 0 is octal, and 08 or 09 "
                  "is no octal number)"
                : "") +
           "\n";
    return false;
}

int make(const char* argument, const MakeOptions& o, std::string& out, std::string& err) {
    ProjectFacts f;
    std::vector<std::string> errors;
    if (!load_project(argument, f, errors, err)) return 2;
    QuietScope quiet;
    const RxrHeader& h = f.hdr;

    std::vector<std::string> lines;
    int from = h.date0, to = h.date1;
    if (o.from || o.to) {
        if (!f.date_questions) {
            err += std::string("tessavo-answers: ") + (o.from ? "--from" : "--to") +
                   ": this project's dialogue asks no dates: its results (" + day_of(h.date0) +
                   " " + clock_of(h.time0) + " to " + day_of(h.date1) + " " + clock_of(h.time1) +
                   ") do not cover whole days over more than one day, and the whole stored "
                   "period is converted\n";
            return 2;
        }
        for (auto [option, text, day] :
             {std::tuple{"--from", &o.from, &from}, std::tuple{"--to", &o.to, &to}}) {
            if (!*text) continue;
            if (!parse_date((*text)->c_str(), day)) {
                err += std::string("tessavo-answers: ") + option + " " + quoted(**text) +
                       ": not a date (a month and a day of it, as Jan02 or \"jan 2\")\n";
                return 2;
            }
        }
    }
    if (f.date_questions) {
        if (!check_period(from, to, h.date0, h.date1)) {
            const bool from_stored = check_period(from, from, h.date0, h.date1);
            const bool to_stored = check_period(to, to, h.date0, h.date1);
            const char* option = !from_stored ? "--from" : !to_stored ? "--to" : "--from/--to";
            err += std::string("tessavo-answers: ") + option + ": " + day_of(from) + " to " +
                   day_of(to) + " is not within the stored period " + day_of(h.date0) + " to " +
                   day_of(h.date1) + "\n";
            return 2;
        }
        lines.push_back(day_of(from));
        lines.push_back(day_of(to));
    }

    std::vector<unsigned char> ctms, zones;
    if (!read_list("--contaminants", o.contaminants.value_or("all"), h._nctm, "contaminant", ctms,
                   err) ||
        !read_list("--zones", o.zones.value_or("all"), h._nZ1D, "1D zone", zones, err))
        return 2;
    const int least = least_resolution(f.zone_cells, zones);
    int n = 1;
    if (o.every && *o.every == "auto") {
        if (!least) {
            err += "tessavo-answers: --every auto: no n keeps the selected 1D zones within 254 "
                   "cells (each zone counts at least 1): select at most 254 zones\n";
            return 2;
        }
        n = least;
    } else if (o.every) {
        if (o.every->empty() || o.every->size() > 5 ||
            o.every->find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(*o.every) < 1 || std::stoi(*o.every) > kMaxResolution) {
            err += "tessavo-answers: --every " + quoted(*o.every) +
                   ": not a whole number from 1 to 32767, nor auto\n";
            return 2;
        }
        n = std::stoi(*o.every);
    }
    const std::int64_t estimate = output_cell_estimate(f.zone_cells, zones, n);
    if (estimate > kMaxOutputCells) {
        err += "tessavo-answers: --every " + std::to_string(n) + ": the selected 1D zones give " +
               std::to_string(estimate) + " cells, more than 254; " +
               (least ? "--every " + std::to_string(least) +
                            " (the least n) or auto keeps them "
                            "within it"
                      : std::string("no n keeps them within it: select at most 254 zones")) +
               "\n";
        return 2;
    }
    const std::string ctm_list = items_text(ctms, ","), zone_list = items_text(zones, ",");
    for (const auto& [option, list] :
         {std::pair{"--contaminants", &ctm_list}, std::pair{"--zones", &zone_list}}) {
        if (list->size() > kListMax) {
            err += std::string("tessavo-answers: ") + option + ": the selection takes " +
                   std::to_string(list->size()) +
                   " characters as a list, more than the 253 of one answer\n";
            return 2;
        }
    }
    lines.push_back(ctm_list);
    lines.push_back(zone_list);
    lines.push_back(std::to_string(n));
    lines.push_back(""); // the closing pause
    std::string text;
    for (const std::string& line : lines) text += line + "\n";

    // The lines must replay as asked in the project's own dialogue before they are written.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        err += "tessavo-answers: cannot replay the answers (no pipe)\n";
        return 2;
    }
    const bool written = write_fully(pipe_fds[1], text.data(), text.size()) == WriteEnd::done;
    ::close(pipe_fds[1]);
    CheckObserver seen(f);
    if (written) {
        input_use(pipe_fds[0]);
        replay(argument, seen);
        input_use(-1);
    }
    ::close(pipe_fds[0]);
    if (!written || !seen.fits()) {
        err += "tessavo-answers: the answer lines do not replay in this project's dialogue: " +
               seen.verdict();
        return 2;
    }
    out += text;
    return 0;
}

// ---- The command line -----------------------------------------------------------------------

int mistake(std::string& err, const std::string& what, const char* usage) {
    err += "tessavo-answers: " + what + "\n" + usage;
    return 2;
}

} // namespace

AnswersOutcome answers_command(int argc, const char* const* argv, int input) {
    // Nothing of the program's own console text or reports reaches the streams: a day text of a
    // damaged day number reports an ERROR, which a command tells in its own words.
    QuietScope quiet;
    AnswersOutcome r;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        r.status = mistake(r.err, "no command", usage_all().c_str());
        return r;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        r.out = kHelp;
        return r;
    }
    if (args.size() == 1 && args[0] == "--version") {
        r.out = "tessavo-answers (" TESSAVO_NAME_VERSION ")\n";
        return r;
    }
    const std::string_view command = args[0];
    const char* usage = command == "info"    ? kUsageInfo
                        : command == "make"  ? kUsageMake
                        : command == "check" ? kUsageCheck
                                             : nullptr;
    if (!usage) {
        r.status = mistake(r.err, "unknown command " + quoted(command), usage_all().c_str());
        return r;
    }
    std::vector<const char*> positional;
    bool json = false;
    MakeOptions o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-' || a[1] != '-' || a == "--") {
            if (a == "--" && i + 1 < args.size()) a = args[++i];
            positional.push_back(argv[1 + i]);
            continue;
        }
        std::string name(a), value;
        bool has_value = false;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        if (command == "info" && name == "--json" && !has_value) {
            if (json) {
                r.status = mistake(r.err, "--json given twice", usage);
                return r;
            }
            json = true;
            continue;
        }
        std::optional<std::string>* slot = nullptr;
        if (command == "make") {
            slot = name == "--from"           ? &o.from
                   : name == "--to"           ? &o.to
                   : name == "--contaminants" ? &o.contaminants
                   : name == "--zones"        ? &o.zones
                   : name == "--every"        ? &o.every
                                              : nullptr;
        }
        if (!slot) {
            r.status = mistake(
                r.err, "unknown option " + quoted(a) + " for " + std::string(command), usage);
            return r;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                r.status = mistake(r.err, name + " needs a value", usage);
                return r;
            }
            value = std::string(args[++i]);
        }
        if (*slot) {
            r.status = mistake(r.err, name + " given twice", usage);
            return r;
        }
        *slot = value;
    }
    const std::size_t most = command == "check" ? 2 : 1;
    if (positional.empty()) {
        r.status = mistake(r.err, "no PROJECT", usage);
        return r;
    }
    if (positional.size() > most) {
        r.status = mistake(r.err,
                           command == "check" ? "more than a PROJECT and its ANSWERS"
                                              : "more than one PROJECT",
                           usage);
        return r;
    }
    if (command == "info")
        r.status = info(positional[0], json, r.out, r.err);
    else if (command == "make")
        r.status = make(positional[0], o, r.out, r.err);
    else
        r.status = check(positional[0], positional.size() > 1 ? positional[1] : nullptr, input,
                         r.out, r.err);
    return r;
}
