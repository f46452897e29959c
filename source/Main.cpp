// Main: the conversion of a project's 1D-zone results into Z1D files. One Run object holds
// everything a run takes; its stages read top to bottom in the order of a run: the argument and
// the run log, the RXR header, the RZ1 records, the output period dialogue, the selection
// dialogue, the Z1D files, the day-and-time loop and the closing steps.
#include "Main.h"

#include "Heap.h"
#include "dialogue.h" // the observer of the dialogue, a project read without a run
#include "Misc.h"
#include "calendar.h"    // parse_date
#include "file_layout.h" // RxrHeader, zone records, record geometry
#include "files.h"       // Fd, whole reads and writes
#include "numbers.h"     // str_to_int: the resolution
#include "paths.h"       // the project's path parts
#include "period.h"      // the days of the output period and their records
#include "selection.h"   // selection lists, output cells, the 254-cell estimate
#include "pool.h"        // the worker and writer threads
#include "slice_ring.h"  // the slices in flight
#include "value_text.h"  // kValueTextMax
#include "z1d_jobs.h"    // the plan of the period, the slice job
#include "z1d_writer.h"  // the writer of a Z1D file

#include <fcntl.h>    // open
#include <pthread.h>  // pthread_sigmask: interrupts go to the run's own thread
#include <sched.h>    // sched_getaffinity: the cores the process may use
#include <sys/mman.h> // madvise: the output blocks' pages taken at once
#include <sys/stat.h> // fstat: whether a Z1D file is a regular file
#include <unistd.h>   // read, write, lseek, ftruncate

#include <algorithm>          // std::min, std::max
#include <array>              // the lead text of a row
#include <bit>                // std::endian
#include <charconv>           // TESSAVO_THREADS
#include <chrono>             // the progress line's clock, waits that check for interrupts
#include <cinttypes>          // PRId64
#include <condition_variable> // the output workers
#include <csignal>            // the interrupt signals, blocked in the workers
#include <cstdint>            // fixed-width fields of the binary files
#include <cstdio>             // the RXR file
#include <cstdlib>            // std::getenv
#include <cstring>            // std::memcpy, std::memset
#include <deque>              // the batches and tasks in flight
#include <filesystem>         // file sizes, directories
#include <memory>             // the RXR file closes itself, batch buffers
#include <new>                // std::bad_alloc
#include <system_error>       // std::system_error
#include <mutex>              // the output workers
#include <string>             // paths and prompts
#include <thread>             // the output workers
#include <utility>            // std::exchange
#include <vector>             // the RZ1 read block, the Z1D files

namespace {

constexpr const char* kUsage =
    "\n    Tessavo v1.0 - program to read VORTEN .rz1 file(s).\n\n"
    "    Syntax:  tessavo <project> \n\n"
    "    The RZ1 file, <project>.rz1, must reside in the local directory. \n"
    "    The interactive commands may be replaced by redirected input. \n\n"
    "    This program was developed to aid in using VORTEN. \n";

// The text of --help, on standard output.
constexpr const char* kHelp =
    "Tessavo v1.0 - converts the 1D-zone results of a project into Z1D files.\n"
    "\n"
    "Syntax:  tessavo PROJECT\n"
    "         tessavo PROJECT < ANSWERS\n"
    "         tessavo --help | --version\n"
    "\n"
    "Reads PROJECT.rxr (the header) and PROJECT.rz1 (the records) and writes one\n"
    "tab-separated file PROJECT-ctmI.z1d per chosen contaminant (I counts from 0),\n"
    "beside the project's files. PROJECT may hold a directory (data/run7); an\n"
    "extension is ignored.\n"
    "\n"
    "The questions, one answer line each, in this order:\n"
    "  Enter output start date (Jan01):    only for results of whole days over\n"
    "  Enter output end date (Jan03):      more than one day; empty: the default\n"
    "  Select contaminants (1-3)           a list: 1,3 or 2-4 7 or 5-; empty: all\n"
    "  Select 1D zones (1-5)               a list, as above\n"
    "  Enter cell output resolution (1 of every n cells), n:\n"
    "                                      every n-th cell of a zone, n >= 1\n"
    "  Press the ENTER key to continue...  the closing pause\n"
    "The zones and the resolution are asked again while more than 254 cells would\n"
    "be written; every refused answer takes one more line. The date prompts, the\n"
    "reports and the pause go to standard error, the rest to standard output.\n"
    "\n"
    "Answer files: tessavo-answers info PROJECT tells what a project asks,\n"
    "tessavo-answers make PROJECT writes its answer lines from options, and\n"
    "tessavo-answers check PROJECT ANSWERS tests an answer file before a run.\n"
    "\n"
    "Run log: the program's own path with the extension .log, written anew by\n"
    "every run (tessavo.log in the current directory when started as tessavo).\n"
    "\n"
    "Environment: TESSAVO_THREADS=N  threads that read and format the rows, 1 to\n"
    "             256 (default: one per core, at most 6 for one Z1D file, 8 for\n"
    "             several; none for a very short period).\n"
    "\n"
    "Exit status: 0 a complete run (and --help, --version); 1 the usage text, a\n"
    "FATAL report, or a run log that cannot be created. Ctrl-C, SIGTERM and SIGHUP\n"
    "end the run by the signal itself (a shell shows 128+N).\n"
    "\n"
    "Manual pages: tessavo(1), tessavo-answers(1), tessavo-make-sample(1).\n";

constexpr const char* kVersion = "Tessavo v1.0\n";

// The last index of a range of count items from 0, without wrapping for any 32-bit count.
std::int64_t last_index(std::int32_t count) {
    return std::int64_t(count) - 1;
}

// ---- RZ1 file -------------------------------------------------------------------------------

// The RZ1 reader: the open file, the offset of the period's first record and the value matrix
// "ZC1D". The records themselves are read by the slice jobs (z1d_jobs.h), each with pread at the
// offsets that the plan of the period gives.
class Rz1Reader {
  public:
    // rz1_open: a header whose records cannot fit in the file is refused before the matrix is
    // taken. With no contaminant the matrix is refused by its index range, but not before its row
    // table is taken: a record must then hold at least one value per cell.
    void open(const std::string& path, const RxrHeader& h, const Geometry& geo) {
        path_ = path;
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) fd_ = Fd(open_for_reading(path));
        if (!fd_) REPORT_FATAL("Failed to open RZ1 file: ", path);
        if (h._nC1D >= 1) {
            std::int64_t least = record_bytes(std::int64_t(h._nC1D) * std::max(h._nctm, 1));
            auto size = std::filesystem::file_size(path, ec);
            if (ec || std::int64_t(size) < least || least > INT64_MAX / geo.records_per_day)
                REPORT_FATAL("RZ1 file is smaller than one record of ", std::to_string(least),
                             " bytes: ", path);
        }
        zc1d_ = MatBlock<float>(0, last_index(h._nC1D), 0, last_index(h._nctm), "ZC1D");
        offset_ = 0;
    }

    // rz1_seek: where the period's first record lies.
    void seek(std::int64_t offset) { offset_ = offset; }
    std::int64_t offset() const { return offset_; }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    // rz1_close: the file, then the matrix.
    void close() {
        fd_.close();
        zc1d_.release();
    }

  private:
    std::string path_;
    Fd fd_;
    MatBlock<float> zc1d_; // [cell][contaminant]: the value matrix of the accounting
    std::int64_t offset_ = 0;
};

// ---- The progress line ----------------------------------------------------------------------

// Records done of the period's total, rate and time left, every quarter of a second.
class Progress {
  public:
    explicit Progress(std::int64_t total)
        : on_(progress_enabled()), total_(total), start_(Clock::now()),
          next_(start_ + std::chrono::milliseconds(250)) {} // no rate can be told before that
    ~Progress() { progress_clear(); }

    bool on() const { return on_; } // the line is shown: standard error is a terminal

    // The records read and checked so far.
    void reach(std::int64_t done) {
        done_ = done;
        if (!on_) return;
        Clock::time_point now = Clock::now();
        if (now < next_) return;
        next_ = now + std::chrono::milliseconds(250);
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = seconds > 0 ? double(done_) / seconds : 0;
        long left = rate > 0 ? long(double(total_ - done_) / rate) : 0;
        char text[128];
        std::snprintf(text, sizeof text,
                      "%" PRId64 " of %" PRId64 " records (%d%%), %.0f records/s, %ld:%02ld left",
                      done_, total_, total_ > 0 ? int(done_ * 100 / total_) : 100, rate, left / 60,
                      left % 60);
        progress_show(text);
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool on_;
    std::int64_t done_ = 0, total_;
    Clock::time_point start_, next_;
};

// ---- Z1D output: the files, and the slices of the period on threads ---------------------------

// Each Z1D file has an accounted "z1dbuf" block of this size; the text itself reaches the system
// in the slices' blocks.
constexpr std::size_t kZ1dBuffer = 10240;

// How the period is cut and shared out; each figure was chosen on the benchmark (bench/README.md).
// A slice's text over all files, and its RZ1 bytes, at most.
constexpr std::size_t kSliceText = std::size_t(1) << 20;
constexpr std::size_t kSliceInput = std::size_t(512) << 10;
// A short period is cut finer, so that every worker has this many slices, but no slice holds
// less text than kMinSliceText: a period of less than two such slices is converted on the run's
// own thread.
constexpr std::int64_t kSlicesPerWorker = 4;
constexpr std::size_t kMinSliceText = std::size_t(128) << 10;

// The text of all slices in flight, over all files, at most: it bounds the memory of a run.
constexpr std::size_t kInFlightText = std::size_t(12) << 20;

// "date\ttime\t": a date text has at most 7 characters, a time text 8.
constexpr std::size_t kLeadMax = 24;

// The most worker threads that TESSAVO_THREADS may ask for, and the most that a run takes by
// default: for one Z1D file its one writer sets the pace beyond that, while several files are
// written side by side and gain from more.
constexpr int kMaxThreads = 256;
constexpr int kDefaultWorkersOneFile = 6;
constexpr int kDefaultWorkersSeveralFiles = 8;

// The worker threads that TESSAVO_THREADS asks for, or one per core that the process may use up
// to the default for the number of files (none with one core); 0 means no workers: the run's own
// thread converts. *refused: TESSAVO_THREADS holds something else.
int worker_threads(std::size_t files, bool* refused) {
    *refused = false;
    if (const char* env = std::getenv("TESSAVO_THREADS"); env && *env) {
        const std::string_view text(env);
        int n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (error == std::errc() && end == text.data() + text.size() && n >= 1 && n <= kMaxThreads)
            return n == 1 ? 0 : n;
        *refused = true;
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    int n = sched_getaffinity(0, sizeof cores, &cores) == 0
                ? CPU_COUNT(&cores)
                : int(std::thread::hardware_concurrency());
    n = std::min(n, files > 1 ? kDefaultWorkersSeveralFiles : kDefaultWorkersOneFile);
    return n > 1 ? n : 0;
}

struct Z1dFile {
    Z1dWriter writer;
    MemBlock buf; // its "z1dbuf": the accounting lists it; the text goes out in the slices
};

// The Z1D files of the selected contaminants, and the conversion of the period's records into
// their rows: slice by slice on the run's thread, or on worker threads that read and format the
// slices while one writer thread per file writes them in order. Either way the run's thread
// reports, in the order of the records: the damaged day numbers as their days begin, and the
// first record that fails, once every row before it is written.
class Z1dOutput {
  public:
    Z1dOutput() = default;
    Z1dOutput(const Z1dOutput&) = delete;
    Z1dOutput& operator=(const Z1dOutput&) = delete;
    ~Z1dOutput() { write_out(); }

    // z1d_open: the tables and one new Z1D file per selected contaminant. An existing file keeps
    // its contents until the header line goes out.
    void open(const PathParts& project, std::int32_t nctm, std::span<const unsigned char> flags) {
        handles_ = VecBlock<void*>(0, last_index(nctm), "output file handles");
        buffers_ = VecBlock<void*>(0, last_index(nctm), "output file buffers");
        std::size_t selected = 0;
        for (std::int32_t i = 0; i < nctm; ++i) selected += flags[std::size_t(i)] ? 1 : 0;
        files_.reserve(selected); // the handle table points into it
        for (std::int32_t i = 0; i < nctm; ++i) {
            if (!flags[std::size_t(i)]) continue;
            std::string name = project.base + "-ctm" + std::to_string(i);
            std::string path;
            if (name.size() > 251 ||
                path_compose(path, project.drive, project.dir, name, ".z1d") != 0)
                REPORT_FATAL("Z1D file path too long: ", project.dir + name + ".z1d");
            // A FIFO waits for its reader, or for an interrupt.
            OpenOutcome opened = open_for_z1d(path, interrupt_fd());
            if (opened.stopped) CHECK_INTERRUPT();
            if (!opened.fd) REPORT_FATAL("Could not open ", path);
            Z1dFile& file = files_.emplace_back(Z1dFile{
                Z1dWriter(i, path, std::move(opened.fd), opened.has_contents, interrupt_fd()),
                MemBlock()});
            file.writer.set_header(&header_);
            file.buf = MemBlock(kZ1dBuffer, "z1dbuf");
            handles_[i] = &file;
            buffers_[i] = file.buf.get();
        }
    }

    // z1d_header: the header line of every file and the value matrix offsets of the output cells
    // (offset + contaminant index is the cell's value). The line goes out with the first text.
    void header(std::string line, std::vector<std::int64_t> columns) {
        header_ = std::move(line);
        columns_ = std::move(columns);
        header_ready_ = true;
    }

    // The day-and-time loop: every record of the plan read from the RZ1 file, checked, and, but
    // for an end-of-day record that another day follows, written as a row to every file.
    // The plan stays with the output: the threads read it until they are joined.
    void convert(PeriodPlan plan, const Rz1Reader& rz1);

    // z1d_close: the files closed and listed, their buffers and the tables returned. The listing
    // names every file written completely; when some failed, every failed file after the first
    // gets an ERROR report, then the first one the FATAL report.
    void close(const std::string& base) {
        stop_threads();
        for (Z1dFile& file : files_)
            if (!file.writer.started()) file.writer.put(nullptr, 0); // the header line alone
        std::vector<bool> failed;
        for (Z1dFile& file : files_) {
            const bool closed = file.writer.close(); // closed whether or not a write failed
            failed.push_back(file.writer.failed() || !closed);
        }
        out_printf("\nFile(s) ");
        for (std::size_t f = 0; f < files_.size(); ++f) {
            if (failed[f]) continue;
            files_[f].buf.release();
            out_printf("%s-ctm%d.z1d ", base.c_str(), files_[f].writer.ctm());
        }
        out_printf("produced.\n");
        const auto first = std::find(failed.begin(), failed.end(), true);
        if (first != failed.end()) {
            const std::size_t at = std::size_t(first - failed.begin());
            for (std::size_t f = at + 1; f < files_.size(); ++f)
                if (failed[f]) REPORT_ERROR("Failed to write Z1D file: ", files_[f].writer.path());
            REPORT_FATAL("Failed to write Z1D file: ", files_[at].writer.path());
        }
        handles_.release();
        buffers_.release();
    }

  private:
    bool take_memory(int workers, std::size_t slots);
    void run_inline(const PeriodPlan& plan, const Rz1Reader& rz1, Progress& progress);
    void run_threads(const PeriodPlan& plan, const Rz1Reader& rz1, Progress& progress);
    void report_days(const PeriodPlan& plan, std::int64_t through);
    [[noreturn]] void report_failure(const SliceResult& r, const Rz1Reader& rz1);
    std::int64_t stop_threads();

    // A run that ends early: the slices that the writers were let through go out (whole rows,
    // the same in every file), and a file with no text yet gets its header line when it was made.
    void write_out() noexcept {
        stop_threads();
        for (Z1dFile& file : files_)
            if (header_ready_ && !file.writer.started()) file.writer.put(nullptr, 0);
    }

    // Only the accounting needs these two tables: each entry points at a file and at its buffer.
    VecBlock<void*> handles_, buffers_;
    std::vector<Z1dFile> files_; // ascending contaminant index
    std::string header_;
    bool header_ready_ = false;
    std::vector<std::int64_t> columns_; // value matrix offset of each output cell's row

    PeriodPlan plan_;
    SliceWork work_;
    SliceRing ring_;
    // A read buffer per worker, or one without workers; not filled in advance: each worker's
    // pages are taken as its reads reach them.
    std::vector<std::unique_ptr<float[]>> inputs_;
    std::size_t days_reported_ = 0; // the days whose date text has been told
    ThreadPool pool_;
};

// The ring of `slots` slots and the read buffers of `workers` workers (one without); false,
// holding none of it, when the memory cannot be had.
bool Z1dOutput::take_memory(int workers, std::size_t slots) {
    inputs_.clear();
    if (!ring_.allocate(slots, files_.size(), work_.text_capacity(), work_.slices())) return false;
    try {
        for (int w = 0; w < std::max(workers, 1); ++w)
            inputs_.emplace_back(new float[work_.input_floats()]);
    } catch (const std::bad_alloc&) {
        inputs_.clear();
        ring_.allocate(0, 0, 0, 0);
        return false;
    }
    return true;
}

void Z1dOutput::convert(PeriodPlan period, const Rz1Reader& rz1) {
    plan_ = std::move(period);
    const PeriodPlan& plan = plan_;
    Progress progress(plan.records());
    const std::size_t nfiles = files_.size();
    work_.plan = &plan;
    work_.rz1 = rz1.fd();
    work_.columns = columns_;
    work_.ctms.clear();
    for (const Z1dFile& file : files_) work_.ctms.push_back(file.writer.ctm());
    work_.row_max = kLeadMax + columns_.size() * (kValueTextMax + 1) + 2;
    const std::int64_t row_text = std::int64_t(work_.row_max * std::max<std::size_t>(nfiles, 1));
    const std::int64_t by_text = std::int64_t(kSliceText) / row_text;
    const std::int64_t by_input = std::int64_t(kSliceInput) / plan.record_size();
    work_.slice_records = std::max<std::int64_t>(1, std::min(by_text, by_input));

    bool refused = false;
    int workers = worker_threads(nfiles, &refused);
    if (refused)
        REPORT_WARNING("TESSAVO_THREADS is not a number from 1 to ", std::to_string(kMaxThreads),
                       ": one thread per core");
    // Without a Z1D file there is nothing to write in parallel: the run's thread reads and checks
    // the records; without a wakeup it could not wait for the writers.
    if (nfiles == 0 || !ring_.report.valid()) workers = 0;
    if (workers >= 2 && work_.slices() < workers * kSlicesPerWorker) {
        const std::int64_t finest =
            std::max<std::int64_t>(1, std::int64_t(kMinSliceText) / row_text);
        const std::int64_t shared =
            (plan.records() + workers * kSlicesPerWorker - 1) / (workers * kSlicesPerWorker);
        work_.slice_records = std::min(work_.slice_records, std::max(shared, finest));
    }
    // No more workers than slices; one slice is converted on the run's own thread.
    workers = int(std::min<std::int64_t>(workers, work_.slices()));
    if (workers < 2) workers = 0;
    std::size_t slots = 1;
    if (workers > 0) {
        const std::size_t slot_text = work_.text_capacity() * std::max<std::size_t>(nfiles, 1);
        slots = std::clamp<std::size_t>(kInFlightText / slot_text, std::size_t(workers) + 1,
                                        2 * std::size_t(workers) + 2);
    }
    // Without the memory for all of that: one slot and no workers, then one record at a time.
    if (!take_memory(workers, slots)) {
        workers = 0;
        if (!take_memory(0, 1)) {
            work_.slice_records = 1;
            if (!take_memory(0, 1))
                REPORT_FATAL("Insufficient memory for the rows of one record: ",
                             std::to_string(work_.text_capacity() * nfiles +
                                            work_.input_floats() * sizeof(float)),
                             " bytes");
        }
    }
    days_reported_ = 0;
    if (workers > 0) {
        // The writers first: a file without its writer could not be written in the period.
        ring_.set_writers(nfiles);
        const int writers = pool_.start(int(nfiles), [this](int f) {
            files_[std::size_t(f)].writer.write_slices(ring_, std::size_t(f));
        });
        int started =
            writers == int(nfiles)
                ? pool_.start(workers,
                              [this](int w) {
                                  ring_.convert(work_,
                                                inputs_[std::size_t(w) - files_.size()].get());
                              })
                : 0;
        if (started == 0) { // no thread to convert: the run's thread does it all
            stop_threads();
            ring_.restart();
        } else {
            run_threads(plan, rz1, progress);
            return;
        }
    }
    run_inline(plan, rz1, progress);
}

// The same jobs on the run's thread: slice after slice read, checked, formatted and written.
void Z1dOutput::run_inline(const PeriodPlan& plan, const Rz1Reader& rz1, Progress& progress) {
    const std::int64_t slices = work_.slices();
    Slot& slot = ring_.slot(0);
    for (std::int64_t k = 0; k < slices; ++k) {
        CHECK_INTERRUPT();
        const SliceResult r = work_.run(k, inputs_[0].get(), slot.text.data(), slot.len.data());
        const bool failed = r.status != SliceStatus::ok;
        const std::int64_t end = std::min((k + 1) * work_.slice_records, plan.records());
        report_days(plan, failed ? r.failed : end - 1);
        for (std::size_t f = 0; f < files_.size(); ++f)
            files_[f].writer.put(slot.text[f], slot.len[f]);
        progress.reach(failed ? r.failed : end);
        if (failed) report_failure(r, rz1);
    }
    report_days(plan, plan.records());
}

// The run's thread while workers and writers convert: it waits until the writers are done or an
// interrupt comes, moving the progress line, and then tells, in the order of the records, the
// damaged days and how the period ended. Every file holds the slices that the ring's gate
// admitted: all of them, those through the first that failed, or those before the interrupt.
void Z1dOutput::run_threads(const PeriodPlan& plan, const Rz1Reader& rz1, Progress& progress) {
    const int tick_ms = progress.on() ? 250 : -1;
    while (!ring_.writers_done() && interrupt_signal() == 0) {
        wait_readable(ring_.report.fd(), tick_ms);
        ring_.report.clear();
        progress.reach(std::min(ring_.admitted() * work_.slice_records, plan.records()));
    }
    const std::int64_t end = stop_threads();
    if (const std::int64_t failed = ring_.failed_slice(); failed < end) {
        const SliceResult r = ring_.slot(failed).result; // its slot is never taken again
        report_days(plan, r.failed);
        progress.reach(r.failed);
        report_failure(r, rz1);
    }
    if (end < work_.slices()) { // the writers stop early only for an interrupt
        report_days(plan, end * work_.slice_records - 1);
        progress.reach(end * work_.slice_records);
        CHECK_INTERRUPT();
    }
    report_days(plan, plan.records());
}

// The gate closes and the threads end once the writers have written what it admitted; returns
// the slices admitted (0 without threads).
std::int64_t Z1dOutput::stop_threads() {
    if (pool_.size() == 0) return 0;
    const std::int64_t end = ring_.stop();
    pool_.join();
    return end;
}

// The date texts of the days whose first record lies at or before record `through`, in order:
// date_text tells a damaged day number as today's loop would at the day's start.
void Z1dOutput::report_days(const PeriodPlan& plan, std::int64_t through) {
    const std::vector<PlanDay>& days = plan.days();
    for (; days_reported_ < days.size() && days[days_reported_].first_index <= through;
         ++days_reported_)
        if (days[days_reported_].damaged) date_text(days[days_reported_].day);
}

void Z1dOutput::report_failure(const SliceResult& r, const Rz1Reader& rz1) {
    switch (r.status) {
    case SliceStatus::date_mismatch:
        REPORT_FATAL("Date mismatch");
    case SliceStatus::time_mismatch:
        REPORT_FATAL("Time mismatch");
    case SliceStatus::end_of_file:
        REPORT_FATAL("Unexpected end of RZ1 file: ", rz1.path());
    case SliceStatus::read_failed:
    case SliceStatus::ok:
        break;
    }
    REPORT_FATAL("Failed to read RZ1 file: ", rz1.path());
}

// ---- The run --------------------------------------------------------------------------------

// Everything a run holds, in the order of its stages. The members go in the reverse order when a
// run ends early: the Z1D files are written out first, the RZ1 file and the blocks after them.
struct Run {
    // The project: its path parts, from which every file path is composed, and its input files.
    PathParts project;
    std::string rxr_path, rz1_path;
    // The RXR file: read once, unchanged for the run.
    RxrHeader hdr{};
    VecBlock<std::int32_t> zone_cells; // "zone cells array": cell count of every 1D zone
    // The RZ1 file: its record geometry and its reader.
    Geometry geo;
    Rz1Reader rz1;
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

    // The steps of a run, in its order.
    void open_project(const char* argument);
    void rxr_read();
    void report_available_period();
    void rz1_geometry();
    void check_zone_cells();
    bool period_asked() const;
    void choose_period();
    void period_dialogue();
    int prompt_date(Question q, const char* prompt, int default_day);
    void select_contaminants();
    void select_zones();
    void select_zero_based(Question q, const std::string& prompt, VecBlock<unsigned char>& flags,
                           int n);
    int read_resolution();
    void z1d_header();
    void convert_period();
    void close_files();
};

int Run::convert(const char* argument) {
    open_project(argument);
    choose_period();
    select_contaminants();
    out.open(project, hdr._nctm, ctm_flags.elements());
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

    log_printf("Tessavo v1.0\n");
    out_printf("File: %s\n", rz1_path.c_str());

    rxr_read();
    if (hdr.rz1 == 0) REPORT_FATAL("No results available");
    report_available_period();

    rz1_geometry();
    rz1.open(rz1_path, hdr, geo);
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
    log_printf("     type %d, step %d\n", hdr.type, hdr.step);
    log_printf("     date0 %d, time0 %d\n", hdr.date0, hdr.time0);
    log_printf("     date1 %d, time1 %d\n", hdr.date1, hdr.time1);
    log_printf("     rzf %d, rzm %d, rz1 %d\n", hdr.rzf, hdr.rzm, hdr.rz1);
    log_printf("     _nctm %d, _nzone %d\n", hdr._nctm, hdr._nzone);
    log_printf("     _nZ1D %d, _nC1D %d\n", hdr._nZ1D, hdr._nC1D);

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

int Run::prompt_date(Question q, const char* prompt, int default_day) {
    for (;;) {
        if (observer) observer->asking(q);
        char answer[40];
        bool cut = false;
        prompt_line(prompt, answer, &cut);
        int day = 0;
        const bool by_default = answer[0] == '\0' && !cut;
        if (by_default) {
            day = default_day;
        } else if (cut || !parse_date(answer, &day)) {
            if (observer) observer->date_answer(q, answer, cut, 0, false);
            // One piece: an empty answer text would end the message.
            REPORT_ERROR(std::string(answer) + " is not a valid date");
            continue;
        }
        if (observer) observer->date_answer(q, answer, cut, day, by_default);
        if (day != 0) return day;
    }
}

void Run::period_dialogue() {
    std::string prompt = std::string("Enter output start date (") + day_text(hdr.date0) + ")";
    start_day = prompt_date(Question::start_date, prompt.c_str(), hdr.date0);
    log_printf("  user selected start date: %s\n", day_text(start_day));
    prompt = std::string("Enter output end date (") + day_text(hdr.date1) + ")";
    end_day = prompt_date(Question::end_date, prompt.c_str(), hdr.date1);
    log_printf("  user selected end date: %s\n", day_text(end_day));

    if (!check_period(start_day, end_day, hdr.date0, hdr.date1))
        REPORT_FATAL("Dates are not within the available period");
    int shift = start_day - hdr.date0;
    if (shift == 0) return;
    if (shift < 0) shift += 365;
    std::int64_t offset =
        geo.bytes_per_day > INT64_MAX / shift ? INT64_MAX : shift * geo.bytes_per_day;
    rz1.seek(offset);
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
    select_zero_based(Question::contaminants,
                      "Select contaminants (1-" + std::to_string(hdr._nctm) + ")", ctm_flags,
                      hdr._nctm);
}

int Run::read_resolution() {
    out_printf("Enter cell output resolution (1 of every n cells), n:\n");
    int n = 0;
    while (n < 1) {
        if (observer) observer->asking(Question::resolution);
        std::string line;
        if (in_read_line(line) != 0) REPORT_FATAL("Failed to process input");
        // A longer answer is no number of this dialogue: it is asked for again.
        if (line.size() > kResolutionMax || str_to_int(line.c_str(), &n) != 0) n = 0;
        if (observer) observer->resolution_answer(line, std::max(n, 0));
    }
    return n;
}

void Run::select_zones() {
    out_printf("Number of 1D zones: %d \n", hdr._nZ1D);
    out_printf("Warning a maximum of 254 cells can be output.\n");
    zone_flags = VecBlock<unsigned char>(0, hdr._nZ1D, "zones");
    const std::string prompt = "Select 1D zones (1-" + std::to_string(hdr._nZ1D) + ")";
    for (;;) {
        select_zero_based(Question::zones, prompt, zone_flags, hdr._nZ1D);
        resolution = read_resolution();
        const std::span<const unsigned char> flags = zone_flags.elements();
        const std::int64_t estimate = output_cell_estimate(
            zone_cells.elements(), flags.first(std::size_t(hdr._nZ1D)), resolution);
        if (observer) observer->estimate(estimate, estimate > kMaxOutputCells);
        if (estimate <= kMaxOutputCells) return;
        out_printf("The number of cells selected is greater than 254.");
    }
}

// ---- Z1D output files -----------------------------------------------------------------------

void Run::z1d_header() {
    std::string line = "Date\tTime\t";
    std::vector<std::int64_t> columns;
    std::int64_t base = 0; // matrix row of the zone's first cell, over all zones, selected or not
    for (int z = 0; z < hdr._nZ1D; ++z) {
        std::int32_t c = zone_cells[z];
        if (zone_flags[z] && c >= 1) {
            for_output_cells(c, resolution, [&](std::int64_t k) {
                line += "Zone" + std::to_string(z + 1) + "-Cell" + std::to_string(k) + "\t";
                columns.push_back((base + k - 1) * hdr._nctm);
            });
        }
        if (c > 0) base += c;
    }
    line += "\r\n";
    out.header(std::move(line), std::move(columns));
}

// ---- Day-and-time loop ----------------------------------------------------------------------

void Run::convert_period() {
    PeriodPlan plan(rz1.offset(), geo.record_size, hdr.step);
    walk_period(hdr, start_day, end_day, [&](const PeriodDay& d) { plan.add(d); });
    out.convert(std::move(plan), rz1);
    // An interrupt that came as the last rows went out still ends the run: until its "Final"
    // line the results are not complete.
    CHECK_INTERRUPT();
}

} // namespace

// ---- Closing ----------------------------------------------------------------------------------

// The Z1D files closed and listed, then the selection flags, the RZ1 file and the zone cells
// returned.
void Run::close_files() {
    out.close(project.base);
    zone_flags.release();
    ctm_flags.release();
    rz1.close();
    zone_cells.release();
}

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
        out_printf("%s ", prompt);
        if (observer) observer->asking(q);
        char piece[kSelectionPiece + 1];
        std::size_t len = in_read_piece(piece);
        if (len == 0) REPORT_FATAL("Failed to process input");
        log_write("  user response: ");
        log_write(std::string_view(piece, len));
        log_write("\n");

        const SelectionAnswer answer = parse_selection(std::string_view(piece, len), n);
        if (observer) observer->selection_piece(q, std::string_view(piece, len), answer);
        for (auto [lo, hi] : answer.entries)
            for (std::int32_t k = lo; k <= hi; ++k) flags[k] = 1;
        if (!answer.entries.empty()) select_all = false;
        if (answer.end == SelectionAnswer::complete) break;
        if (answer.end == SelectionAnswer::invalid) {
            // A NUL shows nothing after the text, like the end of the piece.
            const char c = answer.invalid_char.value_or('\0');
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
}

void check_dialogue(const char* argument, DialogueObserver& observer) {
    Run run;
    run.observer = &observer;
    run.dialogue_only(argument);
}

// ---- The program's entry --------------------------------------------------------------------

int tessavo_main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        out_write(kHelp);
        std::fflush(stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        out_write(kVersion);
        std::fflush(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '?') {
        err_write(kUsage);
        return 1;
    }
    // The run log closes, and standard output is written out, on every way out of the run.
    struct Closing {
        ~Closing() {
            std::fflush(stdout);
            log_close();
        }
    } closing;
    // From here on an interrupt is never lost: it ends the run at its next check or wait.
    InterruptScope interrupts;
    log_open(argv[0]);
    log_printf("Parameter: %s\n", argv[1]);
    // What the standard library throws when memory or a thread cannot be had ends the run as a
    // report, once the run has written out and returned what it holds.
    try {
        Run run;
        return run.convert(argv[1]);
    } catch (const std::bad_alloc&) {
        REPORT_FATAL("Insufficient memory for the run");
    } catch (const std::system_error& e) {
        REPORT_FATAL("System resources refused: ", e.what());
    } catch (const std::exception& e) {
        REPORT_FATAL("Run stopped: ", e.what());
    }
}
