// tessavo._tessavo: the library's checks, choices and readers for the Python module. The project
// is read with the run's own checks (read_project_quietly), the choices are read with the
// dialogue's own rules, and the records with the library's reader (read_period_values), by its
// threads with the GIL released, straight into the NumPy array that the DataFrame keeps (or one
// of the caller's), the whole period or a run of its days; a batch's list and summary table with
// the batch's own readers. tessavo/__init__.py checks the arguments' types and makes the
// DataFrame.
//
// Threads: the run-thread state of the library (the reporter's error count and quiet scopes, the
// console input, the day and clock texts' slots, the accounting allocator's totals; see
// reporter.h, console.h, Misc.h and Heap.h) is for one caller at a time. The binding keeps it so
// by the GIL: every call that reaches that state (read_project_quietly, check_answers,
// answers_command, the day and clock texts) is made while this thread holds the GIL, so two
// Python threads never run one at once. The GIL is released only around the readers
// (read_period_values, period_row_seconds, Z1dText::read_rows), which touch none of it.
#include "Main.h"          // ProjectFacts
#include "answers.h"       // answers_command
#include "batch_list.h"    // parse_project_list
#include "batch_table.h"   // looks_like_table, parse_table, status_name
#include "calendar.h"      // month_day_text, hms_text, the calendar constants
#include "console.h"       // QuietScope
#include "project_check.h" // read_project_quietly, check_answers
#include "dialogue.h"      // date_answer, kDatesNotStored
#include "files.h"         // Fd, open_for_reading, read_to_end
#include "period.h"        // check_period
#include "period_values.h" // read_period_values, period_row_seconds
#include "z1d_jobs.h"      // run_plan
#include "selection.h"     // choose_items, kMaxResolution
#include "z1d_format.h"    // for_z1d_columns
#include "thread_policy.h" // threads_refused_text, worker_threads
#include "z1d_reader.h"    // Z1dText

#include <fcntl.h>    // open
#include <sys/stat.h> // fstat

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm> // std::stable_sort
#include <cerrno>    // why a file cannot be read
#include <cstdint>   // std::int32_t, std::int64_t
#include <cstring>   // std::strerror
#include <map>       // a table's rows by project
#include <optional>  // a whole number within 64 bits
#include <string>    // texts
#include <vector>    // the columns

namespace py = pybind11;

namespace {

// tessavo.Error: made once with the module and kept for the life of the process.
PyObject* error_type = nullptr;

// A text that may hold a path as Python shows file names: bytes that are no UTF-8 as surrogates.
py::str text(const std::string& t) {
    PyObject* s = PyUnicode_DecodeFSDefaultAndSize(t.data(), py::ssize_t(t.size()));
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Raises tessavo.Error with the message; `fatal` is the program's FATAL text (None: the program
// has none), and for a record that failed its index in the RZ1 file, its day and its time.
[[noreturn]] void raise_error(const std::string& message, py::object fatal,
                              py::object record = py::none(), py::object day = py::none(),
                              py::object seconds = py::none()) {
    py::object e = py::reinterpret_borrow<py::object>(error_type)(text(message));
    e.attr("fatal") = fatal;
    e.attr("record") = record;
    e.attr("day") = day;
    e.attr("seconds") = seconds;
    PyErr_SetObject(error_type, e.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise_fatal(const std::string& fatal) {
    raise_error(fatal, text(fatal));
}

// The project read as a run reads it before its first question. A FATAL report raises
// tessavo.Error with its text; the texts of the ERROR reports are added to `warnings`.
ProjectFacts load_project(const std::string& project, py::list& warnings) {
    ProjectFacts facts;
    std::string fatal;
    std::vector<std::string> errors;
    // With the GIL held: one caller at a time (see the top).
    if (!read_project_quietly(project.c_str(), facts, fatal, errors)) raise_fatal(fatal);
    for (const std::string& error : errors) warnings.append(text(error));
    return facts;
}

// The numbers as a NumPy array of their own.
py::array_t<std::int32_t> numbers(const std::vector<std::int32_t>& v) {
    return py::array_t<std::int32_t>(py::ssize_t(v.size()), v.data());
}

// The value as Python shows it, quotes and escapes included.
std::string shown(const py::handle& h) {
    return py::repr(h).cast<std::string>();
}

// The whole number h (a Python int), or none when it lies beyond 64 bits.
std::optional<long long> whole(const py::handle& h) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return std::nullopt;
    return v;
}

// A day of the period: the default (None), a date text as the dialogue reads it, or a day number.
int period_day(const py::object& choice, int default_day, const char* name) {
    if (choice.is_none()) return default_day;
    if (py::isinstance<py::str>(choice)) {
        const std::string text = choice.cast<std::string>();
        const DateAnswer a = date_answer(text, default_day);
        if (!a.valid)
            throw py::value_error(std::string(name) + ": " + shown(choice) +
                                  " is not a valid date (a month and a day of it, as Jan02 or "
                                  "\"2 jan\", or a day number from 1 to " +
                                  std::to_string(kYearDays) + ")");
        return a.day;
    }
    const std::optional<long long> day = whole(choice);
    if (!day || *day < 1 || *day > kYearDays)
        throw py::value_error(std::string(name) + ": day " + py::str(choice).cast<std::string>() +
                              " is no day number from 1 to " + std::to_string(kYearDays));
    return int(*day);
}

// The items chosen of n (position i is item i + 1): all (None), a selection list text as the
// dialogue reads it, or a list of numbers from 1 to n.
std::vector<unsigned char> chosen_items(const py::object& choice, int n, const char* name,
                                        const char* item) {
    if (choice.is_none()) return std::vector<unsigned char>(std::size_t(n), 1);
    const std::string head = std::string(name) + ": ";
    const std::string range = std::string(item) + " of 1-" + std::to_string(n);
    if (py::isinstance<py::str>(choice)) {
        const std::string text = choice.cast<std::string>();
        const std::string quoted = shown(choice);
        if (text.find('\n') != std::string::npos || text.find('\r') != std::string::npos)
            throw py::value_error(head + quoted + " holds a line end: a list is one line");
        ItemChoice c = choose_items(text, n);
        switch (c.kind) {
        case ItemChoice::ok:
            return std::move(c.flags);
        case ItemChoice::too_long:
            throw py::value_error(head + "a list of more than " + std::to_string(kListMax) +
                                  " characters, the most that one answer holds");
        case ItemChoice::retry:
            throw py::value_error(head + quoted + ": a range sign with no number before it");
        case ItemChoice::invalid: {
            const char ch = c.invalid_char.value_or('\0');
            throw py::value_error(head + quoted + ": invalid character " +
                                  shown(py::str(std::string(ch ? 1 : 0, ch))) +
                                  " (a list holds numbers, ranges a-b and a-, blanks and "
                                  "commas)");
        }
        case ItemChoice::selects_nothing:
            break;
        case ItemChoice::runs_past:
            throw py::value_error(head + quoted + ": entry " + std::to_string(c.entry + 1) +
                                  " runs from " + std::to_string(c.lo) + " to " +
                                  std::to_string(c.hi) + ", past the last " + item + " " +
                                  std::to_string(n));
        }
        throw py::value_error(
            head + quoted + ": entry " + std::to_string(c.entry + 1) + " selects no " + range +
            (c.lo == 0 && c.hi == 0 ? " (it counts as 0: a number with a leading 0 is octal, "
                                      "and 08 or 09 is no octal number)"
                                    : ""));
    }
    const py::list numbers = choice.cast<py::list>();
    if (numbers.empty())
        throw py::value_error(head + "an empty list selects nothing (None selects all)");
    std::vector<unsigned char> flags(std::size_t(n), 0);
    for (const py::handle number : numbers) {
        const std::optional<long long> k = whole(number);
        if (!k || *k < 1 || *k > n)
            throw py::value_error(head + py::str(number).cast<std::string>() + " is no " + range);
        flags[std::size_t(*k - 1)] = 1;
    }
    return flags;
}

// The message of a record that failed: the program's FATAL text and where the record is.
[[noreturn]] void raise_failed_record(const ProjectFacts& facts, const PeriodPlan& plan,
                                      const SliceResult& failure) {
    const std::string fatal = failed_record_text(failure.status, facts.rz1_path);
    const RecordPlace at = record_place(plan, failure.failed);
    char date[8], clock[9] = {};
    month_day_text(at.day, date);
    hms_text(at.seconds, clock);
    const std::string record =
        at.index < 0 ? std::string("a record past any end of the RZ1 file")
                     : "record " + std::to_string(at.index) + " of the RZ1 file (from 0)";
    raise_error(fatal + " (" + record + ", expected for day " + std::to_string(at.day) + ", " +
                    date + " " + clock + ")",
                text(fatal), at.index < 0 ? py::object(py::none()) : py::int_(at.index),
                py::int_(at.day), py::int_(at.seconds));
}

// Reads the plan's records into out (null: checks them only) with the GIL released; a
// KeyboardInterrupt (or another signal's exception) that comes meanwhile stops the read.
ValuesEnd read_values(const PeriodPlan& plan, int fd, const std::vector<std::int64_t>& columns,
                      float* out, int threads) {
    bool signalled = false;
    ValuesEnd end;
    {
        py::gil_scoped_release unlocked;
        end = read_period_values(plan, fd, columns, out, threads, [&] {
            py::gil_scoped_acquire locked;
            signalled = PyErr_CheckSignals() != 0;
            return !signalled;
        });
    }
    if (signalled) throw py::error_already_set();
    return end;
}

// What a read is of: the project, the days of its output period start..end, the contaminants and
// 1D zones flagged and every n-th cell, with the notes of the project's reading.
struct ReadChoice {
    ProjectFacts facts;
    py::list warnings;
    int start_day = 0, end_day = 0;
    std::vector<unsigned char> ctm_flags, zone_flags;
    int n = 1;
};

// The choices of read's keywords, with the dialogue's own rules.
void choose(const std::string& project, const py::object& start, const py::object& end,
            const py::object& contaminants, const py::object& zones, const py::int_& every,
            ReadChoice& c) {
    ProjectFacts& facts = c.facts;
    facts = load_project(project, c.warnings);
    const RxrHeader& h = facts.hdr;

    // The period: the dialogue's dates, or the stored period when the dialogue asks none.
    c.start_day = h.date0;
    c.end_day = h.date1;
    if (facts.date_questions) {
        c.start_day = period_day(start, h.date0, "start");
        c.end_day = period_day(end, h.date1, "end");
        if (!check_period(c.start_day, c.end_day, h.date0, h.date1)) raise_fatal(kDatesNotStored);
    } else if (!start.is_none() || !end.is_none()) {
        throw py::value_error(std::string(start.is_none() ? "end" : "start") +
                              ": this project's results do not cover whole days over more than "
                              "one day, so its whole stored period is read and no date can be "
                              "chosen");
    }
    c.ctm_flags = chosen_items(contaminants, h._nctm, "contaminants", "contaminant");
    c.zone_flags = chosen_items(zones, h._nZ1D, "zones", "1D zone");
    const std::optional<long long> n = whole(every);
    if (!n || *n < 1 || *n > kMaxResolution)
        throw py::value_error("every: " + py::str(py::handle(every)).cast<std::string>() +
                              " is no cell output resolution from 1 to " +
                              std::to_string(kMaxResolution));
    c.n = int(*n);
    bool ctm_chosen = false;
    for (unsigned char f : c.ctm_flags) ctm_chosen = ctm_chosen || f;
    if (!ctm_chosen) throw py::value_error("contaminants: none chosen");
}

// The choices that a run of the project with the answer file makes: the answers read by the
// dialogue's own code as tessavo-answers check reads them. Answers that the check refuses raise
// tessavo.Error with its verdict.
void choose_answers(const std::string& project, const std::string& answers, ReadChoice& c) {
    c.facts = load_project(project, c.warnings);
    ProjectCheck check;
    {
        QuietScope quiet;
        // The check tells from errno why a file cannot be opened: nothing comes in between.
        const Fd file(::open(answers.c_str(), O_RDONLY | O_CLOEXEC));
        check = check_answers(project.c_str(), c.facts, answers.c_str(), file.get());
    }
    if (check.status != 0) raise_error(check.verdict, py::none());
    c.ctm_flags.assign(std::size_t(c.facts.hdr._nctm), 0);
    for (int m : check.ctms) c.ctm_flags[std::size_t(m)] = 1;
    c.zone_flags = check.zones;
    c.start_day = check.start;
    c.end_day = check.end;
    c.n = check.n;
}

// The choices of read's keywords, or of an answer file (answers not None) in their place.
void choose_any(const std::string& project, const py::object& start, const py::object& end,
                const py::object& contaminants, const py::object& zones, const py::int_& every,
                const py::object& answers, ReadChoice& c) {
    if (answers.is_none())
        choose(project, start, end, contaminants, zones, every, c);
    else
        choose_answers(project, answers.cast<std::string>(), c);
}

// The value columns of the choice: for each chosen contaminant, the header line's columns (each
// the index of its value in a record), and each one's contaminant, zone and cell.
struct Columns {
    std::vector<std::int64_t> values;
    std::vector<std::int32_t> ctm_of, zone_of, cell_of;
};

Columns columns_of(const ReadChoice& c) {
    const RxrHeader& h = c.facts.hdr;
    Columns out;
    for (std::int32_t m = 0; m < h._nctm; ++m) {
        if (!c.ctm_flags[std::size_t(m)]) continue;
        for_z1d_columns(c.facts.zone_cells, c.zone_flags, c.n, h._nctm,
                        [&](std::int64_t zone, std::int64_t cell, std::int64_t offset) {
                            out.values.push_back(offset + m);
                            out.ctm_of.push_back(m + 1);
                            out.zone_of.push_back(std::int32_t(zone));
                            out.cell_of.push_back(std::int32_t(cell));
                        });
    }
    return out;
}

bool has_damaged_day(const PeriodPlan& plan) {
    bool damaged = false;
    for (const PlanDay& day : plan.days()) damaged = damaged || day.damaged;
    return damaged;
}

// The days of the period first..end-1 (plan days; None: all of them) as a tuple of two.
std::pair<std::size_t, std::size_t> day_range(const PeriodPlan& plan, const py::object& days) {
    const std::size_t all = plan.days().size();
    if (days.is_none()) return {0, all};
    const py::tuple range = days.cast<py::tuple>();
    if (range.size() != 2)
        throw py::value_error("days: " + shown(days) + " is no (first, end) of the period's days");
    const std::optional<long long> first = whole(range[0]), end = whole(range[1]);
    if (!first || !end || *first < 0 || *end < *first || std::size_t(*end) > all)
        throw py::value_error("days: " + shown(days) + " is no run of the period's " +
                              std::to_string(all) + " days");
    return {std::size_t(*first), std::size_t(*end)};
}

// The caller's array for the values: float32, C order, (columns, rows), writable.
float* caller_values(const py::object& out, py::ssize_t ncols, py::ssize_t rows) {
    py::array a = out.cast<py::array>();
    // An equal dtype, not the same object: an array that came through pickling has its own.
    if (!py::isinstance<py::array_t<float>>(a) || a.ndim() != 2 || a.shape(0) != ncols ||
        a.shape(1) != rows || !(a.flags() & py::array::c_style) || !a.writeable())
        throw py::value_error("out: a writable float32 array in C order of shape (" +
                              std::to_string(ncols) + ", " + std::to_string(rows) + ")");
    return static_cast<float*>(a.mutable_data());
}

// The rows and cells of the choice, of its whole period or of a run of its days (plan days
// first..end-1, with the times they have in the whole period): the values (into a new array, or
// into the caller's out), the rows' times, each column's contaminant, zone and cell, the
// warnings, and whether a day of the period is damaged.
py::tuple read_period(const std::string& project, const py::object& start, const py::object& end,
                      const py::object& contaminants, const py::object& zones,
                      const py::int_& every, const py::object& answers, const py::object& days,
                      const py::object& out) {
    ReadChoice c;
    choose_any(project, start, end, contaminants, zones, every, answers, c);
    const Columns columns = columns_of(c);
    const ProjectFacts& facts = c.facts;
    const PeriodPlan whole_plan = run_plan(facts.hdr, facts.geo, c.start_day, c.end_day);
    const auto [first_day, end_day] = day_range(whole_plan, days);
    const PeriodPlan plan = days.is_none() ? whole_plan : whole_plan.part(first_day, end_day);
    const ValueThreads threads = value_threads(plan);
    if (threads.refused) c.warnings.append(py::str(threads_refused_text()));
    const int fd = facts.rz1.get();
    // A file too short for the period fails at some record: the records are checked before the
    // memory of the result is taken, so that the first failure is told without it.
    if (!plan_fits(plan, facts.rz1_bytes)) {
        const ValuesEnd checked = read_values(plan, fd, {}, nullptr, threads.threads);
        if (checked.result.status != SliceStatus::ok)
            raise_failed_record(facts, plan, checked.result);
    }

    const py::ssize_t rows = py::ssize_t(plan.rows());
    const py::ssize_t ncols = py::ssize_t(columns.values.size());
    py::object values = out;
    float* into = nullptr;
    if (out.is_none()) {
        py::array_t<float> own({ncols, rows});
        into = own.mutable_data();
        values = own;
    } else {
        into = caller_values(out, ncols, rows);
    }
    py::array_t<std::int64_t> seconds(rows);
    {
        py::gil_scoped_release unlocked;
        period_row_seconds(whole_plan, facts.hdr.date0, seconds.mutable_data(), first_day, end_day);
    }
    const ValuesEnd got =
        read_values(plan, fd, columns.values, ncols ? into : nullptr, threads.threads);
    if (got.result.status != SliceStatus::ok) raise_failed_record(facts, plan, got.result);
    return py::make_tuple(values, seconds, numbers(columns.ctm_of), numbers(columns.zone_of),
                          numbers(columns.cell_of), c.warnings, has_damaged_day(plan));
}

// What a read of the choice would give, without reading a record: each column's contaminant,
// zone and cell, the times of the rows, the rows of each day of the period, the warnings, and
// whether a day of the period is damaged.
py::tuple period_layout(const std::string& project, const py::object& start, const py::object& end,
                        const py::object& contaminants, const py::object& zones,
                        const py::int_& every, const py::object& answers) {
    ReadChoice c;
    choose_any(project, start, end, contaminants, zones, every, answers, c);
    const Columns columns = columns_of(c);
    const PeriodPlan plan = run_plan(c.facts.hdr, c.facts.geo, c.start_day, c.end_day);
    py::array_t<std::int64_t> seconds(py::ssize_t(plan.rows()));
    py::array_t<std::int64_t> day_rows(py::ssize_t(plan.days().size()));
    {
        py::gil_scoped_release unlocked;
        period_row_seconds(plan, c.facts.hdr.date0, seconds.mutable_data());
        std::int64_t* rows = day_rows.mutable_data();
        for (const PlanDay& day : plan.days()) *rows++ = day.row_times + (day.end_written ? 1 : 0);
    }
    return py::make_tuple(numbers(columns.ctm_of), numbers(columns.zone_of),
                          numbers(columns.cell_of), seconds, day_rows, c.warnings,
                          has_damaged_day(plan));
}

// The text of a batch list or summary table; raises Error, with the system's reason, when it
// cannot be read.
std::string batch_file(const std::string& path, const char* what) {
    std::string content;
    Fd fd(open_for_reading(path));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode) ||
        !read_to_end(fd.get(), content)) {
        const int error = fd && S_ISDIR(st.st_mode) ? EISDIR : errno;
        raise_error(std::string("cannot read the ") + what + " " + path + ": " +
                        std::strerror(error),
                    py::none());
    }
    return content;
}

// The rows of a summary table's text; raises Error for a text that is none.
std::vector<BatchRow> table_rows(const std::string& content, const std::string& path) {
    std::vector<BatchRow> rows;
    std::string why;
    if (!parse_table(content, rows, why))
        raise_error(path + ": not a summary of tessavo-batch: " + why, py::none());
    return rows;
}

// The entries of a batch list's text; raises Error with its first mistake.
std::vector<ListEntry> list_entries(const std::string& content, const std::string& path) {
    ProjectList list = parse_project_list(content, path);
    if (!list.mistake.empty()) raise_error(list.mistake, py::none());
    return std::move(list.entries);
}

// The projects of a batch list (each with its answer file), or the converted projects of a
// summary table, in the order of the list's lines; raises Error for a file that is neither.
py::list batch_projects(const std::string& path) {
    const std::string content = batch_file(path, "list");
    py::list projects;
    if (looks_like_table(content)) {
        std::vector<BatchRow> rows = table_rows(content, path);
        // A project's last row tells how it ended; the rows go in the order of the list.
        std::map<std::string, BatchRow> last;
        for (BatchRow& r : rows) last[r.project] = std::move(r);
        std::vector<const BatchRow*> converted;
        for (const auto& [name, r] : last)
            if (r.status == BatchStatus::converted) converted.push_back(&r);
        std::stable_sort(converted.begin(), converted.end(),
                         [](const BatchRow* a, const BatchRow* b) { return a->line < b->line; });
        for (const BatchRow* r : converted)
            projects.append(py::make_tuple(text(r->project), text(r->answers)));
        return projects;
    }
    for (const ListEntry& e : list_entries(content, path))
        projects.append(py::make_tuple(text(e.project), text(e.answers)));
    return projects;
}

// The entries of a batch list as (line, project, answers), in the order of its lines; raises
// Error with the list's first mistake.
py::list batch_list(const std::string& path) {
    py::list entries;
    for (const ListEntry& e : list_entries(batch_file(path, "list"), path))
        entries.append(py::make_tuple(e.line, text(e.project), text(e.answers)));
    return entries;
}

// The rows of a summary table (CSV or JSON lines) as (line, project, answers, status, reason),
// in the table's order; raises Error for a file that is no table.
py::list batch_table(const std::string& path) {
    const std::string content = batch_file(path, "summary");
    py::list rows;
    for (const BatchRow& r : table_rows(content, path))
        rows.append(py::make_tuple(r.line, text(r.project), text(r.answers), status_name(r.status),
                                   text(r.reason)));
    return rows;
}

// The selection that a run with the answer file converts, as read(answers=) takes it: the
// contaminants and the 1D zones (numbers from 1) and the cell output resolution n.
py::tuple answers_selection(const std::string& project, const std::string& answers) {
    ReadChoice c;
    choose_answers(project, answers, c);
    py::list ctms, zones;
    for (std::size_t m = 0; m < c.ctm_flags.size(); ++m)
        if (c.ctm_flags[m]) ctms.append(m + 1);
    for (std::size_t z = 0; z < c.zone_flags.size(); ++z)
        if (c.zone_flags[z]) zones.append(z + 1);
    return py::make_tuple(ctms, zones, c.n);
}

py::str info_json(const std::string& project) {
    const char* argv[] = {"tessavo-answers", "info", "--json", "--", project.c_str()};
    const AnswersOutcome r = answers_command(5, argv); // with the GIL held (see the top)
    if (r.status != 0) {
        std::string message = r.err;
        const std::string program = "tessavo-answers: ";
        if (message.starts_with(program)) message.erase(0, program.size());
        while (!message.empty() && message.back() == '\n') message.pop_back();
        const std::size_t fatal = message.find(": FATAL ");
        raise_error(message, fatal == std::string::npos ? py::object(py::none())
                                                        : text(message.substr(fatal + 8)));
    }
    return text(r.out);
}

py::tuple read_z1d(const std::string& path, const py::object& first_day) {
    const int stored_first = period_day(first_day, 0, "first_day");
    Z1dText z1d;
    Z1dProblem problem = z1d.load(path);
    if (problem.kind == Z1dProblem::none) {
        const py::ssize_t rows = py::ssize_t(z1d.rows());
        const py::ssize_t ncols = py::ssize_t(z1d.zones().size());
        py::array_t<float> values({ncols, rows});
        py::array_t<std::int64_t> seconds(rows);
        {
            py::gil_scoped_release unlocked;
            problem = z1d.read_rows(values.mutable_data(), seconds.mutable_data(),
                                    worker_threads(1).count, stored_first);
        }
        if (problem.kind == Z1dProblem::none)
            return py::make_tuple(values, seconds, numbers(z1d.zones()), numbers(z1d.cells()));
    }
    switch (problem.kind) {
    case Z1dProblem::not_opened:
        raise_error("Failed to open Z1D file: " + path, py::none());
    case Z1dProblem::read_failed:
        raise_error("Failed to read Z1D file: " + path, py::none());
    case Z1dProblem::bad_header:
    case Z1dProblem::bad_row:
    case Z1dProblem::none:
        break;
    }
    raise_error(path + ", line " + std::to_string(problem.line) + ": " + problem.what +
                    (problem.kind == Z1dProblem::bad_header ? " (no Z1D header line)" : ""),
                py::none());
}

} // namespace

PYBIND11_MODULE(_tessavo, m) {
    m.doc() = "The library of tessavo for its Python module: use the module tessavo.";
    error_type = PyErr_NewExceptionWithDoc(
        "tessavo.Error",
        "A project or file that the program refuses: the message is the program's text.\n\n"
        "fatal: the program's FATAL text (None where the program has none); record, day and "
        "seconds: for a record of the RZ1 file that failed, its index from 0 (None past any "
        "end), the day number and the time of day it was expected for (None otherwise).",
        PyExc_Exception, nullptr);
    if (!error_type) throw py::error_already_set();
    for (const char* name : {"fatal", "record", "day", "seconds"})
        PyObject_SetAttrString(error_type, name, Py_None);
    m.attr("Error") = py::handle(error_type);
    m.def("read", &read_period, py::arg("project"), py::arg("start"), py::arg("end"),
          py::arg("contaminants"), py::arg("zones"), py::arg("every"),
          py::arg("answers") = py::none(), py::arg("days") = py::none(),
          py::arg("out") = py::none());
    m.def("period_layout", &period_layout, py::arg("project"), py::arg("start"), py::arg("end"),
          py::arg("contaminants"), py::arg("zones"), py::arg("every"),
          py::arg("answers") = py::none());
    m.def("batch_projects", &batch_projects, py::arg("path"));
    m.def("batch_list", &batch_list, py::arg("path"));
    m.def("batch_table", &batch_table, py::arg("path"));
    m.def("answers_selection", &answers_selection, py::arg("project"), py::arg("answers"));
    m.attr("MAX_RESOLUTION") = kMaxResolution;
    // The program's calendar, which the module's timestamps follow: a year of 365 days (no Feb
    // 29), and the day of the year, from 0, of Mar01.
    m.attr("YEAR_DAYS") = kYearDays;
    m.attr("DAY_SECONDS") = kDaySeconds;
    m.attr("MARCH_FIRST") = kDaysBefore[2];
    m.def("info_json", &info_json, py::arg("project"));
    m.def("read_z1d", &read_z1d, py::arg("path"), py::arg("first_day"));
}
