// answers: the commands info, make and check of tessavo-answers and their texts. Each reads the
// project and, for make and check, replays its dialogue through the check before a run
// (project_check.h), while the console and the reports are kept quiet; nothing is converted and
// no file is created. The texts are returned to the caller.
#include "answers.h"

#include "Misc.h"          // kPausePrompt
#include "calendar.h"      // parse_date
#include "console.h"       // QuietScope
#include "dialogue.h"      // the prompts, the answer lengths
#include "escaped_text.h"  // quoted answers, JSON strings
#include "files.h"         // Fd, write_fully
#include "help_text.h"     // the version, the manual pages
#include "numbers.h"       // str_to_int: the resolution as the dialogue reads it
#include "period.h"        // walk_period, check_period
#include "project_check.h" // check_project, the project, its records and its replay
#include "selection.h"     // choose_items, the 254-cell estimate
#include "z1d_format.h"    // the cell columns of the Z1D files
#include "z1d_jobs.h"      // run_plan

#include <fcntl.h>  // open
#include <unistd.h> // pipe, close

#include <algorithm>   // std::max
#include <cstdint>     // std::int64_t
#include <cstring>     // std::strlen
#include <optional>    // the options of make
#include <span>        // selection flags
#include <string>      // every text
#include <string_view> // answers and pieces
#include <tuple>       // the two date options
#include <vector>      // flags, lines

namespace {

// Every usage text ends with a line end, so that usage_all can join them and mistake can put one
// straight after its message line.
const char* const kUsageInfo = "usage: tessavo-answers info PROJECT [--json]\n";
const char* const kUsageMake =
    "usage: tessavo-answers make PROJECT [--from DATE] [--to DATE] [--contaminants LIST]\n"
    "                            [--zones LIST] [--every N|auto]\n";
const char* const kUsageCheck = "usage: tessavo-answers check PROJECT [ANSWERS]\n";

// The last piece is joined to TESSAVO_MANUAL_PAGES by literal concatenation, so that macro must
// stay a string literal. The limits in the text, such as 254, are typed out here and do not follow
// a change of the constants that the checks use.
const char* const kHelp =
    "tessavo-answers - tells, makes and checks the answers of a tessavo run\n"
    "\n"
    "  tessavo-answers info PROJECT [--json]\n"
    "      what the project's dialogue asks, and its RZ1 file against its header\n"
    "  tessavo-answers make PROJECT [--from DATE] [--to DATE] [--contaminants LIST]\n"
    "                       [--zones LIST] [--every N|auto]\n"
    "      the answer lines that convert what the options say (default: everything, n = 1)\n"
    "  tessavo-answers check PROJECT [ANSWERS]\n"
    "      replays the dialogue on an answer file (standard input without one), then tries\n"
    "      the Z1D files it writes and reads every record it converts\n"
    "\n"
    "DATE is a date as the dialogue reads it (Jan02, \"jan 2\"); LIST a selection list\n"
    "(1,3  2-4 7  5-) or all; auto is the least n whose Z1D files have at most 254 cell\n"
    "columns, which passes the dialogue's estimate of at most 254 cells too.\n"
    "Nothing is converted and no file is created or changed.\n"
    "Exit status: 0 done (check: the run completes); 1 check: it does not;\n"
    "2 a command line mistake, a project that cannot be read, or a refused "
    "choice.\n" TESSAVO_MANUAL_PAGES;

// Used where no single command can be blamed: no command given, or an unknown one. Callers pass
// the temporary's c_str() to mistake, which copies it into err before the temporary dies.
std::string usage_all() {
    return std::string(kUsageInfo) + kUsageMake + kUsageCheck;
}

// The records of the stored period as the header describes them, in file order.
std::int64_t stored_records(const RxrHeader& h) {
    std::int64_t k = 0;
    // The number of records can differ from day to day, so the sum asks each visited day for its
    // own count at the header's step instead of multiplying days by records_per_day.
    walk_period(h, h.date0, h.date1, [&](const PeriodDay& d) { k += d.stored(h.step); });
    return k;
}

// ---- The records ----------------------------------------------------------------------------

// The kind of fault as info --json names it.
const char* fault_name(SliceStatus s) {
    // There is no default case, so a compiler that checks enum switches can point here when a
    // status is added. The names are values in the JSON output, so renaming one changes what
    // readers of info --json see.
    switch (s) {
    case SliceStatus::date_mismatch:
        return "date_mismatch";
    case SliceStatus::time_mismatch:
        return "time_mismatch";
    case SliceStatus::end_of_file:
        return "end_of_file";
    case SliceStatus::read_failed:
        return "read_error";
    case SliceStatus::ok:
        break;
    }
    return "none";
}

// The order is that of the dialogue, and make pushes its answer lines in the same order: two dates
// when they are asked, contaminants, zones, resolution, pause. That makes six entries with date
// questions and four without; a question added here needs its answer line in make.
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
    // A project that cannot be loaded is the one case in which info returns 2. Faults found later
    // in the records become notes and the status stays 0, so a caller that wants a verdict on the
    // file must read the output.
    ProjectFacts f;
    std::vector<std::string> errors;
    std::string refusal;
    if (!load_project(argument, f, errors, refusal)) {
        err += "tessavo-answers: " + refusal + "\n";
        return 2;
    }
    QuietScope quiet; // day texts of damaged day numbers report an ERROR: they were noted above
    const RxrHeader& h = f.hdr;
    std::int64_t cells = 0;
    // A negative cell count adds nothing to the total, so it cannot cancel the cells of other
    // zones. The list of zones further down still gives the count as it was stored.
    for (std::int32_t c : f.zone_cells) cells += std::max(c, 0);
    // One set flag per zone selects them all. The figures below therefore describe a conversion of
    // every zone; make works out the same ones for its own selection.
    const std::vector<unsigned char> every(f.zone_cells.size(), 1);
    const std::int64_t estimate = output_cell_estimate(f.zone_cells, every, 1);
    const std::int64_t columns = z1d_cell_columns(f.zone_cells, every, 1);
    // The two least values answer different limits: least keeps the cell columns actually written
    // within 254, least_estimate only the dialogue's estimate. Either is 0 when no n will do,
    // which is why both are tested before they are printed.
    const int least = least_column_resolution(f.zone_cells, every);
    const int least_estimate = least_resolution(f.zone_cells, every);
    const std::vector<std::string> questions = questions_of(f);

    // Whole records held come from integer division and the remainder is the piece at the end.
    // With records of 100 bytes, a file of 1050 bytes holds 10 and has 50 bytes over; if the
    // header describes 8, then 2 are extra.
    const std::int64_t described = stored_records(h);
    const std::int64_t held = f.rz1_bytes / f.geo.record_size;
    const std::int64_t over = f.rz1_bytes % f.geo.record_size;
    const std::int64_t extra = held > described ? held - described : 0;
    // Every record that a conversion of the whole stored period reads, read as it reads them.
    RecordsRead read;
    RowSpan span;
    std::string unread;
    // Three outcomes must be kept apart: the reading could not be done (readable is false and
    // unread says why), it stopped at a faulty record (fault), or it went through. Without the
    // test of readable, the status in read would be taken for a result that was never reached.
    const bool readable = read_records(f, h.date0, h.date1, read, span, unread);
    const bool fault = readable && read.status != SliceStatus::ok;
    // The planned count can be smaller than described, since the conversion leaves out the record
    // at 24:00:00 of the last day. On a fault, read.failed is the position of the bad record
    // counted from 0 and so also the number of good ones before it: a failure at 5 means that 0 to
    // 4 were good.
    const std::int64_t reads = run_plan(h, f.geo, h.date0, h.date1).records();
    const std::int64_t good = !readable ? 0 : fault ? read.failed : reads;

    // What loading the project reported comes first, then the findings about the RZ1 file in the
    // order of the tests below. Both output forms print this one list, so a finding added here
    // appears in each.
    std::vector<std::string> notes = errors;
    if (!readable) notes.push_back(f.rz1_path + " could not be read: " + unread);
    if (fault)
        notes.push_back(
            f.rz1_path + ": " + fault_text(read) +
            ": a conversion that reaches this record ends with FATAL " +
            fatal_of(read, f.rz1_path) +
            (good > 0 ? "; the " + plural(good, "record before it is", "records before it are") +
                            " whole and stamped as due"
                      : std::string()));
    // Reached when the file is short and yet nothing that the conversion needs was missing, which
    // leaves the unread closing record as the gap. With a fault the note above has already told of
    // the shortage.
    if (readable && !fault && held < described)
        notes.push_back(f.rz1_path + " ends before its last record, at 24:00:00 of the last day, "
                                     "which the conversion does not read");
    if (extra > 0)
        notes.push_back(f.rz1_path + " holds " + plural(extra, "record", "records") +
                        " more than the header describes: no conversion reads them");
    // A header of another run reads its records at the wrong offsets, whose stamps are not the
    // ones due: when two records or more were read, all stamped as due up to the end of the file
    // or of the period, the header's record size fits, and the piece at the end is of a file cut
    // short.
    const bool size_fits =
        readable && (!fault || read.status == SliceStatus::end_of_file) && good >= 2;
    // Records are numbered from 0, so the piece after held whole records belongs to the record
    // numbered held: in a file of 1050 bytes with records of 100, the end lies 50 bytes into
    // record 10.
    if (over != 0) {
        std::string note =
            f.rz1_path + " is no whole number of records (" + std::to_string(f.rz1_bytes) +
            " bytes, " + plural(over, "byte", "bytes") + " over " +
            plural(held, "record", "records") + " of " + std::to_string(f.geo.record_size) + "): ";
        // A remainder alone cannot tell a truncated file from a header of another run, as both
        // leave odd bytes. The stamps decide, through size_fits, and the two texts send the user
        // to different remedies.
        if (!size_fits)
            note += "the header's record size does not fit this file, a sign of an RXR file of "
                    "another run";
        else
            note +=
                "it ends " + plural(over, "byte", "bytes") + " into record " +
                std::to_string(held) +
                ", a file cut short: the records read before it are stamped as due, so the "
                "header's record size fits the file" +
                (fault ? std::string() : "; no conversion reads record " + std::to_string(held));
        notes.push_back(note);
    }

    const std::string first_date = day_of(h.date0), last_date = day_of(h.date1);
    const std::string first_time = clock_of(h.time0), last_time = clock_of(h.time1);
    // The JSON form is built completely in j and returns from inside this block, so none of the
    // plain text below is mixed into it.
    if (json) {
        std::string j = "{";
        // Appends one member, with a comma unless j still holds just the opening brace. The value
        // goes in as it is, so it must already be valid JSON: texts have to pass through
        // json_string first, while numbers, true, false, null and finished arrays go in directly.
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
        // Without date questions there is no default answer to report, so both defaults are null;
        // the stored period itself is still given by the first_ and last_ members.
        field("default_start", f.date_questions ? json_string(first_date) : "null");
        field("default_end", f.date_questions ? json_string(last_date) : "null");
        field("contaminants", num(h._nctm));
        std::string zones = "[";
        for (std::size_t z = 0; z < f.zone_cells.size(); ++z)
            zones += (z ? "," : "") + num(f.zone_cells[z]);
        field("zones", zones + "]");
        field("cells", num(cells));
        field("estimate", num(estimate));
        field("columns", num(columns));
        // A least value of 0 means that no n fits and is given as null, so that a reader does not
        // take 0 for a usable resolution.
        field("least_n", least ? num(least) : "null");
        std::string qs = "[";
        for (std::size_t i = 0; i < questions.size(); ++i)
            qs += (i ? "," : "") + json_string(questions[i]);
        field("questions", qs + "]");
        field("records_described", num(described));
        field("records_held", num(held));
        field("rz1_bytes", num(f.rz1_bytes));
        field("whole_records", over == 0 ? "true" : "false");
        field("records_read", num(reads));
        field("records_good", num(good));
        // Not the opposite of whole_records. A file that stops too early but exactly between two
        // records is cut_short with whole_records true; a broken piece after the last record that
        // the conversion reads gives whole_records false and cut_short false.
        field("cut_short", fault && read.status == SliceStatus::end_of_file ? "true" : "false");
        std::string first_fault = "null";
        if (fault) {
            // The stamp members are written only for a date or time mismatch, the two faults in
            // which a stamp was read and found to differ. A reader of the JSON must allow for
            // their absence, and for a null record number when file_record is negative.
            const bool stamp = read.status == SliceStatus::date_mismatch ||
                               read.status == SliceStatus::time_mismatch;
            first_fault =
                "{\"record\":" + (read.file_record >= 0 ? num(read.file_record) : "null") +
                ",\"day\":" + num(read.day) + ",\"date\":" + json_string(day_of(read.day)) +
                ",\"time\":" + json_string(clock_of(read.seconds)) +
                ",\"fault\":" + json_string(fault_name(read.status)) +
                (stamp ? ",\"stamp_day\":" + num(read.stamp_day) +
                             ",\"stamp_time\":" + num(read.stamp_seconds)
                       : std::string()) +
                ",\"text\":" + json_string(fault_text(read)) +
                ",\"fatal\":" + json_string(fatal_of(read, f.rz1_path)) + "}";
        }
        field("first_fault", first_fault);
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
    out += "  output cell estimate at n = 1: " + std::to_string(estimate) + " (at most 254), " +
           plural(columns, "cell column", "cell columns") + "\n";
    out += "  least n for every zone: ";
    // When no n fits, the reason takes the place of the figures. The other branch may pass least
    // on to the estimate and column counts because it is at least 1 there.
    if (!least) {
        out += "none (" + why_no_resolution(f.zone_cells, every) + ")\n";
    } else {
        out += std::to_string(least) + " (estimate " +
               std::to_string(output_cell_estimate(f.zone_cells, every, least)) + ", " +
               plural(z1d_cell_columns(f.zone_cells, every, least), "cell column", "cell columns");
        // The dialogue's test is on the estimate alone, which may pass at a smaller n.
        if (least_estimate && least_estimate < least)
            out += "; the estimate passes from n = " + std::to_string(least_estimate) +
                   ", which writes " +
                   std::to_string(z1d_cell_columns(f.zone_cells, every, least_estimate)) +
                   " cell columns";
        out += ")\n";
    }
    out += "  records: " + std::to_string(described) + " described by the header, " +
           std::to_string(held) + " held by " + f.rz1_path + " (" + std::to_string(f.rz1_bytes) +
           " bytes)\n";
    // When the records could not be read at all, neither of these two lines appears and only the
    // note tells of it; printing a count of 0 good records would look like a fault in the first
    // one.
    if (readable && !fault)
        out += "  records read: all " + std::to_string(reads) +
               " that a conversion of the stored period reads, each whole and stamped as due\n";
    if (fault)
        out += "  records read: " + std::to_string(good) + " of the " + std::to_string(reads) +
               " that a conversion of the stored period reads, then a fault (see the note)\n";
    out += "questions, one answer line each:\n";
    for (std::size_t i = 0; i < questions.size(); ++i)
        out += "  " + std::to_string(i + 1) + ". " + questions[i] + "\n";
    for (const std::string& note : notes) out += "note: " + note + "\n";
    return 0;
}

// ---- check ----------------------------------------------------------------------------------

int check(const char* argument, const char* answers, int input, std::string& out,
          std::string& err) {
    // With an answer file the descriptor belongs to this function and lasts until the check is
    // over; without one the caller's input is used and stays the caller's to close. The result of
    // open is not tested here: a failure is passed on as -1 together with the file's name.
    const Fd opened(answers ? ::open(answers, O_RDONLY | O_CLOEXEC) : -1);
    const ProjectCheck c = check_project(argument, answers, answers ? opened.get() : input);
    // Only status 2 goes to err, as the check itself could not be made. For every other status, a
    // run that would not complete included, the listing is the answer and goes to out.
    if (c.status == 2) {
        err += "tessavo-answers: " + c.verdict + "\n";
        return 2;
    }
    out += c.listing;
    return c.status;
}

// ---- make -----------------------------------------------------------------------------------

struct MakeOptions {
    // An empty optional means that the option was not given, which is not the same as an empty
    // value: --zones= holds an empty text and is read as a list, while leaving out --zones selects
    // every zone. The parser also uses this to notice an option given twice.
    std::optional<std::string> from, to, contaminants, zones, every;
};

// The start of every message of a command about the project: "tessavo-answers: PROJECT: ".
std::string about(const char* argument) {
    return std::string("tessavo-answers: ") + argument + ": ";
}

// A selection list of n items, or "all", to the flags of items 1..n, read as the dialogue reads
// it; the message of a refusal (after `who`) when an entry selects nothing or, a closed range,
// runs past the last item, which the dialogue would cut there without a word.
bool read_list(const std::string& who, const std::string& option, const std::string& text, int n,
               const char* items, std::vector<unsigned char>& flags, std::string& err) {
    flags.assign(std::size_t(n), 0);
    // The word is handled before the list reader sees it and never reaches the answer lines, since
    // make writes the chosen flags out again as item numbers.
    if (text == "all") {
        flags.assign(std::size_t(n), 1);
        return true;
    }
    const std::string head = who + option + " " + quoted(text) + ": ";
    // The same reader as the dialogue's is used, so a list means here what it will mean when it is
    // replayed. Unlike the dialogue, which asks again, a command has one try, so every kind except
    // ok ends in a message and false.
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
        // The view covers the one character kept inside c, so c must outlive the call; without a
        // character the quotes stay empty.
        err += head + "invalid character " +
               quoted(c.invalid_char ? std::string_view(&*c.invalid_char, 1) : "") +
               " (a list holds numbers, ranges a-b and a-, blanks and commas; or all)\n";
        return false;
    // Both kinds concern one entry of the list and share the fields entry, lo and hi, so their
    // messages are put together after the switch.
    case ItemChoice::selects_nothing:
    case ItemChoice::runs_past:
        break;
    }
    if (c.kind == ItemChoice::runs_past) {
        // The entry counts from 0 inside and from 1 in the message: in 1,2-7 with 5 items, the
        // range is reported as entry 2, running from 2 to 7, past the last item 5.
        err += head + "entry " + std::to_string(c.entry + 1) + " runs from " +
               std::to_string(c.lo) + " to " + std::to_string(c.hi) + ", past the last " + items +
               " " + std::to_string(n) + "\n";
        return false;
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

// Every choice is checked in the order of the dialogue's questions, and the first refusal ends the
// command with 2. Nothing is added to out until the finished lines have passed a replay, so a
// caller that saves out never gets half an answer file.
int make(const char* argument, const MakeOptions& o, std::string& out, std::string& err) {
    ProjectFacts f;
    std::vector<std::string> errors;
    std::string refusal;
    if (!load_project(argument, f, errors, refusal)) {
        err += "tessavo-answers: " + refusal + "\n";
        return 2;
    }
    QuietScope quiet;
    const std::string who = about(argument);
    const RxrHeader& h = f.hdr;

    std::vector<std::string> lines;
    // Both ends start at the stored period, so one date option alone moves one end: --from by
    // itself converts from that day to the last stored one.
    int from = h.date0, to = h.date1;
    if (o.from || o.to) {
        // An answer line for a question that is not asked would be read as the answer to the next
        // one, so dates are refused here instead of being ignored.
        if (!f.date_questions) {
            err += who + (o.from ? "--from" : "--to") +
                   ": this project's dialogue asks no dates: its results (" + day_of(h.date0) +
                   " " + clock_of(h.time0) + " to " + day_of(h.date1) + " " + clock_of(h.time1) +
                   ") do not cover whole days over more than one day, and the whole stored "
                   "period is converted\n";
            return 2;
        }
        // Each tuple carries the address of its day, so that parse_date stores straight into from
        // or to; an option that was not given is skipped and keeps its default.
        for (auto [option, text, day] :
             {std::tuple{"--from", &o.from, &from}, std::tuple{"--to", &o.to, &to}}) {
            if (!*text) continue;
            // The dialogue keeps 39 characters of a date answer and refuses a longer one.
            if ((*text)->size() > kDateAnswerMax) {
                err += who + option + " " + quoted(**text) +
                       ": longer than the 39 characters of a date answer\n";
                return 2;
            }
            if (!parse_date((*text)->c_str(), day)) {
                err += who + option + " " + quoted(**text) +
                       ": not a date (a month and a day of it, as Jan02 or \"jan 2\")\n";
                return 2;
            }
        }
    }
    if (f.date_questions) {
        // The pair is tested first, then each day as a period of its own, to name the option at
        // fault. If both days pass alone and only the pair fails, the message names both options;
        // if neither passes, it names --from.
        if (!check_period(from, to, h.date0, h.date1)) {
            const bool from_stored = check_period(from, from, h.date0, h.date1);
            const bool to_stored = check_period(to, to, h.date0, h.date1);
            const char* option = !from_stored ? "--from" : !to_stored ? "--to" : "--from/--to";
            err += who + option + ": " + day_of(from) + " to " + day_of(to) +
                   " is not within the stored period " + day_of(h.date0) + " to " +
                   day_of(h.date1) + "\n";
            return 2;
        }
        // The lines are written from the day numbers, not from the user's text, so different
        // spellings of one day give the same answer line.
        lines.push_back(day_of(from));
        lines.push_back(day_of(to));
    }

    std::vector<unsigned char> ctms, zones;
    // The zones are not read once the contaminants have been refused, so err gets one message and
    // not two.
    if (!read_list(who, "--contaminants", o.contaminants.value_or("all"), h._nctm, "contaminant",
                   ctms, err) ||
        !read_list(who, "--zones", o.zones.value_or("all"), h._nZ1D, "1D zone", zones, err))
        return 2;
    // Worked out for every call, not just for auto, because the refusal of a too large estimate
    // further down suggests it as a value that works.
    const int least = least_resolution(f.zone_cells, zones);
    int n = 1;
    if (o.every && *o.every == "auto") {
        // The least n whose files have at most 254 cell columns, which passes the estimate too.
        n = least_column_resolution(f.zone_cells, zones);
        // Two dead ends need different advice. Here not even the estimate can pass, as there are
        // too many zones; in the next test some n passes the estimate but none keeps the real cell
        // columns within the limit.
        if (!n && !least) {
            err += who + "--every auto: no n keeps the selected 1D zones within 254 "
                         "cells (each zone counts at least 1): select at most 254 zones\n";
            return 2;
        }
        if (!n) {
            err += who +
                   "--every auto: no n keeps the selected 1D zones within 254 cell "
                   "columns (" +
                   why_no_resolution(f.zone_cells, zones) + "): select fewer zones\n";
            return 2;
        }
    } else if (o.every) {
        // As the dialogue reads the resolution: a leading 0 makes the number octal, 0x
        // hexadecimal; a text that it reads as no number from 1 to 32767 is refused.
        const std::string& t = *o.every;
        if (t.size() > kResolutionMax || str_to_int(t.c_str(), &n) != 0 || n < 1) {
            // Only picks the hint for the message. It is true for a text such as 09, but not for
            // 0x9, which is hexadecimal, nor for a plain 9, which has no leading 0.
            const bool octal = t.size() > 1 && t[0] == '0' && t[1] != 'x' && t[1] != 'X' &&
                               t.find_first_of("89") != std::string::npos;
            err += who + "--every " + quoted(t) + ": not a whole number from 1 to 32767, nor auto" +
                   (octal ? " (a leading 0 makes it octal, and 8 and 9 are no octal digits)" : "") +
                   "\n";
            return 2;
        }
    }
    // Tested for the default as well: without --every, n is 1, and a project with many cells is
    // refused here with a message that speaks of --every 1 and offers the least n.
    const std::int64_t estimate = output_cell_estimate(f.zone_cells, zones, n);
    if (estimate > kMaxOutputCells) {
        err += who + "--every " + std::to_string(n) + ": the selected 1D zones give " +
               std::to_string(estimate) + " cells, more than 254; " +
               (least ? "--every " + std::to_string(least) +
                            " (the least n) or auto keeps them "
                            "within it"
                      : std::string("no n keeps them within it: select at most 254 zones")) +
               "\n";
        return 2;
    }
    // The length test has to be made on these rewritten lists and not on the options, because a
    // short option can grow: the three letters of all may become a long row of numbers.
    const std::string ctm_list = items_text(ctms, ","), zone_list = items_text(zones, ",");
    for (const auto& [option, list] :
         {std::pair{"--contaminants", &ctm_list}, std::pair{"--zones", &zone_list}}) {
        if (list->size() > kListMax) {
            err += who + option + ": the selection takes " + std::to_string(list->size()) +
                   " characters as a list, more than the 253 of one answer\n";
            return 2;
        }
    }
    lines.push_back(ctm_list);
    lines.push_back(zone_list);
    lines.push_back(std::to_string(n));
    lines.push_back(""); // the closing pause
    std::string text;
    // Each line gets its line end, the empty one for the pause too, so the text closes with two
    // line ends in a row. Dropping the last one would leave the pause to be ended by the end of
    // input.
    for (const std::string& line : lines) text += line + "\n";

    // The lines must replay as asked in the project's own dialogue before they are written.
    int pipe_fds[2];
    // The replay reads from a descriptor, and a pipe provides one without creating a file, which
    // the commands promise not to do.
    if (::pipe(pipe_fds) != 0) {
        err += who + "cannot replay the answers (no pipe)\n";
        return 2;
    }
    // Nothing reads the pipe while it is being filled, so the text must fit into the pipe's own
    // buffer or the write would wait for ever. The limit of 253 characters for each list keeps it
    // to a few hundred bytes; a much longer answer text would need another way.
    const bool written = write_fully(pipe_fds[1], text.data(), text.size()) == WriteEnd::done;
    ::close(pipe_fds[1]);
    // The write end is closed before the replay starts, so that the reader meets the end of input
    // after the last line. Left open, it would make a dialogue that asks for more wait without
    // end.
    const ProjectCheck seen = replay_answers(argument, f, written ? pipe_fds[0] : -1, false);
    ::close(pipe_fds[0]);
    if (!written || seen.status != 0) {
        err += who + "the answer lines do not replay in this project's dialogue: " + seen.verdict +
               "\n";
        return 2;
    }
    out += text;
    return 0;
}

// ---- The command line -----------------------------------------------------------------------

int mistake(std::string& err, const std::string& what, const char* usage) {
    // Returns the status 2, so that a caller can report and set its status in one statement. The
    // message is given a line end here, while usage must bring its own.
    err += "tessavo-answers: " + what + "\n" + usage;
    return 2;
}

} // namespace

// Reads the command line and runs one command, leaving its texts and status in the returned
// outcome instead of printing them. The arguments are checked completely before the project is
// touched, and the first mistake ends the call.
AnswersOutcome answers_command(int argc, const char* const* argv, int input) {
    // Nothing of the program's own console text or reports reaches the streams: a day text of a
    // damaged day number reports an ERROR, which a command tells in its own words.
    QuietScope quiet;
    AnswersOutcome r;
    // The program's name is skipped, so argc must be at least 1, and args[k] is argv[k + 1]; the
    // loop below relies on that shift.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        r.status = mistake(r.err, "no command", usage_all().c_str());
        return r;
    }
    // Accepted only as the single argument. After a command, as in info --help, the word is an
    // option like any other and is refused as unknown.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        r.out = kHelp;
        return r;
    }
    if (args.size() == 1 && args[0] == "--version") {
        r.out = "tessavo-answers (" TESSAVO_NAME_VERSION ")\n";
        return r;
    }
    const std::string_view command = args[0];
    // The usage text doubles as the test of the command: a null pointer means an unknown name.
    // From here on the command is one of the three, which lets the last branch of the dispatch
    // stand for check without testing it.
    const char* usage = command == "info"    ? kUsageInfo
                        : command == "make"  ? kUsageMake
                        : command == "check" ? kUsageCheck
                                             : nullptr;
    if (!usage) {
        r.status = mistake(r.err, "unknown command " + quoted(command), usage_all().c_str());
        return r;
    }
    // Keeps the argv pointers, because the commands take C strings and a string_view does not
    // promise a terminator.
    std::vector<const char*> positional;
    bool json = false;
    MakeOptions o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        // Only a word that starts with two dashes is an option; a word with a single dash counts
        // as a name.
        if (a.size() < 2 || a[0] != '-' || a[1] != '-' || a == "--") {
            // The argument after -- is taken as a name even if it looks like an option: in check
            // -- --odd, i moves from 1 to 2 and argv[3] is stored. It covers that one argument,
            // and a -- at the very end is itself stored as a name.
            if (a == "--" && i + 1 < args.size()) a = args[++i];
            positional.push_back(argv[1 + i]);
            continue;
        }
        std::string name(a), value;
        bool has_value = false;
        // The split is at the first equals sign, so a value may contain more of them.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        // --json takes no value. Written as --json=x it falls through to the test for unknown
        // options, since info has no slot for it.
        if (command == "info" && name == "--json" && !has_value) {
            if (json) {
                r.status = mistake(r.err, "--json given twice", usage);
                return r;
            }
            json = true;
            continue;
        }
        // Points at the member of o that the option fills. It stays null for info and check, so
        // anything that reaches this place under those commands is refused as unknown.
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
            // The next argument is the value whatever it looks like: --from --to stores --to as
            // the start date, which make then refuses as no date.
            value = std::string(args[++i]);
        }
        // Tests whether the option was given before, not whether its text is empty, so a second
        // --zones is refused even after an empty first one.
        if (*slot) {
            r.status = mistake(r.err, name + " given twice", usage);
            return r;
        }
        *slot = value;
    }
    // Only check takes a second name, its answer file. Without one the dispatch below passes a
    // null pointer, and check reads the answers from input.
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
