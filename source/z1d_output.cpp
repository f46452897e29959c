// The Z1D files and the conversion of the period on the run's thread or on workers and writers.
#include "z1d_output.h"

#include "run_end.h"  // interrupt_signal, interrupt_fd, wait_readable
#include "files.h"    // open_for_z1d
#include "progress.h" // the progress line

#include <algorithm> // std::min, std::max, std::clamp
#include <new>       // std::bad_alloc

namespace {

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
    File& file = files_.emplace_back(
        File{Z1dWriter(ctm, a.path, std::move(opened.fd), opened.has_contents, interrupt_fd()),
             MemBlock()});
    file.writer.set_header(&header_);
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
    for (File& file : files_)
        if (!file.writer.started()) file.writer.put(nullptr, 0); // the header line alone
    std::vector<FileEnd> ends;
    for (File& file : files_) {
        const bool closed = file.writer.close(); // closed whether or not a write failed
        ends.push_back({file.writer.ctm(), file.writer.path(), file.writer.failed() || !closed});
    }
    return ends;
}

void Z1dOutput::write_out() noexcept {
    stop_threads();
    for (File& file : files_)
        if (header_ready_ && !file.writer.started()) file.writer.put(nullptr, 0);
}

// ---- The conversion -------------------------------------------------------------------------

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

ConversionEnd Z1dOutput::convert(PeriodPlan plan, int rz1, int workers) {
    plan_ = std::move(plan);
    const std::size_t nfiles = files_.size();
    work_.plan = &plan_;
    work_.rz1 = rz1;
    work_.columns = columns_;
    work_.ctms.clear();
    for (const File& file : files_) work_.ctms.push_back(file.writer.ctm());
    work_.row_max = z1d_row_max(columns_.size());
    const std::int64_t row_text = std::int64_t(work_.row_max * std::max<std::size_t>(nfiles, 1));
    const std::int64_t by_text = std::int64_t(kSliceText) / row_text;
    const std::int64_t by_input = std::int64_t(kSliceInput) / plan_.record_size();
    work_.slice_records = std::max<std::int64_t>(1, std::min(by_text, by_input));

    // Without a Z1D file there is nothing to write in parallel: the run's thread reads and checks
    // the records; without a wakeup it could not wait for the writers.
    if (nfiles == 0 || !ring_.report.valid()) workers = 0;
    if (workers >= 2 && work_.slices() < workers * kSlicesPerWorker) {
        const std::int64_t finest =
            std::max<std::int64_t>(1, std::int64_t(kMinSliceText) / row_text);
        const std::int64_t shared =
            (plan_.records() + workers * kSlicesPerWorker - 1) / (workers * kSlicesPerWorker);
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
            if (!take_memory(0, 1)) {
                ConversionEnd end;
                end.kind = ConversionEnd::no_memory;
                end.memory = work_.text_capacity() * nfiles + work_.input_floats() * sizeof(float);
                return end;
            }
        }
    }
    if (workers > 0) {
        // The writers first: a file without its writer could not be written in the period.
        ring_.set_writers(nfiles);
        const int writers = pool_.start(int(nfiles), [this](int f) {
            files_[std::size_t(f)].writer.write_slices(ring_, std::size_t(f));
        });
        const int started =
            writers == int(nfiles)
                ? pool_.start(workers,
                              [this](int w) {
                                  ring_.convert(work_,
                                                inputs_[std::size_t(w) - files_.size()].get());
                              })
                : 0;
        if (started > 0) return run_threads();
        // No thread to convert: the run's thread does it all.
        stop_threads();
        ring_.restart();
    }
    return run_inline();
}

// The same jobs on the run's thread: slice after slice read, checked, formatted and written.
ConversionEnd Z1dOutput::run_inline() {
    Progress progress(plan_.records());
    ConversionEnd end;
    const std::int64_t slices = work_.slices();
    Slot& slot = ring_.slot(0);
    for (std::int64_t k = 0; k < slices; ++k) {
        if (interrupt_signal() != 0) {
            end.kind = ConversionEnd::interrupted;
            end.records_done = k * work_.slice_records;
            return end;
        }
        const SliceResult r = work_.run(k, inputs_[0].get(), slot.text.data(), slot.len.data());
        for (std::size_t f = 0; f < files_.size(); ++f)
            files_[f].writer.put(slot.text[f], slot.len[f]);
        if (r.status != SliceStatus::ok) {
            progress.reach(r.failed);
            end.kind = ConversionEnd::failed;
            end.failure = r;
            return end;
        }
        progress.reach(std::min((k + 1) * work_.slice_records, plan_.records()));
    }
    return end;
}

// The run's thread while workers and writers convert: it waits until the writers are done or an
// interrupt comes, moving the progress line, and then closes the ring's gate. Every file holds the
// slices that the gate admitted: all of them, those through the first that failed, or those
// before the interrupt.
ConversionEnd Z1dOutput::run_threads() {
    Progress progress(plan_.records());
    while (!ring_.writers_done() && interrupt_signal() == 0) {
        wait_readable(ring_.report.fd(), progress.tick_ms());
        ring_.report.clear();
        progress.reach(std::min(ring_.admitted() * work_.slice_records, plan_.records()));
    }
    const std::int64_t admitted = stop_threads();
    ConversionEnd end;
    if (const std::int64_t failed = ring_.failed_slice(); failed < admitted) {
        end.kind = ConversionEnd::failed;
        end.failure = ring_.slot(failed).result; // its slot is never taken again
        progress.reach(end.failure.failed);
    } else if (admitted < work_.slices()) { // the writers stop early only for an interrupt
        end.kind = ConversionEnd::interrupted;
        end.records_done = admitted * work_.slice_records;
        progress.reach(end.records_done);
    }
    return end;
}

// The gate closes and the threads end once the writers have written what it admitted; returns
// the slices admitted (0 without threads).
std::int64_t Z1dOutput::stop_threads() {
    if (pool_.size() == 0) return 0;
    const std::int64_t admitted = ring_.stop();
    pool_.join();
    return admitted;
}
