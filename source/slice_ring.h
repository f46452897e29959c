// The slices in flight and where their text goes. Workers claim the slices of the period in
// order; each one formats its slice into a buffer of its own, places it (its offset in every file
// is the end of the slice before it, known once that one is formatted, not written) and writes
// its text itself: at that offset into a regular file, in the order of the period into one that
// cannot be written at an offset (a pipe, a FIFO, a device). A ring of states, one per slice in
// flight, holds where each slice ends in every file and whether it is written.
//
// The frontier is the one stop point of every file: the slices before it are written whole in
// every file. It moves on as slices are done, never past the end of the period, the slice after
// a failed one or a stop; the run's thread cuts every regular file back to it when the period
// ends early, so that whatever a worker wrote past it goes. No text is written more than the
// window past the frontier, which bounds what a run killed outright leaves past its last whole
// slice.
#pragma once

#include "pool.h"     // Event, Wakeup
#include "z1d_jobs.h" // SliceResult

#include <atomic>  // the states
#include <cstddef> // std::size_t
#include <cstdint> // std::int64_t
#include <memory>  // the states
#include <mutex>   // the frontier and the first failure
#include <vector>  // the states

class SliceRing {
  public:
    SliceRing() = default;
    SliceRing(const SliceRing&) = delete;
    SliceRing& operator=(const SliceRing&) = delete;

    // A ring for a period of `slices` slices with `workers` workers (0: the run's thread), for
    // files whose text starts at starts[f] (after the header line) and which are written in
    // order where in_order[f]; no text goes more than `window` bytes past the frontier. Returns
    // false, holding nothing, when the memory cannot be had.
    bool allocate(std::int64_t slices, int workers, const std::vector<std::int64_t>& starts,
                  const std::vector<bool>& in_order, std::int64_t window) noexcept;
    std::int64_t slices() const { return slices_; }

    // Worker: the next slice to convert, once the ring has room for it; -1 when none is left.
    std::int64_t claim();
    // Worker: slice k failed (result r): nothing after it is converted or written.
    void failed(std::int64_t k, const SliceResult& r);
    // Worker: slice k, of len[f] bytes in file f, is placed after slice k - 1; its offsets go to
    // start[f]. Whoever places a slice places every formatted one after it too, so that a worker
    // waits for the slices before its own to be formatted, not for their workers to wake. False
    // when the period ends before it.
    bool place(std::int64_t k, const std::size_t* len, std::int64_t* start);
    // Worker: waits until slice k, ending at `end` in file f, may be written there; false when
    // the period ends before it.
    bool may_write(std::int64_t k, std::size_t f, std::int64_t end);
    // Worker: takes regular file f for its writes, if no other worker has it (try_take) or
    // once none has (take), and gives it back.
    bool try_take(std::size_t f) { return files_[f].writing.try_lock(); }
    void take(std::size_t f) { files_[f].writing.lock(); }
    void give(std::size_t f) { files_[f].writing.unlock(); }
    // Worker: slice k is written to file f, or f gave up before it (in order: the next one's
    // turn).
    void wrote(std::int64_t k, std::size_t f);
    // Worker: a write of slice k to file f failed where the text that f keeps ends, `keep`.
    void file_failed(std::size_t f, std::int64_t k, std::int64_t keep);
    // Whether file f failed at a slice before k (it takes no more text).
    bool file_failed_before(std::size_t f, std::int64_t k) const {
        return files_[f].failed.load(std::memory_order_seq_cst) < k;
    }
    // Worker: slice k is written to every file.
    void done(std::int64_t k);
    // Worker: it converts nothing more.
    void worker_done();

    // The run's thread: no slice is claimed, placed or written from now on; every waiter looks
    // again. A slice whose last write was under way when the stop came may still move the
    // frontier: read it once the workers are joined.
    void stop();
    // The slices written whole in every file.
    std::int64_t frontier() const { return frontier_.load(std::memory_order_seq_cst); }
    // Where the text of the slices before the frontier ends in file f.
    std::int64_t front(std::size_t f) const {
        return files_[f].front.load(std::memory_order_seq_cst);
    }
    // The first slice that failed (INT64_MAX while none has) and how.
    std::int64_t failed_slice() const { return failed_.load(std::memory_order_seq_cst); }
    SliceResult failure() const;
    // Whether a write to file f failed, and where the text it keeps ends.
    bool file_failed(std::size_t f) const { return files_[f].failed.load() != INT64_MAX; }
    std::int64_t file_keeps(std::size_t f) const { return files_[f].keep.load(); }
    bool workers_done() const { return workers_left_.load(std::memory_order_seq_cst) == 0; }

    // Notified when the last worker is done: what the run's thread waits for, besides an
    // interrupt and the progress line's clock.
    Wakeup report;

  private:
    // Where a slice in flight ends in every file, and how far it got.
    struct State {
        std::atomic<std::int64_t> formatted{-1}; // the slice whose lengths are set
        std::atomic<std::int64_t> placed{-1};    // the slice whose ends are set
        Event placed_now;                        // its worker waits for it
        std::unique_ptr<std::size_t[]> len;      // per file: the length of its text
        std::atomic<std::int64_t> done{-1};      // the slice written to every file
        std::unique_ptr<std::int64_t[]> ends;    // per file: the offset after its text
    };
    // What the slices share about one file.
    struct FileState {
        std::atomic<std::int64_t> front{0};          // the end of the text before the frontier
        std::atomic<std::int64_t> turn{0};           // in order: the slice whose write is next
        std::atomic<std::int64_t> failed{INT64_MAX}; // the first slice whose write failed
        std::atomic<std::int64_t> keep{INT64_MAX};   // where the text it keeps then ends
        std::int64_t start = 0;                      // where slice 0 starts: after the header line
        bool in_order = false;
        std::mutex writing; // regular: held by the worker that writes it
        Event turned;       // in order: the next slice's writer waits for its turn
    };

    State& state(std::int64_t k) { return states_[std::size_t(k) % states_count_]; }
    bool ended(std::int64_t k) const {
        return stopped_.load(std::memory_order_seq_cst) ||
               k >= end_.load(std::memory_order_seq_cst);
    }
    static void lower(std::atomic<std::int64_t>& v, std::int64_t to);
    // The period ends early: every waiter looks again.
    void notify_all();

    std::unique_ptr<State[]> states_;
    std::size_t states_count_ = 0;
    std::unique_ptr<FileState[]> files_;
    std::size_t files_count_ = 0;
    std::int64_t slices_ = 0;
    std::int64_t window_ = 0;
    std::atomic<std::int64_t> cursor_{0};
    std::atomic<std::int64_t> end_{0}; // slices from here on are not converted or written
    std::atomic<bool> stopped_{false};
    std::atomic<std::int64_t> frontier_{0};
    std::atomic<std::int64_t> failed_{INT64_MAX};
    std::atomic<std::size_t> workers_left_{0};
    mutable std::mutex mutex_;  // the frontier's moves and the first failure
    std::mutex placing_;        // the placing of slices
    std::int64_t unplaced_ = 0; // the first slice not placed: under placing_
    SliceResult failure_;       // of the first slice that failed: under mutex_
    Event advanced_;            // the frontier moved: claims and writes wait for it
};
