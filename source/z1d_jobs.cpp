// The plan of the period's records and the slice job: pread, stamp checks, the rows' text.
#include "z1d_jobs.h"

#include "calendar.h"    // month_day_text, kYearDays
#include "file_layout.h" // kStampBytes, le32
#include "files.h"       // pread_fully
#include "z1d_format.h"  // z1d_row

#include <algorithm> // std::min, std::upper_bound
#include <bit>       // std::endian
#include <cstring>   // std::memcpy

void PeriodPlan::add(const PeriodDay& d) {
    PlanDay p{};
    p.day = d.day;
    p.first = d.first;
    p.first_index = records_;
    p.records = d.records(step_);
    p.row_times = d.row_times(step_);
    p.end_written = d.day_end && d.end_written;
    p.offset = next_offset_;
    p.date_len = static_cast<unsigned char>(month_day_text(d.day, p.date));
    p.damaged = d.day < 1 || d.day > kYearDays;
    days_.push_back(p);
    records_ += p.records;
    rows_ += d.rows(step_);
    // The next day's records follow in the file, but after the last stored day the file goes
    // back to its first record. An offset past what 64 bits hold lies past any end.
    if (d.rewind)
        next_offset_ = 0;
    else if (next_offset_ != INT64_MAX)
        next_offset_ = p.records > (INT64_MAX - next_offset_) / record_size_
                           ? INT64_MAX
                           : next_offset_ + p.records * record_size_;
}

PeriodPlan PeriodPlan::part(std::size_t first, std::size_t end) const {
    PeriodPlan p(end < days_.size() ? days_[end].offset : next_offset_, record_size_, step_);
    for (std::size_t d = first; d < end; ++d) {
        PlanDay day = days_[d];
        day.first_index = p.records_;
        p.days_.push_back(day);
        p.records_ += day.records;
        p.rows_ += day.row_times + (day.end_written ? 1 : 0);
    }
    return p;
}

PeriodPlan plan_period(const RxrHeader& h, std::int64_t offset, std::int64_t record_size, int start,
                       int end) {
    PeriodPlan plan(offset, record_size, h.step);
    walk_period(h, start, end, [&](const PeriodDay& d) { plan.add(d); });
    return plan;
}

PeriodPlan run_plan(const RxrHeader& h, const Geometry& geo, int start, int end) {
    return plan_period(h, period_offset(h, geo.bytes_per_day, start), geo.record_size, start, end);
}

std::size_t PeriodPlan::day_of(std::int64_t r) const {
    auto after =
        std::upper_bound(days_.begin(), days_.end(), r,
                         [](std::int64_t v, const PlanDay& d) { return v < d.first_index; });
    return std::size_t(after - days_.begin()) - 1;
}

std::string failed_record_text(SliceStatus status, const std::string& rz1_path) {
    switch (status) {
    case SliceStatus::date_mismatch:
        return "Date mismatch";
    case SliceStatus::time_mismatch:
        return "Time mismatch";
    case SliceStatus::end_of_file:
        return "Unexpected end of RZ1 file: " + rz1_path;
    case SliceStatus::read_failed:
    case SliceStatus::ok:
        break;
    }
    return "Failed to read RZ1 file: " + rz1_path;
}

std::int64_t SliceWork::slices() const {
    return (plan->records() + slice_records - 1) / slice_records;
}

std::size_t SliceWork::text_capacity() const {
    // value_text() may store up to kValueTextMax bytes at the place of a value.
    return std::size_t(slice_records) * row_max + kValueTextMax;
}

std::size_t SliceWork::input_floats() const {
    return std::size_t(slice_records) * std::size_t(plan->record_size() / 4);
}

double SliceWork::text_per_record(int samples, float* in, char* row) const {
    const PeriodPlan& p = *plan;
    const std::int64_t n = std::min<std::int64_t>(samples, p.records());
    std::size_t bytes = 0;
    std::int64_t read = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        // The first record, the last one and those evenly between.
        const std::int64_t r = n > 1 ? i * (p.records() - 1) / (n - 1) : 0;
        if (read_plan_records(p, rz1, r, r + 1, in).status != SliceStatus::ok) continue;
        const PlanDay& day = p.days()[p.day_of(r)];
        const int seconds = p.time_of(day, r - day.first_index);
        for (const int ctm : ctms) {
            const float* values = in + kStampBytes / 4 + ctm;
            bytes +=
                std::size_t(z1d_row(row, day.date, day.date_len, seconds, values, columns) - row);
        }
        ++read;
    }
    return read > 0 ? double(bytes) / double(read) : 0;
}

namespace {

// The stamp of the record at `words` against the day and time expected.
SliceStatus check_stamp(const float* words, int day, int seconds) {
    const auto* stamp = reinterpret_cast<const unsigned char*>(words);
    if (le32(stamp + kStampDayOffset) != day) return SliceStatus::date_mismatch;
    if (le32(stamp + kStampTimeOffset) != seconds) return SliceStatus::time_mismatch;
    return SliceStatus::ok;
}

// How far a read of n records of one day got: the first `whole` records are read, of the next
// one its first `partial` bytes, and then the file ended (or, with `failed`, a read failed).
struct DayRead {
    std::int64_t whole = 0;
    std::int64_t partial = 0;
    bool failed = false;
};

// Reads n records of `size` bytes from `offset` into `at`: one read for all of them. After a
// read error the good bytes end where the read stopped; the records after them are read one by
// one, so that every record before the one that fails is kept, and of that one its stamp when the
// error lies after it, as a file cut at the failing byte would have them.
DayRead read_records(int fd, float* at, std::int64_t n, std::int64_t size, std::int64_t offset) {
    const std::size_t words = std::size_t(size / 4);
    const ReadOutcome all = pread_fully(fd, at, std::size_t(n * size), off_t(offset));
    DayRead r;
    r.whole = std::int64_t(all.bytes) / size;
    r.partial = std::int64_t(all.bytes) % size;
    if (!all.failed) return r;
    for (; r.whole < n; ++r.whole) {
        float* record = at + std::size_t(r.whole) * words;
        const ReadOutcome one =
            pread_fully(fd, record, std::size_t(size), off_t(offset + r.whole * size));
        if (one.failed || one.bytes < std::size_t(size)) {
            r.partial = std::int64_t(one.bytes);
            r.failed = one.failed;
            // An error within the record may still leave its stamp readable.
            if (r.failed && r.partial < std::int64_t(kStampBytes) &&
                pread_fully(fd, record, kStampBytes, off_t(offset + r.whole * size)).bytes ==
                    kStampBytes)
                r.partial = std::int64_t(kStampBytes);
            return r;
        }
    }
    return r; // every record read after all: the error passed
}

} // namespace

SliceResult read_plan_records(const PeriodPlan& p, int fd, std::int64_t first, std::int64_t end,
                              float* in) {
    const std::size_t words = std::size_t(p.record_size() / 4);
    SliceResult result;
    // The records of each day in the range lie side by side in the file: one read per day.
    std::size_t d = p.day_of(first);
    for (std::int64_t r = first; r < end && result.status == SliceStatus::ok; ++d) {
        const PlanDay& day = p.days()[d];
        const std::int64_t stop = std::min(end, day.first_index + day.records);
        const std::int64_t n = stop - r;
        float* at = in + std::size_t(r - first) * words;
        const std::int64_t bytes = n * p.record_size();
        const std::int64_t in_day = r - day.first_index;
        const bool reachable = day.offset != INT64_MAX &&
                               in_day <= (INT64_MAX - day.offset) / p.record_size() &&
                               day.offset + in_day * p.record_size() <= INT64_MAX - bytes;
        const DayRead got = reachable ? read_records(fd, at, n, p.record_size(),
                                                     day.offset + in_day * p.record_size())
                                      : DayRead{};
        for (std::int64_t i = 0; i < n; ++i) {
            const int seconds = p.time_of(day, in_day + i);
            const bool stamped =
                i < got.whole || (i == got.whole && got.partial >= std::int64_t(kStampBytes));
            SliceStatus s = SliceStatus::ok;
            if (stamped) s = check_stamp(at + std::size_t(i) * words, day.day, seconds);
            if (s == SliceStatus::ok && i >= got.whole)
                s = got.failed ? SliceStatus::read_failed : SliceStatus::end_of_file;
            if (s != SliceStatus::ok) {
                result.status = s;
                result.failed = r + i;
                break;
            }
        }
        r = stop;
    }
    const std::int64_t good = result.status == SliceStatus::ok ? end : result.failed;
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < std::size_t(good - first) * words; ++i) {
            std::uint32_t w;
            std::memcpy(&w, in + i, 4);
            w = __builtin_bswap32(w);
            std::memcpy(in + i, &w, 4);
        }
    }
    return result;
}

SliceResult SliceWork::run(std::int64_t k, float* in, char* const* text, std::size_t* len) const {
    const PeriodPlan& p = *plan;
    const std::int64_t first = k * slice_records;
    const std::int64_t end = std::min(first + slice_records, p.records());
    const std::size_t words = std::size_t(p.record_size() / 4);
    const std::size_t nfiles = ctms.size();
    for (std::size_t f = 0; f < nfiles; ++f) len[f] = 0;

    const SliceResult result = read_plan_records(p, rz1, first, end, in);
    const std::int64_t good = result.status == SliceStatus::ok ? end : result.failed;

    // The rows: file by file, so that each file's text is written in one stream.
    const std::size_t first_day = p.day_of(first);
    for (std::size_t f = 0; f < nfiles; ++f) {
        char* const start = text[f];
        char* out = start;
        const int ctm = ctms[f];
        std::size_t dd = first_day;
        for (std::int64_t r = first; r < good;) {
            const PlanDay& day = p.days()[dd++];
            const std::int64_t stop = std::min(good, day.first_index + day.records);
            for (; r < stop; ++r) {
                const std::int64_t t = r - day.first_index;
                if (t >= day.row_times && !day.end_written) continue;
                const float* values = in + std::size_t(r - first) * words + kStampBytes / 4 + ctm;
                out = z1d_row(out, day.date, day.date_len, p.time_of(day, t), values, columns);
            }
        }
        len[f] = std::size_t(out - start);
    }
    return result;
}
