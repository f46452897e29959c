// The values of the output period's rows for chosen value columns, read straight into an array
// of the caller's: the period's plan (z1d_jobs.h) is read in ranges of records that worker threads
// claim in order, each range with read_plan_records (which checks every stamp) into the worker's
// own buffer, and the chosen values of every row are copied from there into the caller's array,
// column by column. The rows are those that the conversion writes for the same period. Nothing
// here reports: the first record that failed, in the order of the period, is returned.
#pragma once

#include "file_layout.h" // RxrHeader, Geometry
#include "z1d_jobs.h"    // PeriodPlan, SliceResult

#include <cstddef>    // std::size_t
#include <cstdint>    // std::int64_t, SIZE_MAX
#include <functional> // the caller's check for a stop
#include <span>       // the columns

// How a read of the period's values ended.
struct ValuesEnd {
    SliceResult result;   // ok, or the first record of the period that failed and how
    bool stopped = false; // go_on said stop before every record was read
};

// Reads every record of the plan from the RZ1 file (descriptor fd, pread only), checks each
// stamp, and copies of each record that is a row (plan.rows() of them, in the period's order)
// the values at `columns` (each the index of a value among the record's floats after its stamp,
// cell * _nctm + contaminant) into out: column c holds its rows at out + c * plan.rows(). With
// out null the records are read and checked only. `threads` threads read, the caller's own among
// them; it calls go_on before its first range and then about every 50 ms, and ends the read when
// that returns false. Unless the result is ok and nothing stopped, out holds nothing to use.
// Memory for the threads' buffers (a range of records each, about 512 KiB) is taken first:
// std::bad_alloc when it cannot be had.
ValuesEnd read_period_values(const PeriodPlan& plan, int fd, std::span<const std::int64_t> columns,
                             float* out, int threads, const std::function<bool()>& go_on);

// The threads that read_period_values should take for the plan: a thread for every
// kValueRangesPerThread ranges of it (one at least), but no more than the conversion's workers
// for one Z1D file (worker_threads: TESSAVO_THREADS, or the cores up to a limit). `refused`:
// TESSAVO_THREADS holds no valid number (threads_refused_text tells it).
struct ValueThreads {
    int threads = 1;
    bool refused = false;
};
inline constexpr std::int64_t kValueRangesPerThread = 4;
ValueThreads value_threads(const PeriodPlan& plan);

// The time of each row of the plan, in seconds from 00:00 of Jan01 of the year in which the
// stored period begins (on day stored_first), in years of 365 days: an output period that starts
// after the stored period's year end starts in the next year, a period over the year end goes on
// into the next year, and a 24:00:00 row is 00:00 of the day after. So a row has the same time in
// every output period that holds it and does not go back to the first record. out holds
// plan.rows() values; with a run of the plan's days first..end-1, the rows of those days only,
// with the times they have in the whole plan.
void period_row_seconds(const PeriodPlan& plan, int stored_first, std::int64_t* out,
                        std::size_t first = 0, std::size_t end = SIZE_MAX);

// Whether every record of the plan lies within the first `bytes` bytes of the file.
bool plan_fits(const PeriodPlan& plan, std::int64_t bytes);

// Where record r of the period (0 <= r < plan.records()) is expected: its index in the RZ1 file
// (from 0; -1 when that lies past what 64 bits reach), its day and its time of day.
struct RecordPlace {
    std::int64_t index = -1;
    int day = 0;
    int seconds = 0;
};
RecordPlace record_place(const PeriodPlan& plan, std::int64_t r);
