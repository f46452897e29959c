// The slices in flight: a ring of slots, each holding the text of one slice for every Z1D file,
// handed from the worker that formats the slice to the writers of the files and back. A worker
// claims the next slice from the ring's cursor, takes the slice's slot back once the writers are
// done with it, fills it and publishes it; each file's writer writes the slices in order, each
// one only once the ring's gate admits it. None of them takes a lock or wakes anybody while the
// others keep up.
//
// The gate is the one stop point of every file: the first writer to reach a slice admits it, and
// stop() closes the gate, so that every file then holds exactly the slices admitted before it,
// whatever writer was how far. A failed slice ends the period after it: it is admitted, the
// next one never is.
#pragma once

#include "pool.h"     // Event, Wakeup
#include "z1d_jobs.h" // SliceResult

#include <atomic>  // the hand-over
#include <cstddef> // std::size_t
#include <cstdint> // std::int64_t
#include <memory>  // the slots
#include <vector>  // the slots

// The text of one slice for every file, and how its job ended. The worker that took the slot
// writes text, len and result before it publishes; the writers and the run's thread read them
// after they see `ready`.
struct Slot {
    std::vector<char*> text;      // per file, its block: written by the worker, read by writer f
    std::vector<std::size_t> len; // per file: written by the worker, read by writer f
    SliceResult result;           // written by the worker; read by the writers and the run's thread
    std::atomic<std::int64_t> ready{-1};   // the slice it holds, once published: set by the worker
    std::atomic<std::int64_t> free_for{0}; // the slice that may fill it next: set by the writers
    std::atomic<std::size_t> unwritten{0}; // files still to write it: counted down by the writers
    Event published;                       // the writers of its next slice wait for it
    Event freed;                           // the worker of its next slice waits for it
};

class SliceRing {
  public:
    SliceRing() = default;
    SliceRing(const SliceRing&) = delete;
    SliceRing& operator=(const SliceRing&) = delete;
    ~SliceRing() { free_text(); }

    // Takes `slots` slots of `files` texts of `capacity` bytes for a period of `slices` slices.
    // Returns false, holding nothing, when the memory cannot be had.
    bool allocate(std::size_t slots, std::size_t files, std::size_t capacity,
                  std::int64_t slices) noexcept;
    std::int64_t slices() const { return slices_; }
    Slot& slot(std::int64_t k) { return *slots_[std::size_t(k) % slots_.size()]; }

    // The state of a ring that has not started, with the slots it holds (the threads that were
    // to use it could not start).
    void restart();

    // Worker: converts slice after slice, claimed, taken, run and published, until none is
    // left; `in` is its read buffer.
    void convert(const SliceWork& work, float* in);

    // Worker: the next slice to convert, or -1 when none is left.
    std::int64_t claim();
    // Worker: waits until slice k may fill its slot; false when the ring ends before.
    bool take(std::int64_t k);
    // Worker: slice k's text and result are in its slot. A slice that failed ends the period.
    void publish(std::int64_t k);

    // Writer of a file: waits for slice k and passes it through the gate; its slot, or nullptr
    // when the writing ends before k.
    Slot* next_to_write(std::int64_t k);
    // Writer of a file: done with slice k.
    void written(std::int64_t k);
    // Writer of a file: it writes nothing more.
    void writer_done();

    // The run's thread: closes the gate and returns the slices it admitted, which every writer
    // writes before it is done; no slice from there on is converted or written.
    std::int64_t stop();
    // The slices admitted so far (every writer writes them, unless it failed).
    std::int64_t admitted() const {
        return std::int64_t(gate_.load(std::memory_order_seq_cst) & kAdmitted);
    }
    // The first slice that failed, INT64_MAX while none has.
    std::int64_t failed_slice() const { return failed_.load(std::memory_order_seq_cst); }
    bool writers_done() const { return writers_left_.load(std::memory_order_seq_cst) == 0; }
    void set_writers(std::size_t n) { writers_left_.store(n, std::memory_order_seq_cst); }

    // No slice from `end` on is claimed, taken or written; every waiter looks again.
    void end_at(std::int64_t end);

    // Notified when the last writer is done: what the run's thread waits for, besides an
    // interrupt and the progress line's clock.
    Wakeup report;

  private:
    static constexpr std::uint64_t kClosed = std::uint64_t(1) << 63; // the gate's stop mark
    static constexpr std::uint64_t kAdmitted = kClosed - 1;          // the slices admitted

    bool admit(std::int64_t k);
    void lower(std::atomic<std::int64_t>& v, std::int64_t to);
    void free_text() noexcept;

    std::vector<std::unique_ptr<Slot>> slots_;
    char* text_ = nullptr; // the texts of every slot, one block
    std::size_t files_ = 0;
    std::int64_t slices_ = 0;
    std::atomic<std::int64_t> cursor_{0};
    std::atomic<std::int64_t> end_{0}; // slices from here on are not converted or written
    std::atomic<std::int64_t> failed_{INT64_MAX};
    std::atomic<std::uint64_t> gate_{0}; // kClosed | the slices admitted
    std::atomic<std::size_t> writers_left_{0};
};
