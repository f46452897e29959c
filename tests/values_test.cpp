// The library's readers of the Python module, in process, so that the sanitizer builds run their
// threads too: the values of a period read into an array by several threads against the records
// as the file holds them, the first failed record whatever the threads, a stop asked by the
// caller, and a Z1D text made with the program's own row formatter read back.
#include "console.h"       // QuietScope
#include "period_values.h" // read_period_values
#include "support.h"
#include "z1d_format.h" // z1d_columns, z1d_row
#include "z1d_reader.h" // Z1dText

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#ifndef TESSAVO_MAKE_SAMPLE
#error "TESSAVO_MAKE_SAMPLE must name the sample-project writer"
#endif

namespace {

// Checks the threaded readers by making their input files in the fixture's own directory and
// comparing what comes back with an answer reached another way. For binary records, make() writes
// a project and fills the facts, run_plan() turns days into a plan, and read_period_values() reads
// that plan through the file handle in the facts. Expected values come from load_project(), from
// reading the whole plan, or from damage placed at a known record. The last test needs no project:
// it writes a Z1D text, then loads it and reads its rows. Most reads are repeated with several
// thread counts, which must not change the result.
class Values : public InProcess {
  protected:
    // The project written by the sample writer, and the program's own facts of it.
    Project make(const std::string& options, ProjectFacts& facts) {
        // The directory is quoted for the shell, while the options stay unquoted so that they
        // split into separate arguments.
        const std::string command =
            "cd '" + dir_.string() + "' && '" TESSAVO_MAKE_SAMPLE "' -q " + options + " p";
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a Project.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        QuietScope quiet;
        read_project((dir_ / "p").c_str(), facts);
        return load_project(dir_, "p");
    }
};

// Ten days at one-minute steps, 50 cells, 2 contaminants: 22 ranges of records.
const char* const kTenDays = "--from 1 --to 10 --step 60 --zones 30,20 --contaminants 2";

// Each value and row time is checked against the record of the same day and time. Values are
// compared as bits because == would accept -0 for 0 and refuse equal NaNs.
TEST_F(Values, AreTheRecordsBitForBitWhateverTheThreads) {
    ProjectFacts facts;
    const Project p = make(kTenDays, facts);
    const PeriodPlan plan = run_plan(facts.hdr, facts.geo, 1, 10);
    ASSERT_EQ(plan.rows(), 10 * 1440 + 1); // the last day's 24:00:00 row
    std::vector<std::int64_t> columns;     // contaminant 2 of every other cell, backwards
    // The 25 columns run 99, 95, ... 3, so neither file order nor adjacent values can be assumed
    // by the reader.
    for (int cell = 49; cell >= 0; cell -= 2) columns.push_back(cell * 2 + 1);
    std::vector<std::int64_t> seconds(std::size_t(plan.rows()));
    period_row_seconds(plan, facts.hdr.date0, seconds.data());
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        // Values lie column by column: row r of column c is at c * rows + r.
        std::vector<float> out(columns.size() * std::size_t(plan.rows()), -1.0f);
        const ValuesEnd end = read_period_values(plan, facts.rz1.get(), columns, out.data(),
                                                 threads, [] { return true; });
        ASSERT_EQ(end.result.status, SliceStatus::ok);
        ASSERT_FALSE(end.stopped);
        for (std::int64_t row = 0; row < plan.rows(); ++row) {
            // Midnight between two days is shown as 00:00:00 of the later day: row 1440 is day 2
            // at 0 s. Only the last row, 14400, is a day's end; the plain division would put it on
            // day 11, which the plan does not have.
            const bool last = row == plan.rows() - 1;
            const int day = last ? 10 : int(row / 1440) + 1,
                      time = last ? 86400 : int(row % 1440) * 60;
            ASSERT_EQ(seconds[std::size_t(row)], std::int64_t(day - 1) * 86400 + time);
            const Project::Record& r = p.at(day, time);
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const float got = out[c * std::size_t(plan.rows()) + std::size_t(row)];
                const float want = r.values[std::size_t(columns[c])];
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
                    << "row " << row << ", column " << c;
            }
        }
    }
}

// A run of the plan's days read alone (a partition of the module's) gives those days' rows of the
// whole plan: the same values and times, over the year end and back to the first record too.
TEST_F(Values, ARunOfThePlansDaysReadsTheRowsTheWholePlanHasOfThem) {
    // Four steps a day keep the rows few, so that each of the 21 runs of neighbouring days can be
    // compared in full.
    ProjectFacts facts;
    make("--all-year --step 21600 --zones 3,2 --contaminants 2", facts);
    const PeriodPlan whole = run_plan(facts.hdr, facts.geo, 363, 3);
    // The period wraps: days 363, 364, 365, 1, 2, 3.
    ASSERT_EQ(whole.days().size(), 6u);
    const std::vector<std::int64_t> columns = {0, 3, 9};
    auto rows_of = [&](const PeriodPlan& plan, std::size_t first, std::size_t end) {
        std::vector<float> out(columns.size() * std::size_t(plan.rows()));
        std::vector<std::int64_t> seconds(std::size_t(plan.rows()));
        EXPECT_EQ(
            read_period_values(plan, facts.rz1.get(), columns, out.data(), 2, [] { return true; })
                .result.status,
            SliceStatus::ok);
        // The times come from the whole plan limited to days first to end, the values from the
        // plan passed in. Both must therefore give the same number of rows, or the times would not
        // fit the buffer sized by plan.rows().
        period_row_seconds(whole, facts.hdr.date0, seconds.data(), first, end);
        return std::pair(out, seconds);
    };
    const auto [all, all_seconds] = rows_of(whole, 0, 6);
    const std::size_t rows = all_seconds.size();
    // The rows of day d of the whole plan: its row times, and its end when written.
    auto day_rows = [&](std::size_t d) {
        return std::size_t(whole.days()[d].row_times + (whole.days()[d].end_written ? 1 : 0));
    };
    std::size_t first_row = 0;
    // The increment inside the call hands day_rows() the old day, so first_row grows by the rows
    // of the day just finished.
    for (std::size_t first = 0; first < 6; first_row += day_rows(first++)) {
        std::size_t end_row = first_row;
        for (std::size_t end = first + 1; end <= 6; ++end) {
            SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(end));
            const PeriodPlan part = whole.part(first, end);
            // The end grows by one day at a time, so end_row - first_row is the row count the part
            // must have. It is also the column stride of the part's values, whereas the whole
            // plan's stride is rows.
            end_row += day_rows(end - 1);
            ASSERT_EQ(std::size_t(part.rows()), end_row - first_row);
            const auto [got, seconds] = rows_of(part, first, end);
            for (std::size_t r = 0; r < end_row - first_row; ++r) {
                ASSERT_EQ(seconds[r], all_seconds[first_row + r]) << "row " << r;
                for (std::size_t c = 0; c < columns.size(); ++c)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[c * (end_row - first_row) + r]),
                              std::bit_cast<std::uint32_t>(all[c * rows + first_row + r]))
                        << "row " << r << ", column " << c;
            }
        }
    }
}

// Records 9000, 12000 and 13999 are damaged. With several threads a later range may meet its
// damage sooner, yet record 9000 and its kind of error must be the ones told.
TEST_F(Values, FailAtTheFirstDamagedRecordOfThePeriodWhateverTheThreads) {
    ProjectFacts facts;
    make(std::string(kTenDays) + " --stamp-error 12000 --time-error 9000 --stamp-error 13999",
         facts);
    const PeriodPlan plan = run_plan(facts.hdr, facts.geo, 1, 10);
    const std::vector<std::int64_t> columns = {0, 7};
    std::vector<float> out(2 * std::size_t(plan.rows()));
    for (int threads : {1, 2, 8}) {
        // A null target checks the records without storing values and must find the same failure.
        for (float* to : {out.data(), static_cast<float*>(nullptr)}) {
            const ValuesEnd end = read_period_values(plan, facts.rz1.get(), columns, to, threads,
                                                     [] { return true; });
            EXPECT_EQ(end.result.status, SliceStatus::time_mismatch) << threads;
            EXPECT_EQ(end.result.failed, 9000) << threads;
        }
    }
    // A record number is not a row number, since each day takes 1441 records with its 24:00:00
    // one. Record 9000 is 6 * 1441 + 354: day 7 at 354 * 60 = 21240 s.
    const RecordPlace at = record_place(plan, 9000);
    EXPECT_EQ(at.index, 9000);
    EXPECT_EQ(at.day, 9000 / 1441 + 1);
    EXPECT_EQ(at.seconds, 9000 % 1441 * 60);
    // Damage inside records leaves the file's length as it was, so the size check alone still
    // passes.
    EXPECT_TRUE(plan_fits(plan, facts.rz1_bytes));
}

// One refusal ends the read for all four threads without a second question. The status stays ok
// after a stop, so a caller has to look at stopped as well.
TEST_F(Values, AStopAskedBeforeTheReadReadsNothing) {
    ProjectFacts facts;
    make(kTenDays, facts);
    const PeriodPlan plan = run_plan(facts.hdr, facts.geo, 1, 10);
    const std::vector<std::int64_t> columns = {0};
    // The filler 7 shows afterwards that nothing was stored.
    std::vector<float> out(std::size_t(plan.rows()), 7.0f);
    int asked = 0;
    const ValuesEnd end = read_period_values(plan, facts.rz1.get(), columns, out.data(), 4, [&] {
        ++asked;
        return false;
    });
    EXPECT_TRUE(end.stopped);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(end.result.status, SliceStatus::ok);
    for (float v : out) ASSERT_EQ(v, 7.0f);
}

TEST_F(Values, OfACutFileFailAtItsFirstMissingRecord) {
    ProjectFacts facts;
    const Project p = make(kTenDays, facts);
    const std::int64_t size = p.record_size();
    // Records 0 to 4999 stay whole and 17 bytes of record 5000 remain, too few for its 100 values.
    // The facts were filled before the cut, so the new size is passed to plan_fits() by hand.
    std::filesystem::resize_file(dir_ / "p.rz1", std::uintmax_t(size * 5000 + 17));
    const PeriodPlan plan = run_plan(facts.hdr, facts.geo, 1, 10);
    EXPECT_FALSE(plan_fits(plan, size * 5000 + 17));
    // Three days need 3 * 1441 = 4323 records, which the cut file still holds.
    EXPECT_TRUE(plan_fits(run_plan(facts.hdr, facts.geo, 1, 3), size * 5000 + 17));
    for (int threads : {1, 8}) {
        // No columns and no target: the records are still read, so the missing one is found.
        const ValuesEnd end =
            read_period_values(plan, facts.rz1.get(), {}, nullptr, threads, [] { return true; });
        EXPECT_EQ(end.result.status, SliceStatus::end_of_file);
        EXPECT_EQ(end.result.failed, 5000);
    }
}

// Values that are awkward to print and to read back.
const float kAwkward[] = {0.0f,
                          -0.0f,
                          1e-5f,
                          999999.5f,
                          123456.5f,
                          -1.5e-7f,
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::bit_cast<float>(0x7fc00000u),
                          std::bit_cast<float>(0xffc00000u),
                          3.14159265f};

// The expected value is what strtof makes of the printed text, not the float that was printed,
// because printing may drop digits.
TEST_F(Values, AZ1dTextOfTheProgramsRowsIsReadBackAsItsTextSays) {
    const std::vector<std::int32_t> zone_cells = {3, 0, 5};
    const std::vector<unsigned char> zones = {1, 1, 1};
    const Z1dColumns columns = z1d_columns(zone_cells, zones, 2, 1);
    const std::size_t n = columns.offsets.size();
    ASSERT_EQ(n, 7u); // cells 1, 2, 3 of zone 1 and 1, 2, 4, 5 of zone 3 at n = 2
    // Rows every ten minutes from Dec31 on, over the year end; enough for several threads.
    const std::int64_t rows = 20000;
    std::string text = columns.header;
    // One value for each of the 3 + 0 + 5 cells; the offsets pick the seven that are printed,
    // leaving out cell 3 of zone 3.
    std::vector<float> values(8), want(n * std::size_t(rows));
    std::vector<std::int64_t> want_seconds;
    for (std::int64_t i = 0; i < rows; ++i) {
        const int day = int(364 + i / 144) % 365 + 1, time = int(i % 144) * 600;
        // The day wraps but the seconds do not: row 143 is Dec31 at 23:50, and row 144 is Jan01
        // with 365 * 86400 s. The reader has to carry the year over by itself.
        want_seconds.push_back((364 + i / 144) * 86400 + time);
        for (std::size_t c = 0; c < n; ++c) {
            const float v = kAwkward[(std::size_t(i) + c) % std::size(kAwkward)];
            // Dividing every third row by 3 adds values with long fractions to the awkward ones.
            values[std::size_t(columns.offsets[c])] = i % 3 ? v : v / 3;
            char printed[kValueTextMax + 1];
            *value_text(printed, values[std::size_t(columns.offsets[c])]) = '\0';
            want[c * std::size_t(rows) + std::size_t(i)] = std::strtof(printed, nullptr);
        }
        char date[8], row[z1d_row_max(8) + kValueTextMax];
        const std::size_t len = month_day_text(day, date);
        text.append(
            row, std::size_t(z1d_row(row, date, len, time, values.data(), columns.offsets) - row));
    }
    const std::filesystem::path path = dir_ / "p-ctm0.z1d";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // load() opens it.
    std::ofstream(path, std::ios::binary) << text;

    Z1dText z1d;
    ASSERT_EQ(z1d.load(path.string()).kind, Z1dProblem::none);
    // One entry per column; zone 2 has no cells and so does not appear.
    EXPECT_EQ(z1d.zones(), (std::vector<std::int32_t>{1, 1, 1, 3, 3, 3, 3}));
    EXPECT_EQ(z1d.cells(), (std::vector<std::int32_t>{1, 2, 3, 1, 2, 4, 5}));
    ASSERT_EQ(z1d.rows(), rows);
    for (int threads : {1, 4}) {
        std::vector<float> got(want.size());
        std::vector<std::int64_t> seconds(static_cast<std::size_t>(rows));
        ASSERT_EQ(z1d.read_rows(got.data(), seconds.data(), threads).kind, Z1dProblem::none);
        EXPECT_EQ(seconds, want_seconds);
        for (std::size_t k = 0; k < want.size(); ++k) {
            if (std::isnan(want[k])) { // a text keeps a NaN's sign, not its payload
                ASSERT_TRUE(std::isnan(got[k])) << k;
                ASSERT_EQ(std::signbit(got[k]), std::signbit(want[k])) << k;
            } else {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]),
                          std::bit_cast<std::uint32_t>(want[k]))
                    << k;
            }
        }
    }

    // Two wrong rows in different ranges: the first in the file is told, whatever the threads.
    const std::size_t second = text.find("\r\n", text.size() / 2) + 2;
    // Spoils the start of a row in the second half, keeping the length.
    text.replace(second, 3, "x/1");
    const std::size_t first = text.find("\r\n", text.size() / 10) + 2;
    // Puts an extra field before the time of a row about a tenth of the way in, right after its
    // first tab.
    text.insert(first + text.substr(first).find('\t') + 1, "25:");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Loading still succeeds: bad rows come to light only in read_rows().
    ASSERT_EQ(z1d.load(path.string()).kind, Z1dProblem::none);
    // Lines count from 1 over the whole file, header included, so the row's line is one more than
    // the line ends before it.
    const std::int64_t line =
        1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(first), '\n') + 0;
    for (int threads : {1, 4}) {
        std::vector<float> got(want.size());
        std::vector<std::int64_t> seconds(static_cast<std::size_t>(rows));
        const Z1dProblem problem = z1d.read_rows(got.data(), seconds.data(), threads);
        EXPECT_EQ(problem.kind, Z1dProblem::bad_row);
        EXPECT_EQ(problem.line, line);
        EXPECT_EQ(problem.what, "no time hh:mm:ss from 00:00:00 to 24:00:00 after the date");
    }
}

} // namespace
