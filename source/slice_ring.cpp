// The hand-over of the slices in flight between the workers and the per-file writers, and the gate
// that sets where every file stops.
#include "slice_ring.h"

#include <algorithm> // std::max
#include <cstdint>   // SIZE_MAX
#include <cstdlib>   // std::malloc, std::free
#include <new>       // std::bad_alloc

bool SliceRing::allocate(std::size_t slots, std::size_t files, std::size_t capacity,
                         std::int64_t slices) noexcept {
    free_text();
    files_ = files;
    slices_ = slices;
    cursor_.store(0);
    end_.store(slices);
    failed_.store(INT64_MAX);
    gate_.store(0);
    if (slots == 0) return true;
    // One block for every text of every slot: its pages are taken as the text reaches them.
    if (files > 0 && capacity > SIZE_MAX / files / slots) return false;
    text_ = static_cast<char*>(std::malloc(std::max<std::size_t>(1, slots * files * capacity)));
    if (!text_) return false;
    try {
        for (std::size_t i = 0; i < slots; ++i) {
            auto s = std::make_unique<Slot>();
            s->free_for.store(std::int64_t(i));
            s->len.assign(files, 0);
            for (std::size_t f = 0; f < files; ++f)
                s->text.push_back(text_ + (i * files + f) * capacity);
            slots_.push_back(std::move(s));
        }
    } catch (const std::bad_alloc&) {
        free_text();
        return false;
    }
    return true;
}

void SliceRing::restart() {
    cursor_.store(0);
    end_.store(slices_);
    failed_.store(INT64_MAX);
    gate_.store(0);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        slots_[i]->ready.store(-1);
        slots_[i]->free_for.store(std::int64_t(i));
    }
}

void SliceRing::convert(const SliceWork& work, float* in) {
    for (std::int64_t k; (k = claim()) >= 0;) {
        if (!take(k)) return;
        Slot& s = slot(k);
        s.result = work.run(k, in, s.text.data(), s.len.data());
        publish(k);
    }
}

void SliceRing::free_text() noexcept {
    slots_.clear();
    std::free(text_);
    text_ = nullptr;
}

void SliceRing::lower(std::atomic<std::int64_t>& v, std::int64_t to) {
    std::int64_t now = v.load(std::memory_order_seq_cst);
    while (to < now && !v.compare_exchange_weak(now, to, std::memory_order_seq_cst)) {
    }
}

std::int64_t SliceRing::claim() {
    if (cursor_.load(std::memory_order_relaxed) >= end_.load(std::memory_order_seq_cst)) return -1;
    const std::int64_t k = cursor_.fetch_add(1, std::memory_order_relaxed);
    return k < end_.load(std::memory_order_seq_cst) ? k : -1;
}

bool SliceRing::take(std::int64_t k) {
    Slot& s = slot(k);
    s.freed.wait([&] {
        return s.free_for.load(std::memory_order_seq_cst) >= k ||
               k >= end_.load(std::memory_order_seq_cst);
    });
    return k < end_.load(std::memory_order_seq_cst) && s.free_for.load() >= k;
}

void SliceRing::publish(std::int64_t k) {
    Slot& s = slot(k);
    if (s.result.status != SliceStatus::ok) {
        lower(failed_, k);
        lower(end_, k + 1); // nothing after it is converted or written
    }
    s.unwritten.store(files_, std::memory_order_seq_cst);
    s.ready.store(k, std::memory_order_seq_cst);
    s.published.notify();
}

// A writer at slice k has written every slice before it, so the gate has admitted at least k:
// k is either admitted already or the next to admit.
bool SliceRing::admit(std::int64_t k) {
    std::uint64_t gate = gate_.load(std::memory_order_seq_cst);
    for (;;) {
        if (k < std::int64_t(gate & kAdmitted)) return true;
        if ((gate & kClosed) != 0 || k >= end_.load(std::memory_order_seq_cst)) return false;
        if (gate_.compare_exchange_weak(gate, std::uint64_t(k) + 1, std::memory_order_seq_cst))
            return true;
    }
}

Slot* SliceRing::next_to_write(std::int64_t k) {
    Slot& s = slot(k);
    s.published.wait([&] {
        return s.ready.load(std::memory_order_seq_cst) == k ||
               k >= end_.load(std::memory_order_seq_cst);
    });
    // A failed slice lowers the end past itself before it is published: it is still written.
    // A slice that the gate admitted is published: its slot is there.
    return s.ready.load(std::memory_order_seq_cst) == k && admit(k) ? &s : nullptr;
}

void SliceRing::written(std::int64_t k) {
    Slot& s = slot(k);
    if (s.unwritten.fetch_sub(1, std::memory_order_seq_cst) != 1) return;
    // A failed slice keeps its slot: the run's thread reads its result.
    if (s.result.status != SliceStatus::ok) return;
    s.free_for.store(k + std::int64_t(slots_.size()), std::memory_order_seq_cst);
    s.freed.notify();
}

void SliceRing::writer_done() {
    if (writers_left_.fetch_sub(1, std::memory_order_seq_cst) == 1) report.notify();
}

std::int64_t SliceRing::stop() {
    const std::int64_t admitted = std::int64_t(gate_.fetch_or(kClosed) & kAdmitted);
    end_at(admitted);
    return admitted;
}

void SliceRing::end_at(std::int64_t end) {
    lower(end_, end);
    for (auto& s : slots_) {
        s->published.notify();
        s->freed.notify();
    }
    report.notify();
}
