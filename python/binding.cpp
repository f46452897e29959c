// tessavo._tessavo: the library's checks, choices and readers for the Python module. The project
// is read with the run's own checks (read_project_quietly), the choices are read with the
// dialogue's own rules, and the records with the library's reader (read_period_values), by its
// threads with the GIL released, straight into the NumPy array that the DataFrame keeps.
// tessavo/__init__.py checks the arguments' types and makes the DataFrame.
//
// Threads: the run-thread state of the library (the reporter's error count and quiet scopes, the
// console input, the day and clock texts' slots, the accounting allocator's totals; see
// reporter.h, console.h, Misc.h and Heap.h) is for one caller at a time. The binding keeps it so
// by the GIL: every call that reaches that state (read_project_quietly, check_answers,
// answers_command, the day and clock texts) is made while this thread holds the GIL, so two
// Python threads never run one at once. The GIL is released only around the readers
// (read_period_values, period_row_seconds, Z1dText::read_rows), which touch none of it.
#include "Main.h"          // ProjectFacts
#include "console.h"       // QuietScope
#include "answers.h"       // answers_command
#include "calendar.h"      // month_day_text, hms_text, the calendar constants
#include "project_check.h" // read_project_quietly, check_answers
#include "dialogue.h"      // date_answer, kDatesNotStored
#include "files.h"         // Fd
#include "period.h"        // check_period
#include "period_values.h" // read_period_values, period_row_seconds
#include "z1d_jobs.h"      // run_plan
#include "selection.h"     // choose_items, kMaxResolution
#include "z1d_format.h"    // for_z1d_columns
#include "thread_policy.h" // threads_refused_text, worker_threads
#include "z1d_reader.h"    // Z1dText

#include <fcntl.h> // open

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>  // std::int32_t, std::int64_t
#include <optional> // a whole number within 64 bits
#include <string>   // texts
#include <vector>   // the columns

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

// The rows and cells of the project's output period start..end, of the contaminants and 1D
// zones flagged, every n-th cell: the values, the rows' times, each column's contaminant, zone and
// cell, the warnings, and whether a day of the period is damaged.
py::tuple read_selection(const ProjectFacts& facts, py::list& warnings, int start_day, int end_day,
                         const std::vector<unsigned char>& ctm_flags,
                         const std::vector<unsigned char>& zone_flags, int n) {
    const RxrHeader& h = facts.hdr;
    // The columns: for each chosen contaminant, the header line's columns.
    std::vector<std::int64_t> columns;
    std::vector<std::int32_t> ctm_of, zone_of, cell_of;
    for (std::int32_t m = 0; m < h._nctm; ++m) {
        if (!ctm_flags[std::size_t(m)]) continue;
        for_z1d_columns(facts.zone_cells, zone_flags, n, h._nctm,
                        [&](std::int64_t zone, std::int64_t cell, std::int64_t offset) {
                            columns.push_back(offset + m);
                            ctm_of.push_back(m + 1);
                            zone_of.push_back(std::int32_t(zone));
                            cell_of.push_back(std::int32_t(cell));
                        });
    }

    const PeriodPlan plan = run_plan(h, facts.geo, start_day, end_day);
    const ValueThreads threads = value_threads(plan);
    if (threads.refused) warnings.append(py::str(threads_refused_text()));
    const int fd = facts.rz1.get();
    // A file too short for the period fails at some record: the records are checked before the
    // memory of the result is taken, so that the first failure is told without it.
    if (!plan_fits(plan, facts.rz1_bytes)) {
        const ValuesEnd checked = read_values(plan, fd, {}, nullptr, threads.threads);
        if (checked.result.status != SliceStatus::ok)
            raise_failed_record(facts, plan, checked.result);
    }

    const py::ssize_t rows = py::ssize_t(plan.rows());
    const py::ssize_t ncols = py::ssize_t(columns.size());
    py::array_t<float> values({ncols, rows});
    py::array_t<std::int64_t> seconds(rows);
    {
        py::gil_scoped_release unlocked;
        period_row_seconds(plan, h.date0, seconds.mutable_data());
    }
    const ValuesEnd got =
        read_values(plan, fd, columns, ncols ? values.mutable_data() : nullptr, threads.threads);
    if (got.result.status != SliceStatus::ok) raise_failed_record(facts, plan, got.result);

    bool damaged = false;
    for (const PlanDay& day : plan.days()) damaged = damaged || day.damaged;
    return py::make_tuple(values, seconds, numbers(ctm_of), numbers(zone_of), numbers(cell_of),
                          warnings, damaged);
}

py::tuple read_period(const std::string& project, const py::object& start, const py::object& end,
                      const py::object& contaminants, const py::object& zones,
                      const py::int_& every) {
    py::list warnings;
    ProjectFacts facts = load_project(project, warnings);
    const RxrHeader& h = facts.hdr;

    // The period: the dialogue's dates, or the stored period when the dialogue asks none.
    int start_day = h.date0, end_day = h.date1;
    if (facts.date_questions) {
        start_day = period_day(start, h.date0, "start");
        end_day = period_day(end, h.date1, "end");
        if (!check_period(start_day, end_day, h.date0, h.date1)) raise_fatal(kDatesNotStored);
    } else if (!start.is_none() || !end.is_none()) {
        throw py::value_error(std::string(start.is_none() ? "end" : "start") +
                              ": this project's results do not cover whole days over more than "
                              "one day, so its whole stored period is read and no date can be "
                              "chosen");
    }
    const std::vector<unsigned char> ctm_flags =
        chosen_items(contaminants, h._nctm, "contaminants", "contaminant");
    const std::vector<unsigned char> zone_flags = chosen_items(zones, h._nZ1D, "zones", "1D zone");
    const std::optional<long long> n = whole(every);
    if (!n || *n < 1 || *n > kMaxResolution)
        throw py::value_error("every: " + py::str(py::handle(every)).cast<std::string>() +
                              " is no cell output resolution from 1 to " +
                              std::to_string(kMaxResolution));
    bool ctm_chosen = false;
    for (unsigned char f : ctm_flags) ctm_chosen = ctm_chosen || f;
    if (!ctm_chosen) throw py::value_error("contaminants: none chosen");
    return read_selection(facts, warnings, start_day, end_day, ctm_flags, zone_flags, int(*n));
}

// The rows and cells that a run of the project with the answer file converts: the answers read
// by the dialogue's own code as tessavo-answers check reads them. Answers that the check refuses
// raise tessavo.Error with its verdict.
py::tuple read_answers(const std::string& project, const std::string& answers) {
    py::list warnings;
    ProjectFacts facts = load_project(project, warnings);
    ProjectCheck c;
    {
        QuietScope quiet;
        // The check tells from errno why a file cannot be opened: nothing comes in between.
        const Fd file(::open(answers.c_str(), O_RDONLY | O_CLOEXEC));
        c = check_answers(project.c_str(), answers.c_str(), file.get());
    }
    if (c.status != 0) raise_error(c.verdict, py::none());
    std::vector<unsigned char> ctm_flags(std::size_t(facts.hdr._nctm), 0);
    for (int m : c.ctms) ctm_flags[std::size_t(m)] = 1;
    return read_selection(facts, warnings, c.start, c.end, ctm_flags, c.zones, c.n);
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
          py::arg("contaminants"), py::arg("zones"), py::arg("every"));
    m.def("read_answers", &read_answers, py::arg("project"), py::arg("answers"));
    m.attr("MAX_RESOLUTION") = kMaxResolution;
    // The program's calendar, which the module's timestamps follow: a year of 365 days (no Feb
    // 29), and the day of the year, from 0, of Mar01.
    m.attr("YEAR_DAYS") = kYearDays;
    m.attr("DAY_SECONDS") = kDaySeconds;
    m.attr("MARCH_FIRST") = kDaysBefore[2];
    m.def("info_json", &info_json, py::arg("project"));
    m.def("read_z1d", &read_z1d, py::arg("path"), py::arg("first_day"));
}
