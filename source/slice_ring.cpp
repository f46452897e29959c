// The slices in flight: their claims, offsets and writes, and the frontier that sets where every
// file stops.
#include "slice_ring.h"

#include <algorithm> // std::max
#include <new>       // std::bad_alloc

// Carries each slice from its claim through placement and writing to the frontier, on a ring of
// states indexed by slice number modulo the ring's size. A worker takes slice k through claim,
// place, may_write and wrote for a file, then done; failed reports a bad slice. States are tagged
// with the slice number that set them, so a slot left from an earlier lap does not match. placing_
// guards the running offsets, mutex_ the frontier's moves and the first failure, and a lowered
// end_ or a set stopped_ releases waiters. allocate resets all this without locks, so no worker
// may be running then.
bool SliceRing::allocate(std::int64_t slices, int workers, const std::vector<std::int64_t>& starts,
                         const std::vector<bool>& in_order, std::int64_t window) noexcept {
    states_.reset();
    files_.reset();
    slices_ = slices;
    window_ = window;
    cursor_.store(0);
    end_.store(slices);
    stopped_.store(false);
    frontier_.store(0);
    unplaced_ = 0;
    failed_.store(INT64_MAX);
    failure_ = SliceResult();
    workers_left_.store(std::size_t(std::max(workers, 0)));
    // A worker's slice is at most this many slices past the frontier: one state each, and one
    // for the slice before the oldest, whose ends the next one reads.
    states_count_ = 2 * std::size_t(std::max(workers, 1)) + 2;
    files_count_ = starts.size();
    try {
        states_ = std::make_unique<State[]>(states_count_);
        for (std::size_t i = 0; i < states_count_; ++i) {
            states_[i].ends =
                std::make_unique<std::int64_t[]>(std::max<std::size_t>(files_count_, 1));
            states_[i].len =
                std::make_unique<std::size_t[]>(std::max<std::size_t>(files_count_, 1));
        }
        files_ = std::make_unique<FileState[]>(std::max<std::size_t>(files_count_, 1));
    } catch (const std::bad_alloc&) {
        states_.reset();
        files_.reset();
        return false;
    }
    for (std::size_t f = 0; f < files_count_; ++f) {
        files_[f].start = starts[f];
        files_[f].front.store(starts[f]);
        files_[f].in_order = in_order[f];
    }
    return true;
}

void SliceRing::lower(std::atomic<std::int64_t>& v, std::int64_t to) {
    std::int64_t now = v.load(std::memory_order_seq_cst);
    // A failed exchange reloads now, so the loop ends once v is at or below `to`, whichever thread
    // put it there.
    while (to < now && !v.compare_exchange_weak(now, to, std::memory_order_seq_cst)) {
    }
}

std::int64_t SliceRing::claim() {
    if (ended(cursor_.load(std::memory_order_relaxed))) return -1;
    const std::int64_t k = cursor_.fetch_add(1, std::memory_order_relaxed);
    // With 3 workers there are 8 states and room is 7: at frontier 10, slices up to 16 may start.
    // Slice 17 would reuse slot 1, where slice 9 still keeps the ends that placing slice 10 reads.
    const std::int64_t room = std::int64_t(states_count_) - 1;
    advanced_.wait([&] { return ended(k) || k < frontier_.load() + room; });
    return ended(k) ? -1 : k;
}

void SliceRing::failed(std::int64_t k, const SliceResult& r) {
    {
        std::lock_guard lock(mutex_);
        // Failures can arrive out of order: if slice 7 fails and then 5, failure_ ends up as that
        // of 5 and end_ drops from 8 to 6.
        if (k < failed_.load()) {
            failed_.store(k);
            failure_ = r;
        }
    }
    lower(end_, k + 1); // nothing after it is converted or written
    notify_all();
}

SliceResult SliceRing::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool SliceRing::place(std::int64_t k, const std::size_t* len, std::int64_t* start) {
    State& s = state(k);
    for (std::size_t f = 0; f < files_count_; ++f) s.len[f] = len[f];
    // Stored after the lengths, so that whoever reads k here may read them too.
    s.formatted.store(k);
    {
        // Slice 0 starts after the header line; every other one where the one before it ends.
        std::lock_guard lock(placing_);
        // If 4 and 5 are formatted when 3 arrives, its worker places all three and wakes the other
        // two. With a start of 40 and lengths 100 and 80, slices 0 and 1 end at 140 and 220.
        for (; unplaced_ < end_.load() && state(unplaced_).formatted.load() == unplaced_;
             ++unplaced_) {
            State& at = state(unplaced_);
            const State* before = unplaced_ > 0 ? &state(unplaced_ - 1) : nullptr;
            for (std::size_t f = 0; f < files_count_; ++f)
                at.ends[f] = (before ? before->ends[f] : files_[f].start) + std::int64_t(at.len[f]);
            at.placed.store(unplaced_);
            if (unplaced_ != k) at.placed_now.notify();
        }
    }
    s.placed_now.wait([&] { return ended(k) || s.placed.load() == k; });
    if (ended(k)) return false;
    for (std::size_t f = 0; f < files_count_; ++f) start[f] = s.ends[f] - std::int64_t(len[f]);
    return true;
}

bool SliceRing::may_write(std::int64_t k, std::size_t f, std::int64_t end) {
    FileState& file = files_[f];
    if (file.in_order)
        file.turned.wait([&] { return ended(k) || file.turn.load() == k; });
    else // the slice at the frontier always may: the window holds it
        advanced_.wait([&] {
            return ended(k) || frontier_.load() == k || end - file.front.load() <= window_;
        });
    return !ended(k);
}

void SliceRing::wrote(std::int64_t k, std::size_t f) {
    if (!files_[f].in_order) return;
    files_[f].turn.store(k + 1);
    files_[f].turned.notify();
}

void SliceRing::file_failed(std::size_t f, std::int64_t k, std::int64_t keep) {
    // A later slice starts further on: the first failure keeps the least.
    lower(files_[f].failed, k);
    lower(files_[f].keep, keep);
}

void SliceRing::done(std::int64_t k) {
    state(k).done.store(k);
    bool moved = false;
    {
        std::lock_guard lock(mutex_);
        // With slice 5 done and 4 not, the frontier stays at 4; the call for 4 then moves it to 6.
        for (std::int64_t at = frontier_.load(); at < end_.load() && state(at).done.load() == at;
             ++at) {
            const State& s = state(at);
            // Set before frontier_, so a thread that sees the new frontier finds front at least as
            // far on.
            for (std::size_t f = 0; f < files_count_; ++f) files_[f].front.store(s.ends[f]);
            frontier_.store(at + 1);
            moved = true;
        }
    }
    if (moved) advanced_.notify();
}

void SliceRing::worker_done() {
    // fetch_sub returns the count before the decrement, so 1 marks the last worker.
    if (workers_left_.fetch_sub(1, std::memory_order_seq_cst) == 1) report.notify();
}

void SliceRing::stop() {
    // Must precede the notifications: a waiter that woke and found ended() still false would go
    // back to waiting.
    stopped_.store(true);
    notify_all();
    report.notify();
}

void SliceRing::notify_all() {
    advanced_.notify();
    for (std::size_t i = 0; i < states_count_; ++i) states_[i].placed_now.notify();
    for (std::size_t f = 0; f < files_count_; ++f) files_[f].turned.notify();
}
