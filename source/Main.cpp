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
#include "value_text.h"  // the values of a row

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
    "Environment: TESSAVO_THREADS=N  threads that format the rows, 1 to 256\n"
    "             (default: one per core).\n"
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

// The RZ1 file is read in blocks of this size; a larger record is read straight into the matrix.
constexpr std::size_t kReadBlock = std::size_t(1) << 20;

// The RZ1 reader: the open file, its read block and the value matrix "ZC1D".
class Rz1Reader {
  public:
    // rz1_open: a header whose records cannot fit in the file is refused before the matrix is
    // taken. With no contaminant the matrix is refused by its index range, but not before its row
    // table is taken: a record must then hold at least one value per cell.
    void open(const std::string& path, const RxrHeader& h, const Geometry& geo) {
        path_ = path;
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec))
            fd_ = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) REPORT_FATAL("Failed to open RZ1 file: ", path);
        if (h._nC1D >= 1) {
            std::int64_t least = record_bytes(std::int64_t(h._nC1D) * std::max(h._nctm, 1));
            auto size = std::filesystem::file_size(path, ec);
            if (ec || std::int64_t(size) < least || least > INT64_MAX / geo.records_per_day)
                REPORT_FATAL("RZ1 file is smaller than one record of ", std::to_string(least),
                             " bytes: ", path);
        }
        zc1d_ = MatBlock<float>(0, last_index(h._nC1D), 0, last_index(h._nctm), "ZC1D");
        value_bytes_ = std::size_t(geo.record_size) - kStampBytes;
        block_.assign(kReadBlock / sizeof(float), 0.0f);
        pos_ = len_ = 0;
    }

    // rz1_read: the next record; its stamp must be the day and time given. Returns its values:
    // in place in the read block, or in the value matrix when the record does not lie within one
    // block (or the bytes must be turned for this host). The read block holds floats: a record
    // and its values begin at whole floats of it, as every record and every offset the reader
    // goes to are whole multiples of 4 bytes.
    const float* read(int day, int seconds) {
        constexpr bool in_place = std::endian::native == std::endian::little;
        if (in_place && len_ - pos_ >= kStampBytes + value_bytes_) {
            const unsigned char* record = bytes() + pos_;
            check_stamp(record, day, seconds);
            const float* values = block_.data() + (pos_ + kStampBytes) / 4;
            pos_ += kStampBytes + value_bytes_;
            return values;
        }
        unsigned char stamp[kStampBytes];
        take(stamp, sizeof stamp);
        check_stamp(stamp, day, seconds);
        float* values = zc1d_.values();
        take(reinterpret_cast<unsigned char*>(values), value_bytes_);
        if constexpr (!in_place) {
            for (std::size_t i = 0; i < value_bytes_ / 4; ++i) {
                std::uint32_t word;
                std::memcpy(&word, values + i, 4);
                word = __builtin_bswap32(word);
                std::memcpy(values + i, &word, 4);
            }
        }
        return values;
    }

    void seek(std::int64_t offset) {
        // A position that the system refuses lies past any end: the next read meets the end.
        if (::lseek(fd_.get(), off_t(offset), SEEK_SET) < 0) ::lseek(fd_.get(), 0, SEEK_END);
        pos_ = len_ = 0;
    }

    // rz1_close: the file, then the matrix.
    void close() {
        fd_.close();
        zc1d_.release();
        block_ = {};
    }

  private:
    static void check_stamp(const unsigned char* stamp, int day, int seconds) {
        if (le32(stamp) != day) REPORT_FATAL("Date mismatch");
        if (le32(stamp + 4) != seconds) REPORT_FATAL("Time mismatch");
    }

    // Copies the next n bytes of the file to dst; FATAL when the file ends first.
    void take(unsigned char* dst, std::size_t n) {
        while (n > 0) {
            if (pos_ == len_) {
                ssize_t got;
                if (n >= kReadBlock) { // large: straight into the destination
                    got = read_fully(fd_.get(), dst, n);
                    if (got == ssize_t(n)) return;
                    if (got > 0) dst += got, n -= std::size_t(got);
                } else {
                    pos_ = 0;
                    got = read_fully(fd_.get(), bytes(), kReadBlock);
                    len_ = got > 0 ? std::size_t(got) : 0;
                }
                if (got < 0) REPORT_FATAL("Failed to read RZ1 file: ", path_);
                if (got == 0) REPORT_FATAL("Unexpected end of RZ1 file: ", path_);
                continue;
            }
            std::size_t k = std::min(n, len_ - pos_);
            std::memcpy(dst, bytes() + pos_, k);
            pos_ += k, dst += k, n -= k;
        }
    }

    std::string path_;
    Fd fd_;
    MatBlock<float> zc1d_; // [cell][contaminant]: a record that does not lie within one block
    std::size_t value_bytes_ = 0;
    // The bytes of the read block.
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(block_.data()); }

    std::vector<float> block_;      // not an accounted block: a read-ahead of the file
    std::size_t pos_ = 0, len_ = 0; // unread bytes of block_: pos_..len_
};

// ---- Z1D output: blocks, workers and ordered writes -----------------------------------------

// Each Z1D file has an accounted "z1dbuf" block of this size; the text itself reaches the system
// through the large write blocks below.
constexpr std::size_t kZ1dBuffer = 10240;

// The text of a Z1D file goes to the system in blocks of about this size.
constexpr std::size_t kWriteBlock = std::size_t(1) << 20;

// The text of all batches in flight at once, over all files: it bounds the memory of a run.
constexpr std::size_t kInFlightText = std::size_t(8) << 20;

// "date\ttime\t": a date text has at most 7 characters, a time text 8.
constexpr std::size_t kLeadMax = 24;

// The most worker threads that TESSAVO_THREADS may ask for.
constexpr int kMaxThreads = 256;

// The text of one file of one batch. Its pages are taken at once, so that the memory of a run is
// the same however long it is (and no page is taken later on a hot path).
class TextBlock {
  public:
    explicit TextBlock(std::size_t size) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        size_ = (size + page - 1) / page * page;
        data_ = static_cast<char*>(std::aligned_alloc(page, size_));
        if (!data_) throw std::bad_alloc();
#ifdef MADV_POPULATE_WRITE
        if (::madvise(data_, size_, MADV_POPULATE_WRITE) == 0) return;
#endif
        std::memset(data_, 0, size_);
    }
    TextBlock(TextBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
    TextBlock& operator=(TextBlock&&) = delete;
    ~TextBlock() {
        std::free(data_);
    }
    char* data() const {
        return data_;
    }

  private:
    char* data_;
    std::size_t size_;
};

// One batch: the rows of consecutive records, formatted for each file and written in order. The
// run's thread fills it; a worker formats one file's text; the writes of a file go in sequence.
struct Batch {
    std::uint64_t seq = 0;
    std::size_t rows = 0;
    std::vector<std::array<char, kLeadMax>> lead; // per row: "date\ttime\t"
    std::vector<unsigned char> lead_len;
    std::vector<float> values;   // per row: see Z1dOutput::index_
    std::vector<TextBlock> text; // per file
    std::vector<std::size_t> text_len;
    std::vector<char> formatted; // per file; under the output's mutex
    std::size_t unwritten = 0;   // files whose text is not yet written; under the mutex
};

struct Z1dFile {
    int ctm = 0; // contaminant index
    std::string path;
    Fd fd;
    MemBlock buf;           // its "z1dbuf": the accounting lists it; the text goes out in blocks
    bool regular = false;   // a regular file is emptied just before its first text goes out
    bool started = false;   // the header line is written
    bool failed = false;    // a write failed: nothing more is written to it
    bool writing = false;   // a thread is writing to it; under the mutex
    std::uint64_t next = 0; // the batch to be written next; under the mutex
};

// The worker threads that TESSAVO_THREADS asks for, or one per core that the process may use
// (none with one core); 0 means no workers: the run's own thread formats and writes.
int worker_threads(bool* refused) {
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
    n = std::min(n, kMaxThreads);
    return n > 1 ? n : 0;
}

// The Z1D files of the selected contaminants, and the formatting and writing of their rows. Rows
// are gathered in batches; with worker threads each batch's text is formatted per file in
// parallel and every file's text is written strictly in batch order, the files side by side.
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
            Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
            struct stat st {};
            if (!fd || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode))
                REPORT_FATAL("Could not open ", path);
            Z1dFile& file = files_.emplace_back();
            file.ctm = i;
            file.path = path;
            file.fd = std::move(fd);
            file.regular = S_ISREG(st.st_mode);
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

    // Before the loop: the batches and the workers, for a period of `rows` rows of records of
    // `record_values` values.
    void start(std::int64_t rows, std::int64_t record_values) {
        if (files_.empty()) return;
        const std::size_t nfiles = files_.size(), ncolumns = columns_.size();
        // A batch holds each row's whole record when at least a quarter of its values are output
        // (one copy), else only the output values (gathered one by one).
        whole_records_ = record_values <= std::int64_t(4 * nfiles * ncolumns);
        row_values_ = whole_records_ ? std::size_t(record_values) : nfiles * ncolumns;
        index_.clear();
        for (std::size_t f = 0; f < nfiles; ++f)
            for (std::size_t c = 0; c < ncolumns; ++c)
                index_.push_back(whole_records_ ? std::size_t(columns_[c] + files_[f].ctm)
                                                : f * ncolumns + c);
        row_max_ = kLeadMax + columns_.size() * (kValueTextMax + 1) + 2;
        const std::size_t block = std::min(kWriteBlock, kInFlightText / (4 * nfiles));
        rows_per_batch_ = std::max<std::size_t>(1, block / row_max_);
        bool refused = false;
        int workers = worker_threads(&refused);
        if (refused)
            REPORT_WARNING("TESSAVO_THREADS is not a number from 1 to ",
                           std::to_string(kMaxThreads), ": one thread per core");
        // A period of one batch gains nothing from workers.
        if (rows <= std::int64_t(rows_per_batch_)) workers = 0;
        const std::size_t batch_text = rows_per_batch_ * row_max_ * nfiles;
        const std::size_t batches = workers == 0
                                        ? 1
                                        : std::clamp<std::size_t>(kInFlightText / batch_text, 2,
                                                                  2 * std::size_t(workers) + 2);
        // Every batch is taken and touched now, so that the memory of a run does not grow with it.
        for (std::size_t i = 0; i < batches; ++i) free_.push_back(new_batch());
        if (workers == 0) return;
        // The workers take no interrupt: the run's thread sees it between records.
        sigset_t signals, earlier;
        sigemptyset(&signals);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
        pthread_sigmask(SIG_BLOCK, &signals, &earlier);
        for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
        pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    }

    // z1d_row: one row into every file, with the value matrix of the record just read.
    void row(std::string_view date, std::string_view time, const float* values) {
        if (files_.empty()) return;
        if (!filling_) filling_ = take_batch();
        Batch& b = *filling_;
        const std::size_t r = b.rows;
        char* lead = b.lead[r].data();
        std::size_t n = 0;
        for (std::string_view part : {date, time}) {
            part.copy(lead + n, part.size());
            n += part.size();
            lead[n++] = '\t';
        }
        b.lead_len[r] = static_cast<unsigned char>(n);
        float* v = b.values.data() + r * row_values_;
        if (whole_records_) {
            std::memcpy(v, values, row_values_ * sizeof(float));
        } else {
            for (const Z1dFile& file : files_) {
                const float* column = values + file.ctm;
                for (std::int64_t offset : columns_) *v++ = column[offset];
            }
        }
        if (++b.rows == rows_per_batch_) dispatch();
    }

    // After the loop: every row written. False when a write failed (the text has still gone to
    // every other file).
    void finish() {
        dispatch();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return in_flight_.empty(); });
        stopping_ = true;
        lock.unlock();
        work_.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
    }

    // z1d_close: the files closed and listed, their buffers and the tables returned.
    void close(const std::string& base) {
        finish();
        out_printf("\nFile(s) ");
        for (Z1dFile& file : files_) {
            if (!file.failed && !file.started) put(file, nullptr, 0);
            const bool closed = file.fd.close() == 0; // closed whether or not a write failed
            if (file.failed || !closed) REPORT_FATAL("Failed to write Z1D file: ", file.path);
            file.buf.release();
            out_printf("%s-ctm%d.z1d ", base.c_str(), file.ctm);
        }
        handles_.release();
        buffers_.release();
        out_printf("produced.\n");
    }

  private:
    std::unique_ptr<Batch> new_batch() const {
        auto b = std::make_unique<Batch>();
        const std::size_t nfiles = files_.size();
        b->lead.resize(rows_per_batch_);
        b->lead_len.resize(rows_per_batch_);
        b->values.resize(rows_per_batch_ * row_values_);
        b->text_len.resize(nfiles);
        b->formatted.resize(nfiles);
        // value_text() may store up to kValueTextMax bytes at the place of a value.
        const std::size_t capacity = rows_per_batch_ * row_max_ + kValueTextMax;
        for (std::size_t f = 0; f < nfiles; ++f) b->text.emplace_back(capacity);
        return b;
    }

    // A batch to fill; waits for one while all are in flight, and sees an interrupt meanwhile.
    std::unique_ptr<Batch> take_batch() {
        std::unique_lock lock(mutex_);
        while (free_.empty()) {
            done_.wait_for(lock, std::chrono::milliseconds(50));
            if (free_.empty() && interrupt_signal() != 0) {
                lock.unlock();
                CHECK_INTERRUPT();
            }
        }
        std::unique_ptr<Batch> b = std::move(free_.back());
        free_.pop_back();
        b->rows = 0;
        return b;
    }

    // The filling batch goes out: to the workers, or formatted and written here without them.
    void dispatch() {
        if (!filling_ || filling_->rows == 0) return;
        std::unique_ptr<Batch> b = std::move(filling_);
        std::unique_lock lock(mutex_);
        b->seq = next_seq_++;
        b->unwritten = files_.size();
        std::fill(b->formatted.begin(), b->formatted.end(), 0);
        if (workers_.empty()) {
            lock.unlock();
            for (std::size_t f = 0; f < files_.size(); ++f) {
                Z1dFile& file = files_[f];
                if (!file.failed && !put(file, b->text[f].data(), format(*b, f)))
                    file.failed = true;
                ++file.next;
            }
            lock.lock();
            free_.push_back(std::move(b));
            return;
        }
        Batch* batch = b.get();
        in_flight_.push_back(std::move(b));
        for (std::size_t f = 0; f < files_.size(); ++f) tasks_.push_back({batch, f});
        lock.unlock();
        // One worker per task: waking them all for every batch costs more than the formatting.
        for (std::size_t f = 0; f < files_.size(); ++f) work_.notify_one();
    }

    // A worker: formats the text of one file of one batch at a time and writes what is in order.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            const Task task = tasks_.front();
            tasks_.pop_front();
            const bool skip = files_[task.file].failed;
            lock.unlock();
            if (!skip) task.batch->text_len[task.file] = format(*task.batch, task.file);
            lock.lock();
            task.batch->formatted[task.file] = 1;
            write_in_order(task.file, lock);
        }
    }

    // Writes the formatted batches of file f that are next in its order; one thread at a time
    // writes a file, and the lock is let go while it writes.
    void write_in_order(std::size_t f, std::unique_lock<std::mutex>& lock) {
        Z1dFile& file = files_[f];
        while (!file.writing && !in_flight_.empty()) {
            const std::uint64_t first = in_flight_.front()->seq;
            if (file.next - first >= in_flight_.size()) return;
            Batch& b = *in_flight_[std::size_t(file.next - first)];
            if (!b.formatted[f]) return;
            file.writing = true;
            const bool skip = file.failed;
            lock.unlock();
            const bool ok = skip || put(file, b.text[f].data(), b.text_len[f]);
            lock.lock();
            file.writing = false;
            if (!ok) file.failed = true;
            ++file.next;
            --b.unwritten;
            // Batches are written out in order: every file writes batch k before batch k + 1.
            while (!in_flight_.empty() && in_flight_.front()->unwritten == 0) {
                free_.push_back(std::move(in_flight_.front()));
                in_flight_.pop_front();
                done_.notify_all();
            }
        }
    }

    // The rows of batch b for file f, as text; returns its length.
    std::size_t format(const Batch& b, std::size_t f) const {
        char* const start = b.text[f].data();
        char* p = start;
        const std::size_t ncolumns = columns_.size();
        const std::size_t* index = index_.data() + f * ncolumns;
        const float* v = b.values.data();
        for (std::size_t r = 0; r < b.rows; ++r, v += row_values_) {
            std::memcpy(p, b.lead[r].data(), b.lead_len[r]);
            p += b.lead_len[r];
            for (std::size_t c = 0; c < ncolumns; ++c) {
                p = value_text(p, v[index[c]]);
                *p++ = '\t';
            }
            *p++ = '\r';
            *p++ = '\n';
        }
        return std::size_t(p - start);
    }

    // Text to the file, its header line first: an existing file is emptied just before.
    bool put(Z1dFile& file, const char* text, std::size_t n) {
        if (!file.started) {
            file.started = true;
            if (file.regular && ::ftruncate(file.fd.get(), 0) != 0) return false;
            if (!write_fully(file.fd.get(), header_.data(), header_.size())) return false;
        }
        return write_fully(file.fd.get(), text, n);
    }

    // A run that ends early: what is formatted goes out to its file (the rows of every record
    // converted, with the header line when it was made), the files close, the blocks go back.
    void write_out() {
        finish();
        for (Z1dFile& file : files_)
            if (header_ready_ && !file.failed && !file.started) put(file, nullptr, 0);
    }

    struct Task {
        Batch* batch;
        std::size_t file;
    };

    // Only the accounting needs these two tables: each entry points at a file and at its buffer.
    VecBlock<void*> handles_, buffers_;
    std::vector<Z1dFile> files_; // ascending contaminant index
    std::string header_;
    bool header_ready_ = false;
    std::vector<std::int64_t> columns_; // value matrix offset of each output cell's row

    bool whole_records_ = false;     // a batch row holds the whole record, else its output values
    std::size_t row_values_ = 0;     // values of a batch row
    std::vector<std::size_t> index_; // per file and column: the value's place in a batch row
    std::size_t row_max_ = 0;        // the longest text a row can have in one file
    std::size_t rows_per_batch_ = 0;
    std::unique_ptr<Batch> filling_; // the batch that takes the rows
    std::uint64_t next_seq_ = 0;

    // Shared with the workers, under mutex_.
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::vector<std::unique_ptr<Batch>> free_;
    std::deque<std::unique_ptr<Batch>> in_flight_; // ascending seq
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// ---- The progress line ----------------------------------------------------------------------

// Records done of the period's total, rate and time left, every quarter of a second.
class Progress {
  public:
    explicit Progress(std::int64_t total)
        : on_(progress_enabled()), total_(total), start_(Clock::now()),
          next_(start_ + std::chrono::milliseconds(250)) {} // no rate can be told before that
    ~Progress() { progress_clear(); }

    void record() {
        ++done_;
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
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::filesystem::is_directory(rxr_path, ec) ? nullptr : std::fopen(rxr_path.c_str(), "rbe"),
        std::fclose);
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
    std::int64_t total = 0, rows = 0;
    walk_period(hdr, start_day, end_day, [&](const PeriodDay& d) {
        total += d.records(hdr.step);
        rows += d.rows(hdr.step);
    });
    out.start(rows, std::int64_t(hdr._nctm) * hdr._nC1D);
    Progress progress(total);

    // Every stored time step of the period gives one read and, but for an end-of-day record that
    // another day follows, one row; an interrupt is seen between two records.
    auto record = [&](const std::string& date, int day, int t, bool written) {
        CHECK_INTERRUPT();
        const std::string_view clock(time_text(t), 8); // hh:mm:ss
        const float* values = rz1.read(day, t);
        if (written) out.row(date, clock, values);
        progress.record();
    };
    walk_period(hdr, start_day, end_day, [&](const PeriodDay& d) {
        const std::string date = date_text(d.day);
        for (int t = d.first; t <= d.last_row; t += hdr.step) record(date, d.day, t, true);
        if (d.day_end) record(date, d.day, kDaySeconds, d.end_written);
        if (d.rewind) rz1.seek(0);
    });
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
    log_open(argv[0]);
    log_printf("Parameter: %s\n", argv[1]);
    InterruptScope interrupts;
    Run run;
    return run.convert(argv[1]);
}
