// End-to-end tests of the run as a whole: the command line, the run log beside the program, the
// project path, damaged project files and the end of the answers at every question.
#include "case_name.h"
#include "check_agrees.h"

#include <ctime>      // the clock line of the run log
#include <functional> // case set-ups

namespace {

using namespace e2e;

// One day, 00:00 to 24:00 every 12 hours (no period dialogue), 1 contaminant, one zone of 2.
void one_day(const Sandbox& box, const std::string& project) {
    box.sample(project, {"--step", "43200", "--to", "1", "--contaminants", "1", "--zones", "2"});
}
// All contaminants, all zones, n = 1.
const std::string kOneDayRun = "\n\n1\n";

// ---- Command line ---------------------------------------------------------------------------

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ShowsTheSyntaxAndLeavesTheRunLogAlone) {
    // The sample project is complete and the answers would do for a whole run. A program that went
    // past its argument check would therefore succeed and leave Z1D files, which the last line of
    // the test looks for.
    Sandbox box;
    two_days(box, "run7");
    Result first = box.run(GetParam().args, answers(kWholeRun));
    EXPECT_EQ(first.status, 1) << first;
    EXPECT_EQ(first.err, kUsage);
    EXPECT_EQ(first.out, "");
    EXPECT_FALSE(box.exists("tessavo.log"));

    // The second run finds a log in place, which has to stay as it was, byte for byte. The
    // arguments must be checked before the log is opened for writing, since opening it would
    // already empty it.
    const std::string earlier = "Program: ./tessavo\nlog of an earlier run\n";
    box.write("tessavo.log", earlier);
    Result second = box.run(GetParam().args, answers(kWholeRun));
    EXPECT_EQ(second.status, 1) << second;
    EXPECT_EQ(second.err, kUsage);
    EXPECT_EQ(box.log(), earlier);
    EXPECT_TRUE(box.z1d_files().empty());
}

INSTANTIATE_TEST_SUITE_P(E2e, Usage,
                         ::testing::Values(UsageCase{"NoArgument", {}},
                                           UsageCase{"TwoArguments", {"run7", "run7"}},
                                           UsageCase{"QuestionMarkFirst", {"?x"}},
                                           UsageCase{"LoneQuestionMark", {"?"}},
                                           UsageCase{"QuestionMarkBeforeAProject", {"?run7"}}),
                         case_name<UsageCase>);

// ---- Run log --------------------------------------------------------------------------------

// The clock lines of every second from before to after: weekday, month, day, time and year in
// English (this process keeps the C locale).
std::set<std::string> clock_lines(std::time_t before, std::time_t after) {
    std::set<std::string> lines;
    // Both ends are included, so a run that starts and ends within one second still gives one
    // line. The caller looks its clock line up in this set because it cannot know in which second
    // the log was opened.
    for (std::time_t t = before; t <= after; ++t) {
        char text[64];
        std::strftime(text, sizeof text, "Time:  %a %b %d %H:%M:%S %Y", std::localtime(&t));
        lines.insert(text);
    }
    return lines;
}

TEST(E2eRunLog, HeadLinesBesideTheProgramAndTheExtensionIgnored) {
    Sandbox box;
    two_days(box, "run7");
    const std::time_t before = std::time(nullptr);
    // The extension ".dat" plays no part in the files that are read or written, but the Parameter
    // line of the log still shows the argument as it was given.
    Result r = box.run({"run7.dat"}, answers(kWholeRun));
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.starts_with("File: run7.rz1\n")) << r.out;
    EXPECT_EQ(box.z1d_files(), (std::set<std::string>{"run7-ctm0.z1d", "run7-ctm1.z1d"}));

    const std::string log = box.log();
    std::istringstream lines(log);
    std::string program, clock, parameter, banner;
    std::getline(lines, program);
    std::getline(lines, clock);
    std::getline(lines, parameter);
    std::getline(lines, banner);
    EXPECT_EQ(program, "Program: ./tessavo");
    EXPECT_EQ(clock_lines(before, after).count(clock), 1u) << clock;
    EXPECT_EQ(parameter, "Parameter: run7.dat");
    EXPECT_EQ(banner, "Tessavo v1.0");
    EXPECT_NE(log.find("\nTessavo v1.0\n" + kTwoDaysRxrLog), std::string::npos) << log;
}

TEST(E2eRunLog, SecondRunReplacesTheFirst) {
    Sandbox box;
    two_days(box);
    Result first = box.run({"p"}, answers(kWholeRun));
    ASSERT_EQ(first.status, 0) << first;
    // Makes sure that the first log held the line of a finished run, so that its absence after the
    // second run proves something.
    ASSERT_NE(box.log().find("Final: "), std::string::npos);

    // This project does not exist, so the run ends before it asks anything and needs no answers.
    Result second = box.run({"gone"}, no_input());
    EXPECT_EQ(second.status, 1) << second;
    // The whole log is compared, so a single line left over from the first run would fail the
    // test. The clock text changes from run to run and stands as "*" in the normalized log.
    EXPECT_EQ(normalized(box.log()),
              "Program: ./tessavo\nTime:  *\nParameter: gone\nTessavo v1.0\n" +
                  log_entry("FATAL", "Main", "Failed to open RXR file: gone.rxr"));
}

TEST(E2eRunLog, ARunLogThatCannotBeCreatedEndsTheRunSilently) {
    Sandbox box;
    two_days(box);
    // A directory cannot be opened for writing, even by root. The run has to stop there, before it
    // prints the RZ1 path or reads the project, and its exit status is the one sign of the
    // failure.
    std::filesystem::create_directory(box.path("tessavo.log"));
    Result r = box.run({"p"}, answers(kWholeRun));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_directory(box.path("tessavo.log")));
    EXPECT_TRUE(box.z1d_files().empty());
}

struct ProgramPathCase {
    std::string name;
    std::string copy;   // where the program copy lies, relative to the working directory
    std::string argv0;  // how it is started
    std::string log;    // where its run log must land
    std::string no_log; // where no run log may land
};

class ProgramPath : public ::testing::TestWithParam<ProgramPathCase> {};

TEST_P(ProgramPath, RunLogBesideTheProgramAsStarted) {
    const ProgramPathCase& c = GetParam();
    Sandbox box;
    box.install_program(c.copy);
    // The missing project keeps the run short: the log is opened before the RXR file is looked
    // for, so its place can be checked all the same. The started name and the copy are passed
    // apart because they may differ, as with "./bin.d/conv.exe" and "bin.d/conv.exe", and the log
    // shows the started name.
    Result r = box.run({"gone"}, no_input(), c.argv0, c.copy);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, fatal("Failed to open RXR file: gone.rxr"));
    ASSERT_TRUE(box.exists(c.log));
    EXPECT_TRUE(box.read(c.log).starts_with("Program: " + c.argv0 + "\nTime:  "))
        << box.read(c.log);
    EXPECT_FALSE(box.exists(c.no_log));
}

// In "bin.d/tessavo" the last dot belongs to the directory, and cutting the path there would put
// the log at "bin.log". For conv.exe the extension is replaced by ".log", not followed by it.
INSTANTIATE_TEST_SUITE_P(
    E2e, ProgramPath,
    ::testing::Values(ProgramPathCase{"BareName", "tessavo", "tessavo", "tessavo.log",
                                      "tessavo.log.log"},
                      ProgramPathCase{"DotInDirectory", "bin.d/tessavo", "bin.d/tessavo",
                                      "bin.d/tessavo.log", "bin.log"},
                      ProgramPathCase{"ExtensionReplaced", "bin.d/conv.exe", "./bin.d/conv.exe",
                                      "bin.d/conv.log", "bin.d/conv.exe.log"}),
    case_name<ProgramPathCase>);

// ---- Project path ---------------------------------------------------------------------------

struct ProjectPathCase {
    std::string name;
    std::string project;  // what the sample writer is given (".rxr" and ".rz1" appended)
    std::string argument; // the program's argument; "@" stands for the working directory
    std::string rz1;      // the RZ1 path shown on standard output
    std::string z1d;      // where the Z1D file must land
};

class ProjectPath : public ::testing::TestWithParam<ProjectPathCase> {};

TEST_P(ProjectPath, FilesReadAndWrittenInTheProjectDirectory) {
    // A copy and not a reference, because the "@" in two of its texts is replaced below.
    ProjectPathCase c = GetParam();
    Sandbox box;
    // Ends with a slash, so "@data/run7" becomes the working directory, the slash and "data/run7".
    const std::string here = box.dir().string() + "/";
    for (std::string* text : {&c.argument, &c.rz1})
        if (text->starts_with("@")) text->replace(0, 1, here);
    // The sample writer's target directory may not exist yet. For the name with backslashes the
    // parent is the working directory itself, and there is nothing to create.
    std::filesystem::create_directories(box.path(c.project).parent_path());
    one_day(box, c.project);
    Result r = box.run({c.argument}, answers(kOneDayRun));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.starts_with("File: " + c.rz1 + "\n")) << r.out;
    // The listing names the file by its base name alone. That holds for "C:\data\run7" too, where
    // the drive and the backslash part are left out although they belong to the file's name on
    // disk.
    EXPECT_TRUE(r.out.ends_with("\nFile(s) run7-ctm0.z1d produced.\n")) << r.out;
    // One zone of two cells gives two columns behind date and time. Each column ends with a tab,
    // the last one included, and the line ends with CR LF. The first row belongs to day 1.
    EXPECT_TRUE(box.read(c.z1d).starts_with("Date\tTime\tZone1-Cell1\tZone1-Cell2\t\r\n1/1\t"));
    // A project in a directory must leave no Z1D file in the working directory. The name with
    // backslashes has no '/', so its file does lie there and the check does not apply.
    if (c.z1d.find('/') != std::string::npos) {
        EXPECT_TRUE(box.z1d_files().empty());
    }
    EXPECT_NE(box.log().find("\nParameter: " + c.argument + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, ProjectPath,
    ::testing::Values(ProjectPathCase{"RelativeDirectory", "data/run7", "data/run7",
                                      "data/run7.rz1", "data/run7-ctm0.z1d"},
                      ProjectPathCase{"DottedDirectoryAndExtension", "v1.2/run7", "v1.2/run7.dat",
                                      "v1.2/run7.rz1", "v1.2/run7-ctm0.z1d"},
                      ProjectPathCase{"AbsoluteDirectory", "data/run7", "@data/run7",
                                      "@data/run7.rz1", "data/run7-ctm0.z1d"},
                      // On this system a drive and backslashes are part of one file name.
                      ProjectPathCase{"DriveAndBackslashes", "C:\\data\\run7", "C:\\data\\run7",
                                      "C:\\data\\run7.rz1", "C:\\data\\run7-ctm0.z1d"}),
    case_name<ProjectPathCase>);

// ---- Arguments of any length ----------------------------------------------------------------

struct LongArgumentCase {
    std::string name;
    std::size_t dir;  // characters of the directory part, its slash included (0: none)
    std::size_t base; // characters of the base name
    bool too_long;    // else the paths compose, and the RXR file is not found
};

class LongArgument : public ::testing::TestWithParam<LongArgumentCase> {};

TEST_P(LongArgument, RefusedWhenAPartOrAPathIsTooLong) {
    const LongArgumentCase& c = GetParam();
    Sandbox box;
    // The slash counts as one of the dir characters, so 200 gives 199 letters and a slash. With
    // dir at 0 there is neither, and the argument is the base name alone.
    const std::string argument =
        (c.dir ? std::string(c.dir - 1, 'd') + "/" : std::string()) + std::string(c.base, 'b');
    Result r = box.run({argument}, answers(kWholeRun));
    EXPECT_EQ(r.status, 1) << r;
    const std::string text = c.too_long ? "Project path too long: " + argument
                                        : "Failed to open RXR file: " + argument + ".rxr";
    EXPECT_EQ(r.err, fatal(text));
    // When the paths compose, the File line is printed before the RXR file turns out to be
    // missing. A path that is too long is refused earlier, with nothing on standard output.
    EXPECT_EQ(r.out, c.too_long ? "" : "File: " + argument + ".rz1\n");
    const std::string log = box.log();
    // The Parameter line holds the argument whole, even the one of 5000 characters.
    EXPECT_NE(log.find("\nParameter: " + argument + "\n"), std::string::npos);
    EXPECT_TRUE(normalized(log).ends_with(log_entry("FATAL", "Main", text))) << log;
}

// Two limits meet here, 255 characters for a part and 259 for a whole path. With the extension
// counted, 200 + 55 + 4 = 259 passes and 200 + 56 + 4 = 260 is refused. A base name or a directory
// of 255 alone gives 255 + 4 = 259 and passes as well.
INSTANTIATE_TEST_SUITE_P(E2e, LongArgument,
                         ::testing::Values(LongArgumentCase{"BaseName255", 0, 255, false},
                                           LongArgumentCase{"BaseName256", 0, 256, true},
                                           LongArgumentCase{"Directory255", 255, 0, false},
                                           LongArgumentCase{"Directory256", 256, 1, true},
                                           LongArgumentCase{"Composed259", 200, 55, false},
                                           LongArgumentCase{"Composed260", 200, 56, true},
                                           LongArgumentCase{"FiveThousand", 0, 5000, true}),
                         case_name<LongArgumentCase>);

// The extension plays no part in any path, however long it is.
TEST(E2eLongArgument, AnExtensionOfAnyLengthIsIgnored) {
    // The lengths count the dot, hence length - 1 letters behind it. One is at the limit of 255
    // for a part of a path and the other is past it; neither may stop the run.
    for (std::size_t length : {255u, 300u}) {
        Sandbox box;
        one_day(box, "p");
        const std::string argument = "p." + std::string(length - 1, 'x');
        Result r = box.run({argument}, answers(kOneDayRun));
        EXPECT_EQ(r.status, 0) << "extension of " << length << ": " << r;
        EXPECT_TRUE(r.out.starts_with("File: p.rz1\n")) << r.out;
        EXPECT_EQ(box.z1d_files(), std::set<std::string>{"p-ctm0.z1d"});
    }
}

TEST(E2eLongArgument, Z1dNameOfAtMost251Characters) {
    // "-ctm0" makes a base of 246 into 251 characters, and ".z1d" brings the name to 255, the
    // longest that the usual Linux file systems take. With 247 the run must end with its own
    // report before a Z1D file is created.
    for (std::size_t length : {246u, 247u}) {
        Sandbox box;
        const std::string base(length, 'p');
        one_day(box, base);
        Result r = box.run({base}, answers(kOneDayRun));
        const std::string z1d = base + "-ctm0.z1d";
        if (length == 246) {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_EQ(box.z1d_files(), std::set<std::string>{z1d});
        } else {
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_EQ(r.err, fatal("Z1D file path too long: " + z1d));
            EXPECT_TRUE(box.z1d_files().empty());
        }
    }
}

// ---- Damaged project files ------------------------------------------------------------------

struct BadFileCase {
    std::string name;
    std::function<void(const Sandbox&)> setup; // makes project p
    std::string unit;                          // source unit of the FATAL report
    std::string text;                          // its text
    std::string err_before;                    // standard error before it
    std::string out;                           // the whole of standard output
    std::string log_part;                      // a part of the run log
    std::set<std::string> whole = {};          // Z1D files left with their header and all rows
};

class BadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, EndsWithAReportNamingTheFault) {
    const BadFileCase& c = GetParam();
    Sandbox box;
    c.setup(box);
    // The answers are the same for all cases. Most of these runs end before they read any; the
    // ones with a fault in a Z1D file need them to get that far.
    Result r = box.run({"p"}, answers(kWholeRun));
    EXPECT_EQ(r.status, 1) << r;
    // Both streams are compared whole, so a report that comes twice, or output that goes on after
    // the fault, fails the case too.
    EXPECT_EQ(r.err, c.err_before + fatal(c.text));
    EXPECT_EQ(r.out, c.out);
    const std::string log = box.log();
    EXPECT_TRUE(normalized(log).ends_with(log_entry("FATAL", c.unit, c.text))) << log;
    EXPECT_NE(log.find(c.log_part), std::string::npos) << log;
    EXPECT_EQ(log.find("Final: "), std::string::npos);
    for (const std::string& name : box.z1d_files()) {
        if (std::filesystem::is_symlink(box.path(name))) continue; // /dev/full reads without end
        const std::string text = box.read(name);
        // Two days at steps of 21600 seconds give 2 * 4 + 1 = 9 rows, the midnight that closes the
        // period included, and the header line makes 10 line ends.
        const bool whole = text.starts_with("Date\tTime\t") && text.ends_with("\t\r\n") &&
                           count_of(text, "\r\n") == 1 + 9; // two days every 6 hours: 9 rows
        // Works both ways for the files found: one named in whole must be complete, and one not
        // named there must not look complete.
        EXPECT_EQ(whole, c.whole.count(name) == 1) << name << ":\n" << text;
    }
}

void patched(const Sandbox& box, int field, std::int32_t value) {
    // Starts from the two-day sample and changes one field of its RXR header, so the rest of the
    // project stays as the sample writer made it. Called before any further change, since it
    // writes the project anew.
    two_days(box);
    box.patch_rxr("p", field, value);
}

// Standard output of a run that stops before the results period is shown. The RZ1 path is printed
// first, even when the RXR file cannot be opened.
const std::string kNoFileOut = "File: p.rz1\n";
const std::string kHeaderLog = "     _nZ1D 2, _nC1D 5\n";

// The expected output tells how far a run gets: kNoFileOut stops before the results period is
// shown, kTwoDaysOut after it, and added question texts mean that the dialogue was reached. A
// count of 0 in the header becomes an array from index 0 to -1, which Heap refuses with "Max
// index(-1) < min index(0)". An rz1 of 0 ends the run with "No results available".
INSTANTIATE_TEST_SUITE_P(
    E2e, BadFile,
    ::testing::Values(
        BadFileCase{"MissingRxr", [](const Sandbox&) {}, "Main", "Failed to open RXR file: p.rxr",
                    "", kNoFileOut, "\nTessavo v1.0\nFATAL"},
        BadFileCase{"RxrIsADirectory",
                    [](const Sandbox& box) { std::filesystem::create_directory(box.path("p.rxr")); },
                    "Main", "Failed to open RXR file: p.rxr", "", kNoFileOut,
                    "\nTessavo v1.0\nFATAL"},
        BadFileCase{"EmptyRxr", [](const Sandbox& box) { box.write("p.rxr", ""); }, "Main",
                    "No results available", "", kNoFileOut,
                    "RXR (results files cross reference data)\n     type 0, step 0\n"
                    "     date0 0, time0 0\n     date1 0, time1 0\n     rzf 0, rzm 0, rz1 0\n"
                    "     _nctm 0, _nzone 0\n     _nZ1D 0, _nC1D 0\nFATAL"},
        BadFileCase{"ShortRxr",
                    [](const Sandbox& box) {
                        // The fields beyond the 30 bytes count as 0, rz1 among them. The report is
                        // therefore the one for a project without results, and the log shows which
                        // fields were still read.
                        two_days(box);
                        box.resize("p.rxr", 30);
                    },
                    "Main", "No results available", "", kNoFileOut,
                    "     type 1, step 21600\n     date0 1, time0 0\n     date1 2, time1 86400\n"
                    "     rzf 1, rzm 1, rz1 0\n     _nctm 0, _nzone 0\n     _nZ1D 0, _nC1D 0\n"},
        BadFileCase{"NoResults",
                    [](const Sandbox& box) { box.sample("p", {"--zones", "4,5,6", "--no-results"}); },
                    "Main", "No results available", "", kNoFileOut,
                    "     rzf 1, rzm 1, rz1 0\n     _nctm 3, _nzone 5\n     _nZ1D 3, _nC1D 15\n"
                    "FATAL"},
        BadFileCase{"NoZones", [](const Sandbox& box) { patched(box, kNZ1D, 0); }, "Heap",
                    "Max index(-1) < min index(0): zone cells array", "", kNoFileOut,
                    "     _nZ1D 0, _nC1D 5\nFATAL"},
        BadFileCase{"RxrEndsInsideTheZoneRecords",
                    [](const Sandbox& box) {
                        // The header still promises 2 zones and 5 cells, but the file stops ten
                        // bytes after the start of a zone record. The counts are in the log by
                        // then, so the report has to come from reading the records.
                        two_days(box);
                        box.resize("p.rxr", zone_record_offset(1) + 10);
                    },
                    "Main", "RXR file ends inside the zone records: p.rxr", "", kNoFileOut,
                    kHeaderLog},
        BadFileCase{"RxrWithoutZoneRecords",
                    [](const Sandbox& box) {
                        // Cut exactly behind the header, which is read whole and logged, while not
                        // one zone record follows.
                        two_days(box);
                        box.resize("p.rxr", kRxrHeaderBytes);
                    },
                    "Main", "RXR file ends inside the zone records: p.rxr", "", kNoFileOut,
                    kHeaderLog},
        BadFileCase{"MissingRz1",
                    [](const Sandbox& box) {
                        // The results period comes from the RXR file, so it is already on standard
                        // output when the RZ1 file is found to be missing.
                        two_days(box);
                        std::filesystem::remove(box.path("p.rz1"));
                    },
                    "Main", "Failed to open RZ1 file: p.rz1", "", kTwoDaysOut, kHeaderLog},
        BadFileCase{"Rz1IsADirectory",
                    [](const Sandbox& box) {
                        // On Linux a directory can be opened for reading and fails only when it is
                        // read, so an open that succeeds does not yet prove that a file is there.
                        two_days(box);
                        std::filesystem::remove(box.path("p.rz1"));
                        std::filesystem::create_directory(box.path("p.rz1"));
                    },
                    "Main", "Failed to open RZ1 file: p.rz1", "", kTwoDaysOut, kHeaderLog},
        BadFileCase{"Rz1SmallerThanARecord",
                    [](const Sandbox& box) {
                        // A record takes 8 bytes and 4 for each contaminant in each cell: 8 + 4 *
                        // 2 * 5 = 48. This file is one byte short of a single record.
                        two_days(box);
                        box.resize("p.rz1", 47);
                    },
                    "Main", "RZ1 file is smaller than one record of 48 bytes: p.rz1", "",
                    kTwoDaysOut, kHeaderLog},
        BadFileCase{"EmptyRz1",
                    [](const Sandbox& box) {
                        // An empty RZ1 file gets the same report as one of 47 bytes; it is not
                        // taken for a run without rows.
                        two_days(box);
                        box.resize("p.rz1", 0);
                    },
                    "Main", "RZ1 file is smaller than one record of 48 bytes: p.rz1", "",
                    kTwoDaysOut, kHeaderLog},
        // 65536 contaminants in 65536 cells: 2^34 + 8 bytes a record, beyond 32 bits.
        BadFileCase{"RecordSizeBeyond32Bits",
                    [](const Sandbox& box) {
                        // 65536 * 65536 is 2^32, which becomes 0 in 32 bits. The record would then
                        // seem to take 8 bytes and the small file would pass the check, so the
                        // size has to be worked out in 64 bits.
                        patched(box, kNctm, 65536);
                        box.patch_rxr("p", kNC1D, 65536);
                    },
                    "Main", "RZ1 file is smaller than one record of 17179869192 bytes: p.rz1", "",
                    kTwoDaysOut, "     _nctm 65536, _nzone 4\n     _nZ1D 2, _nC1D 65536\n"},
        BadFileCase{"NoContaminants", [](const Sandbox& box) { patched(box, kNctm, 0); }, "Heap",
                    "Max index(-1) < min index(0): ZC1D", "", kTwoDaysOut, "_nctm 0, _nzone 4\n"},
        BadFileCase{"NoCells", [](const Sandbox& box) { patched(box, kNC1D, 0); }, "Heap",
                    "Max index(-1) < min index(0): ZC1D", "", kTwoDaysOut, "_nZ1D 2, _nC1D 0\n"},
        BadFileCase{"StepZero", [](const Sandbox& box) { patched(box, kStep, 0); }, "Main",
                    "Invalid time step 0 in RXR file: p.rxr", "", kTwoDaysOut, "step 0\n"},
        BadFileCase{"StepNegative", [](const Sandbox& box) { patched(box, kStep, -3600); }, "Main",
                    "Invalid time step -3600 in RXR file: p.rxr", "", kTwoDaysOut, "step -3600\n"},
        BadFileCase{"StepAboveADay", [](const Sandbox& box) { patched(box, kStep, 86401); },
                    "Main", "Invalid time step 86401 in RXR file: p.rxr", "", kTwoDaysOut,
                    "step 86401\n"},
        BadFileCase{"ZoneCellsAboveNC1D",
                    [](const Sandbox& box) {
                        // Zones of 3 and 4 cells need 7, and the header says 6. A record has room
                        // for the _nC1D cells of the header, so the seventh cell would lie outside
                        // it.
                        box.sample("p", {"--to", "2", "--zones", "3,4", "--cells", "6"});
                    },
                    "Main", "Zone cell counts add up to more than _nC1D in RXR file: p.rxr", "",
                    kTwoDaysOut, "     _nZ1D 2, _nC1D 6\n"},
        BadFileCase{"TimeOutsideTheDay", [](const Sandbox& box) { patched(box, kTime0, 90000); },
                    "Misc", "invalid time: 90000", "", kNoFileOut, "date0 1, time0 90000\n"},
        // No period dialogue (a partial first day), and day 400 is never reached from day 5.
        BadFileCase{"LastDayNeverReached",
                    [](const Sandbox& box) {
                        box.sample("p", {"--from", "5,3600", "--to", "6", "--zones", "2"});
                        // The period line counts day 400 on in December, 400 - 334 = 66, hence
                        // "Dec66". Making that text leaves one ERROR report ahead of the FATAL.
                        box.patch_rxr("p", kDate1, 400);
                    },
                    "Main", "Invalid stored period (day 5 to day 400) in RXR file: p.rxr",
                    error("invalid day number: 400"),
                    "File: p.rz1\n\nResults available from Jan05 01:00:00 to Dec66 24:00:00\n",
                    "date1 400, time1 86400\n"},
        // Whole days: the period dialogue runs, and the check refuses the stored day 400.
        BadFileCase{"LastDayOutsideTheYear", [](const Sandbox& box) { patched(box, kDate1, 400); },
                    "Main", "Dates are not within the available period",
                    error("invalid day number: 400") + "Enter output start date (Jan01): " +
                        error("invalid day number: 400") + "Enter output end date (Dec66): " +
                        error("invalid day number: 400"),
                    "File: p.rz1\n\nResults available from Jan01 00:00:00 to Dec66 24:00:00\n",
                    "  user selected start date: Jan01\n"},
        BadFileCase{"Z1dNameTakenByADirectory",
                    [](const Sandbox& box) {
                        // The Z1D files are opened right after the contaminants are chosen, so the
                        // run stops at that point and does not ask for the zones.
                        two_days(box);
                        std::filesystem::create_directory(box.path("p-ctm1.z1d"));
                    },
                    "Main", "Could not open p-ctm1.z1d", kTwoDaysPrompts,
                    kTwoDaysOut + "Select contaminants (1-2) ", "Select contaminants (1-2):\n"},
        BadFileCase{"Z1dOnAFullDisk",
                    [](const Sandbox& box) {
                        // /dev/full can be opened, but data written to it is refused as on a disk
                        // without space, so the fault shows only in writing. The other file is
                        // still completed and listed before the run ends with the FATAL report.
                        two_days(box);
                        std::filesystem::create_symlink("/dev/full", box.path("p-ctm0.z1d"));
                    },
                    "Main", "Failed to write Z1D file: p-ctm0.z1d", kTwoDaysPrompts,
                    kTwoDaysOut +
                        "Select contaminants (1-2) Number of 1D zones: 2 \n"
                        "Warning a maximum of 254 cells can be output.\n"
                        "Select 1D zones (1-2) Enter cell output resolution (1 of every n "
                        "cells), n:\n\nFile(s) p-ctm1.z1d produced.\n",
                    "Select 1D zones (1-2):\n",
                    {"p-ctm1.z1d"}},
        BadFileCase{"SecondZ1dOnAFullDisk",
                    [](const Sandbox& box) {
                        // The same with the last file: the first one must come out whole and be
                        // listed, and the report must name the second.
                        two_days(box);
                        std::filesystem::create_symlink("/dev/full", box.path("p-ctm1.z1d"));
                    },
                    "Main", "Failed to write Z1D file: p-ctm1.z1d", kTwoDaysPrompts,
                    kTwoDaysOut +
                        "Select contaminants (1-2) Number of 1D zones: 2 \n"
                        "Warning a maximum of 254 cells can be output.\n"
                        "Select 1D zones (1-2) Enter cell output resolution (1 of every n "
                        "cells), n:\n\nFile(s) p-ctm0.z1d produced.\n",
                    "Select 1D zones (1-2):\n",
                    {"p-ctm0.z1d"}},
        BadFileCase{"RxrWhoseReadsFail",
                    [](const Sandbox& box) {
                        // The link opens, but reading from its start fails because nothing is
                        // mapped at address 0. A read error must not pass for an empty file, which
                        // would give "No results available" instead.
                        std::filesystem::create_symlink("/proc/self/mem", box.path("p.rxr"));
                    },
                    "Main", "Failed to read RXR file: p.rxr", "", kNoFileOut,
                    "\nTessavo v1.0\nFATAL"}),
    case_name<BadFileCase>);

TEST(E2eBadFile, Z1dFilesCreatedBeforeAFailedOneStayEmpty) {
    Sandbox box;
    two_days(box);
    std::filesystem::create_directory(box.path("p-ctm1.z1d"));
    // The first file is created before the second one fails to open. Header lines may be written
    // only after that, so what stays behind is an empty file.
    Result r = box.run({"p"}, answers(kWholeRun));
    EXPECT_EQ(r.status, 1) << r;
    ASSERT_TRUE(box.exists("p-ctm0.z1d"));
    EXPECT_EQ(box.read("p-ctm0.z1d"), "");
}

// ---- End of the answers ---------------------------------------------------------------------

// One table: cases whose streams are checked exactly, and every answer script cut after each of
// its lines. Before the last answer that the dialogue needs, the run ends with FATAL "Failed to
// process input", status 1 and no row in any Z1D file; a script without its final pause line
// still completes, since the pause ends at once at the end of input.
struct EndOfInputCase {
    std::string name;
    std::vector<std::string> sample; // the sample writer's options; empty: two_days
    Input in;
    bool completes = false;      // the answers hold every line that the dialogue needs
    std::string unit = {};       // of the FATAL report; empty: the streams are not checked exactly
    std::string err_before = {}; // standard error before the report
    std::string out_end = {};    // how standard output ends
};

class EndOfInput : public ::testing::TestWithParam<EndOfInputCase> {};

TEST_P(EndOfInput, EndsTheRunAtTheQuestionThatWaits) {
    const EndOfInputCase& c = GetParam();
    Sandbox box;
    if (c.sample.empty())
        two_days(box);
    else
        box.sample("p", c.sample);
    Result r = box.run({"p"}, c.in);
    expect_check_agrees(box, "p", c.in.bytes, r);
    const std::string log = box.log();
    // A script with enough answers must lead to a finished run, and its checks end here. The
    // checks further down are for runs that stopped at a question.
    if (c.completes) {
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(log.find("\nFinal: "), std::string::npos) << log;
        return;
    }
    EXPECT_EQ(r.status, 1) << r;
    // Compares the end alone, since the prompts and reports before it depend on the script. Cases
    // that name a unit get the exact text checked below.
    EXPECT_TRUE(r.err.ends_with(fatal("Failed to process input"))) << r.err;
    EXPECT_EQ(log.find("Final: "), std::string::npos);
    // The files may exist by now, created when the contaminants were chosen, but nothing may be in
    // them.
    for (const std::string& name : box.z1d_files())
        EXPECT_EQ(box.read(name), "") << name << " has rows although the dialogue did not end";
    // The cases made by cutting scripts name no unit. For them the last text in the log is checked
    // without the place it came from.
    if (c.unit.empty()) {
        EXPECT_TRUE(normalized(log).ends_with(" Failed to process input\n")) << log;
        return;
    }
    EXPECT_EQ(r.err, c.err_before + fatal("Failed to process input"));
    EXPECT_TRUE(r.out.ends_with(c.out_end)) << r.out;
    EXPECT_TRUE(normalized(log).ends_with(log_entry("FATAL", c.unit, "Failed to process input")))
        << log;
}

const std::string kStartPrompt = "Enter output start date (Jan01): ";
const std::string kAtContaminants = "\nResults available from Jan01 00:00:00 to Jan02 24:00:00\n"
                                    "Select contaminants (1-2) ";
const std::string kAtZones = "\nWarning a maximum of 254 cells can be output.\n"
                             "Select 1D zones (1-2) ";
const std::string kAtResolution = "Enter cell output resolution (1 of every n cells), n:\n";

std::vector<EndOfInputCase> end_of_input_cases() {
    // The cases follow the order of the questions: start date, end date, contaminants, zones,
    // resolution. The report comes from Misc at the dates and from Main at the others. An empty
    // line accepts what is offered. After a refused date or list the question is shown again;
    // after a refused resolution it is not, as the last case shows with "0" and "abc".
    std::vector<EndOfInputCase> cases = {
        {"EmptyAtStartDate", {}, answers(""), false, "Misc", kStartPrompt, "24:00:00\n"},
        {"DevNullAtStartDate", {}, no_input(), false, "Misc", kStartPrompt, "24:00:00\n"},
        {"ClosedAtStartDate", {}, closed_input(), false, "Misc", kStartPrompt, "24:00:00\n"},
        {"AfterARefusedStartDate",
         {},
         answers("Feb30\n"),
         false,
         "Misc",
         kStartPrompt + error("Feb30 is not a valid date") + kStartPrompt,
         "24:00:00\n"},
        {"AtEndDate", {}, answers("\n"), false, "Misc", kTwoDaysPrompts, "24:00:00\n"},
        {"AtContaminants", {}, answers("\n\n"), false, "Main", kTwoDaysPrompts, kAtContaminants},
        {"AfterARefusedContaminantList",
         {},
         answers("\n\n3,x\n"),
         false,
         "Main",
         kTwoDaysPrompts + error("Invalid character: x"),
         "Select contaminants (1-2) Select contaminants (1-2) "},
        {"ContaminantListWithoutLineEnd",
         {},
         answers("\n\n1 "),
         false,
         "Main",
         kTwoDaysPrompts + error("Invalid character: "),
         "Select contaminants (1-2) Select contaminants (1-2) "},
        {"AtZones", {}, answers("\n\n\n"), false, "Main", kTwoDaysPrompts, kAtZones},
        {"AtResolution",
         {},
         answers("\n\n\n\n"),
         false,
         "Main",
         kTwoDaysPrompts,
         kAtZones + kAtResolution},
        {"AfterARefusedResolution",
         {},
         answers("\n\n\n\n0\nabc\n"),
         false,
         "Main",
         kTwoDaysPrompts,
         kAtZones + kAtResolution},
    };
    // Scripts cut after every line; the last line of each answers the final pause.
    struct Script {
        std::string name;
        std::vector<std::string> sample;
        // One answer per entry, without its line end. PartialDays has no dates among them: its
        // period starts at 3600 seconds, so the dialogue begins with the contaminants.
        // EstimateOver254 has 200 + 100 = 300 cells, more than the 254 that can be output.
        std::vector<std::string> lines;
    } scripts[] = {
        {"WholeDays",
         {"--contaminants", "2", "--zones", "3,2", "--step", "21600", "--to", "3"},
         {"Jan02", "", "1,2", "1-2", "2", ""}},
        {"RefusedAnswers",
         {"--contaminants", "2", "--zones", "3,2", "--step", "21600", "--to", "3"},
         {"Feb30", "Jan01", "", "1;2", "1", "", "0", "abc", "2", ""}},
        {"EstimateOver254",
         {"--contaminants", "1", "--zones", "200,100", "--step", "43200", "--to", "1"},
         {"", "", "1", "1", "1", ""}},
        {"PartialDays",
         {"--contaminants", "1", "--zones", "4", "--step", "21600", "--from", "1,3600", "--to",
          "2"},
         {"1", "", "3", "pause"}},
    };
    // A script of n lines makes n + 1 cases, from no answer at all to the whole script: the 6
    // lines of WholeDays give WholeDaysCut0 to WholeDaysCut6.
    for (const Script& script : scripts)
        for (std::size_t kept = 0; kept <= script.lines.size(); ++kept) {
            std::string text;
            for (std::size_t i = 0; i < kept; ++i) text += script.lines[i] + "\n";
            // The last line answers the pause, so a script may lack that one and still complete:
            // of 6 lines, 5 are enough (5 + 1 >= 6) and 4 are not. The unit stays empty, which
            // selects the looser checks.
            cases.push_back({script.name + "Cut" + std::to_string(kept), script.sample,
                             answers(text), kept + 1 >= script.lines.size()});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(E2e, EndOfInput, ::testing::ValuesIn(end_of_input_cases()),
                         case_name<EndOfInputCase>);

// The final pause meets the end of the answers, or takes one line of any kind; the run is whole.
TEST(E2eEndOfInput, ThePauseNeedsNoLineOfItsOwn) {
    // The five answers of the dialogue come with nothing behind them, then without their last line
    // end, then with a line of 5000 characters for the pause. The status, standard error and the
    // listing have to be the same for the three.
    for (const std::string& in :
         {std::string("\n\n\n\n1\n"), std::string("\n\n\n\n1"),
          std::string("\n\n\n\n1\n") + std::string(5000, 'x') + "\nmore\n"}) {
        Sandbox box;
        two_days(box);
        Result r = box.run({"p"}, answers(in));
        expect_check_agrees(box, "p", in, r);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, kTwoDaysPrompts + kPause);
        EXPECT_TRUE(r.out.ends_with("\nFile(s) p-ctm0.z1d p-ctm1.z1d produced.\n")) << r.out;
    }
}

// ---- Write failures ---------------------------------------------------------------------------

// Three contaminants over two days: every file gets the same rows.
void three_files(const Sandbox& box) {
    // Three files give a first, a middle and a last one, so that a failure can be placed at each
    // position.
    box.sample("p", {"--step", "21600", "--to", "2", "--contaminants", "3", "--zones", "3,2"});
}

struct WriteFailureCase {
    std::string name;
    std::function<void(const Sandbox&)> setup;
    std::string answers;
    std::vector<std::string> full;   // Z1D files that are links to /dev/full
    std::string listing;             // standard output from "\nFile(s) " on
    std::vector<std::string> errors; // ERROR reports, in order, before the FATAL
    std::string fatal;               // the FATAL report
    std::vector<std::string> whole;  // files written completely, listed or not
};

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// Every write counts, the header line's too. The listing names every file written completely, in
// contaminant order, and ends its line; every failed file after the first is named in an ERROR
// report, then the first one in the FATAL report that ends the run.
TEST_P(WriteFailure, IsReportedForEveryFailedFile) {
    const WriteFailureCase& c = GetParam();
    // The same project is run first with no failing file. The Z1D files of this run are the
    // pattern for the ones that must be complete below.
    Sandbox clean;
    c.setup(clean);
    Result ok = clean.run({"p"}, answers(c.answers));
    ASSERT_EQ(ok.status, 0) << ok;

    Sandbox box;
    c.setup(box);
    // The links are made after the set-up and before the run, so the program meets them under the
    // names it is about to create and writes through them to /dev/full.
    for (const std::string& name : c.full)
        std::filesystem::create_symlink("/dev/full", box.path(name));
    Result r = box.run({"p"}, answers(c.answers));
    EXPECT_EQ(r.status, 1) << r;
    // Takes the last occurrence up to the end of the output, so nothing may follow the listing.
    const std::size_t at = r.out.rfind("\nFile(s) ");
    ASSERT_NE(at, std::string::npos) << r;
    EXPECT_EQ(r.out.substr(at), c.listing);
    std::string reports;
    // Joined into one text, so that the search below also proves the order and that nothing stands
    // between the reports. The FATAL has to be last because it ends the run.
    for (const std::string& e : c.errors) reports += error("Failed to write Z1D file: " + e);
    reports += fatal("Failed to write Z1D file: " + c.fatal);
    EXPECT_NE(r.err.find(reports), std::string::npos) << r;
    const std::string log = box.log();
    if (!c.errors.empty()) {
        EXPECT_NE(log.find("ERROR  (file Main"), std::string::npos) << log;
    }
    // One report for each failed file, ERROR or FATAL, so a file that is reported twice is noticed
    // here.
    EXPECT_EQ(count_of(log, "Failed to write Z1D file: "), c.errors.size() + 1) << log;
    EXPECT_NE(log.find(" Failed to write Z1D file: " + c.fatal), std::string::npos) << log;
    // Compared byte for byte with the run that had no failure: a failed file must not cost the
    // others a row.
    for (const std::string& name : c.whole) EXPECT_EQ(box.read(name), clean.read(name)) << name;
}

// The FATAL names the first failed file and the ERROR reports the ones after it, so with ctm0 and
// ctm2 failing, ctm2 is reported first and ctm0 last. When all of them fail, the listing line is
// still printed, without a name in it.
INSTANTIATE_TEST_SUITE_P(E2e, WriteFailure,
                         ::testing::Values(
                             // A damaged header whose first time lies after its last on one day: no
                             // row, only the header line, and that write fails.
                             WriteFailureCase{"HeaderLineOfARunWithNoRows",
                                              [](const Sandbox& box) {
                                                  box.sample("p", {"--step", "3600", "--to", "1",
                                                                   "--contaminants", "2", "--zones",
                                                                   "3"});
                                                  // A start at 50000 and an end at 40000 on the same
                                                  // day leave no time to write a row for. The day is
                                                  // no longer whole either, so there are no date
                                                  // questions and the three answers go to
                                                  // contaminants, zones and resolution.
                                                  box.patch_rxr("p", kTime0, 50000);
                                                  box.patch_rxr("p", kTime1, 40000);
                                              },
                                              "\n\n1\n",
                                              {"p-ctm0.z1d"},
                                              "\nFile(s) p-ctm1.z1d produced.\n",
                                              {},
                                              "p-ctm0.z1d",
                                              {"p-ctm1.z1d"}},
                             WriteFailureCase{"MiddleFile",
                                              three_files,
                                              kWholeRun,
                                              {"p-ctm1.z1d"},
                                              "\nFile(s) p-ctm0.z1d p-ctm2.z1d produced.\n",
                                              {},
                                              "p-ctm1.z1d",
                                              {"p-ctm0.z1d", "p-ctm2.z1d"}},
                             WriteFailureCase{"FirstAndLastFiles",
                                              three_files,
                                              kWholeRun,
                                              {"p-ctm0.z1d", "p-ctm2.z1d"},
                                              "\nFile(s) p-ctm1.z1d produced.\n",
                                              {"p-ctm2.z1d"},
                                              "p-ctm0.z1d",
                                              {"p-ctm1.z1d"}},
                             WriteFailureCase{"TwoOfFourFiles",
                                              [](const Sandbox& box) {
                                                  // With four files the failed ones have a complete
                                                  // one between and one behind them, so the listing
                                                  // has to skip a failed file and go on, not stop at
                                                  // the first.
                                                  box.sample("p", {"--step", "21600", "--to", "2",
                                                                   "--contaminants", "4", "--zones",
                                                                   "3,2"});
                                              },
                                              kWholeRun,
                                              {"p-ctm0.z1d", "p-ctm2.z1d"},
                                              "\nFile(s) p-ctm1.z1d p-ctm3.z1d produced.\n",
                                              {"p-ctm2.z1d"},
                                              "p-ctm0.z1d",
                                              {"p-ctm1.z1d", "p-ctm3.z1d"}},
                             WriteFailureCase{"EveryFile",
                                              three_files,
                                              kWholeRun,
                                              {"p-ctm0.z1d", "p-ctm1.z1d", "p-ctm2.z1d"},
                                              "\nFile(s) produced.\n",
                                              {"p-ctm1.z1d", "p-ctm2.z1d"},
                                              "p-ctm0.z1d",
                                              {}}),
                         case_name<WriteFailureCase>);

} // namespace
