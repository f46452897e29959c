// In-process tests of tessavo-answers: the command line and its mistakes, info on fitting, cut,
// long and misfit RZ1 files and on headers the program refuses, the choices that make refuses
// and the lines it writes, and what check says line by line about answer scripts, in a fresh
// directory with projects from the sample-project writer.
#include "answers.h"
#include "run_state.h"

#include <gtest/gtest.h>

#include <unistd.h> // chdir

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef TESSAVO_MAKE_SAMPLE
#error "TESSAVO_MAKE_SAMPLE must name the sample-project writer"
#endif

namespace {

namespace fs = std::filesystem;

// The usage texts are compared byte for byte with standard error, so their line ends and the
// indentation of the second make line count. tests/answers_e2e_test.cpp spells out the make text
// once more, so a change to an option has to be made in both places.
const std::string kUsageInfo = "usage: tessavo-answers info PROJECT [--json]\n";
const std::string kUsageMake =
    "usage: tessavo-answers make PROJECT [--from DATE] [--to DATE] [--contaminants LIST]\n"
    "                            [--zones LIST] [--every N|auto]\n";
const std::string kUsageCheck = "usage: tessavo-answers check PROJECT [ANSWERS]\n";

// A check of the answers of one case and what it must give: its status and standard output.
struct CheckCase {
    // The name is no input to the check: it labels the failures, since one test runs many cases in
    // a loop.
    std::string name;
    std::string project;
    // These are the raw bytes that the check reads from its standard input, line ends included.
    // Whether the last line ends in \n matters: "2\n\n1" gives a resolution without a line end,
    // and an empty line at the end is the answer to the closing pause.
    std::string answers;
    // The status is 0 when the verdict line begins with OK and 1 when it begins with NOT OK. A
    // line that begins with "note:" leaves it at 0, as in the case EstimatePassesWithMoreColumns.
    int status;
    // The whole standard output is compared, not a part of it, so an additional or missing line
    // fails the case.
    std::string out;
};

// Every test runs in a directory of its own, with the sample writer's projects "demo" (whole
// days: Jan01 to Jan03 hourly, 3 contaminants, zones of 20, 8, 35, 1 and 12 cells) and "part"
// (Feb09 01:00 to Feb10 12:00 every 30 minutes, zones of 0, 5 and 4 cells: no date questions).
class Answers : public ::testing::Test {
  protected:
    // Prepares the state that a test relies on: the run state is reset, a fresh directory becomes
    // the current one, and the two projects are written into it. The order matters, because the
    // sample writer and the command are given names without a directory.
    void SetUp() override {
        // The command runs inside the test process, not in a child, so the run state is reset here
        // and again in TearDown to keep one test from seeing what another left.
        reset_run_state();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a string of our
        // own that it may write to. Afterwards the same string holds the name of the directory.
        std::string pattern = (fs::temp_directory_path() / "tessavo-answers-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The old current directory is noted before the change below, as TearDown needs it to get
        // back.
        home_ = fs::current_path();
        fs::current_path(dir_);
        sample("demo", "");
        sample("part", "--from 40,3600 --to 41,43200 --step 1800 --zones 0,5,4");
    }
    void TearDown() override {
        // Leaving the directory comes before removing it. Otherwise the process would stand in a
        // directory that no longer exists, and the next SetUp could not ask for its current path.
        fs::current_path(home_);
        fs::remove_all(dir_);
        reset_run_state();
    }

    // Runs the sample writer through the shell in the current directory. The options are pasted in
    // unquoted so that the shell splits them into words; a list of zones must therefore hold
    // commas and no blanks. The function returns nothing because ASSERT_EQ can be used only in a
    // void function.
    void sample(const std::string& name, const std::string& options) {
        // The macro is joined to its neighbours as a string literal, which puts the writer's path
        // between single quotes and lets it contain blanks.
        const std::string command = "'" TESSAVO_MAKE_SAMPLE "' -q " + options + " " + name;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Calls the command in this process with the given arguments and with `input` as its standard
    // input, and returns its status and both outputs as strings. Without `input` the command meets
    // the end of its input at the first read.
    static AnswersOutcome run(std::vector<std::string> args, const std::string& input = "") {
        // The program's name is inserted before the pointers are taken below: an insertion moves
        // the strings, and c_str() pointers taken earlier would no longer be valid.
        args.insert(args.begin(), "tessavo-answers");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        // A temporary file stands in for standard input. It does not appear in the test's own
        // directory, so the comparisons of listing() before and after a command are not disturbed
        // by it.
        std::FILE* in = std::tmpfile();
        std::fwrite(input.data(), 1, input.size(), in);
        // The command reads from the descriptor and knows nothing of the stream's buffer. The
        // bytes must be flushed to the file first, and the position set back to the start, or the
        // command would find nothing to read.
        std::fflush(in);
        std::rewind(in);
        AnswersOutcome r = answers_command(int(argv.size()), argv.data(), fileno(in));
        std::fclose(in);
        return r;
    }

    // The names in the directory: a command creates and changes no file.
    static std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
        // A directory iterator gives the names in no fixed order, so they are sorted to make two
        // listings comparable with ==.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every case's check gives its status and output, no error output, and changes no file.
    static void expect_checks(const std::vector<CheckCase>& cases) {
        // The checks in the loop are EXPECT and not ASSERT, so one failing case does not hide the
        // results of those after it.
        for (const CheckCase& c : cases) {
            const auto before = listing();
            const AnswersOutcome r = run({"check", c.project}, c.answers);
            EXPECT_EQ(r.status, c.status) << c.name;
            EXPECT_EQ(r.out, c.out) << c.name;
            // What is wrong with the answers is part of the check's normal result and goes to
            // standard output. Standard error stays empty even for status 1; the tests expect text
            // there for status 2, when the command line, the project or the answer file cannot be
            // used.
            EXPECT_EQ(r.err, "") << c.name;
            // Besides its output, a check is held to leaving no new file behind. That matters most
            // where the answers select contaminants, since the check then tries the Z1D files that
            // a run would open.
            EXPECT_EQ(listing(), before) << c.name;
        }
    }

    fs::path dir_, home_;
};

// ---- The command line ------------------------------------------------------------------------

struct MistakeCase {
    // The arguments without the program's name, which run() puts in front.
    std::vector<std::string> args;
    std::string message; // after "tessavo-answers: "
    std::string usage;   // the usage line that follows it
};

TEST_F(Answers, EveryCommandLineMistakeGetsAUsageLineAndStatus2) {
    // Without a known command there is no single usage line to show, so the three are expected
    // together, in the order info, make, check. A mistake within a known command shows only the
    // usage of that command.
    const std::string all = kUsageInfo + kUsageMake + kUsageCheck;
    // Two cases depend on how values are taken. In "make --every 2" the 2 belongs to --every, so
    // no PROJECT is left. "--zones 1 --zones=2" shows that both ways of writing a value count as
    // the same option, which makes it given twice.
    const std::vector<MistakeCase> cases = {
        {{}, "no command", all},
        {{"convert", "demo"}, "unknown command \"convert\"", all},
        {{"info"}, "no PROJECT", kUsageInfo},
        {{"info", "demo", "part"}, "more than one PROJECT", kUsageInfo},
        {{"info", "demo", "--zones", "1"}, "unknown option \"--zones\" for info", kUsageInfo},
        {{"info", "demo", "--json", "--json"}, "--json given twice", kUsageInfo},
        {{"make", "demo", "--zones"}, "--zones needs a value", kUsageMake},
        {{"make", "demo", "--zones", "1", "--zones=2"}, "--zones given twice", kUsageMake},
        {{"make", "demo", "--json"}, "unknown option \"--json\" for make", kUsageMake},
        {{"make", "--every", "2"}, "no PROJECT", kUsageMake},
        {{"check"}, "no PROJECT", kUsageCheck},
        {{"check", "demo", "a", "b"}, "more than a PROJECT and its ANSWERS", kUsageCheck},
        {{"check", "demo", "--every", "2"}, "unknown option \"--every\" for check", kUsageCheck},
    };
    for (const MistakeCase& c : cases) {
        const AnswersOutcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        // The expected text is put together from its three parts: the program's name, the message
        // with a line end, and the usage, which brings its own line end. Nothing may follow it.
        EXPECT_EQ(r.err, "tessavo-answers: " + c.message + "\n" + c.usage);
    }
}

TEST_F(Answers, HelpAndVersionOnStandardOutput) {
    const AnswersOutcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Only one usage line is looked for in the help, so its other wording can change without
    // touching this test, while the version line below is compared whole.
    EXPECT_NE(help.out.find("tessavo-answers check PROJECT [ANSWERS]"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const AnswersOutcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tessavo-answers (Tessavo v1.0)\n");
}

// ---- info -----------------------------------------------------------------------------------

TEST_F(Answers, InfoOfAProjectWithDateQuestions) {
    // The listing is taken after SetUp has written the projects and before the command runs, so a
    // difference at the end can come only from the command.
    const auto before = listing();
    const AnswersOutcome r = run({"info", "demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The numbers follow from the sample. A step of 3600 s gives 24 steps and, with both 00:00 and
    // 24:00 stored, 25 records a day, or 75 in three days. 76 cells of 3 contaminants at 4 bytes
    // are 912 bytes, and 8 bytes of stamp make 920; 75 * 920 = 69000. The estimate counts one more
    // per zone than the cells: 76 + 5 = 81.
    EXPECT_EQ(r.out, "project demo\n"
                     "  RXR file: demo.rxr\n"
                     "  RZ1 file: demo.rz1\n"
                     "  time step: 3600 s, 25 records a day, 920 bytes a record\n"
                     "  stored period: Jan01 00:00:00 to Jan03 24:00:00\n"
                     "  date questions: asked, defaults Jan01 and Jan03\n"
                     "  contaminants: 3\n"
                     "  1D zones: 5\n"
                     "    zone 1: 20 cells\n"
                     "    zone 2: 8 cells\n"
                     "    zone 3: 35 cells\n"
                     "    zone 4: 1 cell\n"
                     "    zone 5: 12 cells\n"
                     "  cells: 76\n"
                     "  output cell estimate at n = 1: 81 (at most 254), 76 cell columns\n"
                     "  least n for every zone: 1 (estimate 81, 76 cell columns)\n"
                     "  records: 75 described by the header, 75 held by demo.rz1 (69000 bytes)\n"
                     "  records read: all 75 that a conversion of the stored period reads, each "
                     "whole and stamped as due\n"
                     "questions, one answer line each:\n"
                     "  1. Enter output start date (Jan01)\n"
                     "  2. Enter output end date (Jan03)\n"
                     "  3. Select contaminants (1-3)\n"
                     "  4. Select 1D zones (1-5)\n"
                     "  5. Enter cell output resolution (1 of every n cells), n\n"
                     "  6. Press the ENTER key to continue...\n");
    EXPECT_EQ(listing(), before);
}

TEST_F(Answers, InfoJsonOfAProjectWithoutDateQuestions) {
    const AnswersOutcome r = run({"info", "part", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Feb09 is day 31 + 9 = 40. From 01:00 to 24:00 every half hour there are 47 records, and from
    // 00:00 to 12:00 of the next day 25, together 72; at 8 + 3 * 9 * 4 = 116 bytes they make 8352.
    // The zone without cells stays in the list and adds 1 to the estimate: 9 + 3 = 12. As no dates
    // are asked, both defaults are null and the questions start with the contaminants.
    EXPECT_EQ(r.out, "{\"project\":\"part\",\"rxr_file\":\"part.rxr\",\"rz1_file\":\"part.rz1\","
                     "\"step\":1800,\"records_per_day\":49,\"record_bytes\":116,\"first_day\":40,"
                     "\"first_date\":\"Feb09\",\"first_time\":\"01:00:00\",\"last_day\":41,"
                     "\"last_date\":\"Feb10\",\"last_time\":\"12:00:00\",\"date_questions\":false,"
                     "\"default_start\":null,\"default_end\":null,\"contaminants\":3,"
                     "\"zones\":[0,5,4],\"cells\":9,\"estimate\":12,\"columns\":9,\"least_n\":1,"
                     "\"questions\":[\"Select contaminants (1-3)\",\"Select 1D zones (1-3)\","
                     "\"Enter cell output resolution (1 of every n cells), n\","
                     "\"Press the ENTER key to continue...\"],\"records_described\":72,"
                     "\"records_held\":72,\"rz1_bytes\":8352,\"whole_records\":true,"
                     "\"records_read\":72,\"records_good\":72,\"cut_short\":false,"
                     "\"first_fault\":null,\"extra_records\":0,\"notes\":[]}\n");
}

// A list of zones for the sample writer: `zones` zones of `cells` cells each, then `more`.
std::string zones_of(int zones, int cells, const std::string& more = "") {
    // The first number goes in without a comma and the loop adds the others, so the list never
    // starts with one. `more` is appended as it is and must bring its own comma: zones_of(2, 49,
    // ",7") gives "49,49,7". There is at least one zone, even when `zones` is below 1.
    std::string list = std::to_string(cells);
    for (int i = 1; i < zones; ++i) list += "," + std::to_string(cells);
    return list + more;
}

struct LeastCase {
    // Also the name of the project that the sample writer creates, so it has to be fit for a file
    // name and must differ from the other projects of the same test.
    std::string name;
    std::string zones; // sample writer
    // Both expected texts are searched for within the output and not compared with the whole of
    // it, so a case states only the lines that depend on its zones.
    std::string lines; // the text form's lines of the estimate and of the least n
    std::string json;  // estimate, columns and least_n as --json writes them
};

// The least n is the least whose Z1D files have at most 254 cell columns, beside the estimate of
// the dialogue's test, which may pass at a smaller n (with more columns) or where no n keeps the
// columns within 254.
TEST_F(Answers, InfoLeastResolutionOfLargeZones) {
    // Two counts are at work. The estimate takes cells / n, rounded down, plus 1 for a zone. The
    // columns are the cells whose number is a multiple of n, plus the first and the last cell
    // where these are not among them. For 400 and 200 cells at n = 3 the estimate is 134 + 67 =
    // 201, and the columns are 135 + 68 = 203. The case "empty" shows that a zone of 0 or -2 cells
    // adds 1 to the estimate and no column: 4 zones and 1 cell give 5.
    const std::vector<LeastCase> cases = {
        {"wide", "400,200",
         "  output cell estimate at n = 1: 602 (at most 254), 600 cell columns\n"
         "  least n for every zone: 3 (estimate 201, 203 cell columns)\n",
         "\"estimate\":602,\"columns\":600,\"least_n\":3,"},
        // At n = 2 the estimate is 10 * 25 + 4 = 254, the columns 10 * 26 + 5 = 265.
        {"apart", zones_of(10, 49, ",7"),
         "  output cell estimate at n = 1: 508 (at most 254), 497 cell columns\n"
         "  least n for every zone: 3 (estimate 173, 184 cell columns; the estimate passes from "
         "n = 2, which writes 265 cell columns)\n",
         "\"estimate\":508,\"columns\":497,\"least_n\":3,"},
        // Each zone keeps its first and last cell: 256 columns at any n; the estimate passes
        // from n = 3.
        {"pairs", zones_of(128, 2),
         "  output cell estimate at n = 1: 384 (at most 254), 256 cell columns\n"
         "  least n for every zone: none (each zone of more than one cell keeps its first and "
         "last cell: at least 256 cell columns at any n)\n",
         "\"estimate\":384,\"columns\":256,\"least_n\":null,"},
        {"many", zones_of(255, 1),
         "  output cell estimate at n = 1: 510 (at most 254), 255 cell columns\n"
         "  least n for every zone: none (more than 254 zones)\n",
         "\"estimate\":510,\"columns\":255,\"least_n\":null,"},
        {"empty", "0,0,-2,1",
         "  output cell estimate at n = 1: 5 (at most 254), 1 cell column\n"
         "  least n for every zone: 1 (estimate 5, 1 cell column)\n",
         "\"estimate\":5,\"columns\":1,\"least_n\":1,"},
    };
    for (const LeastCase& c : cases) {
        // One day and one contaminant keep the files small. Neither changes the estimate or the
        // columns, which depend on the zones and n alone.
        sample(c.name, "--to 1 --contaminants 1 --zones " + c.zones);
        const AnswersOutcome r = run({"info", c.name});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_NE(r.out.find(c.lines), std::string::npos) << c.name << "\n" << r.out;
        const AnswersOutcome json = run({"info", c.name, "--json"});
        ASSERT_EQ(json.status, 0) << c.name << json.err;
        EXPECT_NE(json.out.find(c.json), std::string::npos) << c.name << "\n" << json.out;
    }
}

struct Rz1FitCase {
    std::string name;
    std::string options; // sample writer
    // One number chooses among three treatments, so a file of 0 bytes cannot be asked for here. A
    // size above the file's own makes it longer, as 161 does for the 160 bytes of "misfit".
    long resize;         // bytes of the RZ1 file afterwards; -1: doubled; 0: as written
    std::string rxr;     // sample writer options of another run whose RXR file replaces it
    // This is compared with everything from the first "note: " to the end of the output. An empty
    // string therefore demands that there is no note at all, and several notes must stand in their
    // order.
    std::string note;    // the text form's notes, or empty
    // A piece of the JSON that is searched for, so a case may begin or end it where the fields
    // that matter to it do.
    std::string json;    // whole_records .. extra_records as --json writes them
};

// info reads every record of the stored period as a conversion of all of it reads them, and
// tells where the first record at fault lies and what is wrong with it; the sizes only tell what
// no conversion reads.
TEST_F(Answers, InfoReadsTheRz1FileAndTellsItsFirstFault) {
    // Two days every 6 hours, one contaminant, one zone of 2 cells: 16-byte records, 5 a day.
    const std::string shape = "--step 21600 --to 2 --contaminants 1 --zones 2";
    // The same record shape, but the stored day begins at 10800 s, which is 03:00. Steps of 21600
    // s from there reach 09:00, 15:00 and 21:00 and pass over 24:00.
    const std::string offgrid = "--step 21600 --from 1,10800 --to 1 --contaminants 1 --zones 2";
    // A record takes 8 bytes of stamp and 4 for each value, 16 in all, and ten of them make 160
    // bytes. In "wider" 160 bytes hold 4 records of 36 and 16 bytes over. Record 0 has its stamp
    // where both shapes put it and passes. Record 1 is looked for at byte 36, which is 4 bytes
    // into the record that starts at byte 32: its time, 43200, is taken for a day and the bits of
    // its first value for a time.
    const std::vector<Rz1FitCase> cases = {
        {"fits", shape, 160, "", "",
         "\"whole_records\":true,\"records_read\":10,\"records_good\":10,\"cut_short\":false,"
         "\"first_fault\":null,\"extra_records\":0"},
        // Records 0-4 are Jan01 00:00 to 24:00, 5-9 Jan02.
        {"cut", shape, 7 * 16, "",
         "note: cut.rz1: record 7, Jan02 12:00:00: the file ends before it: a conversion that "
         "reaches this record ends with FATAL Unexpected end of RZ1 file: cut.rz1; the 7 records "
         "before it are whole and stamped as due\n",
         "\"whole_records\":true,\"records_read\":10,\"records_good\":7,\"cut_short\":true,"
         "\"first_fault\":{\"record\":7,\"day\":2,\"date\":\"Jan02\",\"time\":\"12:00:00\","
         "\"fault\":\"end_of_file\",\"text\":\"record 7, Jan02 12:00:00: the file ends before "
         "it\",\"fatal\":\"Unexpected end of RZ1 file: cut.rz1\"},\"extra_records\":0"},
        {"inside", shape, 7 * 16 + 9, "",
         "note: inside.rz1: record 7, Jan02 12:00:00: the file ends inside it: a conversion that "
         "reaches this record ends with FATAL Unexpected end of RZ1 file: inside.rz1; the 7 "
         "records before it are whole and stamped as due\n"
         "note: inside.rz1 is no whole number of records (121 bytes, 9 bytes over 7 records of "
         "16): it ends 9 bytes into record 7, a file cut short: the records read before it are "
         "stamped as due, so the header's record size fits the file\n",
         "\"records_good\":7,\"cut_short\":true"},
        {"endofday", shape, 5 * 16, "",
         "note: endofday.rz1: record 5, Jan02 00:00:00: the file ends before it: a conversion "
         "that reaches this record ends with FATAL Unexpected end of RZ1 file: endofday.rz1; the "
         "5 records before it are whole and stamped as due\n",
         "\"records_good\":5,\"cut_short\":true"},
        {"long", shape, -1, "",
         "note: long.rz1 holds 10 records more than the header describes: no conversion reads "
         "them\n",
         "\"whole_records\":true,\"records_read\":10,\"records_good\":10,\"cut_short\":false,"
         "\"first_fault\":null,\"extra_records\":10"},
        // A piece of a record after every record described.
        {"misfit", shape, 161, "",
         "note: misfit.rz1 is no whole number of records (161 bytes, 1 byte over 10 records of "
         "16): it ends 1 byte into record 10, a file cut short: the records read before it are "
         "stamped as due, so the header's record size fits the file; no conversion reads record "
         "10\n",
         "\"whole_records\":false,\"records_read\":10,\"records_good\":10,"
         "\"cut_short\":false,\"first_fault\":null,\"extra_records\":0"},
        // The RXR file of a run of the same shape from Mar01: every record is there, none is
        // stamped as that header has it.
        {"other", shape, 0, "--step 21600 --from 60 --to 61 --contaminants 1 --zones 2",
         "note: other.rz1: record 0: stamp day 1 time 0 where day 60 time 0 is due: a "
         "conversion that reaches this record ends with FATAL Date mismatch\n",
         "\"records_good\":0,\"cut_short\":false,\"first_fault\":{\"record\":0,\"day\":60,"
         "\"date\":\"Mar01\",\"time\":\"00:00:00\",\"fault\":\"date_mismatch\","
         "\"stamp_day\":1,\"stamp_time\":0,\"text\":\"record 0: stamp day 1 time 0 where day "
         "60 time 0 is due\",\"fatal\":\"Date mismatch\"},\"extra_records\":0"},
        // The RXR file of a run with 36-byte records over 16-byte ones: record 1 of 36 bytes
        // starts inside the file's second record, in its values.
        {"wider", shape, 0, "--step 21600 --to 2 --contaminants 1 --zones 7",
         "note: wider.rz1: record 1: stamp day 43200 time 1158294221 where day 1 time 21600 is "
         "due: a conversion that reaches this record ends with FATAL Date mismatch; the 1 record "
         "before it is whole and stamped as due\n"
         "note: wider.rz1 is no whole number of records (160 bytes, 16 bytes over 4 records of "
         "36): the header's record size does not fit this file, a sign of an RXR file of "
         "another run\n",
         "\"whole_records\":false,\"records_read\":10,\"records_good\":1,\"cut_short\":false"},
        {"stamped", shape + " --time-error 3", 0, "",
         "note: stamped.rz1: record 3: stamp day 1 time 86400 where day 1 time 64800 is due: a "
         "conversion that reaches this record ends with FATAL Time mismatch; the 3 records before "
         "it are whole and stamped as due\n",
         "\"records_good\":3,\"cut_short\":false,\"first_fault\":{\"record\":3,\"day\":1,"
         "\"date\":\"Jan01\",\"time\":\"18:00:00\",\"fault\":\"time_mismatch\""},
        // One day from 03:00 every 6 hours: 03:00 to 21:00, then the record at 24:00:00 that
        // the day's times miss and the conversion does not read.
        {"offgrid", offgrid, 5 * 16, "", "",
         "\"whole_records\":true,\"records_read\":4,\"records_good\":4,\"cut_short\":false,"
         "\"first_fault\":null,\"extra_records\":0"},
        {"offgridend", offgrid, 4 * 16, "",
         "note: offgridend.rz1 ends before its last record, at 24:00:00 of the last day, which "
         "the conversion does not read\n",
         "\"records_read\":4,\"records_good\":4,\"cut_short\":false,\"first_fault\":null"},
        {"offgridcut", offgrid, 3 * 16, "",
         "note: offgridcut.rz1: record 3, Jan01 21:00:00: the file ends before it: a conversion "
         "that reaches this record ends with FATAL Unexpected end of RZ1 file: offgridcut.rz1; "
         "the 3 records before it are whole and stamped as due\n",
         "\"records_read\":4,\"records_good\":3,\"cut_short\":true"},
    };
    for (const Rz1FitCase& c : cases) {
        sample(c.name, c.options);
        if (!c.rxr.empty()) {
            // A second project is written under another name and only its RXR file is copied over.
            // The RZ1 file of the case stays as it was, which gives a header that belongs to other
            // data.
            sample("run-of-" + c.name, c.rxr);
            // The project's own RXR file is already there, and without overwrite_existing
            // copy_file would throw instead of replacing it.
            fs::copy_file("run-of-" + c.name + ".rxr", c.name + ".rxr",
                          fs::copy_options::overwrite_existing);
        }
        const fs::path rz1 = c.name + ".rz1";
        if (c.resize < 0) {
            // The file is read into memory completely before it is opened for appending, so what
            // is appended is its old contents exactly once. The output stream is a temporary: it
            // is flushed and closed at the end of its statement, before the command looks at the
            // size.
            std::ifstream in(rz1, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            std::ofstream(rz1, std::ios::binary | std::ios::app) << bytes;
        } else if (c.resize > 0) {
            // Cuts the file, or fills it up with zero bytes when the size asked for is larger.
            fs::resize_file(rz1, std::uintmax_t(c.resize));
        }
        // Taken after the files of the case have been changed, so that only what the command does
        // can make a difference.
        const auto before = listing();
        const AnswersOutcome text = run({"info", c.name});
        ASSERT_EQ(text.status, 0) << c.name << text.err;
        const std::size_t notes = text.out.find("note: ");
        // The test for npos comes first because substr throws when it is given a start beyond the
        // end of the text.
        EXPECT_EQ(notes == std::string::npos ? "" : text.out.substr(notes), c.note) << c.name;
        const AnswersOutcome json = run({"info", c.name, "--json"});
        ASSERT_EQ(json.status, 0) << c.name;
        // Text and JSON come from two separate runs on the same files, so a case also shows that
        // both forms tell the same fault.
        EXPECT_NE(json.out.find(c.json), std::string::npos) << c.name << "\n" << json.out;
        EXPECT_EQ(listing(), before) << c.name;
    }
}

struct RefusedProjectCase {
    std::string name;
    std::string options; // sample writer
    // Unlike the messages of the mistake cases, this one is complete: it includes the program's
    // name in front and the line end.
    std::string message;
};

// The same checks as the program's, before its first question: the message names the file.
TEST_F(Answers, ProjectsTheProgramRefusesGiveStatus2AndTheProgramsReport) {
    const std::vector<RefusedProjectCase> cases = {
        {"nores", "--no-results", "tessavo-answers: nores.rxr: FATAL No results available\n"},
        {"noone", "--zones 4 --cells 3",
         "tessavo-answers: noone.rxr: FATAL Zone cell counts add up to more than _nC1D in RXR "
         "file: noone.rxr\n"},
        {"short", "--truncate 10",
         "tessavo-answers: short.rz1: FATAL RZ1 file is smaller than one record of 920 bytes: "
         "short.rz1\n"},
    };
    for (const RefusedProjectCase& c : cases) {
        sample(c.name, c.options);
        // The three commands must give the same report, as the project is looked at before they go
        // their different ways. For make and check the empty standard output also shows that
        // nothing was written or judged before the project was found unusable.
        for (const char* command : {"info", "make", "check"}) {
            const AnswersOutcome r = run({command, c.name});
            EXPECT_EQ(r.status, 2) << command << " " << c.name;
            EXPECT_EQ(r.out, "") << command << " " << c.name;
            EXPECT_EQ(r.err, c.message) << command;
        }
    }
    // Neither file of this project exists. The report names the RXR file, so that is the one
    // looked for first.
    const AnswersOutcome missing = run({"info", "nothere"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tessavo-answers: nothere.rxr: FATAL Failed to open RXR file: "
                           "nothere.rxr\n");
    // This takes the RZ1 file away from "demo" for the rest of this test. SetUp writes the project
    // anew for the next one, and the checks below use "part" for that reason.
    fs::remove("demo.rz1");
    const AnswersOutcome no_rz1 = run({"info", "demo"});
    EXPECT_EQ(no_rz1.err, "tessavo-answers: demo.rz1: FATAL Failed to open RZ1 file: demo.rz1\n");
    // From here on the project is in order and the answer file is what fails. The message then
    // begins with the project's name and ends with the system's own error text, and the status is
    // 2 because no answer was judged.
    const AnswersOutcome no_answers = run({"check", "part", "nothere.ans"});
    EXPECT_EQ(no_answers.status, 2);
    EXPECT_EQ(no_answers.err, "tessavo-answers: part: cannot read the answer file nothere.ans: No "
                              "such file or directory\n");
    // A directory exists under the name that is given, so this is a different failure from a
    // missing file: the system's text for it is "Is a directory".
    fs::create_directory("folder.ans");
    const AnswersOutcome folder = run({"check", "part", "folder.ans"});
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "tessavo-answers: part: cannot read the answer file folder.ans: Is a "
                          "directory\n");
}

// ---- make -----------------------------------------------------------------------------------

struct MakeCase {
    std::string project;
    std::vector<std::string> options;
    // The whole standard output: a line for each question of the project's dialogue, the last one
    // empty for the closing pause. "demo" is asked for two dates first and gets six lines, "part"
    // gets four.
    std::string lines;
};

TEST_F(Answers, MakeWritesExplicitAnswerLines) {
    // Choices that are left out are written as what they stand for and not as empty lines, so the
    // lines name the items they were made for. Lists come out in one form whatever was typed: a
    // run of three or more items as a range, two neighbours with a comma. "0-2" becomes "1,2"
    // because the items count from 1, and "2- 3" with its blank is the closed range of 2 and 3.
    const std::vector<MakeCase> cases = {
        {"demo", {}, "Jan01\nJan03\n1-3\n1-5\n1\n\n"},
        {"demo",
         {"--from", "jan 2", "--contaminants", "1,3", "--zones", "3 5", "--every", "2"},
         "Jan02\nJan03\n1,3\n3,5\n2\n\n"},
        {"demo",
         {"--to=2 JAN", "--zones", "2-", "--contaminants", "all"},
         "Jan01\nJan02\n1-3\n2-5\n1\n\n"},
        {"demo", {"--zones", "04", "--contaminants", "0-2"}, "Jan01\nJan03\n1,2\n4\n1\n\n"},
        {"part", {"--zones", "2,3", "--every", "auto"}, "1-3\n2,3\n1\n\n"},
        {"part", {"--contaminants", "3-"}, "3\n1-3\n1\n\n"},
        {"part", {"--contaminants", "2- 3"}, "2,3\n1-3\n1\n\n"},
        // The resolution as the dialogue reads it: a leading 0 is octal, 0x hexadecimal.
        {"demo", {"--every", "010"}, "Jan01\nJan03\n1-3\n1-5\n8\n\n"},
        {"demo", {"--every", "0x10"}, "Jan01\nJan03\n1-3\n1-5\n16\n\n"},
        {"demo", {"--every", " +3"}, "Jan01\nJan03\n1-3\n1-5\n3\n\n"},
    };
    for (const MakeCase& c : cases) {
        std::vector<std::string> args = {"make", c.project};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const AnswersOutcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // make writes for a pipe into the program, so its output is compared whole: one line too
        // many would be taken as the answer to the next question.
        EXPECT_EQ(r.out, c.lines);
    }
}

// auto: the least n whose Z1D files have at most 254 cell columns, which passes the estimate too.
TEST_F(Answers, MakeChoosesTheLeastResolutionThatPasses) {
    // With a single day stored, these projects are asked for no dates, so the expected lines below
    // begin with the contaminants.
    sample("wide", "--to 1 --zones 400,200");
    sample("apart", "--to 1 --zones " + zones_of(10, 49, ",7"));
    // 129 zones: 128 of two cells and one of a single cell. The case below selects the first 127,
    // the most zones of two cells that fit, since 127 * 2 = 254.
    sample("pairs", "--to 1 --zones " + zones_of(128, 2, ",1"));
    // For zones 1-9 and 11 of "apart", n = 1 would write 9 * 49 + 7 = 448 columns and n = 2 writes
    // 9 * 26 + 5 = 239, so auto takes 2. With zones 1-10 it is 10 * 26 = 260 at n = 2, above 254,
    // although the estimate of 250 passes; auto goes on to n = 3 with 180.
    const std::vector<MakeCase> cases = {
        {"wide", {"--every", "auto"}, "1-3\n1,2\n3\n\n"},
        // The estimate passes at n = 2 (254), whose files have 265 cell columns.
        {"apart", {"--every", "auto"}, "1-3\n1-11\n3\n\n"},
        {"apart", {"--zones", "1-10", "--every", "auto"}, "1-3\n1-10\n3\n\n"},
        {"apart", {"--zones", "1-9,11", "--every", "auto"}, "1-3\n1-9,11\n2\n\n"},
        // The dialogue takes an n that passes the estimate, whatever its columns.
        {"apart", {"--every", "2"}, "1-3\n1-11\n2\n\n"},
        // 127 zones of 2 cells: 254 columns at n = 1 and at every n, the estimate 254 from
        // n = 2.
        {"pairs", {"--zones", "1-127", "--every", "auto"}, "1-3\n1-127\n2\n\n"},
    };
    for (const MakeCase& c : cases) {
        std::vector<std::string> args = {"make", c.project};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const AnswersOutcome r = run(args);
        ASSERT_EQ(r.status, 0) << c.project << " " << r.err;
        EXPECT_EQ(r.err, "") << c.project;
        EXPECT_EQ(r.out, c.lines) << c.project;
    }
}

struct RefusedChoiceCase {
    std::string project;
    std::vector<std::string> options;
    // The message has no line end; the loop adds it together with the name of the program and of
    // the project.
    std::string message; // after "tessavo-answers: PROJECT: "
};

TEST_F(Answers, MakeRefusesAChoiceWithOneMessageNamingTheOption) {
    sample("wide", "--to 1 --zones 400,200");
    sample("pairs", "--to 1 --zones " + zones_of(128, 2, ",1"));
    // The list starts with one zone and the loop adds 254, which makes 255 zones of one cell. That
    // is one more than the limit, and as a zone counts at least 1 in the estimate, no n can bring
    // it down.
    sample(
        "many", "--to 1 --zones " + [] {
            std::string z = "1";
            for (int i = 1; i < 255; ++i) z += ",1";
            return z;
        }());
    // The option named in front tells which choice to change. If only one date was given, the
    // message names that option, although the period it shows includes the default for the other;
    // "--from/--to" appears when both were given. The limits are tried just past their edge or
    // clearly beyond it: 32768 is one above the largest resolution, and "jan 2" with 40 blanks has
    // 45 characters where 39 are allowed.
    const std::vector<RefusedChoiceCase> cases = {
        {"part",
         {"--from", "Feb09"},
         "--from: this project's dialogue asks no dates: its results (Feb09 01:00:00 to Feb10 "
         "12:00:00) do not cover whole days over more than one day, and the whole stored period "
         "is converted"},
        {"demo",
         {"--from", "Feb30"},
         "--from \"Feb30\": not a date (a month and a day of it, as Jan02 or \"jan 2\")"},
        {"demo",
         {"--to", "Jan04"},
         "--to: Jan01 to Jan04 is not within the stored period Jan01 to Jan03"},
        {"demo",
         {"--from", "Dec31"},
         "--from: Dec31 to Jan03 is not within the stored period Jan01 to Jan03"},
        {"demo",
         {"--from", "Jan03", "--to", "Jan01"},
         "--from/--to: Jan03 to Jan01 is not within the stored period Jan01 to Jan03"},
        {"demo",
         {"--zones", "08,09"},
         "--zones \"08,09\": entry 1 selects no 1D zone of 1-5 (it counts as 0: a number with a "
         "leading 0 is octal, and 08 or 09 is no octal number)"},
        {"demo", {"--zones", "1,7"}, "--zones \"1,7\": entry 2 selects no 1D zone of 1-5"},
        {"demo",
         {"--contaminants", "0"},
         "--contaminants \"0\": entry 1 selects no contaminant of 1-3 (it counts as 0: a number "
         "with a leading 0 is octal, and 08 or 09 is no octal number)"},
        {"demo",
         {"--contaminants", "3-2"},
         "--contaminants \"3-2\": entry 1 selects no contaminant of 1-3"},
        // A closed range that runs past the last item: the dialogue would cut it there.
        {"part",
         {"--contaminants", "3- 5"},
         "--contaminants \"3- 5\": entry 1 runs from 3 to 5, past the last contaminant 3"},
        {"demo",
         {"--zones", "2,4-9"},
         "--zones \"2,4-9\": entry 2 runs from 4 to 9, past the "
         "last 1D zone 5"},
        {"demo",
         {"--from", "jan 2" + std::string(40, ' ')},
         "--from \"jan 2" + std::string(40, ' ') +
             "\": longer than the 39 characters of a date answer"},
        {"demo",
         {"--zones", "1;2"},
         "--zones \"1;2\": invalid character \";\" (a list holds numbers, ranges a-b and a-, "
         "blanks and commas; or all)"},
        {"demo", {"--zones", "-2"}, "--zones \"-2\": a range sign with no number before it"},
        {"demo", {"--every", "0"}, "--every \"0\": not a whole number from 1 to 32767, nor auto"},
        {"demo", {"--every", "2x"}, "--every \"2x\": not a whole number from 1 to 32767, nor auto"},
        {"demo",
         {"--every", "08"},
         "--every \"08\": not a whole number from 1 to 32767, nor auto (a leading 0 makes it "
         "octal, and 8 and 9 are no octal digits)"},
        {"demo",
         {"--every", "32768"},
         "--every \"32768\": not a whole number from 1 to 32767, "
         "nor auto"},
        {"demo", {"--every", "-2"}, "--every \"-2\": not a whole number from 1 to 32767, nor auto"},
        {"wide",
         {"--every", "2"},
         "--every 2: the selected 1D zones give 302 cells, more than 254; --every 3 (the least "
         "n) or auto keeps them within it"},
        {"wide",
         {},
         "--every 1: the selected 1D zones give 602 cells, more than 254; --every 3 (the least "
         "n) or auto keeps them within it"},
        // The estimate passes from n = 3; the first and last cells make 257 columns.
        {"pairs",
         {"--every", "auto"},
         "--every auto: no n keeps the selected 1D zones within 254 cell columns (each zone of "
         "more than one cell keeps its first and last cell: at least 257 cell columns at any n): "
         "select fewer zones"},
        {"many",
         {"--every", "auto"},
         "--every auto: no n keeps the selected 1D zones within 254 cells (each zone counts at "
         "least 1): select at most 254 zones"},
    };
    for (const RefusedChoiceCase& c : cases) {
        std::vector<std::string> args = {"make", c.project};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const AnswersOutcome r = run(args);
        EXPECT_EQ(r.status, 2) << c.message;
        // A refused choice must leave standard output empty. The output is meant to be piped into
        // the program, which would take the first lines of an unfinished answer for real ones.
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(r.err, "tessavo-answers: " + c.project + ": " + c.message + "\n");
    }
}

// ---- check ----------------------------------------------------------------------------------

TEST_F(Answers, CheckTellsWhatEachLineMeansAndGivesAVerdict) {
    const std::vector<CheckCase> cases = {
        {"WholeRun", "demo", "jan 2\n\n1,3\n3 5\n2\n\n", 0,
         "line 1: start date \"jan 2\" -> Jan02\n"
         "line 2: end date \"\" -> Jan03 (the default)\n"
         "line 3: contaminants \"1,3\" -> 1 3\n"
         "line 4: 1D zones \"3 5\" -> 3 5\n"
         "line 5: resolution \"2\" -> n = 2, estimate 25 of at most 254 cells, 26 cell columns\n"
         "line 6: closing pause\n"
         "OK: 6 lines: Jan02 to Jan03, contaminants 1 3, 1D zones 3 5, n = 2\n"},
        {"NoPauseLine", "part", "2\n\n1", 0,
         "line 1: contaminants \"2\" -> 2\n"
         "line 2: 1D zones \"\" -> 1-3 (all)\n"
         "line 3: resolution \"1\" -> n = 1, estimate 12 of at most 254 cells, 9 cell columns\n"
         "OK: 3 lines: the stored period Feb09 01:00:00 to Feb10 12:00:00, contaminants 2, 1D "
         "zones 1-3, n = 1\n"},
        // The README's old answer file on a project without date questions.
        {"DateLinesOnAProjectWithoutDates", "part", "\n\n1,3\n\n2\n\n", 1,
         "line 1: contaminants \"\" -> 1-3 (all)\n"
         "line 2: 1D zones \"\" -> 1-3 (all)\n"
         "line 3: resolution \"1,3\" refused, read again\n"
         "line 4: resolution \"\" refused, read again\n"
         "line 5: resolution \"2\" -> n = 2, estimate 7 of at most 254 cells, 7 cell columns\n"
         "line 6: closing pause\n"
         "NOT OK: line 3: resolution \"1,3\" refused, read again (and 1 more problem)\n"},
        {"NotOctal", "demo", "\n\n1\n08,09\n1\n\n", 1,
         "line 1: start date \"\" -> Jan01 (the default)\n"
         "line 2: end date \"\" -> Jan03 (the default)\n"
         "line 3: contaminants \"1\" -> 1\n"
         "line 4: 1D zones \"08,09\" -> none; entry 1 selects nothing: it counts as 0 (0, a "
         "number with a leading 0 and an 8 or 9 in it, or one above 32767); entry 2 selects "
         "nothing: it counts as 0 (0, a number with a leading 0 and an 8 or 9 in it, or one "
         "above 32767); no 1D zone selected: the Z1D files would hold only dates and times\n"
         "line 5: resolution \"1\" -> n = 1, estimate 0 of at most 254 cells, 0 cell columns\n"
         "line 6: closing pause\n"
         "NOT OK: line 4: 1D zones \"08,09\" -> none; entry 1 selects nothing: it counts as 0 "
         "(0, a number with a leading 0 and an 8 or 9 in it, or one above 32767); entry 2 "
         "selects nothing: it counts as 0 (0, a number with a leading 0 and an 8 or 9 in it, "
         "or one above 32767); no 1D zone selected: the Z1D files would hold only dates and "
         "times\n"},
        {"EntryAboveTheCount", "part", "1,7\n\n1\n", 1,
         "line 1: contaminants \"1,7\" -> 1; entry 2 selects nothing: it starts at 7, above the "
         "last item 3\n"
         "line 2: 1D zones \"\" -> 1-3 (all)\n"
         "line 3: resolution \"1\" -> n = 1, estimate 12 of at most 254 cells, 9 cell columns\n"
         "NOT OK: line 1: contaminants \"1,7\" -> 1; entry 2 selects nothing: it starts at 7, "
         "above the last item 3\n"},
        {"RefusedAndStrayRangeSign", "part", "1;2\n-1\n2\n\n\n", 1,
         "line 1: contaminants \"1;2\" refused: invalid character \";\", asked again\n"
         "line 2: contaminants \"-1\" refused: a range sign with no number before it, asked "
         "again\n"
         "line 3: contaminants \"2\" -> 2\n"
         "line 4: 1D zones \"\" -> 1-3 (all)\n"
         "line 5: resolution \"\" refused, read again\n"
         "line 6: the answers end before the resolution: the run ends with FATAL Failed to "
         "process input\n"
         "NOT OK: line 1: contaminants \"1;2\" refused: invalid character \";\", asked again "
         "(and 3 more problems; line 6: the answers end before the resolution: the run ends "
         "with FATAL Failed to process input)\n"},
        {"EndsBeforeTheZones", "demo", "\n\n1\n", 1,
         "line 1: start date \"\" -> Jan01 (the default)\n"
         "line 2: end date \"\" -> Jan03 (the default)\n"
         "line 3: contaminants \"1\" -> 1\n"
         "line 4: the answers end before the 1D zones: the run ends with FATAL Failed to "
         "process input\n"
         "NOT OK: line 4: the answers end before the 1D zones: the run ends with FATAL Failed "
         "to process input\n"},
        {"DaysNotStored", "demo", "Jan04\n\n", 1,
         "line 1: start date \"Jan04\" -> Jan04\n"
         "line 2: end date \"\" -> Jan03 (the default)\n"
         "line 2: Jan04 to Jan03 is not within the stored period Jan01 to Jan03: the run ends "
         "with FATAL Dates are not within the available period\n"
         "NOT OK: line 2: Jan04 to Jan03 is not within the stored period Jan01 to Jan03: the "
         "run ends with FATAL Dates are not within the available period\n"},
        {"RefusedDateAndLeftOverLines", "demo", "Feb30\nJan02\n\n2\n\n1\n\nmore\nlines\r\n", 1,
         "line 1: start date \"Feb30\" refused: not a valid date, asked again\n"
         "line 2: start date \"Jan02\" -> Jan02\n"
         "line 3: end date \"\" -> Jan03 (the default)\n"
         "line 4: contaminants \"2\" -> 2\n"
         "line 5: 1D zones \"\" -> 1-5 (all)\n"
         "line 6: resolution \"1\" -> n = 1, estimate 81 of at most 254 cells, 76 cell columns\n"
         "line 7: closing pause\n"
         "line 8: \"more\" left after the closing pause (and 1 more line): these answers were "
         "not written for this dialogue\n"
         "NOT OK: line 1: start date \"Feb30\" refused: not a valid date, asked again (and 1 "
         "more problem)\n"},
    };
    expect_checks(cases);
}

// The 254-cell refusal names the least n; long and unended lines are read in pieces.
TEST_F(Answers, CheckOfTheCellLimitAndOfLongLines) {
    // Two zones whose estimate is above 254 at n = 1, with a single day stored, so that the
    // answers begin with the contaminants.
    sample("wide", "--to 1 --zones 400,200");
    const AnswersOutcome limit = run({"check", "wide"}, "1\n\n1\n2\n3\n");
    // The answers do reach a valid selection in the end, but a refusal on the way is enough for
    // status 1: the script was not written for what the dialogue asked.
    EXPECT_EQ(limit.status, 1);
    EXPECT_EQ(
        limit.out,
        "line 1: contaminants \"1\" -> 1\n"
        "line 2: 1D zones \"\" -> 1 2 (all)\n"
        "line 3: resolution \"1\" -> n = 1, estimate 602 cells, above 254: the 1D zones "
        "and the resolution are asked again (n = 3 keeps these zones within 254)\n"
        "line 4: 1D zones \"2\" -> 2\n"
        "line 5: resolution \"3\" -> n = 3, estimate 67 of at most 254 cells, 68 cell columns\n"
        "NOT OK: line 3: resolution \"1\" -> n = 1, estimate 602 cells, above 254: the 1D "
        "zones and the resolution are asked again (n = 3 keeps these zones within 254)\n");

    // The run takes an n that passes the estimate; a note tells the columns past 254.
    sample("apart", "--to 1 --contaminants 1 --zones " + zones_of(10, 49, ",7"));
    // At n = 3 a zone of two cells counts 2 / 3 + 1 = 1 in the estimate, so the 129 zones give
    // 129, while the files get 128 * 2 + 1 = 257 columns.
    sample("pairs", "--to 1 --contaminants 1 --zones " + zones_of(128, 2, ",1"));
    // What decides between OK and NOT OK is the estimate, because the dialogue tests that. Too
    // many columns only add a note, which leaves the status at 0 and is not counted as a problem.
    // The note gives the number twice, since the Date and Time columns come on top: 265 and 267.
    expect_checks({
        {"EstimatePassesWithMoreColumns", "apart", "\n\n2\n\n", 0,
         "line 1: contaminants \"\" -> 1 (all)\n"
         "line 2: 1D zones \"\" -> 1-11 (all)\n"
         "line 3: resolution \"2\" -> n = 2, estimate 254 of at most 254 cells, 265 cell "
         "columns\n"
         "note: the Z1D files get 265 cell columns (267 with Date and Time), more than 254, "
         "though the estimate passes; n = 3 keeps these zones within 254 cell columns\n"
         "line 4: closing pause\n"
         "OK: 4 lines: the stored period Jan01 00:00:00 to Jan01 24:00:00, contaminants 1, 1D "
         "zones 1-11, n = 2\n"},
        {"ColumnsWithinTheLimit", "apart", "\n\n3\n\n", 0,
         "line 1: contaminants \"\" -> 1 (all)\n"
         "line 2: 1D zones \"\" -> 1-11 (all)\n"
         "line 3: resolution \"3\" -> n = 3, estimate 173 of at most 254 cells, 184 cell "
         "columns\n"
         "line 4: closing pause\n"
         "OK: 4 lines: the stored period Jan01 00:00:00 to Jan01 24:00:00, contaminants 1, 1D "
         "zones 1-11, n = 3\n"},
        {"NoResolutionKeepsTheColumns", "pairs", "\n\n3\n\n", 0,
         "line 1: contaminants \"\" -> 1 (all)\n"
         "line 2: 1D zones \"\" -> 1-129 (all)\n"
         "line 3: resolution \"3\" -> n = 3, estimate 129 of at most 254 cells, 257 cell "
         "columns\n"
         "note: the Z1D files get 257 cell columns (259 with Date and Time), more than 254, "
         "though the estimate passes; no n keeps these zones within 254 cell columns (each zone "
         "of more than one cell keeps its first and last cell: at least 257 cell columns at any "
         "n)\n"
         "line 4: closing pause\n"
         "OK: 4 lines: the stored period Jan01 00:00:00 to Jan01 24:00:00, contaminants 1, 1D "
         "zones 1-129, n = 3\n"},
    });

    // The answer may have 253 characters, and this line has 255 before its end. The first 254, all
    // blanks, are refused as one piece. The "2" that remains answers the same question when it is
    // asked again, still under line number 1, and the lines after it keep their own numbers.
    const AnswersOutcome pieces = run({"check", "part"}, std::string(254, ' ') + "2\n\n1\n\n");
    EXPECT_EQ(pieces.status, 1);
    EXPECT_EQ(pieces.out, "line 1: contaminants \"" + std::string(254, ' ') +
                              "\" refused: longer than 253 characters, asked again; the rest "
                              "of the line is read as the next answer\n"
                              "line 1 (rest): contaminants \"2\" -> 2\n"
                              "line 2: 1D zones \"\" -> 1-3 (all)\n"
                              "line 3: resolution \"1\" -> n = 1, estimate 12 of at most 254 "
                              "cells, 9 cell columns\n"
                              "line 4: closing pause\n"
                              "NOT OK: line 1: contaminants \"" +
                              std::string(254, ' ') +
                              "\" refused: longer than 253 characters, asked again; the rest "
                              "of the line is read as the next answer\n");

    // The only line has no line end, so it is refused as an answer to the contaminants, and the
    // question asked again finds no more input. Both problems carry the number 1, as no second
    // line was begun. The resolution differs: the case NoPauseLine above has it accepted without a
    // line end.
    const AnswersOutcome unended = run({"check", "part"}, "1");
    EXPECT_EQ(unended.status, 1);
    EXPECT_EQ(unended.out, "line 1: contaminants \"1\" refused: the last line has no line end, "
                           "asked again\n"
                           "line 1: the answers end before the contaminants: the run ends with "
                           "FATAL Failed to process input\n"
                           "NOT OK: line 1: contaminants \"1\" refused: the last line has no "
                           "line end, asked again (and 1 more problem; line 1: the answers end "
                           "before the contaminants: the run ends with FATAL Failed to process "
                           "input)\n");
}

// Where the run would end with a FATAL report on the data or on a Z1D file, check says so: it
// tries the Z1D files of the selection where the run opens them, and reads every record of the
// period that the answers choose. What the answers do not reach is not its concern.
TEST_F(Answers, CheckReadsTheRecordsAndTriesTheZ1dFilesOfTheAnswers) {
    sample("cut", "");
    // Ten whole records and half of the next: 9200 + 460 bytes. Record 10 is the first that cannot
    // be read, and being cut inside is reported in other words than being absent, as record 25
    // shows in the case PeriodAfterTheCut.
    fs::resize_file("cut.rz1", 10 * 920 + 460); // ends in the middle of Jan01 10:00:00
    sample("other", "");
    // 60 is Mar01, as 31 + 28 + 1 = 60, and 1200 s is 00:20. Because the period does not begin at
    // 00:00, the dialogue for this header asks no dates, and the answers to "other" begin with the
    // contaminants.
    sample("run-of-other", "--from 60,1200 --to 62"); // the same record size, from Mar01 00:20
    // Only the header is replaced. The records keep their stamps from Jan01 on, so the first one
    // read is already at fault: day 1 where day 60 is due.
    fs::copy_file("run-of-other.rxr", "other.rxr", fs::copy_options::overwrite_existing);
    // With 25 records a day, record 30 is the sixth of the second day, 05:00 or 18000 s. Its stamp
    // is wrong in both parts, day 3 and time 18001, and the report is the one for the date.
    sample("stamps", "--stamp-error 30");
    // Contaminant 2 has the number 1 in its file name, as these names count from 0. A directory of
    // that name keeps the file from being opened, even for a user who may write everywhere.
    fs::create_directory("demo-ctm1.z1d");
    // The start of the output for the cases on a project with date questions that leave both dates
    // at their defaults. Cases that type a date, or whose project asks none, write out their own
    // first lines.
    const std::string head = "line 1: start date \"\" -> Jan01 (the default)\n"
                             "line 2: end date \"\" -> Jan03 (the default)\n";
    // The place of a problem in the output shows when the run would meet it: a Z1D file right
    // after the contaminants are chosen, a record after the resolution and before the closing
    // pause. The check goes on past the first fatal problem, so Z1dFileBeforeTheEndOfTheAnswers
    // lists two and its verdict takes the earlier one. A choice that avoids the trouble passes:
    // contaminants 1 and 3 do not touch the directory in the place of the file of contaminant 2.
    const std::vector<CheckCase> cases = {
        {"CutInsideARecord", "cut", "\n\n1\n3\n1\n\n", 1,
         head + "line 3: contaminants \"1\" -> 1\n"
                "line 4: 1D zones \"3\" -> 3\n"
                "line 5: resolution \"1\" -> n = 1, estimate 36 of at most 254 cells, 35 cell "
                "columns\n"
                "record 10, Jan01 10:00:00: the file ends inside it: the run ends with FATAL "
                "Unexpected end of RZ1 file: cut.rz1\n"
                "line 6: closing pause\n"
                "NOT OK: record 10, Jan01 10:00:00: the file ends inside it: the run ends with "
                "FATAL Unexpected end of RZ1 file: cut.rz1\n"},
        // A period from Jan02 starts at record 25, where the file has already ended.
        {"PeriodAfterTheCut", "cut", "Jan02\n\n1\n3\n1\n\n", 1,
         "line 1: start date \"Jan02\" -> Jan02\n"
         "line 2: end date \"\" -> Jan03 (the default)\n"
         "line 3: contaminants \"1\" -> 1\n"
         "line 4: 1D zones \"3\" -> 3\n"
         "line 5: resolution \"1\" -> n = 1, estimate 36 of at most 254 cells, 35 cell columns\n"
         "record 25, Jan02 00:00:00: the file ends before it: the run ends with FATAL "
         "Unexpected end of RZ1 file: cut.rz1\n"
         "line 6: closing pause\n"
         "NOT OK: record 25, Jan02 00:00:00: the file ends before it: the run ends with FATAL "
         "Unexpected end of RZ1 file: cut.rz1\n"},
        // Record 30 (Jan02 05:00:00) carries a wrong stamp: a period of Jan01 alone does not
        // reach it, the whole period does.
        {"PeriodBeforeTheDamage", "stamps", "Jan01\nJan01\n1\n3\n1\n\n", 0,
         "line 1: start date \"Jan01\" -> Jan01\n"
         "line 2: end date \"Jan01\" -> Jan01\n"
         "line 3: contaminants \"1\" -> 1\n"
         "line 4: 1D zones \"3\" -> 3\n"
         "line 5: resolution \"1\" -> n = 1, estimate 36 of at most 254 cells, 35 cell columns\n"
         "line 6: closing pause\n"
         "OK: 6 lines: Jan01 to Jan01, contaminants 1, 1D zones 3, n = 1\n"},
        {"PeriodThroughTheDamage", "stamps", "\n\n1\n3\n1\n\n", 1,
         head + "line 3: contaminants \"1\" -> 1\n"
                "line 4: 1D zones \"3\" -> 3\n"
                "line 5: resolution \"1\" -> n = 1, estimate 36 of at most 254 cells, 35 cell "
                "columns\n"
                "record 30: stamp day 3 time 18001 where day 2 time 18000 is due: the run ends "
                "with FATAL Date mismatch\n"
                "line 6: closing pause\n"
                "NOT OK: record 30: stamp day 3 time 18001 where day 2 time 18000 is due: the run "
                "ends with FATAL Date mismatch\n"},
        {"OtherRunsHeader", "other", "1\n3\n1\n\n", 1,
         "line 1: contaminants \"1\" -> 1\n"
         "line 2: 1D zones \"3\" -> 3\n"
         "line 3: resolution \"1\" -> n = 1, estimate 36 of at most 254 cells, 35 cell columns\n"
         "record 0: stamp day 1 time 0 where day 60 time 1200 is due: the run ends with FATAL "
         "Date mismatch\n"
         "line 4: closing pause\n"
         "NOT OK: record 0: stamp day 1 time 0 where day 60 time 1200 is due: the run ends with "
         "FATAL Date mismatch\n"},
        {"DirectoryInAZ1dFilesPlace", "demo", "\n\n1-3\n3\n1\n\n", 1,
         head + "line 3: contaminants \"1-3\" -> 1-3\n"
                "demo-ctm1.z1d: a directory is in its place: the run ends with FATAL Could not "
                "open demo-ctm1.z1d\n"
                "line 4: 1D zones \"3\" -> 3\n"
                "line 5: resolution \"1\" -> n = 1, estimate 36 of at most 254 cells, 35 cell "
                "columns\n"
                "line 6: closing pause\n"
                "NOT OK: demo-ctm1.z1d: a directory is in its place: the run ends with FATAL "
                "Could not open demo-ctm1.z1d\n"},
        {"DirectoryOfAnotherContaminant", "demo", "\n\n1,3\n3\n1\n\n", 0,
         head + "line 3: contaminants \"1,3\" -> 1 3\n"
                "line 4: 1D zones \"3\" -> 3\n"
                "line 5: resolution \"1\" -> n = 1, estimate 36 of at most 254 cells, 35 cell "
                "columns\n"
                "line 6: closing pause\n"
                "OK: 6 lines: Jan01 to Jan03, contaminants 1 3, 1D zones 3, n = 1\n"},
        // The run ends at the first FATAL report: the Z1D files come before the answers end.
        {"Z1dFileBeforeTheEndOfTheAnswers", "demo", "\n\n2\n", 1,
         head + "line 3: contaminants \"2\" -> 2\n"
                "demo-ctm1.z1d: a directory is in its place: the run ends with FATAL Could not "
                "open demo-ctm1.z1d\n"
                "line 4: the answers end before the 1D zones: the run ends with FATAL Failed to "
                "process input\n"
                "NOT OK: demo-ctm1.z1d: a directory is in its place: the run ends with FATAL "
                "Could not open demo-ctm1.z1d (and 1 more problem)\n"},
        // A closed range is cut at the count without a word: written for more items.
        {"RangePastTheLastItem", "part", "1-4\n2 3-9\n1\n\n", 1,
         "line 1: contaminants \"1-4\" -> 1-3; entry 1 runs from 1 to 4, past the last item 3\n"
         "line 2: 1D zones \"2 3-9\" -> 2 3; entry 2 runs from 3 to 9, past the last item 3\n"
         "line 3: resolution \"1\" -> n = 1, estimate 11 of at most 254 cells, 9 cell columns\n"
         "line 4: closing pause\n"
         "NOT OK: line 1: contaminants \"1-4\" -> 1-3; entry 1 runs from 1 to 4, past the last "
         "item 3 (and 1 more problem)\n"},
        {"OpenRangeToTheLastItem", "part", "2-\n3-3\n1\n\n", 0,
         "line 1: contaminants \"2-\" -> 2 3\n"
         "line 2: 1D zones \"3-3\" -> 3\n"
         "line 3: resolution \"1\" -> n = 1, estimate 5 of at most 254 cells, 4 cell columns\n"
         "line 4: closing pause\n"
         "OK: 4 lines: the stored period Feb09 01:00:00 to Feb10 12:00:00, contaminants 2 3, 1D "
         "zones 3, n = 1\n"},
    };
    // The comparison of the listings in expect_checks carries weight here: the check must find out
    // whether the Z1D files can be opened without leaving one in the directory.
    expect_checks(cases);
}

// An answer file made for one project is refused by the check of another that lacks a day, a
// contaminant or a zone it names, or that asks other questions; one of the same shape takes it.
TEST_F(Answers, WhatMakeWritesForOneProjectOthersTakeOnlyWhenTheyHaveItsItems) {
    // "twin" differs from "part" only in the cells of zone 1, 7 instead of 0, and has as many
    // contaminants and zones. "fewer" has the same zones and period but lacks contaminant 3.
    sample("twin", "--from 40,3600 --to 41,43200 --step 1800 --zones 7,5,4");
    sample("fewer", "--from 40,3600 --to 41,43200 --step 1800 --contaminants 2 --zones 0,5,4");
    const AnswersOutcome made = run({"make", "part"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The lines are checked here because the rest of the test depends on them being explicit. An
    // empty line would mean all the contaminants of whatever project reads it, and "fewer" would
    // take it without a problem.
    ASSERT_EQ(made.out, "1-3\n1-3\n1\n\n");
    EXPECT_EQ(run({"check", "twin"}, made.out).status, 0);
    const AnswersOutcome fewer = run({"check", "fewer"}, made.out);
    EXPECT_EQ(fewer.status, 1);
    // The text begins and ends with a line end, so it matches the complete verdict: the range past
    // the last contaminant is the one problem, and no count of others follows.
    EXPECT_NE(fewer.out.find("\nNOT OK: line 1: contaminants \"1-3\" -> 1 2; entry 1 runs from 1 "
                             "to 3, past the last item 2\n"),
              std::string::npos)
        << fewer.out;
    // "demo" asks for dates first, so the line meant for the contaminants is read as a start date.
    // The expected text stops before the end of the verdict, as the lines that follow are out of
    // step too and add to its count.
    const AnswersOutcome dates = run({"check", "demo"}, made.out);
    EXPECT_EQ(dates.status, 1);
    EXPECT_NE(dates.out.find("NOT OK: line 1: start date \"1-3\" refused: not a valid date"),
              std::string::npos)
        << dates.out;
}

// The lines that make writes are the ones check accepts, on both kinds of project.
TEST_F(Answers, WhatMakeWritesCheckAccepts) {
    // The first set of arguments takes a project with date questions, the second one without. In
    // both, args[1] is the project, which the check below needs again.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"make", "demo", "--from", "Jan02", "--zones", "1,3-"},
          std::vector<std::string>{"make", "part", "--contaminants", "2-", "--every", "3"}}) {
        const AnswersOutcome made = run(args);
        ASSERT_EQ(made.status, 0) << made.err;
        // The output of make goes to the check unchanged, as it would through a pipe, so a missing
        // or additional line end would show up here.
        const AnswersOutcome checked = run({"check", args[1]}, made.out);
        EXPECT_EQ(checked.status, 0) << checked.out;
        // The line end in front is needed to tell the two verdicts apart: in "NOT OK: " the
        // letters OK follow a blank, so "\nOK: " matches only a verdict line that begins with OK.
        EXPECT_TRUE(checked.out.find("\nOK: ") != std::string::npos) << checked.out;
    }
}

} // namespace
