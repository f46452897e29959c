// End-to-end tests of tessavo-answers with the program: the lines that make writes, piped into
// tessavo, convert exactly what the options say (the Z1D files' names, header lines and rows),
// on projects with and without date questions and with a selection that needs n > 1; auto as the
// least n whose header line keeps within 254 cell columns; and the installed command's streams
// and statuses for a mistake and a refusal.
#include "check_agrees.h"

namespace {

using namespace e2e;

// One case of the suite: how the project and its answers are made, then what the Z1D files must
// hold. The options are pasted into a shell command as they stand, so the quotes in 'jan 2' are
// the shell's. n is an expectation and is not passed on: with --every auto the tool has to arrive
// at it.
struct PipeCase {
    std::string name;
    std::vector<std::string> sample; // the sample writer's options
    std::string options;             // of make
    std::set<int> ctms, zones;       // 1-based
    int n;
    // Days count from 1 for Jan01, times are seconds of the day. A period up to the end of the
    // last stored day has its last row at kDay, 24:00:00; the case that stops at Jan03 of four
    // stored days ends one step earlier, at kDay - 21600.
    int step, from_day, from_time, to_day, to_time; // the rows
};

class MadeAnswers : public ::testing::TestWithParam<PipeCase> {};

TEST_P(MadeAnswers, PipedIntoTheProgramConvertExactlyWhatWasAsked) {
    const PipeCase& c = GetParam();
    Sandbox box;
    box.sample("p", c.sample);
    const Project p = load_project(box, "p");
    // The shell returns the status of the pipe's last command, ./tessavo, so a make that fails
    // shows up through the run it leaves without answers.
    Result r = box.run_tool(
        "/bin/sh",
        {"sh", "-c", std::string("'") + ANSWERS_EXE + "' make p " + c.options + " | ./tessavo p"},
        no_input());
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;

    std::set<std::string> files;
    // Contaminants count from 1 in the answers and from 0 in the file names: {1, 3} expects
    // p-ctm0.z1d and p-ctm2.z1d. The set is walked in ascending order, which the program's closing
    // list must follow.
    std::string listing = "\nFile(s) ";
    for (int m : c.ctms) {
        files.insert("p-ctm" + std::to_string(m - 1) + ".z1d");
        listing += "p-ctm" + std::to_string(m - 1) + ".z1d ";
    }
    EXPECT_EQ(box.z1d_files(), files);
    EXPECT_TRUE(r.out.ends_with(listing + "produced.\n")) << r.out;
    const auto columns = output_columns(p.zone_cells, c.zones, c.n);
    const auto rows = rows_between(c.step, c.from_day, c.from_time, c.to_day, c.to_time);
    for (int m : c.ctms)
        EXPECT_EQ(box.read("p-ctm" + std::to_string(m - 1) + ".z1d"),
                  header_line(columns) + data_lines(p, columns, m - 1, rows))
            << m;
    // Exactly one pause line: nothing is left over, nothing is refused.
    EXPECT_EQ(count_of(r.out, "Select 1D zones"), 1u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    E2e, MadeAnswers,
    ::testing::Values(
        PipeCase{"DatesAndEverySecondCell",
                 {},
                 "--from 'jan 2' --contaminants 1,3 --zones 3,5 --every 2",
                 {1, 3},
                 {3, 5},
                 2,
                 3600,
                 2,
                 0,
                 3,
                 kDay},
        PipeCase{"DatesEndBeforeTheLastDay",
                 {"--step", "21600", "--to", "4", "--contaminants", "2", "--zones", "3,4"},
                 "--to Jan03 --zones 2",
                 {1, 2},
                 {2},
                 1,
                 21600,
                 1,
                 0,
                 3,
                 kDay - 21600},
        PipeCase{"NoDateQuestions",
                 {"--from", "40,3600", "--to", "41,43200", "--step", "1800", "--zones", "0,5,4"},
                 "--contaminants 2- --zones 2-3",
                 {2, 3},
                 {2, 3},
                 1,
                 1800,
                 40,
                 3600,
                 41,
                 43200},
        PipeCase{"EverythingByDefault",
                 {"--step", "21600", "--to", "2"},
                 "",
                 {1, 2, 3},
                 {1, 2, 3, 4, 5},
                 1,
                 21600,
                 1,
                 0,
                 2,
                 kDay},
        // 400 / 2 + 1 + 200 / 2 + 1 = 302 cells at n = 2: auto takes n = 3.
        PipeCase{"SelectionThatNeedsNAbove1",
                 {"--to", "1", "--contaminants", "1", "--zones", "400,200", "--step", "43200"},
                 "--every auto",
                 {1},
                 {1, 2},
                 3,
                 43200,
                 1,
                 0,
                 1,
                 kDay},
        // Ten zones of 49 cells and one of 7: at n = 2 the estimate is 254 and the files would
        // have 265 cell columns; auto takes n = 3.
        PipeCase{"EstimatePassesBeforeTheColumnsDo",
                 {"--to", "1", "--contaminants", "1", "--zones", "49,49,49,49,49,49,49,49,49,49,7",
                  "--step", "43200"},
                 "--every auto",
                 {1},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                 3,
                 43200,
                 1,
                 0,
                 1,
                 kDay}),
    [](const ::testing::TestParamInfo<PipeCase>& instance) { return instance.param.name; });

// The header line of the Z1D file that `make ARGS | ./tessavo p` writes, or "" when make refuses.
std::string made_header(const Sandbox& box, const std::string& args) {
    Result r = box.run_tool(
        "/bin/sh",
        {"sh", "-c",
         std::string("rm -f p-ctm0.z1d; '") + ANSWERS_EXE + "' make p " + args + " | ./tessavo p"},
        no_input());
    const std::string text = box.read("p-ctm0.z1d");
    return text.substr(0, text.find('\n') + 1);
}

// auto gives the least n whose Z1D header line has at most 254 cell columns: the run with it
// writes such a header, and at n - 1 make refuses (the estimate) or the header has more.
TEST(E2eAnswers, AutoIsTheLeastResolutionWithinTheColumns) {
    for (const std::string zones :
         {"49,49,49,49,49,49,49,49,49,49,7", "400,200", "101,101,0,51", "253", "254", "3,0,-2,1"}) {
        Sandbox box;
        box.sample("p", {"--to", "1", "--contaminants", "1", "--step", "43200", "--zones", zones});
        Result made = box.run_tool(ANSWERS_EXE, {"tessavo-answers", "make", "p", "--every", "auto"},
                                   no_input());
        ASSERT_EQ(made.status, 0) << zones << "\n" << made;
        const std::size_t end = made.out.rfind("\n\n");
        ASSERT_NE(end, std::string::npos) << made.out;
        const int n = std::stoi(made.out.substr(made.out.rfind('\n', end - 1) + 1));
        const std::string header = made_header(box, "--every auto");
        ASSERT_FALSE(header.empty()) << zones;
        EXPECT_LE(count_of(header, "-Cell"), 254u) << zones << " n = " << n;
        if (n == 1) continue;
        const std::string below = made_header(box, "--every " + std::to_string(n - 1));
        if (!below.empty()) {
            EXPECT_GT(count_of(below, "-Cell"), 254u) << zones << " n = " << n;
        }
    }
}

TEST(E2eAnswers, MistakesAndRefusalsGoToStandardErrorWithStatus2) {
    Sandbox box;
    box.sample("p", {"--from", "40,3600", "--to", "41,43200"});
    Result mistake = box.run_tool(ANSWERS_EXE, {"tessavo-answers", "make"}, no_input());
    EXPECT_EQ(mistake.status, 2);
    EXPECT_EQ(mistake.out, "");
    EXPECT_EQ(mistake.err, "tessavo-answers: no PROJECT\n"
                           "usage: tessavo-answers make PROJECT [--from DATE] [--to DATE] "
                           "[--contaminants LIST]\n"
                           "                            [--zones LIST] [--every N|auto]\n");
    // A leading 0 makes the number octal, and 8 is no octal digit, so "08" counts as 0 and selects
    // no zone.
    Result refused =
        box.run_tool(ANSWERS_EXE, {"tessavo-answers", "make", "p", "--zones", "08"}, no_input());
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("tessavo-answers: p: --zones \"08\": entry 1 selects no "
                                        "1D zone of 1-5"))
        << refused.err;
    // The results start at 01:00:00, so no dates are asked and "1" answers the contaminants; the
    // input then ends at the zones. That is a verdict of check, hence status 1 and standard
    // output, where a mistake or a refusal gives status 2 and standard error.
    Result checked = box.run_tool(ANSWERS_EXE, {"tessavo-answers", "check", "p"}, answers("1\n"));
    EXPECT_EQ(checked.status, 1);
    EXPECT_TRUE(checked.out.ends_with("the run ends with FATAL Failed to process input\n"))
        << checked.out;
    EXPECT_EQ(checked.err, "");
    EXPECT_FALSE(box.exists("tessavo.log"));
    EXPECT_TRUE(box.z1d_files().empty());
}

} // namespace
