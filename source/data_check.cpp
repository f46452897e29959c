// The records of a period read and checked before a run, and the rows a run writes of them.
#include "data_check.h"

#include "calendar.h"    // hms_text
#include "file_layout.h" // le32, kStampDayOffset, kStampTimeOffset

#include <sys/stat.h> // fstat: where the file ends

#include <algorithm> // std::min, std::max
#include <memory>    // the read buffer

namespace {

// The bytes of one range of records read at a time: large enough to read at disk speed.
constexpr std::int64_t kRangeBytes = std::int64_t(8) << 20;

std::string row_text(const PlanDay& day, int seconds) {
    char clock[8];
    hms_text(seconds, clock);
    return std::string(day.date, day.date_len) + " " + std::string(clock, sizeof clock);
}

} // namespace

RecordsRead read_period_records(const PeriodPlan& plan, int fd) {
    RecordsRead r;
    const std::int64_t size = plan.record_size();
    const std::int64_t words = size / 4;
    const std::int64_t range = std::min(std::max<std::int64_t>(1, kRangeBytes / size),
                                        std::max<std::int64_t>(1, plan.records()));
    std::unique_ptr<float[]> in(new float[std::size_t(range * words)]);
    for (std::int64_t first = 0; first < plan.records(); first += range) {
        const std::int64_t end = std::min(first + range, plan.records());
        const SliceResult s = read_plan_records(plan, fd, first, end, in.get());
        if (s.status == SliceStatus::ok) continue;
        r.status = s.status;
        r.failed = s.failed;
        const PlanDay& day = plan.days()[plan.day_of(s.failed)];
        const std::int64_t t = s.failed - day.first_index;
        r.day = day.day;
        r.seconds = plan.time_of(day, t);
        if (day.offset != INT64_MAX && t <= (INT64_MAX - day.offset) / size) {
            // Every day's records start at a whole number of records.
            const std::int64_t offset = day.offset + t * size;
            r.file_record = offset / size;
            struct stat st {};
            r.inside = ::fstat(fd, &st) == 0 && offset < st.st_size;
        }
        if (s.status == SliceStatus::date_mismatch || s.status == SliceStatus::time_mismatch) {
            // The record at fault keeps its bytes as the file holds them, little-endian.
            const auto* stamp =
                reinterpret_cast<const unsigned char*>(in.get() + (s.failed - first) * words);
            r.stamp_day = le32(stamp + kStampDayOffset);
            r.stamp_seconds = le32(stamp + kStampTimeOffset);
        }
        return r;
    }
    return r;
}

RowSpan row_span(const PeriodPlan& plan) {
    RowSpan span;
    span.rows = plan.rows();
    for (const PlanDay& day : plan.days()) {
        const std::int64_t rows = day.row_times + (day.end_written ? 1 : 0);
        if (rows == 0) continue;
        if (span.first.empty())
            span.first = row_text(day, day.row_times > 0 ? day.first : kDaySeconds);
        span.last =
            row_text(day, day.end_written ? kDaySeconds : plan.time_of(day, day.row_times - 1));
    }
    return span;
}
