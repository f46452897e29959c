// The Z1D files of the selected contaminants and the conversion of the period's records into their
// rows: slice after slice on the run's thread, or on worker threads that each read, format and
// write slices of their own. Nothing here reports: each step returns what happened, and the run
// (Main.cpp) tells it. Only the run's thread calls it.
#pragma once

#include "Heap.h"       // MemBlock, VecBlock: the accounted blocks of the files
#include "paths.h"      // PathParts, z1d_path
#include "pool.h"       // ThreadPool
#include "progress.h"   // Progress
#include "slice_ring.h" // the slices in flight
#include "z1d_format.h" // Z1dColumns
#include "z1d_jobs.h"   // PeriodPlan, SliceWork, SliceResult
#include "z1d_writer.h" // Z1dWriter

#include <cstddef> // std::size_t
#include <cstdint> // std::int32_t, std::int64_t
#include <memory>  // the read buffers
#include <string>  // paths, the warning text
#include <vector>  // the files

// The most text of a file that a run writes past its last whole slice: what a run killed
// outright (SIGKILL) may leave there, holes included.
inline constexpr std::int64_t kTextInFlight = std::int64_t(8) << 20;

// How the conversion of the period ended. Every file holds the header line and the rows of the
// same records: all of them, those before the failed record, or those of the slices written
// before the interrupt.
struct ConversionEnd {
    enum Kind { complete, failed, interrupted, no_memory } kind = complete;
    SliceResult failure;           // failed: the record and what is wrong with it
    std::int64_t records_done = 0; // interrupted: the records whose rows every file holds
    std::size_t memory = 0;        // no_memory: the bytes that the rows of one record need
};

// How the closing of a file ended.
struct FileEnd {
    int ctm;          // its contaminant index
    std::string path; // as composed
    bool failed;      // a write or the closing failed
};

class Z1dOutput {
  public:
    Z1dOutput() = default;
    Z1dOutput(const Z1dOutput&) = delete;
    Z1dOutput& operator=(const Z1dOutput&) = delete;
    ~Z1dOutput() { write_out(); }

    // The tables of the files, one entry per contaminant index ("output file handles", "output
    // file buffers"): accounted only, each entry points at a file and at its buffer, and nothing
    // reads them; the Accounting tests (conversion_test) pin their totals. Room for `files` files.
    void take_tables(std::int32_t nctm, std::size_t files);

    // The file of contaminant ctm beside the project, created when missing; an existing file keeps
    // its contents until the header line goes out. It takes its "z1dbuf" block, accounted only
    // (the text goes out in the slices' blocks).
    struct Added {
        enum Kind { ok, too_long, not_opened, interrupted } kind = ok;
        std::string path; // as composed (too_long: the directory, the name and ".z1d")
    };
    Added add_file(int ctm, const PathParts& project);

    // The header line of every file and the columns of its rows. The line goes out with the first
    // text.
    void header(Z1dColumns columns);

    // The day-and-time loop: every record of the plan read from the RZ1 file (descriptor rz1),
    // checked, and, but for an end-of-day record that another day follows, written as a row to
    // every file, by `workers` workers (0: on this thread); the header lines go first. An
    // interrupt is seen between slices and in every wait. When the period ends early, every
    // regular file is cut back to the slices written whole in every file, and a file whose write
    // failed to the text that went out before the failure.
    ConversionEnd convert(PeriodPlan plan, int rz1, int workers);
    const PeriodPlan& plan() const { return plan_; }
    std::size_t files() const { return files_.size(); }

    // Every file closed (the header line alone written to a file that got no text);
    // how each one ended, in ascending contaminant index. Then the listed files' buffers and the
    // tables are returned.
    std::vector<FileEnd> close();
    void release_buffer(std::size_t f) { files_[f].buf.release(); }
    void release_tables() {
        handles_.release();
        buffers_.release();
    }

  private:
    struct File {
        Z1dWriter writer;
        MemBlock buf; // its "z1dbuf": the accounting lists it; the text goes out in the slices
    };

    // What a worker (or the run's thread) converts with: its read buffer, per file the text of
    // its slice, its length and its offset, and the regular files that its slice is still to go to.
    struct Buffer {
        std::unique_ptr<float[]> in;
        std::vector<char*> text;
        std::vector<std::size_t> len;
        std::vector<std::int64_t> start;
        std::vector<std::size_t> todo;
    };

    void size_slices(int workers);
    bool take_memory(int workers);
    void work(std::size_t w);
    bool convert_slice(std::int64_t k, Buffer& b);
    ConversionEnd run_inline();
    ConversionEnd run_threads();
    ConversionEnd ended(Progress& progress);
    void stop_threads();
    // A run that ends early: a file with no text yet gets its header line when it was made.
    void write_out() noexcept;

    VecBlock<void*> handles_, buffers_;
    std::vector<File> files_; // ascending contaminant index
    std::string header_;
    bool header_ready_ = false;
    std::vector<std::int64_t> columns_; // value matrix offset of each output cell's row

    PeriodPlan plan_;
    SliceWork work_;
    SliceRing ring_;
    // A buffer per worker, or one without workers; not filled in advance: each worker's pages are
    // taken as its reads and its text reach them. The texts of all of them are one block.
    std::vector<Buffer> workspaces_;
    std::unique_ptr<char[]> text_;
    ThreadPool pool_;
};
