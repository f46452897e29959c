// The progress line of a conversion: records done of the period's total, percent, rate and time
// left, shown on a terminal (see console.h) at most four times a second and erased when it goes.
#pragma once

#include <chrono>  // the clock
#include <cstdint> // std::int64_t

class Progress {
  public:
    explicit Progress(std::int64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool on() const { return on_; } // the line is shown: standard error is a terminal
    // How long a wait may last before the line is due again, in milliseconds; -1: no limit.
    int tick_ms() const { return on_ ? int(kEvery.count()) : -1; }

    // The records read and checked so far.
    void reach(std::int64_t done);

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kEvery{250}; // no rate can be told before the first
    bool on_;
    std::int64_t done_ = 0, total_;
    Clock::time_point start_, next_;
};
