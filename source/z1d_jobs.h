// The work of the day-and-time loop, cut into slices of the output period: the plan of the
// period's records (each one's day, time, row text lead and RZ1 offset, known with no I/O) and
// the job that converts one slice (reads its records, checks their stamps and formats the rows
// of every Z1D file). Any thread can run a job; the same job runs inline without threads.
#pragma once

#include "period.h" // PeriodDay

#include <sys/types.h> // off_t

#include <cstddef> // std::size_t
#include <cstdint> // std::int64_t
#include <string>  // the texts of a failed record
#include <vector>  // the days, the columns

// ---- The plan of the period ------------------------------------------------------------------

// One day of the period as the slices see it.
struct PlanDay {
    int day;                  // its day number, as the stamps carry it
    int first;                // time of its first record
    std::int64_t first_index; // the period's index of its first record
    std::int64_t records;     // records read on it: the rows, then the day's end when read
    std::int64_t row_times;   // records at first, first + step, ... (the others: its end)
    bool end_written;         // its end at 86400 is a row (else read and checked only)
    std::int64_t offset;      // RZ1 offset of its first record; INT64_MAX: past any end
    char date[8];             // its date text, "m/d"
    unsigned char date_len;
    bool damaged; // a day number outside 1..365: its date text is reported when reached
};

// The records of the output period in the order the loop reads them.
class PeriodPlan {
  public:
    // For a period whose first record lies at `offset`; records of record_size bytes, a time
    // step of `step` seconds.
    PeriodPlan() = default;
    PeriodPlan(std::int64_t offset, std::int64_t record_size, int step)
        : next_offset_(offset), record_size_(record_size), step_(step) {}

    // The next day of the period (in the loop's order).
    void add(const PeriodDay& d);
    // The plan of this one's days first..end-1 alone: their records, at the same offsets.
    PeriodPlan part(std::size_t first, std::size_t end) const;

    std::int64_t records() const { return records_; }
    std::int64_t rows() const { return rows_; }
    std::int64_t record_size() const { return record_size_; }
    int step() const { return step_; }
    const std::vector<PlanDay>& days() const { return days_; }

    // The index of the day that holds record r (0 <= r < records()).
    std::size_t day_of(std::int64_t r) const;
    // The time of day that the stamp of the day's record t (its place in the day) carries.
    int time_of(const PlanDay& day, std::int64_t t) const {
        return t < day.row_times ? day.first + int(t) * step_ : kDaySeconds;
    }

  private:
    std::vector<PlanDay> days_;
    std::int64_t records_ = 0, rows_ = 0;
    std::int64_t next_offset_ = 0;
    std::int64_t record_size_ = 4;
    int step_ = 1;
};

// The plan of the output period start..end of a header whose first record of the period lies at
// `offset` (period_offset), in records of record_size bytes.
PeriodPlan plan_period(const RxrHeader& h, std::int64_t offset, std::int64_t record_size, int start,
                       int end);

// The plan of the output period start..end as a run converts it: from the first record of its
// start day (period_offset), in records of the header's geometry.
PeriodPlan run_plan(const RxrHeader& h, const Geometry& geo, int start, int end);

// ---- Reading and checking records --------------------------------------------------------------

// How a slice ended: all its records converted, or at the first record that failed.
enum class SliceStatus { ok, date_mismatch, time_mismatch, end_of_file, read_failed };

struct SliceResult {
    SliceStatus status = SliceStatus::ok;
    std::int64_t failed = -1; // the period's index of the record that failed
};

// The FATAL text of a record that failed so, in the RZ1 file at rz1_path: "Date mismatch",
// "Time mismatch", "Unexpected end of RZ1 file: PATH", "Failed to read RZ1 file: PATH".
std::string failed_record_text(SliceStatus status, const std::string& rz1_path);

// Reads the records first..end-1 of the plan from the RZ1 file (descriptor fd, pread only) into
// `in`, (end - first) records of record_size() / 4 floats, with one read per day (after a read
// error, the records from the failing byte on one by one), and checks each stamp in order. Returns
// the first record that failed and how, or ok: the records before it are read whole and carry
// their stamps; of the one that failed, the stamp was checked first when it was there, as the
// reads in file order would. The values are in the machine's byte order. Any thread may call it.
SliceResult read_plan_records(const PeriodPlan& p, int fd, std::int64_t first, std::int64_t end,
                              float* in);

// ---- The slice job ---------------------------------------------------------------------------
// What every slice job reads: the plan, the RZ1 file and the columns of the Z1D files. Set up
// before the jobs run and not changed while they do.
struct SliceWork {
    const PeriodPlan* plan = nullptr;
    int rz1 = -1;                      // descriptor of the RZ1 file, read with pread only
    std::int64_t slice_records = 1;    // records of a slice (the last one may hold fewer)
    std::vector<std::int64_t> columns; // per output cell: its matrix offset (cell * _nctm)
    std::vector<int> ctms;             // per Z1D file: its contaminant index
    std::size_t row_max = 0;           // the longest row text of one file

    // The slices of the period.
    std::int64_t slices() const;
    // The bytes of text of one file of one slice at most.
    std::size_t text_capacity() const;
    // The floats of the read buffer of one job.
    std::size_t input_floats() const;

    // The text of the rows of every file per record, in bytes, over up to `samples` records
    // spread evenly over the period (those that cannot be read, or fail their stamp, left out);
    // 0 when there is none. `in` holds one record, `row` the longest row and kValueTextMax bytes.
    // What slices are sized by: rows of real values are much shorter than the longest ones.
    double text_per_record(int samples, float* in, char* row) const;

    // Converts slice k: reads its records into `in` (input_floats() floats), checks each stamp
    // in order and writes the rows of the records before the first that fails (of all of them
    // when none does) into text[f] for every file f, their lengths into len[f]. A record is read
    // and checked before its row is formatted; one whose stamp is there but not all its values
    // fails on its stamp first, as the reads in file order would.
    SliceResult run(std::int64_t k, float* in, char* const* text, std::size_t* len) const;
};
