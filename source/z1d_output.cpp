// The Z1D files and the conversion of the period on the run's thread or on workers.
#include "z1d_output.h"

#include "run_end.h"  // interrupt_signal, interrupt_fd, wait_readable
#include "files.h"    // open_for_z1d
#include "progress.h" // the progress line

#include <algorithm> // std::min, std::max
#include <new>       // std::bad_alloc

namespace {

// Each Z1D file has an accounted "z1dbuf" block of this size; the text itself reaches the system
// in the slices' blocks.
constexpr std::size_t kZ1dBuffer = 10240;

// How the period is cut and shared out; each figure was chosen on the benchmark (bench/README.md).
// A slice's text over all files, as the rows of the period's values come out, and its RZ1 bytes,
// at most; and one file's text of a slice of the longest rows, at most.
constexpr std::size_t kSliceText = std::size_t(1) << 20;
constexpr std::size_t kSliceInput = std::size_t(1) << 20;
constexpr std::size_t kSliceTextMost = std::size_t(kTextInFlight / 2);
// The text of all slices in flight, over all workers and files, at most (but slices of at least
// kMinSliceText): it bounds the memory of a run that has many workers.
constexpr std::size_t kInFlightText = std::size_t(12) << 20;
// The records whose rows tell how long the rows of the period are.
constexpr int kSampleRecords = 16;
// A short period is cut finer, so that every worker has this many slices, but no slice holds
// less text than kMinSliceText: a period of less than two such slices is converted on the run's
// own thread.
constexpr std::int64_t kSlicesPerWorker = 4;
constexpr std::size_t kMinSliceText = std::size_t(128) << 10;

// The last index of a range of count items from 0, without wrapping for any 32-bit count.
std::int64_t last_index(std::int32_t count) {
    return std::int64_t(count) - 1;
}

} // namespace

// ---- The files ------------------------------------------------------------------------------

void Z1dOutput::take_tables(std::int32_t nctm, std::size_t files) {
    handles_ = VecBlock<void*>(0, last_index(nctm), "output file handles");
    buffers_ = VecBlock<void*>(0, last_index(nctm), "output file buffers");
    files_.reserve(files); // the handle table points into it
}

Z1dOutput::Added Z1dOutput::add_file(int ctm, const PathParts& project) {
    Added a;
    if (!z1d_path(project, ctm, a.path)) {
        a.kind = Added::too_long;
        return a;
    }
    // A FIFO waits for its reader, or for an interrupt.
    OpenOutcome opened = open_for_z1d(a.path, interrupt_fd());
    if (opened.stopped) {
        a.kind = Added::interrupted;
        return a;
    }
    if (!opened.fd) {
        a.kind = Added::not_opened;
        return a;
    }
    File& file =
        files_.emplace_back(File{Z1dWriter(ctm, a.path, std::move(opened.fd), opened.has_contents,
                                           opened.regular, interrupt_fd()),
                                 MemBlock()});
    file.buf = MemBlock(kZ1dBuffer, "z1dbuf");
    handles_[ctm] = &file;
    buffers_[ctm] = file.buf.get();
    return a;
}

void Z1dOutput::header(Z1dColumns columns) {
    header_ = std::move(columns.header);
    columns_ = std::move(columns.offsets);
    header_ready_ = true;
}

std::vector<FileEnd> Z1dOutput::close() {
    stop_threads();
    for (File& file : files_) file.writer.start(header_); // the header line alone, if no more
    std::vector<FileEnd> ends;
    for (File& file : files_) {
        const bool closed = file.writer.close(); // closed whether or not a write failed
        ends.push_back({file.writer.ctm(), file.writer.path(), file.writer.failed() || !closed});
    }
    return ends;
}

void Z1dOutput::write_out() noexcept {
    stop_threads();
    if (header_ready_)
        for (File& file : files_) file.writer.start(header_);
}

// ---- The conversion -------------------------------------------------------------------------

// The records of a slice: as many as kSliceText of rows as long as those of the samples (less with
// so many workers that their slices would hold more than kInFlightText), a slice of the longest
// rows within kSliceTextMost per file and the RZ1 bytes within kSliceInput; for a short period,
// fewer, so that each of the workers gets several.
void Z1dOutput::size_slices(int workers) {
    const std::size_t nfiles = std::max<std::size_t>(files_.size(), 1);
    double per_record = 0;
    try {
        std::unique_ptr<float[]> record(new float[std::size_t(plan_.record_size() / 4)]);
        std::unique_ptr<char[]> row(new char[work_.row_max + kValueTextMax]);
        per_record = work_.text_per_record(kSampleRecords, record.get(), row.get());
    } catch (const std::bad_alloc&) {
        // No samples: the slices are sized by the longest rows.
    }
    if (per_record <= 0) per_record = double(work_.row_max * nfiles);
    const auto records_of = [&](std::size_t text) {
        return std::max<std::int64_t>(1, std::int64_t(double(text) / per_record));
    };
    const std::size_t per_worker = kInFlightText / std::size_t(std::max(workers, 1));
    const std::int64_t by_text =
        records_of(std::max(kMinSliceText, std::min(kSliceText, per_worker)));
    const std::int64_t by_most = std::int64_t(kSliceTextMost / work_.row_max);
    const std::int64_t by_input = std::int64_t(kSliceInput) / plan_.record_size();
    work_.slice_records = std::max<std::int64_t>(1, std::min({by_text, by_most, by_input}));
    if (workers >= 2 && work_.slices() < workers * kSlicesPerWorker) {
        const std::int64_t shared =
            (plan_.records() + workers * kSlicesPerWorker - 1) / (workers * kSlicesPerWorker);
        work_.slice_records =
            std::min(work_.slice_records, std::max(shared, records_of(kMinSliceText)));
    }
}

// The buffers of `workers` workers (one without); false, holding none of them, when the memory
// cannot be had.
bool Z1dOutput::take_memory(int workers) {
    workspaces_.clear();
    text_.reset();
    const std::size_t nfiles = files_.size();
    const std::size_t n = std::size_t(std::max(workers, 1));
    const std::size_t capacity = work_.text_capacity();
    if (nfiles > 0 && capacity > SIZE_MAX / nfiles / n) return false;
    try {
        // One block for every text: its pages are taken as the text reaches them.
        text_.reset(new char[std::max<std::size_t>(1, n * nfiles * capacity)]);
        workspaces_.resize(n);
        for (std::size_t w = 0; w < n; ++w) {
            Buffer& b = workspaces_[w];
            b.in.reset(new float[work_.input_floats()]);
            for (std::size_t f = 0; f < nfiles; ++f)
                b.text.push_back(text_.get() + (w * nfiles + f) * capacity);
            b.len.assign(nfiles, 0);
            b.start.assign(nfiles, 0);
            b.todo.reserve(nfiles);
        }
    } catch (const std::bad_alloc&) {
        workspaces_.clear();
        text_.reset();
        return false;
    }
    return true;
}

ConversionEnd Z1dOutput::convert(PeriodPlan plan, int rz1, int workers) {
    plan_ = std::move(plan);
    const std::size_t nfiles = files_.size();
    work_.plan = &plan_;
    work_.rz1 = rz1;
    work_.columns = columns_;
    work_.ctms.clear();
    for (const File& file : files_) work_.ctms.push_back(file.writer.ctm());
    work_.row_max = z1d_row_max(columns_.size());

    // The header lines first: the rows start after them.
    for (File& file : files_) file.writer.start(header_);
    if (interrupt_signal() != 0) { // a FIFO whose reader took no more
        ConversionEnd end;
        end.kind = ConversionEnd::interrupted;
        return end;
    }

    // Without a Z1D file there is nothing to write in parallel: the run's thread reads and checks
    // the records; without a wakeup it could not wait for the workers.
    if (nfiles == 0 || !ring_.report.valid()) workers = 0;
    size_slices(workers);
    // No more workers than slices; one slice is converted on the run's own thread.
    workers = int(std::min<std::int64_t>(workers, work_.slices()));
    if (workers < 2) workers = 0;
    std::vector<std::int64_t> starts;
    std::vector<bool> in_order;
    for (const File& file : files_) {
        starts.push_back(file.writer.rows_start());
        in_order.push_back(file.writer.in_order());
    }
    // Without the memory for all of that: no workers, then one record at a time.
    const auto take = [&] {
        return take_memory(workers) &&
               ring_.allocate(work_.slices(), workers, starts, in_order, kTextInFlight);
    };
    if (!take()) {
        workers = 0;
        if (!take()) {
            work_.slice_records = 1;
            if (!take()) {
                workspaces_.clear();
                text_.reset();
                ConversionEnd end;
                end.kind = ConversionEnd::no_memory;
                end.memory = work_.text_capacity() * nfiles + work_.input_floats() * sizeof(float);
                return end;
            }
        }
    }
    // A file whose header line failed takes no rows.
    for (std::size_t f = 0; f < nfiles; ++f)
        if (files_[f].writer.failed()) ring_.file_failed(f, -1, 0);
    if (workers > 0) {
        const int started = pool_.start(workers, [this](int w) { work(std::size_t(w)); });
        for (int missing = started; missing < workers; ++missing) ring_.worker_done();
        if (started > 0) return run_threads();
        // No thread to convert: the run's thread does it all.
    }
    return run_inline();
}

void Z1dOutput::work(std::size_t w) {
    for (std::int64_t k; (k = ring_.claim()) >= 0;)
        if (!convert_slice(k, workspaces_[w])) break;
    ring_.worker_done();
}

// Slice k read, checked and formatted into b, placed after the slice before it and written to
// every file: at its offset into a regular file, in its turn into any other. False when the
// period ended before it was written whole.
bool Z1dOutput::convert_slice(std::int64_t k, Buffer& b) {
    const SliceResult r = work_.run(k, b.in.get(), b.text.data(), b.len.data());
    if (r.status != SliceStatus::ok) ring_.failed(k, r);
    if (!ring_.place(k, b.len.data(), b.start.data())) return false;
    const std::size_t nfiles = files_.size();
    const auto write = [&](std::size_t f) {
        std::size_t written = 0;
        const WriteEnd end = files_[f].writer.write(b.text[f], b.len[f], b.start[f], written);
        if (end == WriteEnd::failed) ring_.file_failed(f, k, b.start[f] + std::int64_t(written));
        return end;
    };
    // The regular files first, once the window lets the slice in. The writes to one file go
    // into the system one at a time: each text goes to a file that no other worker is writing,
    // as far as there is one, and each slice begins with another file.
    b.todo.clear();
    for (std::size_t i = 0; i < nfiles; ++i) {
        const std::size_t f = (std::size_t(k) + i) % nfiles;
        if (files_[f].writer.in_order() || ring_.file_failed_before(f, k)) continue;
        if (!ring_.may_write(k, f, b.start[f] + std::int64_t(b.len[f]))) return false;
        b.todo.push_back(f);
    }
    while (!b.todo.empty()) {
        std::size_t i = 0;
        while (i < b.todo.size() && !ring_.try_take(b.todo[i])) ++i;
        if (i == b.todo.size()) ring_.take(b.todo[i = 0]);
        const std::size_t f = b.todo[i];
        write(f);
        ring_.give(f);
        b.todo.erase(b.todo.begin() + std::ptrdiff_t(i));
    }
    // Then the others, each in its turn.
    for (std::size_t i = 0; i < nfiles; ++i) {
        const std::size_t f = (std::size_t(k) + i) % nfiles;
        if (!files_[f].writer.in_order()) continue;
        if (!ring_.may_write(k, f, b.start[f] + std::int64_t(b.len[f]))) return false;
        if (!ring_.file_failed_before(f, k) && write(f) == WriteEnd::stopped)
            return false; // a pipe given up for the interrupt
        ring_.wrote(k, f);
    }
    ring_.done(k);
    return true;
}

// The same jobs on the run's thread: slice after slice read, checked, formatted and written.
ConversionEnd Z1dOutput::run_inline() {
    Progress progress(plan_.records());
    for (std::int64_t k = 0; k < work_.slices() && interrupt_signal() == 0; ++k) {
        if (!convert_slice(k, workspaces_[0]) || ring_.failed_slice() == k) break;
        progress.reach(std::min((k + 1) * work_.slice_records, plan_.records()));
    }
    return ended(progress);
}

// The run's thread while the workers convert: it waits until they are done or an interrupt
// comes, moving the progress line, and then stops them.
ConversionEnd Z1dOutput::run_threads() {
    Progress progress(plan_.records());
    while (!ring_.workers_done() && interrupt_signal() == 0) {
        wait_readable(ring_.report.fd(), progress.tick_ms());
        ring_.report.clear();
        progress.reach(std::min(ring_.frontier() * work_.slice_records, plan_.records()));
    }
    stop_threads();
    return ended(progress);
}

// How the period ended, told by the frontier: every file holds the slices before it, all of
// them, those through the first that failed, or those before the interrupt. A period that ended
// early leaves no text past the frontier in a regular file, and a file whose write failed keeps
// the text that went out before the failure, and nothing after it.
ConversionEnd Z1dOutput::ended(Progress& progress) {
    const std::int64_t frontier = ring_.frontier();
    ConversionEnd end;
    if (ring_.failed_slice() < frontier) {
        end.kind = ConversionEnd::failed;
        end.failure = ring_.failure();
        progress.reach(end.failure.failed);
    } else if (frontier < work_.slices()) { // the workers stop early only for an interrupt
        end.kind = ConversionEnd::interrupted;
        end.records_done = std::min(frontier * work_.slice_records, plan_.records());
        progress.reach(end.records_done);
    } else {
        progress.reach(plan_.records());
    }
    for (std::size_t f = 0; f < files_.size(); ++f) {
        Z1dWriter& writer = files_[f].writer;
        std::int64_t keep = frontier < work_.slices() ? ring_.front(f) : INT64_MAX;
        if (ring_.file_failed(f)) {
            writer.set_failed();
            keep = std::min(keep, ring_.file_keeps(f));
        }
        if (keep != INT64_MAX && !writer.cut_to(keep)) writer.set_failed();
    }
    return end;
}

// The workers stop and are joined (nothing without threads).
void Z1dOutput::stop_threads() {
    if (pool_.size() == 0) return;
    ring_.stop();
    pool_.join();
}
