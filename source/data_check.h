// The records of a period read before a run: every record that the run would convert, read in
// large ranges with the run's own reader and stamp checks (read_plan_records), so that the check
// stops at the record where the run would stop, for the same reason. Nothing is converted.
#pragma once

#include "z1d_jobs.h" // PeriodPlan, SliceStatus

#include <cstdint> // std::int64_t, std::int32_t
#include <string>  // the rows' date and time

// How the records of a plan read.
struct RecordsRead {
    SliceStatus status = SliceStatus::ok; // ok: every record is whole and carries its stamp
    std::int64_t failed = -1;             // the plan's index of the first record at fault
    std::int64_t file_record = -1;        // its index in the RZ1 file; -1 past 64-bit offsets
    int day = 0, seconds = 0;             // the day and the time due in it
    std::int32_t stamp_day = 0, stamp_seconds = 0; // the stamp it carries (the mismatches)
    bool inside = false; // end_of_file: the file ends inside the record, not before it
};

// Reads and checks the records of the plan from the RZ1 file (descriptor fd, pread only), range
// after range of about 8 MiB (at least one record). Throws std::bad_alloc when not even one
// record's buffer can be had.
RecordsRead read_period_records(const PeriodPlan& plan, int fd);

// The span of the rows that a complete conversion of the plan writes into each Z1D file: their
// number, and the date and time of the first and the last ("1/2 00:00:00", as the rows show
// them; empty when there is none).
struct RowSpan {
    std::int64_t rows = 0;
    std::string first, last;
};
RowSpan row_span(const PeriodPlan& plan);
