// The check of a project before a run: the project read as the run reads it, the dialogue
// replayed on its answers with an observer that tells what each line means, tries each Z1D file
// where the run opens it and reads the period's records where the run converts, and the verdict.
// tessavo-answers (info, make, check) and tessavo-batch (each project before its run) stand on it.
// Reports nothing: the run's reports are kept quiet and read back.
#include "project_check.h"

#include "Main.h"         // read_project, check_dialogue, the observer
#include "Misc.h"         // the day and clock texts, the console input
#include "console.h"      // QuietScope
#include "escaped_text.h" // quoted answers
#include "files.h"        // Fd, open_for_reading, why_not_writable
#include "paths.h"        // the project's path parts
#include "reporter.h"     // the report levels
#include "run_end.h"      // RunEnded
#include "selection.h"    // the 254-cell estimate, kListMax
#include "z1d_format.h"   // the cell columns of the Z1D files
#include "z1d_jobs.h"     // run_plan, failed_record_text

#include <sys/stat.h> // fstat: an answer file that is a directory

#include <cerrno>  // why an answer file cannot be read
#include <cstring> // std::strerror

#include <cstdint> // std::int64_t
#include <new>     // std::bad_alloc
#include <span>    // selection flags
#include <string>  // every text
#include <vector>  // flags, lines

// ---- Texts ----------------------------------------------------------------------------------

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

std::string day_of(int day) {
    return day_text(day);
}
std::string clock_of(int seconds) {
    return time_text(seconds);
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string why_no_resolution(std::span<const std::int32_t> zone_cells,
                              std::span<const unsigned char> zones) {
    if (output_cell_estimate(zone_cells, zones, kMaxResolution) > kMaxOutputCells)
        return "more than 254 zones";
    return "each zone of more than one cell keeps its first and last cell: at least " +
           std::to_string(z1d_cell_columns(zone_cells, zones, kMaxResolution)) +
           " cell columns at any n";
}

// ---- The project ----------------------------------------------------------------------------

namespace {

// The FATAL report that refused the project, as "FILE: FATAL text" (FILE names the project's file).
std::string refusal_text(const ProjectFacts& facts, const std::string& text, const char* argument) {
    std::string file = facts.rxr_path.empty() ? std::string(argument) : facts.rxr_path;
    if (text.find("RZ1 file") != std::string::npos) file = facts.rz1_path;
    if (text.starts_with("Project path too long")) file = argument;
    return file + ": FATAL " + text;
}
} // namespace

bool read_project_quietly(const char* argument, ProjectFacts& facts, std::string& fatal,
                          std::vector<std::string>& errors) {
    QuietScope quiet;
    try {
        read_project(argument, facts);
    } catch (const RunEnded&) {
        fatal = "the project cannot be read";
        for (const QuietReport& r : quiet.reports())
            if (r.level >= MSG_FATAL) fatal = r.text;
        return false;
    }
    for (const QuietReport& r : quiet.reports())
        if (r.level == MSG_ERROR) errors.push_back(r.text);
    return true;
}

bool load_project(const char* argument, ProjectFacts& facts, std::vector<std::string>& errors,
                  std::string& refusal) {
    std::string fatal;
    std::vector<std::string> texts;
    if (!read_project_quietly(argument, facts, fatal, texts)) {
        refusal = refusal_text(facts, fatal, argument);
        return false;
    }
    for (const std::string& text : texts) errors.push_back("ERROR " + text);
    return true;
}

// ---- The records ------------------------------------------------------------------------------

std::string fault_text(const RecordsRead& r) {
    const std::string record = r.file_record >= 0 ? "record " + std::to_string(r.file_record)
                                                  : std::string("a record past any file offset");
    const std::string due = record + ", " + day_of(r.day) + " " + clock_of(r.seconds) + ": ";
    switch (r.status) {
    case SliceStatus::date_mismatch:
    case SliceStatus::time_mismatch:
        return record + ": stamp day " + std::to_string(r.stamp_day) + " time " +
               std::to_string(r.stamp_seconds) + " where day " + std::to_string(r.day) + " time " +
               std::to_string(r.seconds) + " is due";
    case SliceStatus::end_of_file:
        return due + "the file ends " + (r.inside ? "inside it" : "before it");
    case SliceStatus::read_failed:
        return due + "the file cannot be read there";
    case SliceStatus::ok:
        break;
    }
    return "";
}
namespace {

// A report's text as the reporter writes it: at most 254 characters after its leading space.
std::string as_reported(std::string text) {
    if (text.size() > 254) text.resize(254);
    return text;
}
} // namespace

std::string fatal_of(const RecordsRead& r, const std::string& rz1_path) {
    return as_reported(failed_record_text(r.status, rz1_path));
}

bool read_records(const ProjectFacts& f, int start, int end, RecordsRead& read, RowSpan& span,
                  std::string& why) {
    const PeriodPlan plan = run_plan(f.hdr, f.geo, start, end);
    span = row_span(plan);
    Fd rz1(open_for_reading(f.rz1_path));
    if (!rz1) {
        why = f.rz1_path + " cannot be opened for reading";
        return false;
    }
    try {
        read = read_period_records(plan, rz1.get());
    } catch (const std::bad_alloc&) {
        why = "no memory to read one record of " + std::to_string(f.geo.record_size) + " bytes";
        return false;
    }
    return true;
}

// ---- The replay -----------------------------------------------------------------------------
namespace {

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
// With `with_files`, it also tries, where the run opens them, that the Z1D files of the selected
// contaminants can be opened, and, where the run converts, reads every record of the period as
// the run reads them: what would end the run with a FATAL report there is a problem too.
class CheckObserver final : public DialogueObserver {
  public:
    CheckObserver(const ProjectFacts& facts, const char* argument, bool with_files)
        : facts_(facts), with_files_(with_files) {
        path_split(argument, project_);
    }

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
            const std::int32_t typed =
                k < last_parsed_.typed_hi.size() ? last_parsed_.typed_hi[k] : hi;
            if (hi >= 1 && lo <= hi && typed > n) {
                // A closed range is cut at the count: it was written for more items.
                empty_entries.push_back("entry " + std::to_string(k + 1) + " runs from " +
                                        std::to_string(lo) + " to " + std::to_string(typed) +
                                        ", past the last item " + std::to_string(n));
                continue;
            }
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
            ctm_indices_.clear();
            for (int i = 0; i < n; ++i)
                if (flags[std::size_t(i)]) ctm_indices_.push_back(i);
            // The run opens the Z1D files now, each created when missing.
            if (with_files_) try_z1d_files();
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
            const std::int64_t columns = z1d_cell_columns(facts_.zone_cells, zone_flags_, n_);
            say(line + " of at most 254 cells, " + plural(columns, "cell column", "cell columns"));
            if (columns > kMaxOutputCells) {
                // The run takes it: the note is for the reader of the files.
                const int least = least_column_resolution(facts_.zone_cells, zone_flags_);
                say("note: the Z1D files get " + std::to_string(columns) + " cell columns (" +
                    std::to_string(columns + 2) +
                    " with Date and Time), more than 254, though the estimate passes; " +
                    (least ? "n = " + std::to_string(least) +
                                 " keeps these zones within 254 cell columns"
                           : "no n keeps these zones within 254 cell columns (" +
                                 why_no_resolution(facts_.zone_cells, zone_flags_) + ")"));
            }
            // The run converts the period now.
            if (with_files_ && fatal_.empty()) read_data();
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
        fatal_problem(line + ": the run ends with FATAL " + text);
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
    // The Z1D files of the selection (indices and paths as the run composes them), and the rows
    // that a complete run writes into each of them (read_data).
    const std::vector<int>& ctm_indices() const { return ctm_indices_; }
    const std::vector<std::string>& z1d_paths() const { return z1d_paths_; }
    const RowSpan& rows() const { return span_; }
    // The output period, the 1D zones and the resolution that the dialogue took.
    int period_start() const { return period_start_; }
    int period_end() const { return period_end_; }
    const std::vector<unsigned char>& zone_flags() const { return zone_flags_; }
    int resolution() const { return n_; }

  private:
    void say(const std::string& line) { listing_ += line + "\n"; }
    void problem(const std::string& line) {
        say(line);
        problems_.push_back(line);
    }
    // A problem that ends the run with a FATAL report; the run ends at the first of them.
    void fatal_problem(const std::string& line) {
        problem(line);
        if (fatal_.empty()) fatal_ = line;
    }

    // Each Z1D file of the selection where the run opens it: the first that cannot be opened ends
    // the run.
    void try_z1d_files() {
        z1d_paths_.clear();
        for (int ctm : ctm_indices_) {
            std::string path;
            if (!z1d_path(project_, ctm, path)) {
                z1d_paths_.push_back(path);
                if (fatal_.empty())
                    fatal_problem(path + ": the path is too long: the run ends with FATAL " +
                                  as_reported("Z1D file path too long: " + path));
                continue;
            }
            z1d_paths_.push_back(path);
            const std::string why = why_not_writable(path);
            if (!why.empty() && fatal_.empty())
                fatal_problem(path + ": " + why + ": the run ends with FATAL " +
                              as_reported("Could not open " + path));
        }
    }

    // Every record of the output period, read and checked as the run reads them.
    void read_data() {
        RecordsRead read;
        std::string why;
        if (!read_records(facts_, period_start_, period_end_, read, span_, why)) {
            problem("the records of the period cannot be checked: " + why);
            return;
        }
        if (read.status != SliceStatus::ok)
            fatal_problem(fault_text(read) + ": the run ends with FATAL " +
                          fatal_of(read, facts_.rz1_path));
    }

    const ProjectFacts& facts_;
    const bool with_files_;
    PathParts project_;
    std::vector<int> ctm_indices_;
    std::vector<std::string> z1d_paths_;
    RowSpan span_;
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

} // namespace

ProjectCheck replay_answers(const char* argument, const ProjectFacts& facts, int input,
                            bool with_files) {
    ProjectCheck c;
    CheckObserver seen(facts, argument, with_files);
    if (input >= 0) {
        input_use(input);
        replay(argument, seen);
        input_use(-1);
    }
    const std::string verdict = seen.verdict();
    c.status = seen.fits() ? 0 : 1;
    c.listing = seen.listing() + verdict;
    c.verdict = verdict.substr(0, verdict.size() - 1);
    c.ctms = seen.ctm_indices();
    c.z1d_paths = seen.z1d_paths();
    c.rows = seen.rows().rows;
    c.first_row = seen.rows().first;
    c.last_row = seen.rows().last;
    c.start = seen.period_start();
    c.end = seen.period_end();
    c.zones = seen.zone_flags();
    c.n = seen.resolution();
    return c;
}

namespace {

// Why the answer file at `input` cannot be read: errno as its failed open left it (-1), EISDIR
// for a directory, 0 when it can be read. Called first, before anything can change errno.
int unread_reason(int input) {
    if (input < 0) return errno;
    struct stat st;
    return ::fstat(input, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
}

// The replay of the loaded project's dialogue on the answers, or the answer file's refusal.
ProjectCheck answered(const char* argument, const ProjectFacts& f, const char* answers, int input,
                      int unread, bool with_files) {
    if (input < 0 || unread != 0) {
        ProjectCheck c;
        c.verdict = std::string(argument) + ": cannot read the answer file " +
                    (answers ? answers : "(standard input)") +
                    (unread != 0 ? std::string(": ") + std::strerror(unread) : std::string());
        return c;
    }
    return replay_answers(argument, f, input, with_files);
}

} // namespace

ProjectCheck check_project(const char* argument, const char* answers, int input) {
    const int unread = unread_reason(input);
    ProjectCheck c;
    ProjectFacts f;
    std::vector<std::string> errors;
    if (!load_project(argument, f, errors, c.verdict)) return c;
    return answered(argument, f, answers, input, unread, true);
}

ProjectCheck check_answers(const char* argument, const ProjectFacts& facts, const char* answers,
                           int input) {
    return answered(argument, facts, answers, input, unread_reason(input), false);
}
