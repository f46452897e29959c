// End-to-end tests of the conversion: the Z1D bytes for the stored and the chosen periods, the
// period dialogue, the selection lists, the cell output resolution and its 254-cell limit, the
// output columns, records whose stamps or length do not match, the memory accounting, odd header
// values that still convert, and a start day that lies beyond 4 GiB in the RZ1 file.
#include "case_name.h"
#include "check_agrees.h"

#include <sys/stat.h>    // st_blocks of a sparse probe
#include <sys/statvfs.h> // free space for the large file

#include <algorithm> // std::replace
#include <fstream>   // the sparse probe

namespace {

using namespace e2e;

// The left list is taken by value, so it can be extended and returned without changing the
// caller's copy. The tests use it to put a case's own options after the fixed ones. A bare braced
// list cannot be an operand of +, so the left side has to be spelled out as
// std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The lines of a text that ends with a line end, without their line ends ("\r\n").
std::vector<std::string> crlf_lines(const std::string& text) {
    // "a\r\nb" gives "a" and "<no line end>b", and an empty text gives no lines. A lone '\n' does
    // not split a line but stays inside it, where a caller can still find it.
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The step sets at past both characters of the line end. After the loop at is therefore the
    // text's size exactly when the text ended with a line end.
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    // The marker makes a cut last line differ from the same line written whole, so a comparison
    // cannot miss the lost line end.
    if (at != text.size()) lines.push_back("<no line end>" + text.substr(at));
    return lines;
}

// The run log without its reports (each a location line and a message line).
std::string without_reports(const std::string& log) {
    // Needed where a test expects other log lines to follow one another directly although reports
    // were written between them. Lines kept get a '\n' again, because getline drops it.
    std::string out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // The second getline swallows the message line that belongs to the location line just
        // seen. Without it the message would stay in the result as a line of its own.
        if (line.starts_with("ERROR  (file ") || line.starts_with("FATAL  (file ")) {
            std::getline(lines, line);
            continue;
        }
        out += line + "\n";
    }
    return out;
}

// ---- A whole run, every stream and byte -----------------------------------------------------

TEST(E2eConversion, TwoWholeDaysEveryStreamAndByte) {
    Sandbox box;
    two_days(box);
    // More than 30000 bytes, far longer than the ten lines this run writes. If the run wrote over
    // the old file without emptying it, the x's would remain behind the new rows and the
    // comparison of the whole file would fail.
    box.write("p-ctm0.z1d", std::string(30000, 'x') + "\r\n"); // an earlier run's file
    const Project p = load_project(box, "p");
    ASSERT_EQ(p.records.size(), 10u); // 5 a day: 00:00, 06:00, 12:00, 18:00, 24:00

    const std::string script = kWholeRun;

    Result r = box.run({"p"}, answers(script));

    // Must follow box.run, since it compares with the log and the Z1D files of that run. It stands
    // before the status assertion so that its own findings are still reported when the run failed.
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "File: p.rz1\n"
                     "\nResults available from Jan01 00:00:00 to Jan02 24:00:00\n"
                     "Select contaminants (1-2) Number of 1D zones: 2 \n"
                     "Warning a maximum of 254 cells can be output.\n"
                     "Select 1D zones (1-2) "
                     "Enter cell output resolution (1 of every n cells), n:\n"
                     "\nFile(s) p-ctm0.z1d p-ctm1.z1d produced.\n");
    // The two date prompts stand side by side because answers from a script are not echoed and
    // bring no line end to this stream. The prompts for the selections and for n go to standard
    // output instead.
    EXPECT_EQ(r.err, "Enter output start date (Jan01): Enter output end date (Jan02): " + kPause);

    // Blocks: zone cells 2*4, ZC1D 5*2*4 values and 5 row pointers, ctms 3, zones 3, two tables
    // of 2 pointers, two Z1D buffers.
    const long blocks =
        8 + 40 + 5 * long(sizeof(void*)) + 3 + 3 + 2 * 2 * long(sizeof(void*)) + 2 * 10240;
    // With 8-byte pointers the sum is 8 + 40 + 40 + 3 + 3 + 32 + 20480 = 20606, and the same
    // number must appear as allocated and as freed. The text is compared after normalized, which
    // puts a fixed mark in place of the time.
    EXPECT_EQ(normalized(box.log()), "Program: ./tessavo\nTime:  *\nParameter: p\nTessavo v1.0\n" +
                                         kTwoDaysRxrLog +
                                         "  user selected start date: Jan01\n"
                                         "  user selected end date: Jan02\n"
                                         "Select contaminants (1-2):\n  user response: \n\n"
                                         "Select 1D zones (1-2):\n  user response: \n\n"
                                         "Final: " +
                                         std::to_string(blocks) + " bytes allocated, " +
                                         std::to_string(blocks) + " freed, 0 net\n");

    // Every row but the end of day 1 (record 4), in file order.
    const std::vector<std::pair<const char*, int>> rows = {
        {"1/1\t00:00:00\t", 0}, {"1/1\t06:00:00\t", 1}, {"1/1\t12:00:00\t", 2},
        {"1/1\t18:00:00\t", 3}, {"1/2\t00:00:00\t", 5}, {"1/2\t06:00:00\t", 6},
        {"1/2\t12:00:00\t", 7}, {"1/2\t18:00:00\t", 8}, {"1/2\t24:00:00\t", 9}};
    for (int m = 0; m < 2; ++m) {
        std::string expected =
            "Date\tTime\tZone1-Cell1\tZone1-Cell2\tZone1-Cell3\tZone2-Cell1\tZone2-Cell2\t\r\n";
        for (const auto& [stamp, record] : rows) {
            expected += stamp;
            // A record stores the values cell by cell, with the two contaminants of a cell side by
            // side. The value of Zone2-Cell1 (cell 3) for contaminant index 1 is therefore at 3 *
            // 2 + 1 = 7.
            for (int cell = 0; cell < 5; ++cell)
                expected +=
                    g(p.records[std::size_t(record)].values[std::size_t(cell * 2 + m)]) + "\t";
            expected += "\r\n";
        }
        EXPECT_EQ(box.read("p-ctm" + std::to_string(m) + ".z1d"), expected) << "contaminant " << m;
    }
}

// The default sample (3 contaminants, zones of 20, 8, 35, 1 and 12 cells, 3 days hourly, values
// over several decades): two files, each many times its 10240-byte buffer.
TEST(E2eConversion, TwoFilesOfManyBuffersEach) {
    Sandbox box;
    box.sample("p", {});
    const Project p = load_project(box, "p");
    // The answers in order: default start day, default end day, contaminants 1 and 3, all zones, n
    // = 1. Contaminant numbers count from 1 in the dialogue but from 0 in the file names, hence
    // the files ctm0 and ctm2.
    const std::string script = "\n\n1,3\n\n1\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    const auto columns = output_columns(p.zone_cells, {1, 2, 3, 4, 5}, 1);
    // 20 + 8 + 35 + 1 + 12 cells, since n = 1 leaves none out. The literal keeps the test from
    // passing on a column list that came out short.
    ASSERT_EQ(columns.size(), 76u);
    const auto rows = rows_between(3600, 1, 0, 3, kDay);
    // 24 rows for each of three days plus the closing 24:00:00 of day 3. The ends of days 1 and 2
    // give no row, because the next day's 00:00:00 stands for the same moment.
    ASSERT_EQ(rows.size(), 3u * 24 + 1);
    for (int m : {0, 2}) {
        const std::string z1d = box.read("p-ctm" + std::to_string(m) + ".z1d");
        // Guards the purpose of the test: the output has to outgrow its 10240-byte buffer several
        // times, so that a row lost or doubled where the buffer is written out would show in the
        // comparison.
        EXPECT_GT(z1d.size(), 3u * 10240);
        EXPECT_EQ(z1d, header_line(columns) + data_lines(p, columns, m, rows)) << m;
    }
    EXPECT_EQ(box.z1d_files(), (std::set<std::string>{"p-ctm0.z1d", "p-ctm2.z1d"}));
}

// Values that are awkward to print: signed zeros, rounding and notation limits, the extremes of
// the format, infinities and NaNs.
TEST(E2eConversion, ValuesAsPercentGOfTheWidenedValue) {
    Sandbox box;
    box.sample("p", {"--step", "21600", "--to", "1", "--contaminants", "2", "--zones", "7,6",
                     "--values", "edge"});
    const Project p = load_project(box, "p");
    // A single stored day brings no date dialogue, so the first empty line already answers the
    // contaminant prompt, the second the zone prompt, and 1 is n.
    const std::string script = "\n\n1\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    const auto columns = output_columns(p.zone_cells, {1, 2}, 1);
    ASSERT_EQ(columns.size(), 13u);
    std::string all;
    for (int m = 0; m < 2; ++m) {
        const std::string z1d = box.read("p-ctm" + std::to_string(m) + ".z1d");
        EXPECT_EQ(z1d, header_line(columns) +
                           data_lines(p, columns, m, rows_between(21600, 1, 0, 1, kDay)));
        // crlf_lines splits only at "\r\n", so a '\n' left inside a line would be a line end
        // written without its '\r'. The trailing tab belongs to the format: a tab follows the last
        // value too.
        for (const std::string& line : crlf_lines(z1d)) {
            EXPECT_TRUE(line.ends_with("\t")) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
        // The texts looked for below may be in either contaminant's file, so both files are
        // searched as one.
        all += z1d;
    }
    // The tabs around a text keep "0" from matching inside "0.1". The literals fix the notation
    // itself, apart from the expectation that data_lines builds: %g prints 0.0001 but 1e-05, and
    // 100000 but 1e+06. The three with large exponents are the smallest subnormal, the smallest
    // normal and the largest float.
    for (const char* token :
         {"\t0\t", "\t-0\t", "\t0.1\t", "\t0.5\t", "\t1\t", "\t1e-05\t", "\t1e+06\t", "\t100000\t",
          "\t0.0001\t", "\t1.4013e-45\t", "\t1.17549e-38\t", "\t3.40282e+38\t", "\t-1.5e-07\t",
          "\tinf\t", "\t-inf\t", "\tnan\t", "\t-nan\t"})
        EXPECT_NE(all.find(token), std::string::npos) << token;
}

// ---- Periods --------------------------------------------------------------------------------

// The rows of a period: from (from_day, from_time) to (to_day, to_time).
struct Span {
    // Days count from 1 for Jan01 to 365 for Dec31, and times are seconds of the day. A to_day
    // below from_day runs over the year end, as {335, 0, 31, kDay} does. A to_time of kDay asks
    // for the closing 24:00:00 row, while kDay minus a step leaves it out.
    int from_day, from_time, to_day, to_time;
};

// One stored period with the answers given to it. A period of whole days, more than one, brings
// the date dialogue. The others leave dates, prompts, start and end empty.
struct PeriodCase {
    std::string name;
    // Seconds between two stored records. It need not divide the day: 7000 leaves a shorter last
    // interval before 86400.
    int step;
    std::vector<std::string> stored; // the sample writer's --from/--to/--all-year
    std::string dates;               // answers to the date prompts
    std::string prompts;             // standard error before the pause
    // An empty start also tells the test that no dialogue is expected, and the log is then
    // searched for the absence of the selected days.
    std::string start, end;          // the days that the run log records, if asked
    Span rows;
    int shift; // whole days skipped in the RZ1 file; -1: no move
    // When given: the records that the RZ1 file holds, and the rows the Z1D file has.
    int records = -1, row_count = -1;
};

// Adds nothing to the parameter type: a case makes its own Sandbox in the test body, so cases
// share no files and can run in any order.
class Period : public ::testing::TestWithParam<PeriodCase> {};

// Writes a project with the stored period, runs the conversion and compares the whole Z1D file
// with rows computed from the period alone. Where the dialogue was held, it also checks how far
// the run log says the RZ1 file was skipped.
TEST_P(Period, RowsOfEveryStoredTimeStepOfThePeriod) {
    const PeriodCase& c = GetParam();
    Sandbox box;
    box.sample("p", std::vector<std::string>{"--step", std::to_string(c.step), "--contaminants",
                                             "1", "--zones", "2", "--values", "index"} +
                        c.stored);
    // A record is an 8-byte stamp followed by 4 bytes a value, so 16 bytes here.
    const std::int64_t record = record_bytes(1 * 2); // one contaminant in two cells
    // The index values depend on contaminant and cell only and repeat in every record, so a row
    // taken from the wrong record would look right unless the records differ. This must come
    // before load_project, which reads the file that the expected rows are built from.
    box.number_records("p", record);
    const Project p = load_project(box, "p");

    // After the dates come all contaminants, all zones and n = 1. Where c.dates is empty the
    // script begins with the contaminant answer, so a date prompt that should not appear would use
    // up an answer and the run would go wrong.
    const std::string script = c.dates + "\n\n1\n";

    Result r = box.run({"p"}, answers(script));

    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, c.prompts + kPause);
    const auto columns = output_columns(p.zone_cells, {1}, 1);
    // The rows are worked out from the step and the period, not from the Z1D file, so a missing or
    // an extra row is found as well as a wrong value.
    const auto rows =
        rows_between(c.step, c.rows.from_day, c.rows.from_time, c.rows.to_day, c.rows.to_time);
    EXPECT_EQ(box.read("p-ctm0.z1d"),
              "Date\tTime\tZone1-Cell1\tZone1-Cell2\t\r\n" + data_lines(p, columns, 0, rows));
    // Only cases that set the counts come here. Between 5,1800 and the end of day 5 with an hourly
    // step there are the times 1800 to 84600, 24 rows, and one more record at 86400 that gives no
    // row: 25 records.
    if (c.records >= 0) {
        EXPECT_EQ(p.records.size(), std::size_t(c.records));
        EXPECT_EQ(rows.size(), std::size_t(c.row_count));
    }

    const std::string log = box.log();
    if (c.start.empty()) {
        EXPECT_EQ(log.find("user selected"), std::string::npos) << log;
    } else {
        // A day holds a record at 00:00:00, one after each step and so one at 24:00:00: 86400 /
        // 21600 + 1 = 5 records of 16 bytes, 80 bytes a day. The count needs a step that divides
        // the day, which holds for the cases that name a shift.
        const std::int64_t bytes_per_day = (kDay / c.step + 1) * record;
        // What has to come right after the selected days in the log. With a shift of 2 days at 80
        // bytes a day it is "Shift to 160 in SIM file."; without one the contaminant prompt
        // follows at once.
        const std::string next =
            c.shift < 0 ? "Select contaminants (1-1):\n"
                        : "Shift to " + std::to_string(c.shift * bytes_per_day) + " in SIM file.\n";
        EXPECT_NE(log.find("\n  user selected start date: " + c.start +
                           "\n  user selected end date: " + c.end + "\n" + next),
                  std::string::npos)
            << log;
    }
    // Checked in both branches, so that a period without a dialogue must not report a move either.
    EXPECT_EQ(count_of(log, "Shift to "), c.shift < 0 ? 0u : 1u);
}

// Both prompts with their default days, as they run together on standard error when an empty line
// or an accepted date answers the first. A refused date would put a report and a repeated prompt
// between them.
const std::string kJan01ToJan03 =
    "Enter output start date (Jan01): Enter output end date (Jan03): ";
const std::string kDec01ToJan31 =
    "Enter output start date (Dec01): Enter output end date (Jan31): ";
const std::string kAllYear = "Enter output start date (Jan01): Enter output end date (Dec31): ";

// The shift counts stored days before the start day, not days of the year. For a period from Dec01
// (335) to Jan31, Jan05 comes after 31 days of December and 4 of January, so it is 35; in a whole
// year Nov01 gives 305 - 1 = 304. An end day before the last stored one stops a step short of
// 24:00:00. The names must stay distinct after case_name has replaced other characters by '_'.
INSTANTIATE_TEST_SUITE_P(
    E2e, Period,
    ::testing::Values(
        // Partial days: no dialogue; the first day from time0, the last up to time1.
        PeriodCase{"PartialFirstAndLastDay",
                   10800,
                   {"--from", "2,43200", "--to", "4,21600"},
                   "",
                   "",
                   "",
                   "",
                   {2, 43200, 4, 21600},
                   -1},
        PeriodCase{"PartOfOneDay",
                   3600,
                   {"--from", "10,3600", "--to", "10,18000"},
                   "",
                   "",
                   "",
                   "",
                   {10, 3600, 10, 18000},
                   -1},
        PeriodCase{"OneWholeDay",
                   21600,
                   {"--from", "7", "--to", "7"},
                   "",
                   "",
                   "",
                   "",
                   {7, 0, 7, kDay},
                   -1},
        PeriodCase{"PartialDaysOverTheYearEnd",
                   21600,
                   {"--from", "365,43200", "--to", "1,43200"},
                   "",
                   "",
                   "",
                   "",
                   {365, 43200, 1, 43200},
                   -1},
        // Whole days: the dialogue.
        PeriodCase{"WholePeriodByDefault",
                   21600,
                   {"--to", "3"},
                   "\n\n",
                   kJan01ToJan03,
                   "Jan01",
                   "Jan03",
                   {1, 0, 3, kDay},
                   -1},
        PeriodCase{"EndDayBeforeTheLast",
                   21600,
                   {"--to", "3"},
                   "\nJan02\n",
                   kJan01ToJan03,
                   "Jan01",
                   "Jan02",
                   {1, 0, 2, kDay - 21600},
                   -1},
        PeriodCase{"StartDayAfterTheFirst",
                   21600,
                   {"--to", "3"},
                   "Jan02\n\n",
                   kJan01ToJan03,
                   "Jan02",
                   "Jan03",
                   {2, 0, 3, kDay},
                   1},
        PeriodCase{"OneDayInTheMiddle",
                   21600,
                   {"--to", "4"},
                   "jan 3\n3 JAN\n",
                   "Enter output start date (Jan01): Enter output end date (Jan04): ",
                   "Jan03",
                   "Jan03",
                   {3, 0, 3, kDay - 21600},
                   2},
        PeriodCase{"DefaultsOfAFebruaryPeriod",
                   21600,
                   {"--from", "32", "--to", "34"},
                   "\n\n",
                   "Enter output start date (Feb01): Enter output end date (Feb03): ",
                   "Feb01",
                   "Feb03",
                   {32, 0, 34, kDay},
                   -1},
        PeriodCase{"OverTheYearEnd",
                   43200,
                   {"--from", "335", "--to", "31"},
                   "\n\n",
                   kDec01ToJan31,
                   "Dec01",
                   "Jan31",
                   {335, 0, 31, kDay},
                   -1},
        PeriodCase{"AfterTheYearEnd",
                   43200,
                   {"--from", "335", "--to", "31"},
                   "Jan05\nJan20\n",
                   kDec01ToJan31,
                   "Jan05",
                   "Jan20",
                   {5, 0, 20, kDay - 43200},
                   35},
        PeriodCase{"AllYearByDefault",
                   43200,
                   {"--all-year"},
                   "\n\n",
                   kAllYear,
                   "Jan01",
                   "Dec31",
                   {1, 0, 365, kDay},
                   -1},
        // Past the last stored day, on from the file's first record.
        PeriodCase{"AllYearNovemberToFebruary",
                   43200,
                   {"--all-year"},
                   "Nov01\nFeb28\n",
                   kAllYear,
                   "Nov01",
                   "Feb28",
                   {305, 0, 59, kDay - 43200},
                   304},
        PeriodCase{"AllYearLastDayToFirst",
                   43200,
                   {"--all-year"},
                   "Dec31\nJan01\n",
                   kAllYear,
                   "Dec31",
                   "Jan01",
                   {365, 0, 1, kDay - 43200},
                   364},
        // Steps that do not divide the day: the day's end follows the last whole step.
        PeriodCase{"StepNotDividingTheDay",
                   7000,
                   {"--to", "2"},
                   "\n\n",
                   "Enter output start date (Jan01): Enter output end date (Jan02): ",
                   "Jan01",
                   "Jan02",
                   {1, 0, 2, kDay},
                   -1},
        PeriodCase{"StepNotDividingThePartialLastDay",
                   7000,
                   {"--to", "2,50000"},
                   "",
                   "",
                   "",
                   "",
                   {1, 0, 2, 50000},
                   -1},
        // Rows from a first time off the step grid: the last day's rows run to its time1 when
        // that lies before the day's end, else to the last time that leaves a whole step.
        PeriodCase{"OffTheGridOneDay",
                   3600,
                   {"--from", "10,1800", "--to", "10,84600"},
                   "",
                   "",
                   "",
                   "",
                   {10, 1800, 10, 84600},
                   -1},
        PeriodCase{"OffTheGridOneDayTenMinutes",
                   600,
                   {"--from", "1,250", "--to", "1,86050"},
                   "",
                   "",
                   "",
                   "",
                   {1, 250, 1, 86050},
                   -1},
        PeriodCase{"OffTheGridSeveralDays",
                   3600,
                   {"--from", "2,1800", "--to", "4,82800"},
                   "",
                   "",
                   "",
                   "",
                   {2, 1800, 4, 82800},
                   -1},
        // A single day from off the grid to the day's end: its rows end at the last grid time
        // below 86400, and its record at 86400, the last of the file, is not read.
        PeriodCase{"OffTheGridToTheDayEnd",
                   3600,
                   {"--from", "5,1800", "--to", "5"},
                   "",
                   "",
                   "",
                   "",
                   {5, 1800, 5, kDay - 1800},
                   -1,
                   25,
                   24},
        PeriodCase{"OffTheGridToTheDayEndFifteenMinutes",
                   900,
                   {"--from", "10,100", "--to", "10"},
                   "",
                   "",
                   "",
                   "",
                   {10, 100, 10, kDay - 800},
                   -1,
                   97,
                   96},
        PeriodCase{"OnTheGridToTheDayEnd",
                   3600,
                   {"--from", "10,3600", "--to", "10"},
                   "",
                   "",
                   "",
                   "",
                   {10, 3600, 10, kDay},
                   -1,
                   24,
                   24},
        PeriodCase{"StepNotDividingLastTimeOnItsGrid",
                   7000,
                   {"--to", "2,84000"},
                   "",
                   "",
                   "",
                   "",
                   {1, 0, 2, 84000},
                   -1},
        PeriodCase{"OneStepADay",
                   86400,
                   {"--to", "3"},
                   "\n\n",
                   kJan01ToJan03,
                   "Jan01",
                   "Jan03",
                   {1, 0, 3, kDay},
                   -1}),
    case_name<PeriodCase>);

// The answers in turn: Feb30 is refused and the empty line takes Jan01; June1 and the long answer
// are refused and "jAn 2" gives Jan02; then come two empty lists and n = 1. Only the prompt whose
// answer was refused is repeated, so an accepted start day is not asked for again.
TEST(E2ePeriodDialogue, RefusedDatesAreAskedAgain) {
    Sandbox box;
    box.sample("p", {"--step", "21600", "--to", "3", "--contaminants", "1", "--zones", "2"});
    // 45 characters that begin like a date. The report shows the first 39 of them, and what is
    // left of the line must not be taken as the next answer.
    const std::string long_answer = "Jan 3" + std::string(40, ' '); // a date, but too long
    const std::string script = "Feb30\n\nJune1\n" + long_answer + "\njAn 2\n\n\n1\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    const std::string start = "Enter output start date (Jan01): ";
    const std::string end = "Enter output end date (Jan03): ";
    // The end prompt appears three times: for June1, for the long answer and for "jAn 2". A fourth
    // would mean that the rest of the long line had been read as an answer.
    EXPECT_EQ(r.err, start + error("Feb30 is not a valid date") + start + end +
                         error("June1 is not a valid date") + end +
                         error(long_answer.substr(0, 39) + " is not a valid date") + end + kPause);
    const std::string log = normalized(box.log());
    EXPECT_NE(
        log.find(log_entry("ERROR", "Main", "Feb30 is not a valid date") +
                 "  user selected start date: Jan01\n" +
                 log_entry("ERROR", "Main", "June1 is not a valid date") +
                 log_entry("ERROR", "Main", long_answer.substr(0, 39) + " is not a valid date") +
                 "  user selected end date: Jan02\n"),
        std::string::npos)
        << log;
    const auto lines = crlf_lines(box.read("p-ctm0.z1d"));
    // One header line and two days of four rows. Jan02 is not the last stored day, so there is no
    // 24:00:00 row and the file ends at 18:00:00.
    ASSERT_EQ(lines.size(), 1u + 8u);
    EXPECT_TRUE(lines.back().starts_with("1/2\t18:00:00\t")) << lines.back();
}

// A NUL ends the text of an answer early: such an answer is no date, and never the default.
TEST(E2ePeriodDialogue, AnAnswerHoldingANulIsRefused) {
    Sandbox box;
    box.sample("p", {"--step", "21600", "--to", "3", "--contaminants", "1", "--zones", "2"});
    // The length has to be given, because a string made from the literal alone would end at its
    // leading NUL. The 18 bytes are the NUL with Jan02, a plain Jan02, an empty end date, two
    // empty lists and n = 1, with their line ends.
    const std::string script = std::string("\0Jan02\nJan02\n\n\n\n1\n", 18);
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    const std::string start = "Enter output start date (Jan01): ";
    // Nothing stands before " is not a valid date", since the text of the answer ends at the NUL.
    // An empty line would have been accepted as the default day, so the refusal shows that the two
    // are told apart.
    EXPECT_EQ(r.err, start + error(" is not a valid date") + start +
                         "Enter output end date (Jan03): " + kPause);
    EXPECT_NE(normalized(box.log()).find("  user selected start date: Jan02\n"), std::string::npos);
}

TEST(E2ePeriodDialogue, CarriageReturnLineEndsGiveTheSameRun) {
    // Two boxes, because both runs write files of the same names and the results are compared side
    // by side afterwards.
    Sandbox lf, crlf;
    for (const Sandbox* box : {&lf, &crlf})
        box->sample("p", {"--step", "21600", "--to", "3", "--contaminants", "2", "--zones", "3"});
    const std::string lf_script = "Jan02\n\n2\n\n2\n";
    // The same answers line by line: start Jan02, default end, contaminant 2, all zones, n = 2.
    // The empty answers matter most: a '\r' kept in one of them would make it something other than
    // empty.
    const std::string crlf_script = "Jan02\r\n\r\n2\r\n\r\n2\r\n";
    Result a = lf.run({"p"}, answers(lf_script));
    Result b = crlf.run({"p"}, answers(crlf_script));
    expect_check_agrees(lf, "p", lf_script, a);
    expect_check_agrees(crlf, "p", crlf_script, b);
    ASSERT_EQ(a.status, 0) << a;
    ASSERT_EQ(b.status, 0) << b;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(lf.z1d_files(), std::set<std::string>{"p-ctm1.z1d"});
    EXPECT_EQ(crlf.z1d_files(), std::set<std::string>{"p-ctm1.z1d"});
    EXPECT_EQ(crlf.read("p-ctm1.z1d"), lf.read("p-ctm1.z1d"));
    // Ties the result to a known beginning, because two runs that went wrong in the same way would
    // still be equal. With n = 2 the zone of 3 cells shows cell 1, cell 2 and its last cell 3.
    EXPECT_TRUE(lf.read("p-ctm1.z1d")
                    .starts_with("Date\tTime\tZone1-Cell1\tZone1-Cell2\tZone1-"
                                 "Cell3\t\r\n1/2\t00:00:00\t"));
}

// Dates that are valid by themselves but choose a period the RZ1 file does not hold. The start and
// end days still reach the run log, because the refusal comes after both have been accepted.
struct RefusedPeriodCase {
    std::string name;
    std::vector<std::string> stored;
    std::string dates;
    std::string start, end; // as the run log records them
};

class RefusedPeriod : public ::testing::TestWithParam<RefusedPeriodCase> {};

// Unlike a date that cannot be read, a period outside the stored days is not asked for again: the
// run ends with the FATAL report before any selection prompt and before a Z1D file is created.
TEST_P(RefusedPeriod, DaysOutsideTheStoredPeriodEndTheRun) {
    const RefusedPeriodCase& c = GetParam();
    Sandbox box;
    box.sample("p",
               std::vector<std::string>{"--step", "43200", "--contaminants", "1", "--zones", "2"} +
                   c.stored);
    // The answers after the dates are there although the run should not reach them. If the period
    // were accepted by mistake, the run would go on to a selection prompt and the checks below
    // would see it.
    const std::string script = c.dates + "\n\n1\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.ends_with(fatal("Dates are not within the available period"))) << r.err;
    EXPECT_EQ(count_of(r.err, "Enter output end date"), 1u);
    EXPECT_EQ(r.out.find("Select"), std::string::npos) << r.out;
    EXPECT_TRUE(box.z1d_files().empty());
    // The log has to end with the report, so nothing may be written after it, not even the line
    // with the memory totals.
    EXPECT_TRUE(normalized(box.log()).ends_with(
        "  user selected start date: " + c.start + "\n  user selected end date: " + c.end + "\n" +
        log_entry("FATAL", "Main", "Dates are not within the available period")))
        << box.log();
}

// An end day before the start day means a period over the year end, not an error in itself: in a
// file of the whole year Dec31 to Jan01 converts. Here Jan03 to Jan02 would pass through days 4 to
// 365, of which a file of three days has none.
INSTANTIATE_TEST_SUITE_P(
    E2e, RefusedPeriod,
    ::testing::Values(
        // March 1 on to January 10 passes the days 101 to 365, which are not stored.
        RefusedPeriodCase{
            "ThroughDaysNotStored", {"--to", "100"}, "Mar01\nJan10\n", "Mar01", "Jan10"},
        RefusedPeriodCase{"StartBeforeAYearEndPeriod",
                          {"--from", "335", "--to", "31"},
                          "Nov30\n\n",
                          "Nov30",
                          "Jan31"},
        RefusedPeriodCase{"StartAfterTheLastDay", {"--to", "3"}, "Jan04\n\n", "Jan04", "Jan03"},
        RefusedPeriodCase{"EndBeforeStart", {"--to", "3"}, "Jan03\nJan02\n", "Jan03", "Jan02"}),
    case_name<RefusedPeriodCase>);

// ---- Selection lists ------------------------------------------------------------------------

struct SelectionCase {
    std::string name;
    // Holds as many answers as the prompt will ask for. A list that is refused is followed by the
    // one that replaces it, as in "1;2\n4\n".
    std::string lines;      // answers to the contaminant prompt, each line with its line end
    // An empty set means that the list was accepted but chose nothing. The run then completes
    // without a Z1D file.
    std::set<int> selected; // contaminants 1..10
    std::string errors;     // standard error before the pause
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

// The pieces in which the answers are read: lines with CR LF as LF, at most 254 characters.
std::vector<std::string> answer_pieces(std::string lines) {
    // Only the '\r' is erased, and only before a '\n'; a lone '\r' stays and counts as an invalid
    // character. This is done before cutting, so the '\r' of a line end does not count towards the
    // 254 characters.
    for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.erase(at, 1);
    std::vector<std::string> pieces;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        // A piece keeps its '\n' when the line fits. A line of 254 blanks and its '\n' makes two
        // pieces, the blanks and then the '\n' alone, which is read as an empty answer of its own.
        // A piece has at least one character, so the loop comes to its end.
        std::size_t n =
            std::min<std::size_t>(end == std::string::npos ? lines.size() : end + 1, 254);
        pieces.push_back(lines.substr(0, n));
        lines.erase(0, n);
    }
    return pieces;
}

// Checks a list in three ways: by the Z1D files that exist, by the values in them, which name
// their contaminant, and by the prompts and logged responses that show how often the list was
// asked for.
TEST_P(Selection, ChoosesTheContaminantsOfTheList) {
    const SelectionCase& c = GetParam();
    Sandbox box;
    // One day, 10 contaminants, one zone of 2 cells; values (m+1)*10000 + cell.
    box.sample("p", {"--step", "43200", "--to", "1", "--contaminants", "10", "--zones", "2",
                     "--values", "index"});
    // With a single stored day there are no date prompts, so the case's lines come first. The last
    // two answers choose all zones and n = 1.
    const std::string script = c.lines + "\n1\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    // Reports stand directly before the pause because the prompt for the list goes to the other
    // stream. A stray range sign asks again without a report, and its case has an empty errors
    // text.
    EXPECT_EQ(r.err, c.errors + kPause);

    std::set<std::string> files;
    for (int item : c.selected) files.insert("p-ctm" + std::to_string(item - 1) + ".z1d");
    EXPECT_EQ(box.z1d_files(), files);
    // The files are compared by content too, because a file with the right name could hold the
    // column of another contaminant. Item 3 is file ctm2 and shows 30000 and 30001.
    for (int item : c.selected) {
        std::string expected = "Date\tTime\tZone1-Cell1\tZone1-Cell2\t\r\n";
        for (const char* time : {"00:00:00", "12:00:00", "24:00:00"})
            expected += std::string("1/1\t") + time + "\t" + std::to_string(item * 10000) + "\t" +
                        std::to_string(item * 10000 + 1) + "\t\r\n";
        EXPECT_EQ(box.read("p-ctm" + std::to_string(item - 1) + ".z1d"), expected) << item;
    }

    // One prompt and one logged response for every piece read; the reports in the run log.
    const auto pieces = answer_pieces(c.lines);
    EXPECT_EQ(count_of(r.out, "Select contaminants (1-10) "), pieces.size()) << r.out;
    std::string responses = "\nSelect contaminants (1-10):\n";
    // A piece brings its own '\n' and the log adds another, so the answer "3" leaves an empty line
    // behind it. A piece cut at 254 characters has none of its own and gets just the one that is
    // added.
    for (const std::string& piece : pieces) responses += "  user response: " + piece + "\n";
    const std::string log = box.log();
    // Reports would stand between the responses in the log, so they are taken out first. The text
    // that follows, the zone prompt, proves that no further response came after the expected ones.
    EXPECT_NE(without_reports(log).find(responses + "Select 1D zones (1-1):\n"), std::string::npos)
        << log;
    EXPECT_EQ(count_of(log, "ERROR  (file Main, line "), count_of(c.errors, "ERROR "));
}

std::set<int> all_ten() {
    return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
}

// 252 blanks and "7," fill a piece of 254, which is refused for its missing line end; the '\n'
// left over is then an empty answer after an entry was seen, so nothing is selected. In "2-5-7"
// the second sign starts the range anew at 5. In the Nul case the blank after \0 is needed:
// without it the digit 2 would become part of the octal escape.
INSTANTIATE_TEST_SUITE_P(
    E2e, Selection,
    ::testing::Values(
        SelectionCase{"EmptyLine", "\n", all_ten(), ""},
        SelectionCase{"BlanksAndCommas", "  , ,\t\n", all_ten(), ""},
        SelectionCase{"OneNumber", "3\n", {3}, ""},
        SelectionCase{"Commas", "1,3,5\n", {1, 3, 5}, ""},
        SelectionCase{"Blanks", "1 3 5\n", {1, 3, 5}, ""},
        SelectionCase{"Tab", "1\t3\n", {1, 3}, ""},
        SelectionCase{"Ranges", "2-4, 7-8\n", {2, 3, 4, 7, 8}, ""},
        SelectionCase{"OpenRange", "8-\n", {8, 9, 10}, ""},
        SelectionCase{"OpenRangeThenBlanks", "8-   \n", {8, 9, 10}, ""},
        SelectionCase{"BlankAfterTheRangeSign", "3- 5\n", {3, 4, 5}, ""},
        SelectionCase{"CommaAfterTheRangeSign", "3-,5\n", {3, 4, 5}, ""},
        SelectionCase{"UpperBoundCut", "8-20\n", {8, 9, 10}, ""},
        SelectionCase{"AboveTheLastItem", "12\n", {}, ""},
        SelectionCase{"InvertedRange", "5-3\n", {}, ""},
        SelectionCase{"TwoRangeSigns", "2-5-7\n", {5, 6, 7}, ""},
        SelectionCase{"Zero", "0\n", {}, ""}, SelectionCase{"RangeFromZero", "0-2\n", {1, 2}, ""},
        SelectionCase{"Octal", "010\n", {8}, ""}, SelectionCase{"NotOctal", "08\n", {}, ""},
        SelectionCase{"AboveAnInt", "99999\n", {}, ""},
        SelectionCase{"FifteenDigits", "000000000000003\n", {3}, ""},
        SelectionCase{"SixteenDigits", "0000000000000003\n", {}, ""},
        SelectionCase{"CarriageReturnLineEnd", "1,3\r\n", {1, 3}, ""},
        // A stray range sign: asked again without a message.
        SelectionCase{"BlankBeforeTheRangeSign", "3 -5\n2\n", {2}, ""},
        SelectionCase{"LeadingRangeSign", "-5\n4\n", {4}, ""},
        SelectionCase{"DoubleRangeSign", "3--5\n4\n", {4}, ""},
        // An invalid character: reported, then asked again.
        SelectionCase{"Semicolon", "1;2\n4\n", {4}, error("Invalid character: ;")},
        SelectionCase{"FullStop", "1.5\n4\n", {4}, error("Invalid character: .")},
        SelectionCase{"PlusSign", "+1\n4\n", {4}, error("Invalid character: +")},
        SelectionCase{"Letter", "all\n4\n", {4}, error("Invalid character: a")},
        SelectionCase{"Nul", std::string("1\0 2\n4\n", 7), {4}, error("Invalid character: ")},
        SelectionCase{"LoneCarriageReturn", "1\r2\n4\n", {4}, error("Invalid character: \r")},
        SelectionCase{"ByteAbove127", "\xe9\n4\n", {4}, error("Invalid character: \xe9")},
        // The select-all mark lives for the whole selection: an entry of an abandoned attempt
        // clears it, so a later empty line selects nothing.
        SelectionCase{"EntryThenInvalidThenEmpty", "3,x\n\n", {}, error("Invalid character: x")},
        SelectionCase{"InvalidThenEmpty", "x\n\n", all_ten(), error("Invalid character: x")},
        SelectionCase{"EntryThenStraySignThenEmpty", "3 -\n\n", {}, ""},
        // Answers are read 254 characters at a time; a piece without its line end is invalid.
        SelectionCase{"Blanks254", std::string(254, ' ') + "\n", all_ten(),
                      error("Invalid character: ")},
        SelectionCase{
            "EntryAtThePieceEnd", std::string(252, ' ') + "7,\n", {}, error("Invalid character: ")},
        SelectionCase{"EntryAfterThePieceEnd",
                      std::string(254, ' ') + "7\n",
                      {7},
                      error("Invalid character: ")}),
    case_name<SelectionCase>);

// ---- Cell output resolution -----------------------------------------------------------------

struct ResolutionCase {
    std::string name;
    // Refused answers come first and the accepted one last. The lines also have to be enough,
    // since the program goes on reading until it gets a usable number.
    std::string lines;      // answers to the resolution request
    std::vector<int> cells; // the output cells of the zone of 20
};

class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

// Tells which n was accepted from the columns of the Z1D file, because neither a report nor the
// run log shows it.
TEST_P(Resolution, AskedAgainUntilANumberOfAtLeastOne) {
    const ResolutionCase& c = GetParam();
    Sandbox box;
    box.sample("p", {"--step", "43200", "--to", "1", "--contaminants", "1", "--zones", "20",
                     "--values", "index"});
    // The two empty lines choose the one contaminant and the one zone. There is no date prompt for
    // a single stored day.
    const std::string script = "\n\n" + c.lines;
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, kPause);
    // The request is printed once even when several answers are refused: the program waits for the
    // next line without a message.
    EXPECT_EQ(count_of(r.out, "Enter cell output resolution (1 of every n cells), n:\n"), 1u);
    std::string header = "Date\tTime\t", row = "1/1\t00:00:00\t";
    for (int k : c.cells) {
        header += "Zone1-Cell" + std::to_string(k) + "\t";
        // Cell k is row k - 1 of the values, so with n = 5 the first row reads 10000, 10004,
        // 10009, 10014, 10019.
        row += std::to_string(10000 + k - 1) + "\t";
    }
    const std::string z1d = box.read("p-ctm0.z1d");
    // The "\r\n" right after the last expected column belongs to the comparison: an additional
    // column in the header or in the first row would stand in its place and fail the test.
    EXPECT_TRUE(z1d.starts_with(header + "\r\n" + row + "\r\n")) << z1d;
    // The two responses are those to the contaminant list and the zone list.
    EXPECT_EQ(count_of(box.log(), "user response"), 2u); // the resolution is not logged
}

// The columns are cell 1, the multiples of n and the last cell: n = 7 in 20 cells gives 1, 7, 14,
// 20. A blank is taken before the number but not after it. Of the leading zeros, 18 characters
// pass and 19 are refused as a whole; had the 19 been accepted, n would be 2 and the columns 1, 2,
// 4 and so on.
INSTANTIATE_TEST_SUITE_P(
    E2e, Resolution,
    ::testing::Values(
        ResolutionCase{
            "RefusedAnswersThenFive", "\n0\n-3\nabc\n40000\n5 \n5\n", {1, 5, 10, 15, 20}},
        ResolutionCase{"Octal", "010\n", {1, 8, 16, 20}},
        ResolutionCase{"Hexadecimal", "0x10\n", {1, 16, 20}},
        ResolutionCase{"LeadingBlank", " 4\n", {1, 4, 8, 12, 16, 20}},
        ResolutionCase{"CarriageReturnLineEnd", "7\r\n", {1, 7, 14, 20}},
        ResolutionCase{"EighteenCharacters", "000000000000000003\n", {1, 3, 6, 9, 12, 15, 18, 20}},
        ResolutionCase{"NineteenCharactersAskedAgain", "0000000000000000002\n7\n", {1, 7, 14, 20}},
        ResolutionCase{
            "One", "1\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}}),
    case_name<ResolutionCase>);

// ---- The 254-cell estimate ------------------------------------------------------------------

struct CellLimitCase {
    std::string name;
    std::vector<std::string> zones; // the sample writer's --zones (and --cells)
    // Pairs of a zone list and a resolution, one pair for each time they are asked for, so
    // refusals + 1 pairs.
    std::string lines;              // zone lists and resolutions
    int refusals;
    std::set<int> zones_chosen; // the accepted choice
    int n;
    // Written out by hand as a check on output_columns, and it can differ from the estimate the
    // program works with.
    std::size_t columns;
};

class CellLimit : public ::testing::TestWithParam<CellLimitCase> {};

// A refusal goes back to the zone list and not to the contaminants, so the script gives the
// contaminant answer once and then as many pairs as the case needs.
TEST_P(CellLimit, ZonesAndResolutionAskedAgainWhileTheEstimateIsAbove254) {
    const CellLimitCase& c = GetParam();
    Sandbox box;
    box.sample("p",
               std::vector<std::string>{"--step", "43200", "--to", "1", "--contaminants", "1"} +
                   c.zones);
    const Project p = load_project(box, "p");
    const std::string script = "\n" + c.lines;
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    const std::string prompt = "Select 1D zones (1-" + std::to_string(p.zone_cells.size()) + ")";
    const auto refusals = static_cast<std::size_t>(c.refusals);
    // The message has no line end of its own, and the repeated prompt follows its full stop
    // directly. Searching for both together shows that the refusal really led back to the zones.
    EXPECT_EQ(count_of(r.out, "The number of cells selected is greater than 254." + prompt + " "),
              refusals)
        << r.out;
    EXPECT_EQ(count_of(r.out, prompt + " "), refusals + 1);
    EXPECT_EQ(count_of(r.out, "Enter cell output resolution"), refusals + 1);
    EXPECT_EQ(count_of(box.log(), prompt + ":\n"), refusals + 1);
    EXPECT_EQ(r.err, kPause);

    // The accepted zones and n alone must decide the file. Zones chosen in a refused attempt would
    // show here as extra columns.
    const auto columns = output_columns(p.zone_cells, c.zones_chosen, c.n);
    EXPECT_EQ(columns.size(), c.columns);
    EXPECT_EQ(box.read("p-ctm0.z1d"),
              header_line(columns) + data_lines(p, columns, 0, rows_between(43200, 1, 0, 1, kDay)));
}

// The estimate adds cells / n + 1, in whole numbers, over the selected zones, and up to 254
// passes. At n = 1 a zone of 253 gives 254 and one of 254 gives 255, refused; at n = 2 that zone
// gives 128. Three zones of 100 give 303, while two give 202. With an empty zone beside the 253 it
// is 254 + 1 = 255, so the case passes only with zone 1 alone.
INSTANTIATE_TEST_SUITE_P(
    E2e, CellLimit,
    ::testing::Values(
        CellLimitCase{"Zone253AtOne", {"--zones", "253"}, "\n1\n", 0, {1}, 1, 253},
        CellLimitCase{"Zone254AtOneRefused", {"--zones", "254"}, "\n1\n\n2\n", 1, {1}, 2, 128},
        CellLimitCase{"TwoZonesOf100", {"--zones", "100,100"}, "\n1\n", 0, {1, 2}, 1, 200},
        CellLimitCase{"ThreeZonesOf100Refused",
                      {"--zones", "100,100,100"},
                      "\n1\n1,3\n1\n",
                      1,
                      {1, 3},
                      1,
                      200},
        // An empty zone still counts 0 / n + 1 in the estimate.
        CellLimitCase{"EmptyZoneCounts", {"--zones", "253,0"}, "\n1\n1\n1\n", 1, {1}, 1, 253},
        // 507 / 2 + 1 = 254 passes, and the zone has 255 output cells.
        CellLimitCase{"EstimateBelowTheColumns", {"--zones", "507"}, "\n2\n", 0, {1}, 2, 255},
        CellLimitCase{"RefusedTwice", {"--zones", "300"}, "\n1\n\n1\n\n3\n", 2, {1}, 3, 101}),
    case_name<CellLimitCase>);

// ---- Output columns -------------------------------------------------------------------------

struct ColumnsCase {
    std::string name;
    int contaminants;
    std::string zones;           // cell counts of the 1D zones
    std::string lines;           // contaminant list, zone list, resolution
    // Counted from 0 like the file names, whereas the lists in lines count from 1.
    std::set<int> files;         // contaminant indices that get a Z1D file
    // The row counts cells over all zones of the project, whether selected or not. The columns are
    // spelled out here instead of being taken from output_columns, so these cases do not depend on
    // that helper.
    std::vector<Column> columns; // zone, cell, value matrix row
};

class Columns : public ::testing::TestWithParam<ColumnsCase> {};

// An index value is (contaminant index + 1) * 10000 + row, so a number in the file tells which
// contaminant and cell it was read from. A column with the right title over another cell's value
// is found that way.
TEST_P(Columns, EachColumnHoldsTheValueOfTheCellItNames) {
    const ColumnsCase& c = GetParam();
    Sandbox box;
    box.sample("p", {"--step", "43200", "--to", "1", "--contaminants",
                     std::to_string(c.contaminants), "--zones", c.zones, "--values", "index"});
    const std::string script = c.lines;
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;

    std::set<std::string> names;
    // Also fixes the order in which the files are named at the end of the run: by rising
    // contaminant index, which is the order of the set.
    std::string listing = "\nFile(s) ";
    for (int m : c.files) {
        names.insert("p-ctm" + std::to_string(m) + ".z1d");
        listing += "p-ctm" + std::to_string(m) + ".z1d ";
    }
    EXPECT_EQ(box.z1d_files(), names);
    EXPECT_TRUE(r.out.ends_with(listing + "produced.\n")) << r.out;
    for (int m : c.files) {
        std::string expected = header_line(c.columns);
        for (const char* time : {"00:00:00", "12:00:00", "24:00:00"}) {
            expected += std::string("1/1\t") + time + "\t";
            // For contaminant index 2 and row 3 the text is 30003. The values repeat in all three
            // rows, so this test is about columns and not about time steps.
            for (const Column& col : c.columns)
                expected += std::to_string((m + 1) * 10000 + col.row) + "\t";
            expected += "\r\n";
        }
        EXPECT_EQ(box.read("p-ctm" + std::to_string(m) + ".z1d"), expected) << m;
    }
}

// A zone that is not selected still takes up its rows: in "5,4,3" zone 3 starts at row 5 + 4 = 9.
// A zone with a count of 0 or below takes none, so after "3,-2,2" zone 3 starts at row 3. With no
// zone selected the files are still written, holding dates and times only.
INSTANTIATE_TEST_SUITE_P(
    E2e, Columns,
    ::testing::Values(
        ColumnsCase{"EveryThirdOfTen",
                    1,
                    "10",
                    "\n\n3\n",
                    {0},
                    {{1, 1, 0}, {1, 3, 2}, {1, 6, 5}, {1, 9, 8}, {1, 10, 9}}},
        ColumnsCase{"EverySecondOfFour", 1, "4", "\n\n2\n", {0}, {{1, 1, 0}, {1, 2, 1}, {1, 4, 3}}},
        ColumnsCase{
            "ResolutionAboveTheCellCount", 1, "10", "\n\n20\n", {0}, {{1, 1, 0}, {1, 10, 9}}},
        ColumnsCase{"OneCellZone", 1, "1", "\n\n5\n", {0}, {{1, 1, 0}}},
        ColumnsCase{"EmptyZoneKeepsTheLaterRows",
                    1,
                    "3,0,2",
                    "\n\n1\n",
                    {0},
                    {{1, 1, 0}, {1, 2, 1}, {1, 3, 2}, {3, 1, 3}, {3, 2, 4}}},
        ColumnsCase{"NegativeCountHoldsNoCells",
                    1,
                    "3,-2,2",
                    "\n\n1\n",
                    {0},
                    {{1, 1, 0}, {1, 2, 1}, {1, 3, 2}, {3, 1, 3}, {3, 2, 4}}},
        ColumnsCase{
            "FirstZoneNotSelected", 1, "4,3", "\n2\n1\n", {0}, {{2, 1, 4}, {2, 2, 5}, {2, 3, 6}}},
        ColumnsCase{
            "TwoOfThreeZonesThinned",
            1,
            "5,4,3",
            "\n1,3\n2\n",
            {0},
            {{1, 1, 0}, {1, 2, 1}, {1, 4, 3}, {1, 5, 4}, {3, 1, 9}, {3, 2, 10}, {3, 3, 11}}},
        ColumnsCase{"OpenRangeOfZones",
                    1,
                    "3,2,4",
                    "\n2-\n1\n",
                    {0},
                    {{2, 1, 3}, {2, 2, 4}, {3, 1, 5}, {3, 2, 6}, {3, 3, 7}, {3, 4, 8}}},
        ColumnsCase{"NoZoneSelected", 2, "3,2", "\n0\n1\n", {0, 1}, {}},
        ColumnsCase{"LastContaminantOnly", 3, "2", "3\n\n1\n", {2}, {{1, 1, 0}, {1, 2, 1}}},
        ColumnsCase{
            "FirstAndLastContaminants", 3, "2,2", "1,3\n2\n1\n", {0, 2}, {{2, 1, 2}, {2, 2, 3}}}),
    case_name<ColumnsCase>);

// ---- No contaminant chosen ------------------------------------------------------------------

TEST(E2eNoContaminant, NoFileYetEveryRecordRead) {
    Sandbox box;
    two_days(box);
    // Two default dates, then 0, which is a valid list that matches no contaminant. The zones and
    // n are asked for all the same.
    const std::string script = "\n\n0\n\n1\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    // The closing line appears without a name between its two words, and the "Final: " line below
    // shows that the run came to its regular end.
    EXPECT_TRUE(r.out.ends_with("Enter cell output resolution (1 of every n cells), n:\n"
                                "\nFile(s) produced.\n"))
        << r.out;
    EXPECT_TRUE(box.z1d_files().empty());
    EXPECT_NE(box.log().find("Final: "), std::string::npos);
}

TEST(E2eNoContaminant, TheStampOfTheLastRecordIsStillChecked) {
    Sandbox box;
    // Two days of five records each, so record 9 is the last one. The run can only find its wrong
    // stamp if it reads through to the end although it has no file to write.
    box.sample("p", {"--step", "21600", "--to", "2", "--contaminants", "2", "--zones", "3,2",
                     "--stamp-error", "9"});
    const std::string script = "\n\n0\n\n1\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.ends_with(fatal("Date mismatch"))) << r.err;
    EXPECT_TRUE(box.z1d_files().empty());
}

// ---- Records that do not match --------------------------------------------------------------

struct DamagedRecordsCase {
    std::string name;
    std::vector<std::string> damage; // sample writer options
    std::string text;                // the FATAL report
    // Not the index of the bad record: the end of day 1, record 4, is read but gives no row. Up to
    // record 4 the two are equal; after it the count is one less, so a fault in record 7 leaves 6
    // rows.
    std::size_t rows_kept;
};

class DamagedRecords : public ::testing::TestWithParam<DamagedRecordsCase> {};

// The rows before the fault have to be in the file although the run ended with a FATAL report, so
// output still waiting in the buffer must be written out on that way too.
TEST_P(DamagedRecords, EndTheRunAndKeepTheEarlierRows) {
    const DamagedRecordsCase& c = GetParam();
    Sandbox box;
    // Two whole days every 6 hours: records 0-4 on day 1 (4 is its end), 5-9 on day 2.
    box.sample("p", std::vector<std::string>{"--step", "21600", "--to", "2", "--contaminants", "1",
                                             "--zones", "2", "--values", "index"} +
                        c.damage);
    // Gives the records different contents, without which rows from the wrong records could pass
    // as the expected ones.
    box.number_records("p", record_bytes(1 * 2)); // one contaminant in two cells
    const Project p = load_project(box, "p");
    const std::string script = kWholeRun;
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    EXPECT_EQ(r.status, 1) << r;
    // The report takes the place of the pause: a run that fails does not wait for a key at its
    // end.
    EXPECT_EQ(r.err,
              "Enter output start date (Jan01): Enter output end date (Jan02): " + fatal(c.text));
    EXPECT_TRUE(normalized(box.log()).ends_with(log_entry("FATAL", "Main", c.text)));
    auto rows = rows_between(21600, 1, 0, 2, kDay);
    // Ten records less the end of day 1. The count is checked before the list is cut to the rows
    // the case keeps, since resize would silently add empty entries to a list that was too short.
    ASSERT_EQ(rows.size(), 9u);
    rows.resize(c.rows_kept);
    const auto columns = output_columns(p.zone_cells, {1}, 1);
    EXPECT_EQ(box.read("p-ctm0.z1d"), header_line(columns) + data_lines(p, columns, 0, rows));
}

// A record is 16 bytes: 8 of stamp and two values of 4. A length of 6 * 16 + 3 = 99 ends inside
// the stamp of record 6, and 6 * 16 + 12 = 108 ends after its first value; both keep the rows of
// records 0 to 3 and 5. A length of 9 * 16 = 144 leaves out record 9 entirely. A fault in record 4
// ends the run too, although that record gives no row.
INSTANTIATE_TEST_SUITE_P(
    E2e, DamagedRecords,
    ::testing::Values(
        DamagedRecordsCase{"FirstRecordWrong", {"--stamp-error", "0"}, "Date mismatch", 0},
        DamagedRecordsCase{"DayAndTimeWrong", {"--stamp-error", "2"}, "Date mismatch", 2},
        DamagedRecordsCase{"TimeWrong", {"--time-error", "2"}, "Time mismatch", 2},
        DamagedRecordsCase{"EndOfDayRecordWrong", {"--stamp-error", "4"}, "Date mismatch", 4},
        DamagedRecordsCase{"EndOfDayTimeWrong", {"--time-error", "4"}, "Time mismatch", 4},
        DamagedRecordsCase{"SecondDayTimeWrong", {"--time-error", "7"}, "Time mismatch", 6},
        DamagedRecordsCase{"LastRecordWrong", {"--stamp-error", "9"}, "Date mismatch", 8},
        DamagedRecordsCase{"EndsInsideAStamp",
                           {"--truncate", std::to_string(6 * 16 + 3)},
                           "Unexpected end of RZ1 file: p.rz1",
                           5},
        DamagedRecordsCase{"EndsInsideTheValues",
                           {"--truncate", std::to_string(6 * 16 + 12)},
                           "Unexpected end of RZ1 file: p.rz1",
                           5},
        DamagedRecordsCase{"EndsBeforeTheLastRecord",
                           {"--truncate", std::to_string(9 * 16)},
                           "Unexpected end of RZ1 file: p.rz1",
                           8}),
    case_name<DamagedRecordsCase>);

// ---- Memory accounting ----------------------------------------------------------------------

struct AccountingCase {
    std::string name;
    std::vector<std::string> shape; // sample writer options
    std::string lines;
    // The project's contaminants, zones and zone cells in all, whatever the answers select, and
    // then the number of Z1D files. Only the last depends on the answers.
    long nctm, nz1d, nc1d, files;
};

class Accounting : public ::testing::TestWithParam<AccountingCase> {};

// Works the total out from the shape of the project and expects it as allocated and as freed, so a
// block left out of the count on either side shows up.
TEST_P(Accounting, FinalLineCountsEveryBlockAndNetsZero) {
    const AccountingCase& c = GetParam();
    Sandbox box;
    box.sample("p", c.shape);
    const std::string script = c.lines;
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    const long ptr = sizeof(void*);
    // For the first case with 8-byte pointers: 20 + 912 + 608 + 4 + 6 + 48 + 20480 = 22078. The
    // tables of handles and buffers are sized by all contaminants, so they count even when no file
    // is made, whereas a buffer of 10240 counts only for a file that is.
    const long taken = 4 * c.nz1d                           // zone cells array
                       + c.nc1d * c.nctm * 4 + ptr * c.nc1d // ZC1D values and rows
                       + (c.nctm + 1) + (c.nz1d + 1)        // ctms, zones
                       + 2 * ptr * c.nctm                   // output file handles and buffers
                       + 10240 * c.files;                   // z1dbuf of each Z1D file
    const std::string final_line = "\nFinal: " + std::to_string(taken) + " bytes allocated, " +
                                   std::to_string(taken) + " freed, 0 net\n";
    EXPECT_TRUE(box.log().ends_with(final_line)) << box.log();
    EXPECT_EQ(box.z1d_files().size(), std::size_t(c.files));
}

// In the last case 254 cells at n = 1 are refused and the zones are asked for again. The expected
// total has the zones' block in it once, so the repeated question must not add to it.
INSTANTIATE_TEST_SUITE_P(
    E2e, Accounting,
    ::testing::Values(
        // The default sample: 3 contaminants, zones of 20, 8, 35, 1 and 12 cells, 3 days hourly.
        AccountingCase{"TwoFiles", {}, "\n\n1,3\n\n2\n", 3, 5, 76, 2},
        AccountingCase{"NoFile", {}, "\n\n0\n\n2\n", 3, 5, 76, 0},
        AccountingCase{"AfterTheCellLimitRefused",
                       {"--to", "1", "--contaminants", "2", "--zones", "254"},
                       "\n\n1\n\n2\n",
                       2,
                       1,
                       254,
                       2}),
    case_name<AccountingCase>);

// ---- Odd header values that still convert ---------------------------------------------------

// A single stored day 366 (beyond the year): shown as Dec32 and 12/32, each text reported once.
TEST(E2eOddHeader, SingleStoredDayBeyondTheYear) {
    Sandbox box;
    // Written for the valid day 5 first and patched afterwards. It covers part of a day only, so
    // there is no date dialogue and the script starts with the contaminant list.
    box.sample("p", {"--step", "21600", "--from", "5,0", "--to", "5,43200", "--contaminants", "1",
                     "--zones", "2", "--values", "index"});
    box.patch_rxr("p", kDate0, 366);
    box.patch_rxr("p", kDate1, 366);
    const std::int64_t record_size = record_bytes(1 * 2); // one contaminant in two cells
    // The three records are 00:00, 06:00 and 12:00. Their stamps must follow the two dates in the
    // header, or the run would stop with a date mismatch instead of converting.
    for (std::int64_t record = 0; record < 3; ++record)
        patch_le32(box.path("p.rz1"), std::uint64_t(record * record_size) + kStampDayOffset, 366);
    const std::string script = "\n\n1\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.starts_with(
        "File: p.rz1\n\nResults available from Dec32 00:00:00 to Dec32 12:00:00\n"))
        << r.out;
    const std::string invalid = error("invalid day number: 366");
    // Three reports for three texts: the first and the last day in the line of available results,
    // and the date of the rows. The three rows share one date, and its report is not repeated for
    // them.
    EXPECT_EQ(r.err, invalid + invalid + invalid + kPause);
    EXPECT_EQ(box.read("p-ctm0.z1d"), "Date\tTime\tZone1-Cell1\tZone1-Cell2\t\r\n"
                                      "12/32\t00:00:00\t10000\t10001\t\r\n"
                                      "12/32\t06:00:00\t10000\t10001\t\r\n"
                                      "12/32\t12:00:00\t10000\t10001\t\r\n");
}

// ---- A start day beyond 4 GiB ---------------------------------------------------------------

// Whether a sparse file of the size can be made here without taking the disk space.
bool sparse_files_hold(const std::filesystem::path& dir, std::uint64_t size) {
    struct statvfs fs_info {};
    // Asks for 64 MiB of free space first, for the parts of the file that are really written. A
    // directory whose file system cannot be queried counts as unsuitable.
    if (statvfs(dir.c_str(), &fs_info) != 0 ||
        std::uint64_t(fs_info.f_bavail) * fs_info.f_frsize < (std::uint64_t(64) << 20))
        return false;
    const std::filesystem::path probe = dir / "sparse-probe";
    std::error_code ec;
    { std::ofstream(probe).put('x'); }
    // resize_file needs a file that exists, hence the one byte written before it. With ec a size
    // that the file system does not allow gives an error code instead of an exception, and the
    // test can be skipped.
    std::filesystem::resize_file(probe, size, ec);
    struct stat st {};
    // A full size is not enough: st_blocks, in units of 512 bytes, must show less than 16 MiB
    // really taken, otherwise the file system filled the hole with data. The value is settled
    // here, before remove puts its own result into ec.
    const bool sparse = !ec && stat(probe.c_str(), &st) == 0 && st.st_size == off_t(size) &&
                        std::uint64_t(st.st_blocks) * 512 < (std::uint64_t(16) << 20);
    std::filesystem::remove(probe, ec);
    return sparse;
}

TEST(E2eLargeFile, StartDayBeyond4GiBInASparseFile) {
    Sandbox box;
    // Every hour of the whole year, one zone of 120000 cells: 480008 bytes a record, 25 records
    // (12000200 bytes) a day; only Dec31 is written, the days before are a hole.
    const std::int64_t record = 120000 * 4 + 8, per_day = 25 * record;
    // 364 * 12000200 = 4368072800, which is above 2^32 = 4294967296.
    const std::int64_t offset = 364 * per_day;
    // Keeps the test true to its purpose: with a smaller zone or a longer step the start day would
    // fall below 4 GiB, and a 32-bit offset would pass unnoticed.
    ASSERT_GT(offset, std::int64_t(1) << 32);
    // Must come before the sample is written, since on a file system without holes the writer
    // would fill more than 4 GB of disk.
    if (!sparse_files_hold(box.dir(), std::uint64_t(365 * per_day)))
        GTEST_SKIP() << "no room for a sparse file of " << 365 * per_day << " bytes";
    box.sample("p", {"--all-year", "--contaminants", "1", "--zones", "120000", "--values", "index",
                     "--sparse-until", "365"});
    // Start and end Dec31, the one contaminant, the one zone, n = 1000. The estimate is 120000 /
    // 1000 + 1 = 121, below the limit of 254, so the zones are not asked for again.
    const std::string script = "Dec31\nDec31\n\n\n1000\n";
    Result r = box.run({"p"}, answers(script));
    expect_check_agrees(box, "p", script, r);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(box.log().find("\n  user selected end date: Dec31\nShift to " +
                             std::to_string(offset) + " in SIM file.\n"),
              std::string::npos)
        << box.log();

    // Cells 1, 1000, 2000, ..., 120000; the value of cell k is 10000 + k - 1.
    std::vector<int> cells = {1};
    for (int k = 1000; k <= 120000; k += 1000) cells.push_back(k);
    std::string header = "Date\tTime\t", values;
    for (int k : cells) {
        header += "Zone1-Cell" + std::to_string(k) + "\t";
        // The largest value is 10000 + 120000 - 1 = 129999. It has six digits, so %g shows it in
        // full, and neighbouring cells cannot round to the same text.
        values += g(float(10000 + k - 1)) + "\t";
    }
    std::string expected = header + "\r\n";
    // 25 rows, hour 24 included, because Dec31 is the last stored day. Had the offset been cut to
    // 32 bits, the read would have started in the hole, whose zero bytes do not match the stamp of
    // Dec31.
    for (int hour = 0; hour <= 24; ++hour)
        expected += "12/31\t" + clock_of(hour * 3600) + "\t" + values + "\r\n";
    EXPECT_EQ(box.read("p-ctm0.z1d"), expected);
}

} // namespace
