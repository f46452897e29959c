// The values of the period's rows read into a caller's array by threads that claim ranges of
// records in order.
#include "period_values.h"

#include "calendar.h"      // PeriodMidnights, kDaySeconds
#include "pool.h"          // ThreadPool
#include "thread_policy.h" // worker_threads

#include <algorithm> // std::min, std::max
#include <atomic>    // the cursor, the first failure, the stop
#include <chrono>    // the caller's checks for a stop
#include <cstring>   // std::memcpy
#include <memory>    // the buffers
#include <mutex>     // the first failure
#include <vector>    // the days' first rows, the buffers

namespace {

// The RZ1 bytes of one range of records, at most (a record is never cut): the size of a slice of
// the conversion's, which reads at the same rate from the page cache.
constexpr std::int64_t kRangeBytes = std::int64_t(512) << 10;

// The records whose values are copied column by column at a time: their floats lie in the
// first-level cache while each column takes one line of 16 floats.
constexpr std::int64_t kCopyBlock = 16;

constexpr auto kStopCheck = std::chrono::milliseconds(50);

std::int64_t range_records(const PeriodPlan& plan) {
    return std::max<std::int64_t>(1, kRangeBytes / plan.record_size());
}

// What the threads of one read share. Set up before they start; the cursor, the failure and the
// stop change while they run.
struct ValuesJob {
    const PeriodPlan& plan;
    int fd;
    std::span<const std::int64_t> columns;
    float* out;
    std::int64_t rows;
    std::vector<std::int64_t> day_rows; // the index of each day's first row
    std::int64_t range;                 // records of a range (the last may hold fewer)
    std::int64_t ranges;

    std::atomic<std::int64_t> next{0};                 // the next range to claim
    std::atomic<std::int64_t> first_failed{INT64_MAX}; // the earliest failed record known
    std::atomic<bool> stop{false};
    std::mutex mutex; // for the failure itself
    SliceResult failure;

    ValuesJob(const PeriodPlan& p, int f, std::span<const std::int64_t> c, float* o)
        : plan(p), fd(f), columns(c), out(o), rows(p.rows()), range(range_records(p)),
          ranges((p.records() + range - 1) / range) {
        std::int64_t row = 0;
        for (const PlanDay& day : plan.days()) {
            day_rows.push_back(row);
            row += day.row_times + (day.end_written ? 1 : 0);
        }
    }

    void note(const SliceResult& r) {
        std::lock_guard lock(mutex);
        if (failure.status == SliceStatus::ok || r.failed < failure.failed) failure = r;
        first_failed.store(failure.failed);
    }

    // The rows among the records first..good-1, read into `in` from record `first` on.
    void copy(const float* in, std::int64_t first, std::int64_t good) const {
        const std::size_t words = std::size_t(plan.record_size() / 4);
        std::size_t d = plan.day_of(first);
        for (std::int64_t r = first; r < good; ++d) {
            const PlanDay& day = plan.days()[d];
            const std::int64_t day_stop = std::min(good, day.first_index + day.records);
            // The record t of the day is row t of the day: its rows, then its end when written.
            std::int64_t t_end = day_stop - day.first_index;
            if (!day.end_written) t_end = std::min(t_end, day.row_times);
            for (std::int64_t t = r - day.first_index; t < t_end; t += kCopyBlock) {
                const std::size_t n = std::size_t(std::min(kCopyBlock, t_end - t));
                const float* from =
                    in + std::size_t(day.first_index + t - first) * words + kStampBytes / 4;
                float* to = out + day_rows[d] + t;
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    const float* value = from + columns[c];
                    float* column = to + c * std::size_t(rows);
                    // Copied as bytes: every NaN keeps its bits.
                    for (std::size_t i = 0; i < n; ++i)
                        std::memcpy(column + i, value + i * words, sizeof(float));
                }
            }
            r = day_stop;
        }
    }

    // One thread's share: ranges claimed in order until none is left, a failure lies before the
    // next one, or the read stops. go_on is given on the caller's thread only.
    void run(float* in, const std::function<bool()>* go_on) {
        auto checked = std::chrono::steady_clock::now();
        while (!stop.load(std::memory_order_relaxed)) {
            if (go_on) {
                const auto now = std::chrono::steady_clock::now();
                if (now - checked >= kStopCheck) {
                    checked = now;
                    if (!(*go_on)()) {
                        stop.store(true);
                        return;
                    }
                }
            }
            const std::int64_t k = next.fetch_add(1);
            if (k >= ranges) return;
            const std::int64_t first = k * range;
            // The ranges are claimed in order: what follows a failed record is never used.
            if (first > first_failed.load()) return;
            const std::int64_t end = std::min(first + range, plan.records());
            const SliceResult r = read_plan_records(plan, fd, first, end, in);
            if (out) copy(in, first, r.status == SliceStatus::ok ? end : r.failed);
            if (r.status != SliceStatus::ok) note(r);
        }
    }
};

} // namespace

ValuesEnd read_period_values(const PeriodPlan& plan, int fd, std::span<const std::int64_t> columns,
                             float* out, int threads, const std::function<bool()>& go_on) {
    ValuesJob job(plan, fd, columns, out);
    ValuesEnd end;
    // A stop already asked reads nothing: it is asked before any thread starts.
    if (!go_on()) {
        end.stopped = true;
        return end;
    }
    threads = int(std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(job.ranges, 1)));
    const std::size_t floats = std::size_t(job.range) * std::size_t(plan.record_size() / 4);
    std::vector<std::unique_ptr<float[]>> buffers;
    for (int i = 0; i < threads; ++i) buffers.emplace_back(new float[floats]);
    {
        ThreadPool pool; // joined before the job and the buffers go
        if (threads > 1)
            pool.start(threads - 1,
                       [&](int i) { job.run(buffers[std::size_t(i) + 1].get(), nullptr); });
        job.run(buffers[0].get(), &go_on);
    }
    end.result = job.failure;
    end.stopped = job.stop.load();
    return end;
}

ValueThreads value_threads(const PeriodPlan& plan) {
    const Workers w = worker_threads(1);
    const std::int64_t range = range_records(plan);
    const std::int64_t ranges = (plan.records() + range - 1) / range;
    ValueThreads t;
    t.refused = w.refused;
    t.threads =
        int(std::clamp<std::int64_t>(ranges / kValueRangesPerThread, 1, std::max(w.count, 1)));
    return t;
}

void period_row_seconds(const PeriodPlan& plan, int stored_first, std::int64_t* out,
                        std::size_t first, std::size_t end) {
    const std::vector<PlanDay>& days = plan.days();
    // Days of the stored period before its first day's number lie past its year end. (Only a
    // damaged header's period starts on a day number outside 1..365, and only on its first.)
    PeriodMidnights midnights(stored_first);
    for (std::size_t d = 0; d < std::min(end, days.size()); ++d) {
        const PlanDay& day = days[d];
        const std::int64_t midnight = midnights.next(day.day);
        if (d < first) continue;
        for (std::int64_t t = 0; t < day.row_times; ++t) *out++ = midnight + plan.time_of(day, t);
        if (day.end_written) *out++ = midnight + kDaySeconds;
    }
}

bool plan_fits(const PeriodPlan& plan, std::int64_t bytes) {
    for (const PlanDay& day : plan.days()) {
        if (day.offset == INT64_MAX || day.offset > bytes) return false;
        if (day.records > (bytes - day.offset) / plan.record_size()) return false;
    }
    return true;
}

RecordPlace record_place(const PeriodPlan& plan, std::int64_t r) {
    const PlanDay& day = plan.days()[plan.day_of(r)];
    const std::int64_t t = r - day.first_index;
    RecordPlace p;
    p.day = day.day;
    p.seconds = plan.time_of(day, t);
    if (day.offset != INT64_MAX) p.index = day.offset / plan.record_size() + t;
    return p;
}
