// The progress line of a conversion.
#include "progress.h"

#include "console.h" // progress_enabled, progress_show, progress_clear

#include <cinttypes> // PRId64
#include <cstdio>    // std::snprintf

// next_ is computed from start_, which is declared before it and so is set first; a run shorter
// than kEvery shows no line.
Progress::Progress(std::int64_t total)
    : on_(progress_enabled()), total_(total), start_(Clock::now()), next_(start_ + kEvery) {}

Progress::~Progress() {
    progress_clear();
}

void Progress::reach(std::int64_t done) {
    done_ = done;
    if (!on_) return;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    // Counted from now, not from the missed due time, so a late call is not followed by a burst of
    // lines.
    next_ = now + kEvery;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? double(done_) / seconds : 0;
    // 3000 of 12000 records after 2 s: 1500 records/s, 9000 left, so 6 s, shown as 0:06.
    const long left = rate > 0 ? long(double(total_ - done_) / rate) : 0;
    char text[128];
    std::snprintf(text, sizeof text,
                  "%" PRId64 " of %" PRId64 " records (%d%%), %.0f records/s, %ld:%02ld left",
                  done_, total_, total_ > 0 ? int(done_ * 100 / total_) : 100, rate, left / 60,
                  left % 60);
    progress_show(text);
}
