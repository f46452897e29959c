// Main: the conversion of a project's 1D-zone results into Z1D files. One Run object holds
// everything a run takes; its stages read top to bottom in the order of a run: the argument and
// the run log, the RXR header, the RZ1 file, the output period dialogue, the selection dialogue,
// the Z1D files, the day-and-time loop and the closing steps. Each stage reports what goes wrong;
// the mechanics it calls (the reads of the dialogue, the Z1D output and its threads, the RZ1
// reader) report nothing and tell it what happened.
#include "Main.h"

#include "Heap.h"          // the accounted blocks of the run
#include "Misc.h"          // the day, date and clock texts, the pause, the input count
#include "console.h"       // the console streams
#include "reporter.h"      // the reports of this unit, the run log
#include "run_end.h"       // RunEnded, interrupts
#include "dialogue.h"      // the prompts and the reading of the answers
#include "file_layout.h"   // RxrHeader, zone records, record geometry
#include "files.h"         // Fd, open_for_reading
#include "help_text.h"     // the usage, help and version texts
#include "paths.h"         // the project's path parts
#include "period.h"        // the days of the output period and their records
#include "rz1_file.h"      // the RZ1 file
#include "selection.h"     // output cells, the 254-cell estimate
#include "z1d_format.h"    // the header line and the columns
#include "z1d_jobs.h"      // the text of a failed record
#include "thread_policy.h" // worker_threads, threads_refused_text
#include "z1d_output.h"    // the Z1D files and the conversion of the period

#include <algorithm>    // std::copy, std::max
#include <cinttypes>    // PRId64
#include <cstdio>       // the RXR file
#include <cstring>      // std::memset
#include <filesystem>   // file sizes, directories
#include <memory>       // the RXR file closes itself
#include <new>          // std::bad_alloc
#include <span>         // the selection flags
#include <string>       // paths and texts
#include <system_error> // std::system_error: a thread or a file the system refused

namespace {

// The last index of a range of count items from 0, without wrapping for any 32-bit count.
std::int64_t last_index(std::int32_t count) {
    return std::int64_t(count) - 1;
}

// Everything a run holds, in the order of its stages. The members go in the reverse order when a
// run ends early: the Z1D files are written out first, the RZ1 file and the blocks after them.
struct Run {
    // The project: its path parts, from which every file path is composed, and its input files.
    PathParts project;
    std::string rxr_path, rz1_path;
    // The RXR file: read once, unchanged for the run.
    RxrHeader hdr{};
    VecBlock<std::int32_t> zone_cells; // "zone cells array": cell count of every 1D zone
    // The RZ1 file: its record geometry, the file and the value matrix "ZC1D"
    // ([cell][contaminant]). The slice jobs read the records into buffers of their own: the matrix
    // is taken and returned for the accounting alone, whose "Final" totals the Accounting tests pin
    // (conversion_test).
    Geometry geo;
    Rz1File rz1;
    MatBlock<float> rz1_values;
    // The output period.
    int start_day = 0, end_day = 0;
    // The selection, zero-based: position i is contaminant or 1D zone i + 1 of the dialogue.
    VecBlock<unsigned char> ctm_flags;  // "ctms", 0.._nctm
    VecBlock<unsigned char> zone_flags; // "zones", 0.._nZ1D
    int resolution = 0;                 // every n-th cell of a zone, with its first and last
    // The Z1D files of the selected contaminants.
    Z1dOutput out;
    // Learns of every answer; a real run has none.
    DialogueObserver* observer = nullptr;

    // The whole run for the project argument; returns the exit status of a complete run.
    int convert(const char* argument);
    // The dialogue alone, as a check holds it: no Z1D file, no conversion.
    void dialogue_only(const char* argument);

    // The stages of a run, in its order.
    void open_project(const char* argument);
    void rxr_read();
    void report_available_period();
    void rz1_geometry();
    void rz1_open();
    void check_zone_cells();
    bool period_asked() const;
    void choose_period();
    void period_dialogue();
    int prompt_date(Question q, const std::string& prompt, int default_day);
    void select_contaminants();
    void z1d_open();
    void select_zones();
    void select_zero_based(Question q, const std::string& prompt, VecBlock<unsigned char>& flags,
                           int n);
    int read_resolution();
    void z1d_header();
    void convert_period();
    void report_days(std::int64_t through);
    void close_files();
};

int Run::convert(const char* argument) {
    open_project(argument);
    choose_period();
    select_contaminants();
    z1d_open();
    select_zones();
    z1d_header();
    convert_period();
    close_files();
    mem_report("Final");
    results_complete();
    pause_enter();
    return 0;
}

void Run::dialogue_only(const char* argument) {
    open_project(argument);
    choose_period();
    select_contaminants();
    select_zones();
    observer->asking(Question::pause);
    const std::uint64_t before = in_consumed();
    pause_enter();
    observer->pause_answer(in_consumed() != before);
}

// The project's paths, its RXR header and its RZ1 file: all that a run reads before it asks.
void Run::open_project(const char* argument) {
    // Every path is composed from the argument's parts; a cut part would name another file.
    if (path_split(argument, project) != 0 ||
        path_compose(rz1_path, project.drive, project.dir, project.base, ".rz1") != 0 ||
        path_compose(rxr_path, project.drive, project.dir, project.base, ".rxr") != 0)
        REPORT_FATAL("Project path too long: ", argument);

    log_printf("%s\n", TESSAVO_NAME_VERSION);
    out_printf("File: %s\n", rz1_path.c_str());

    rxr_read();
    if (hdr.rz1 == 0) REPORT_FATAL("No results available");
    report_available_period();

    rz1_geometry();
    rz1_open();
    check_zone_cells();
}

// ---- RXR file -------------------------------------------------------------------------------

void Run::rxr_read() {
    hdr = RxrHeader{};
    std::error_code ec;
    // Closed on every way out, a FATAL report in the middle included.
    Fd fd(std::filesystem::is_directory(rxr_path, ec) ? -1 : open_for_reading(rxr_path));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fd ? ::fdopen(fd.get(), "rb") : nullptr,
                                                         std::fclose);
    if (file) (void)fd.release(); // the stream closes it now
    std::FILE* f = file.get();
    if (!f) REPORT_FATAL("Failed to open RXR file: ", rxr_path);

    // A short header leaves the fields it does not reach at 0.
    unsigned char raw[kRxrHeaderBytes] = {};
    std::size_t got = std::fread(raw, 1, sizeof raw, f);
    if (got < sizeof raw && std::ferror(f)) REPORT_FATAL("Failed to read RXR file: ", rxr_path);
    hdr = rxr_header_from(raw);

    log_printf("RXR (results files cross reference data)\n");
    for (int field = 0; int n : kRxrLogLineFields) {
        std::string line = "    ";
        for (int i = 0; i < n; ++i, ++field)
            line += std::string(i ? ", " : " ") + kRxrFieldNames[std::size_t(field)] + " " +
                    std::to_string(hdr[field]);
        log_printf("%s\n", line.c_str());
    }

    if (hdr.rz1 != 0) {
        // Refuse a zone count that the file cannot hold before taking memory for it.
        const std::int64_t needed =
            std::int64_t(kRxrHeaderBytes) + std::int64_t(kZoneRecordBytes) * hdr._nZ1D;
        auto size = std::filesystem::file_size(rxr_path, ec);
        if (hdr._nZ1D >= 1 && (ec || std::int64_t(size) < needed))
            REPORT_FATAL("RXR file ends inside the zone records: ", rxr_path);
        zone_cells = VecBlock<std::int32_t>(0, last_index(hdr._nZ1D), "zone cells array");
        for (int i = 0; i < hdr._nZ1D; ++i) {
            unsigned char zone[kZoneRecordBytes];
            if (std::fread(zone, 1, sizeof zone, f) != sizeof zone)
                REPORT_FATAL("RXR file ends inside the zone records: ", rxr_path);
            zone_cells[i] = le32(zone + kZoneCellsOffset);
        }
    }
}

void Run::report_available_period() {
    std::string from_day = day_text(hdr.date0);
    std::string from_time = time_text(hdr.time0);
    std::string to_day = day_text(hdr.date1);
    std::string to_time = time_text(hdr.time1);
    std::string text = "\nResults available from " + from_day + " " + from_time + " to " + to_day +
                       " " + to_time + "\n";
    out_write(text);
    log_write(text);
}

// ---- RZ1 file -------------------------------------------------------------------------------

// Checks the time step and computes the record geometry.
void Run::rz1_geometry() {
    if (hdr.step < 1 || hdr.step > kDaySeconds)
        REPORT_FATAL("Invalid time step ", int_text(hdr.step), " in RXR file: ", rxr_path);
    geo = record_geometry(hdr);
}

// A header whose records cannot fit in the file is refused before the matrix is taken. With no
// contaminant the matrix is refused by its index range, but not before its row table is taken.
void Run::rz1_open() {
    switch (rz1.open(rz1_path, hdr, geo)) {
    case Rz1File::Opened::ok:
        break;
    case Rz1File::Opened::not_opened:
        REPORT_FATAL("Failed to open RZ1 file: ", rz1_path);
    case Rz1File::Opened::too_small:
        REPORT_FATAL("RZ1 file is smaller than one record of ",
                     std::to_string(Rz1File::least_size(hdr)), " bytes: ", rz1_path);
    }
    rz1_values = MatBlock<float>(0, last_index(hdr._nC1D), 0, last_index(hdr._nctm), "ZC1D");
}

// The zone cells must lie within the value matrix.
void Run::check_zone_cells() {
    std::int64_t cells = 0;
    for (std::int32_t c : zone_cells.elements()) cells += std::max(c, 0);
    if (cells > hdr._nC1D)
        REPORT_FATAL("Zone cell counts add up to more than _nC1D in RXR file: ", rxr_path);
}

// ---- Output period dialogue -----------------------------------------------------------------

// Whole-day results over several days are asked for their period; others convert what is stored.
bool Run::period_asked() const {
    return hdr.date0 != hdr.date1 && hdr.time0 == 0 && hdr.time1 == kDaySeconds;
}

void Run::choose_period() {
    if (period_asked()) {
        period_dialogue();
    } else {
        start_day = hdr.date0;
        end_day = hdr.date1;
        if (!walk_days(start_day, end_day, [](int) { return true; }))
            REPORT_FATAL("Invalid stored period (day ", std::to_string(hdr.date0), " to day ",
                         std::to_string(hdr.date1), ") in RXR file: ", rxr_path);
    }
    if (observer) observer->period(start_day, end_day);
}

int Run::prompt_date(Question q, const std::string& prompt, int default_day) {
    for (;;) {
        if (observer) observer->asking(q);
        const DateAnswer a = read_date(prompt, default_day);
        if (!a.valid) {
            if (observer) observer->date_answer(q, a.text, a.cut, 0, false);
            // One piece: an empty answer text would end the message.
            REPORT_ERROR(a.text + " is not a valid date");
            continue;
        }
        if (observer) observer->date_answer(q, a.text, a.cut, a.day, a.by_default);
        if (a.day != 0) return a.day;
    }
}

void Run::period_dialogue() {
    start_day = prompt_date(Question::start_date, start_date_prompt(hdr.date0), hdr.date0);
    log_printf("  user selected start date: %s\n", day_text(start_day));
    end_day = prompt_date(Question::end_date, end_date_prompt(hdr.date1), hdr.date1);
    log_printf("  user selected end date: %s\n", day_text(end_day));

    if (!check_period(start_day, end_day, hdr.date0, hdr.date1)) REPORT_FATAL(kDatesNotStored);
    if (start_day == hdr.date0) return;
    const std::int64_t offset = period_offset(hdr, geo.bytes_per_day, start_day);
    rz1.set_first_offset(offset);
    log_printf("Shift to %" PRId64 " in SIM file.\n", offset);
}

// ---- Selection dialogue ---------------------------------------------------------------------

// The flags block (0..n) of one selection, with item i + 1 at position i afterwards.
void Run::select_zero_based(Question q, const std::string& prompt, VecBlock<unsigned char>& flags,
                            int n) {
    select_items(prompt.c_str(), flags.data(), n, observer, q);
    std::span<unsigned char> all = flags.elements();
    std::copy(all.begin() + 1, all.end(), all.begin());
    if (observer) observer->selection_done(q, all.first(std::size_t(n)));
}

void Run::select_contaminants() {
    ctm_flags = VecBlock<unsigned char>(0, hdr._nctm, "ctms");
    select_zero_based(Question::contaminants, contaminants_prompt(hdr._nctm), ctm_flags, hdr._nctm);
}

int Run::read_resolution() {
    out_printf("%s\n", kResolutionPrompt);
    int n = 0;
    while (n < 1) {
        if (observer) observer->asking(Question::resolution);
        const ResolutionRead r = read_resolution_line();
        if (r.ended) REPORT_FATAL("Failed to process input");
        n = r.n;
        if (observer) observer->resolution_answer(r.line, n);
    }
    return n;
}

void Run::select_zones() {
    out_write(zone_count_line(hdr._nZ1D));
    out_write(kCellLimitLine);
    zone_flags = VecBlock<unsigned char>(0, hdr._nZ1D, "zones");
    const std::string prompt = zones_prompt(hdr._nZ1D);
    for (;;) {
        select_zero_based(Question::zones, prompt, zone_flags, hdr._nZ1D);
        resolution = read_resolution();
        const std::span<const unsigned char> flags = zone_flags.elements();
        const std::int64_t estimate = output_cell_estimate(
            zone_cells.elements(), flags.first(std::size_t(hdr._nZ1D)), resolution);
        if (observer) observer->estimate(estimate, estimate > kMaxOutputCells);
        if (estimate <= kMaxOutputCells) return;
        out_write(kTooManyCells);
    }
}

// ---- Z1D output files -----------------------------------------------------------------------

// z1d_open: the tables, then one new Z1D file per selected contaminant, each with its buffer.
void Run::z1d_open() {
    const std::span<const unsigned char> flags = ctm_flags.elements();
    std::size_t selected = 0;
    for (std::int32_t i = 0; i < hdr._nctm; ++i) selected += flags[std::size_t(i)] ? 1 : 0;
    out.take_tables(hdr._nctm, selected);
    for (std::int32_t i = 0; i < hdr._nctm; ++i) {
        if (!flags[std::size_t(i)]) continue;
        const Z1dOutput::Added added = out.add_file(i, project);
        switch (added.kind) {
        case Z1dOutput::Added::ok:
            break;
        case Z1dOutput::Added::too_long:
            REPORT_FATAL("Z1D file path too long: ", added.path);
        case Z1dOutput::Added::interrupted: // a FIFO that nobody opened
            report_interrupt(__FILE__, __LINE__);
        case Z1dOutput::Added::not_opened:
            REPORT_FATAL("Could not open ", added.path);
        }
    }
}

void Run::z1d_header() {
    out.header(z1d_columns(zone_cells.elements(), zone_flags.elements(), resolution, hdr._nctm));
}

// ---- Day-and-time loop ----------------------------------------------------------------------

void Run::convert_period() {
    PeriodPlan plan = plan_period(hdr, rz1.first_offset(), geo.record_size, start_day, end_day);
    const Workers workers = worker_threads(out.files());
    if (workers.refused) REPORT_WARNING(threads_refused_text());
    const ConversionEnd end = out.convert(std::move(plan), rz1.fd(), workers.count);
    // The reports come in the order of the records: the damaged days as far as the rows went,
    // then how the period ended.
    switch (end.kind) {
    case ConversionEnd::complete:
        report_days(out.plan().records());
        break;
    case ConversionEnd::failed:
        report_days(end.failure.failed);
        REPORT_FATAL(failed_record_text(end.failure.status, rz1.path()));
    case ConversionEnd::interrupted:
        report_days(end.records_done - 1);
        report_interrupt(__FILE__, __LINE__);
    case ConversionEnd::no_memory:
        REPORT_FATAL("Insufficient memory for the rows of one record: ", std::to_string(end.memory),
                     " bytes");
    }
    // An interrupt that came as the last rows went out still ends the run: until its "Final"
    // line the results are not complete.
    CHECK_INTERRUPT();
}

// The date texts of the days whose first record lies at or before record `through`, in order:
// date_text tells a damaged day number as the loop reaches the day.
void Run::report_days(std::int64_t through) {
    for (const PlanDay& day : out.plan().days()) {
        if (day.first_index > through) break;
        if (day.damaged) date_text(day.day);
    }
}

// ---- Closing --------------------------------------------------------------------------------

// z1d_close: the files closed and listed, their buffers and the tables returned. The listing
// names every file written completely; when some failed, every failed file after the first gets
// an ERROR report, then the first one the FATAL report. Then the selection flags, the RZ1 file
// and its matrix, and the zone cells are returned.
void Run::close_files() {
    const std::vector<FileEnd> files = out.close();
    out_printf("\nFile(s) ");
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (files[f].failed) continue;
        out.release_buffer(f);
        out_printf("%s-ctm%d.z1d ", project.base.c_str(), files[f].ctm);
    }
    out_printf("produced.\n");
    const FileEnd* first = nullptr;
    for (const FileEnd& file : files) {
        if (!file.failed) continue;
        if (first)
            REPORT_ERROR("Failed to write Z1D file: ", file.path);
        else
            first = &file;
    }
    if (first) REPORT_FATAL("Failed to write Z1D file: ", first->path);
    out.release_tables();
    zone_flags.release();
    ctm_flags.release();
    rz1.close();
    rz1_values.release();
    zone_cells.release();
}

} // namespace

// ---- Dialogue steps shared with the tests ---------------------------------------------------

void select_items(const char* prompt, unsigned char* flags, int n) {
    select_items(prompt, flags, n, nullptr, Question::contaminants);
}

void select_items(const char* prompt, unsigned char* flags, int n, DialogueObserver* observer,
                  Question q) {
    log_printf("%s:\n", prompt);
    bool select_all = true; // until an entry is applied in any attempt of this call
    for (;;) {
        std::memset(flags, 0, std::size_t(n) + 1);
        if (observer) observer->asking(q);
        const SelectionRead r = read_selection(prompt, n);
        if (r.ended) REPORT_FATAL("Failed to process input");
        if (observer) observer->selection_piece(q, r.piece, r.parsed);
        for (auto [lo, hi] : r.parsed.entries)
            for (std::int32_t k = lo; k <= hi; ++k) flags[k] = 1;
        if (!r.parsed.entries.empty()) select_all = false;
        if (r.parsed.end == SelectionAnswer::complete) break;
        if (r.parsed.end == SelectionAnswer::invalid) {
            // A NUL shows nothing after the text, like the end of the piece.
            const char c = r.parsed.invalid_char.value_or('\0');
            REPORT_ERROR("Invalid character: ", c ? std::string_view(&c, 1) : std::string_view());
        }
    }
    if (select_all) std::memset(flags, 1, std::size_t(n) + 1);
}

// ---- A project read and its dialogue replayed, converting nothing ---------------------------

void read_project(const char* argument, ProjectFacts& facts) {
    Run run;
    struct Paths { // the paths as far as they were composed, on every way out
        Run& run;
        ProjectFacts& facts;
        ~Paths() {
            facts.rxr_path = run.rxr_path;
            facts.rz1_path = run.rz1_path;
        }
    } paths{run, facts};
    run.open_project(argument);
    // Without a period dialogue the stored period is all there is: it is checked before any
    // question too.
    facts.date_questions = run.period_asked();
    if (!facts.date_questions) run.choose_period();
    facts.hdr = run.hdr;
    facts.zone_cells.assign(run.zone_cells.elements().begin(), run.zone_cells.elements().end());
    facts.geo = run.geo;
    std::error_code ec;
    const auto size = std::filesystem::file_size(run.rz1_path, ec);
    facts.rz1_bytes = ec ? 0 : std::int64_t(size);
    facts.rz1 = run.rz1.take();
}

void check_dialogue(const char* argument, DialogueObserver& observer) {
    Run run;
    run.observer = &observer;
    run.dialogue_only(argument);
}

// ---- The program's entry --------------------------------------------------------------------

// The run of one project, to its status. What the standard library throws when memory or a
// thread cannot be had ends the run as a report, once the run has written out and returned what
// it holds.
static int convert_project(const char* project) {
    try {
        Run run;
        return run.convert(project);
    } catch (const std::bad_alloc&) {
        REPORT_FATAL("Insufficient memory for the run");
    } catch (const std::system_error& e) {
        REPORT_FATAL("System resources refused: ", e.what());
    } catch (const std::exception& e) {
        REPORT_FATAL("Run stopped: ", e.what());
    }
}

int tessavo_main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        out_write(kTessavoHelp);
        std::fflush(stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        out_write(kVersionLine);
        std::fflush(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '?') {
        err_write(kTessavoUsage);
        return 1;
    }
    // From here on an interrupt is never lost: it ends the run at its next check or wait, and
    // one noted after the run's last look (while its files close, after the pause) ends the
    // process by its signal all the same, with nothing more to report.
    InterruptScope interrupts;
    // The run log closes, and standard output is written out, on every way out of the run, while
    // a write that cannot be made is still a failed write.
    struct Closing {
        ~Closing() {
            std::fflush(stdout);
            log_close();
        }
    } closing;
    log_open(argv[0]);
    log_printf("Parameter: %s\n", argv[1]);
    const auto late_interrupt = [&interrupts] {
        if (const int signal = interrupts.end(); signal != 0) throw RunEnded{128 + signal, signal};
    };
    try {
        const int status = convert_project(argv[1]);
        late_interrupt();
        return status;
    } catch (const RunEnded& end) {
        if (end.signal == 0) late_interrupt();
        throw;
    }
}
