// End-to-end tests of what a run leaves behind when it ends early and of its console streams:
// earlier results that a run which ends before its header line must not touch, interrupts (while
// the run waits for an answer and while it converts), both streams in one file, --help and
// --version, and the same Z1D bytes whatever the number of threads. A conversion that must be
// caught in the middle writes into a named pipe that the test reads, so the test decides when
// the run may go on; no case depends on how fast a run is.
#include "case_name.h"
#include "e2e_support.h"

#include <sys/stat.h> // mkfifo

#include <algorithm> // the limits between the files
#include <atomic>
#include <condition_variable>
#include <functional> // damage after the sample writer
#include <map>
#include <mutex>

namespace {

using namespace e2e;

// Answers given through a pipe that the test holds open: once they are taken, the program waits
// for more (at the pause, say) until the test gives them or lets the pipe go. The program's end
// of the pipe is handed to its start, then closed here.
class HeldAnswers {
  public:
    explicit HeldAnswers(const std::string& given) {
        if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
        give(given);
    }
    ~HeldAnswers() {
        close_input();
        let_go();
    }
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;

    int input() const { return fds_[0]; } // the program's standard input
    void close_input() {
        if (fds_[0] >= 0) close(std::exchange(fds_[0], -1));
    }
    void give(const std::string& more) {
        if (write(fds_[1], more.data(), more.size()) != ssize_t(more.size()))
            throw std::runtime_error("cannot give the answers");
    }
    void let_go() {
        if (fds_[1] >= 0) close(std::exchange(fds_[1], -1));
    }

  private:
    int fds_[2] = {-1, -1};
};

// The environment variable for the runs of one test.
class ThreadsSetting {
  public:
    explicit ThreadsSetting(const char* value) {
        if (value)
            setenv("TESSAVO_THREADS", value, 1);
        else
            unsetenv("TESSAVO_THREADS");
    }
    ~ThreadsSetting() { unsetenv("TESSAVO_THREADS"); }
};

// A named pipe in place of a Z1D file, read by a thread of the test: it reads until the text
// holds `hold` line ends, then waits for resume() before it reads on to the end.
class PipeReader {
  public:
    PipeReader(fs::path path, std::size_t hold) : path_(std::move(path)), hold_(hold) {
        if (mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
        thread_ = std::thread([this] { run(); });
    }
    ~PipeReader() {
        resume();
        // A run that never opened the pipe leaves the reader waiting in open(): let it go.
        if (!opened_) {
            int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        thread_.join();
    }

    // Waits until the hold point is reached (false after a hang guard of 20 s).
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ || ended_; }) &&
               held_;
    }
    void resume() {
        std::lock_guard lock(mutex_);
        resumed_ = true;
        changed_.notify_all();
    }
    // The whole text, once the writer has closed the pipe.
    std::string text() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
        return text_;
    }

  private:
    void run() {
        int fd = open(path_.c_str(), O_RDONLY);
        opened_ = true;
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) {
            std::unique_lock lock(mutex_);
            text_.append(buf, std::size_t(n));
            if (!held_ && count_of(text_, "\r\n") >= hold_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return resumed_; });
            }
        }
        if (fd >= 0) close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    fs::path path_;
    std::size_t hold_;
    std::atomic<bool> opened_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, resumed_ = false, ended_ = false;
    std::string text_;
    std::thread thread_;
};

// ---- Earlier results stay until the header line is written ------------------------------------

struct KeepCase {
    std::string name;
    std::string answers;
    bool ctm1_directory;  // the second Z1D name is taken by a directory
    std::string fatal;    // the report that ends the run
    std::string log_unit; // of that report
};

class EarlierResults : public ::testing::TestWithParam<KeepCase> {};

TEST_P(EarlierResults, StayAsTheyWereWhenTheRunEndsBeforeItsHeaderLine) {
    const KeepCase& c = GetParam();
    Sandbox box;
    two_days(box);
    const std::string earlier = "Date\tTime\tZone1-Cell1\t\r\n1/1\t00:00:00\t42\t\r\n";
    box.write("p-ctm0.z1d", earlier);
    if (c.ctm1_directory) std::filesystem::create_directory(box.path("p-ctm1.z1d"));
    Result r = box.run({"p"}, answers(c.answers));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.ends_with(fatal(c.fatal))) << r.err;
    EXPECT_TRUE(normalized(box.log()).ends_with(log_entry("FATAL", c.log_unit, c.fatal)));
    EXPECT_EQ(box.read("p-ctm0.z1d"), earlier);
    if (!c.ctm1_directory) {
        ASSERT_TRUE(box.exists("p-ctm1.z1d")) << "a file that did not exist is created";
        EXPECT_EQ(box.read("p-ctm1.z1d"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, EarlierResults,
                         ::testing::Values(KeepCase{"EndOfInputAtTheZones", "\n\n\n", false,
                                                    "Failed to process input", "Main"},
                                           KeepCase{"EndOfInputAtTheResolution", "\n\n\n\n", false,
                                                    "Failed to process input", "Main"},
                                           KeepCase{"EndOfInputAfterRefusedResolutions",
                                                    "\n\n\n\n0\nabc\n", false,
                                                    "Failed to process input", "Main"},
                                           KeepCase{"SecondFileCannotBeCreated", kWholeRun, true,
                                                    "Could not open p-ctm1.z1d", "Main"}),
                         case_name<KeepCase>);

// Once the header line is written, the file is replaced: a FATAL report keeps the header and the
// rows written before it, and nothing of the earlier file.
TEST(E2eEarlierResults, ReplacedOnceTheHeaderLineIsWritten) {
    Sandbox box;
    box.sample("p", {"--step", "21600", "--to", "2", "--contaminants", "1", "--zones", "2",
                     "--stamp-error", "0"});
    box.write("p-ctm0.z1d", std::string(50000, 'x'));
    Result r = box.run({"p"}, answers(kWholeRun));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.ends_with(fatal("Date mismatch"))) << r.err;
    EXPECT_EQ(box.read("p-ctm0.z1d"), "Date\tTime\tZone1-Cell1\tZone1-Cell2\t\r\n");
}

// ---- Interrupts -----------------------------------------------------------------------------

struct SignalCase {
    std::string name;
    int signal;
};

class InterruptAtAnAnswer : public ::testing::TestWithParam<SignalCase> {};

// The run waits for the zone list: the signal ends it with "Interrupted" at level FATAL, no pause,
// the run log closed and the earlier results untouched; then the process ends by the signal
// itself, as a parent that waits for it must see.
TEST_P(InterruptAtAnAnswer, EndsTheRunWithoutAPause) {
    const SignalCase& c = GetParam();
    Sandbox box;
    two_days(box);
    const std::string earlier = "earlier results\r\n";
    box.write("p-ctm0.z1d", earlier);
    HeldAnswers held("\n\n1\n");
    Child child = box.start({"p"}, no_input(), false, held.input());
    held.close_input();
    const bool waiting = wait_for_text(child.out_path, "Select 1D zones (1-2) ");
    kill(child.pid, c.signal);
    Result r = wait_child(child);
    held.let_go();
    ASSERT_TRUE(waiting) << r;
    EXPECT_EQ(r.signal, c.signal) << r;
    EXPECT_EQ(r.status, -1) << r;
    EXPECT_EQ(r.err, "Enter output start date (Jan01): Enter output end date (Jan02): "
                     "FATAL Interrupted\n");
    EXPECT_TRUE(normalized(box.log()).ends_with("  user response: 1\n\n"
                                                "Select 1D zones (1-2):\n" +
                                                log_entry("FATAL", "Misc", "Interrupted")))
        << box.log();
    EXPECT_EQ(box.read("p-ctm0.z1d"), earlier);
}

INSTANTIATE_TEST_SUITE_P(E2e, InterruptAtAnAnswer,
                         ::testing::Values(SignalCase{"Int", SIGINT}, SignalCase{"Term", SIGTERM},
                                           SignalCase{"Hup", SIGHUP}),
                         case_name<SignalCase>);

struct LoopInterruptCase {
    std::string name;
    int signal;
    const char* threads; // TESSAVO_THREADS, or null for the default
    int days;            // of the project: one minute steps, one zone of 100 cells
    std::size_t hold;    // lines that the pipe takes before its reader stops reading
};

class InterruptInTheLoop : public ::testing::TestWithParam<LoopInterruptCase> {};

// Fifteen days every minute, one zone of 100 cells: about 20 MB of text, far more than the run
// holds in memory, so that the run waits for the pipe while the test holds it.
void fifteen_days(const Sandbox& box) {
    box.sample("p", {"--step", "60", "--to", "15", "--contaminants", "1", "--zones", "100"});
}

// The Z1D file is a pipe whose reader stops reading: the run waits for room in it, and the
// signal ends the run there and then, while the reader still holds it, with "Interrupted", no
// pause, and by the signal. The pipe holds the start of the text of a complete run (a pipe that
// takes no more may end inside a row).
TEST_P(InterruptInTheLoop, EndsTheRunWhileAPipeTakesNoMore) {
    const LoopInterruptCase& c = GetParam();
    ThreadsSetting threads(c.threads);
    Sandbox box;
    box.sample("p", {"--step", "60", "--to", std::to_string(c.days), "--contaminants", "1",
                     "--zones", "100"});
    const Project p = load_project(box, "p");
    const auto columns = output_columns(p.zone_cells, {1}, 1);
    const std::string full =
        header_line(columns) + data_lines(p, columns, 0, rows_between(60, 1, 0, c.days, kDay));

    Result r;
    std::string text;
    {
        PipeReader reader(box.path("p-ctm0.z1d"), c.hold);
        Child child = box.start({"p"}, answers(kWholeRun));
        ASSERT_TRUE(reader.wait_held());
        kill(child.pid, c.signal);
        r = wait_child(child); // the reader still holds the pipe
        reader.resume();
        text = reader.text();
    }
    EXPECT_EQ(r.signal, c.signal) << r;
    EXPECT_TRUE(r.err.ends_with("FATAL Interrupted\n")) << r.err;
    EXPECT_EQ(r.err.find(kPause), std::string::npos) << r.err;
    const std::string log = normalized(box.log());
    EXPECT_TRUE(log.ends_with(log_entry("FATAL", "Main", "Interrupted"))) << log;
    EXPECT_EQ(log.find("Final: "), std::string::npos);
    EXPECT_GE(count_of(text, "\r\n"), c.hold);
    EXPECT_LT(text.size(), full.size()) << "the run was not interrupted";
    EXPECT_EQ(full.substr(0, text.size()), text);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, InterruptInTheLoop,
    ::testing::Values(LoopInterruptCase{"Int", SIGINT, nullptr, 15, 100},
                      LoopInterruptCase{"Term", SIGTERM, nullptr, 15, 100},
                      LoopInterruptCase{"Hup", SIGHUP, nullptr, 15, 100},
                      LoopInterruptCase{"IntAtTheHeaderLine", SIGINT, nullptr, 15, 1},
                      LoopInterruptCase{"IntLater", SIGINT, nullptr, 15, 5000},
                      LoopInterruptCase{"IntOneThread", SIGINT, "1", 15, 100},
                      LoopInterruptCase{"IntOneThreadLater", SIGINT, "1", 15, 5000},
                      LoopInterruptCase{"IntEightThreads", SIGINT, "8", 15, 100},
                      // Every slice of a short period is formatted: only the writer waits.
                      LoopInterruptCase{"IntEightThreadsShortPeriod", SIGINT, "8", 2, 100}),
    case_name<LoopInterruptCase>);

// A second interrupt, while the first one is handled, ends the process at once, by the signal.
TEST(E2eInterrupt, ASecondInterruptEndsTheProcessAtOnce) {
    ThreadsSetting threads("2"); // the run's own thread then waits for the writes, not in them
    Sandbox box;
    fifteen_days(box);
    PipeReader reader(box.path("p-ctm0.z1d"), 100);
    Child child = box.start({"p"}, answers(kWholeRun));
    ASSERT_TRUE(reader.wait_held());
    kill(child.pid, SIGINT);
    const bool reported = wait_for_text(child.err_path, "FATAL Interrupted\n");
    kill(child.pid, SIGINT);
    Result r = wait_child(child);
    EXPECT_TRUE(reported) << r;
    EXPECT_EQ(r.signal, SIGINT) << r;
}

// A shell loop over projects stops at the interrupted run, as it stops for any program that the
// interrupt ends: Ctrl-C reaches the whole foreground job, the shell and the program.
TEST(E2eInterrupt, StopsTheShellLoopAroundTheRun) {
    Sandbox box;
    two_days(box);
    for (const char* ext : {".rxr", ".rz1"})
        fs::copy_file(box.path(std::string("p") + ext), box.path(std::string("q") + ext));
    HeldAnswers held(""); // no answer: the first date question waits
    const std::vector<std::string> argv = {
        "bash", "-c", "for p in p q; do ./tessavo $p; echo \"after $p: $?\"; done"};
    Child child = start_child("/bin/bash", argv, box.dir(), no_input(), box.dir().parent_path(),
                              true, held.input(), true);
    held.close_input();
    const bool waiting = wait_for_text(child.out_path, "Enter output start date (Jan01): ");
    kill(-child.pid, SIGINT);
    Result r = wait_child(child);
    held.let_go();
    ASSERT_TRUE(waiting) << r;
    EXPECT_EQ(r.signal, SIGINT) << r;
    EXPECT_NE(r.out.find("FATAL Interrupted\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("after p"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("File: q.rz1"), std::string::npos) << r.out;
}

// A signal that the caller had ignored (nohup, a background job of a script) stays ignored: the
// run goes on to its end.
TEST(E2eInterrupt, AnIgnoredSignalStaysIgnored) {
    Sandbox box;
    two_days(box);
    HeldAnswers held("\n\n1\n");
    const std::vector<std::string> argv = {"bash", "-c", "trap '' HUP; exec ./tessavo p"};
    Child child = start_child("/bin/bash", argv, box.dir(), no_input(), box.dir().parent_path(),
                              false, held.input());
    held.close_input();
    const bool waiting = wait_for_text(child.out_path, "Select 1D zones (1-2) ");
    kill(child.pid, SIGHUP);
    held.give("\n1\n\n");
    held.let_go();
    Result r = wait_child(child);
    ASSERT_TRUE(waiting) << r;
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err.find("Interrupted"), std::string::npos) << r.err;
}

// An interrupt at the closing pause, once the run's last report is made, adds no report, leaves
// the run log as the run left it, and ends the process by the signal. The results are complete
// once the "Final" line is written: the Z1D file is as a complete run has it. A FATAL report is
// the last report of its run too.
struct PauseInterruptCase {
    std::string name;
    std::vector<std::string> sample; // the sample writer's options
    std::string answers;             // every answer but the pause's line
    int signal;
    std::string err;           // standard error, whole
    std::string log_end;       // how the run log ends
    std::string log_has;       // a text that it holds besides, or empty
    std::size_t z1d_lines = 0; // lines of p-ctm0.z1d, or 0 when that is not told
};

class InterruptAtThePause : public ::testing::TestWithParam<PauseInterruptCase> {};

TEST_P(InterruptAtThePause, AddsNoReport) {
    const PauseInterruptCase& c = GetParam();
    Sandbox box;
    box.sample("p", c.sample);
    HeldAnswers held(c.answers);
    Child child = box.start({"p"}, no_input(), false, held.input());
    held.close_input();
    const bool pausing = wait_for_text(child.err_path, kPause);
    kill(child.pid, c.signal);
    Result r = wait_child(child);
    held.let_go();
    ASSERT_TRUE(pausing) << r;
    EXPECT_EQ(r.signal, c.signal) << r;
    EXPECT_EQ(r.err, c.err);
    const std::string log = normalized(box.log());
    EXPECT_TRUE(log.ends_with(c.log_end)) << log;
    if (!c.log_has.empty()) {
        EXPECT_NE(log.find(c.log_has), std::string::npos) << log;
    }
    if (c.z1d_lines != 0) {
        EXPECT_EQ(count_of(box.read("p-ctm0.z1d"), "\r\n"), c.z1d_lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, InterruptAtThePause,
    ::testing::Values(PauseInterruptCase{"ResultsComplete", kTwoDays, "\n\n1\n\n1\n", SIGINT,
                                         kTwoDaysPrompts + kPause, " net\n",
                                         "Final: ", 1u + 4u + 5u}, // header, two days
                      PauseInterruptCase{"AfterAFatalReport",
                                         {"--step", "21600", "--to", "2", "--contaminants", "2",
                                          "--zones", "3,2", "--stamp-error", "3"},
                                         kWholeRun,
                                         SIGTERM,
                                         kTwoDaysPrompts + fatal("Date mismatch"),
                                         log_entry("FATAL", "Main", "Date mismatch"),
                                         "",
                                         0}),
    case_name<PauseInterruptCase>);

// The run log is written out before every wait for an answer: a run killed while it waits leaves
// its log up to there.
TEST(E2eInterrupt, AKilledRunLeavesItsLogUpToItsLastQuestion) {
    Sandbox box;
    two_days(box);
    HeldAnswers held("\n\n1\n");
    Child child = box.start({"p"}, no_input(), false, held.input());
    held.close_input();
    const bool waiting = wait_for_text(child.out_path, "Select 1D zones (1-2) ");
    kill(child.pid, SIGKILL);
    Result r = wait_child(child);
    held.let_go();
    ASSERT_TRUE(waiting) << r;
    EXPECT_EQ(r.signal, SIGKILL) << r;
    const std::string log = normalized(box.log());
    EXPECT_TRUE(log.starts_with("Program: ./tessavo\nTime:  *\nParameter: p\nTessavo v1.0\n"))
        << log;
    EXPECT_TRUE(log.ends_with("Select contaminants (1-2):\n  user response: 1\n\n"
                              "Select 1D zones (1-2):\n"))
        << log;
}

// ---- Z1D files that are pipes -----------------------------------------------------------------

struct PipeCase {
    std::string name;
    const char* threads; // TESSAVO_THREADS, or null for the default
};

class Z1dPipe : public ::testing::TestWithParam<PipeCase> {};

// The reader of the first file's pipe goes away after 100,000 bytes: its writes fail as on a full
// disk, the run goes on to its end, the listing names the other file, which is complete, and the
// run ends with the FATAL report naming the pipe; the run log is complete.
TEST_P(Z1dPipe, WhoseReaderGoesAwayIsAFailedWrite) {
    ThreadsSetting threads(GetParam().threads);
    Sandbox box;
    // Fifteen days every minute, two contaminants in one zone of 100 cells.
    box.sample("p", {"--step", "60", "--to", "15", "--contaminants", "2", "--zones", "100"});
    const Project p = load_project(box, "p");
    const auto columns = output_columns(p.zone_cells, {1}, 1);
    const std::string whole =
        header_line(columns) + data_lines(p, columns, 1, rows_between(60, 1, 0, 15, kDay));
    ASSERT_EQ(mkfifo(box.path("p-ctm0.z1d").c_str(), 0644), 0);
    std::size_t taken = 0;
    std::thread reader([&] {
        const int fd = open(box.path("p-ctm0.z1d").c_str(), O_RDONLY);
        char buf[4096];
        for (ssize_t n; fd >= 0 && taken < 100000 && (n = read(fd, buf, sizeof buf)) > 0;)
            taken += std::size_t(n);
        if (fd >= 0) close(fd);
    });
    Result r = box.run({"p"}, answers(kWholeRun));
    reader.join();
    EXPECT_GE(taken, 100000u);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.ends_with(fatal("Failed to write Z1D file: p-ctm0.z1d"))) << r.err;
    EXPECT_TRUE(r.out.ends_with("\nFile(s) p-ctm1.z1d produced.\n")) << r.out;
    EXPECT_TRUE(box.read("p-ctm1.z1d") == whole) << "the other file is not complete";
    EXPECT_TRUE(normalized(box.log()).ends_with(
        log_entry("FATAL", "Main", "Failed to write Z1D file: p-ctm0.z1d")))
        << box.log();
}

// Nobody opens the pipe: the run waits for a reader, and the first interrupt ends it there.
TEST_P(Z1dPipe, ThatNobodyOpensIsLeftAtTheFirstInterrupt) {
    ThreadsSetting threads(GetParam().threads);
    Sandbox box;
    two_days(box);
    ASSERT_EQ(mkfifo(box.path("p-ctm0.z1d").c_str(), 0644), 0);
    Child child = box.start({"p"}, answers(kWholeRun));
    // Once the contaminants are asked, the pipe is opened right after the answer is read, and
    // the zones are asked only once it is open: the program waits at the open.
    const bool asked = wait_for_text(child.out_path, "Select contaminants (1-2) ");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string shown = read_file(child.out_path);
    EXPECT_NE(shown.find("Select contaminants (1-2) "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Select 1D zones"), std::string::npos) << shown;
    kill(child.pid, SIGINT);
    Result r = wait_child(child);
    ASSERT_TRUE(asked) << r;
    EXPECT_EQ(r.signal, SIGINT) << r;
    EXPECT_TRUE(r.err.ends_with("FATAL Interrupted\n")) << r.err;
    EXPECT_TRUE(normalized(box.log()).ends_with(log_entry("FATAL", "Main", "Interrupted")))
        << box.log();
}

INSTANTIATE_TEST_SUITE_P(E2e, Z1dPipe,
                         ::testing::Values(PipeCase{"OneThread", "1"}, PipeCase{"TwoThreads", "2"},
                                           PipeCase{"EightThreads", "8"},
                                           PipeCase{"Default", nullptr}),
                         case_name<PipeCase>);

// ---- Both streams in one file ---------------------------------------------------------------

struct OneStreamCase {
    std::string name;
    std::vector<std::string> sample; // options of the sample writer
    std::string answers;
    int status;
    std::string text; // the whole transcript
};

class OneStream : public ::testing::TestWithParam<OneStreamCase> {};

TEST_P(OneStream, ReadsAsTheTerminalShowsIt) {
    const OneStreamCase& c = GetParam();
    Sandbox box;
    box.sample("p", c.sample);
    Child child = box.start({"p"}, answers(c.answers), true);
    Result r = wait_child(child);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, c.text);
}

const std::string kZones = "Number of 1D zones: 2 \nWarning a maximum of 254 cells can be output.\n"
                           "Select 1D zones (1-2) Enter cell output resolution (1 of every n "
                           "cells), n:\n";

INSTANTIATE_TEST_SUITE_P(
    E2e, OneStream,
    ::testing::Values(
        OneStreamCase{"CompleteRun", kTwoDays, kWholeRun, 0,
                      kTwoDaysOut + kTwoDaysPrompts + "Select contaminants (1-2) " + kZones +
                          "\nFile(s) p-ctm0.z1d p-ctm1.z1d produced.\n" + kPause},
        OneStreamCase{"RefusedAnswers", kTwoDays, "Feb30\n\n\n2,x\n2\n\n1\n", 0,
                      kTwoDaysOut +
                          "Enter output start date (Jan01): " + error("Feb30 is not a valid date") +
                          kTwoDaysPrompts + "Select contaminants (1-2) " +
                          error("Invalid character: x") + "Select contaminants (1-2) " + kZones +
                          "\nFile(s) p-ctm1.z1d produced.\n" + kPause},
        OneStreamCase{
            "NoResults", {"--no-results"}, "", 1, "File: p.rz1\n" + fatal("No results available")},
        OneStreamCase{"MismatchInTheLoop",
                      {"--step", "21600", "--to", "2", "--contaminants", "2", "--zones", "3,2",
                       "--time-error", "3"},
                      kWholeRun,
                      1,
                      kTwoDaysOut + kTwoDaysPrompts + "Select contaminants (1-2) " + kZones +
                          fatal("Time mismatch")}),
    case_name<OneStreamCase>);

// ---- --help and --version -------------------------------------------------------------------

// The help texts of the program and of tessavo-answers name every manual page of the project.
TEST(E2eOptions, HelpNamesEveryManualPage) {
    Sandbox box;
    const Result help[] = {box.run({"--help"}, no_input()),
                           box.run_tool(ANSWERS_EXE, {"tessavo-answers", "--help"}, no_input())};
    std::size_t pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(MANUAL_DIR)) {
        if (entry.path().extension() != ".1") continue;
        ++pages;
        const std::string page = entry.path().stem().string() + "(1)";
        for (const Result& r : help) EXPECT_NE(r.out.find(page), std::string::npos) << page << r;
    }
    EXPECT_GE(pages, 4u);
}

TEST(E2eOptions, HelpAndVersionOnStandardOutputWithoutARunLog) {
    Sandbox box;
    Result help = box.run({"--help"}, no_input());
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_EQ(help.err, "");
    // A help text of its own: the syntax, the questions in their order, the run log, the
    // environment, the exit statuses and where to read on; the usage text is for mistakes.
    EXPECT_NE(help.out, kUsage);
    std::size_t at = 0;
    for (const char* part :
         {"Syntax:  tessavo PROJECT\n", "tessavo PROJECT < ANSWERS\n",
          "tessavo --help | --version\n", "Enter output start date (Jan01):",
          "Enter output end date (Jan03):", "Select contaminants (1-3)", "Select 1D zones (1-5)",
          "Enter cell output resolution (1 of every n cells), n:",
          "Press the ENTER key to continue...", "tessavo-answers info PROJECT",
          "tessavo-answers make PROJECT", "tessavo-answers check PROJECT ANSWERS", "Run log: ",
          "TESSAVO_THREADS=N", "Exit status: 0", "Manual pages: tessavo(1), tessavo-answers(1)"}) {
        const std::size_t found = help.out.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << "\n" << help.out;
        if (found != std::string::npos) at = found;
    }
    for (std::size_t line = 0, end; (end = help.out.find('\n', line)) != std::string::npos;
         line = end + 1)
        EXPECT_LE(end - line, 79u) << help.out.substr(line, end - line);
    Result version = box.run({"--version"}, no_input());
    EXPECT_EQ(version.status, 0) << version;
    EXPECT_EQ(version.out, "Tessavo v1.0\n");
    EXPECT_EQ(version.err, "");
    EXPECT_FALSE(box.exists("tessavo.log"));
    // Any other argument is a project name, as before: a project named --help is ./--help.
    Result project = box.run({"./--help"}, no_input());
    EXPECT_EQ(project.status, 1) << project;
    EXPECT_EQ(project.err, fatal("Failed to open RXR file: ./--help.rxr"));
    Result two = box.run({"--help", "--version"}, no_input());
    EXPECT_EQ(two.status, 1) << two;
    EXPECT_EQ(two.err, kUsage);
}

// ---- The same bytes whatever the number of threads ------------------------------------------

struct ThreadsCase {
    std::string name;
    std::vector<std::string> sample;
    std::string answers;
    std::string link; // a Z1D file name linked to /dev/full, or empty
    int status;
    std::function<void(const Sandbox&)> damage = nullptr; // after the sample writer
    std::vector<std::string> err = {}; // reports that standard error shows from the loop, in order
};

// Day numbers past the year: the header's days 1..3 become 366..368, and so does every stamp,
// so that each day's date text is reported as its day begins.
void days_past_the_year(const Sandbox& box) {
    box.patch_rxr("p", kDate0, 366);
    box.patch_rxr("p", kDate1, 368);
    std::string rz1 = box.read("p.rz1");
    const std::size_t record = 8 + 4 * 3 * 77;
    for (std::size_t at = 0; at + record <= rz1.size(); at += record) {
        const auto day = static_cast<std::uint32_t>(le32(rz1, at) + 365);
        for (int i = 0; i < 4; ++i) rz1[at + i] = static_cast<char>(day >> (8 * i));
    }
    box.write("p.rz1", rz1);
}

class ThreadCounts : public ::testing::TestWithParam<ThreadsCase> {};

// Every Z1D file, the console streams and the run log (but for its clock line) are the same for
// 1, 2 and 8 threads and the default, on fixtures of several slices of the period and a FATAL
// in the middle: the reports come in the order of the records, and every row before a failed
// record is written, none after it.
TEST_P(ThreadCounts, GiveTheSameBytes) {
    const ThreadsCase& c = GetParam();
    struct Outcome {
        Result run;
        std::map<std::string, std::string> files;
        std::string log;
    };
    std::vector<Outcome> outcomes;
    for (const char* threads : {"1", "2", "8", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(std::string("TESSAVO_THREADS=") + (threads ? threads : "(default)"));
        ThreadsSetting setting(threads);
        Sandbox box;
        box.sample("p", c.sample);
        if (c.damage) c.damage(box);
        if (!c.link.empty()) std::filesystem::create_symlink("/dev/full", box.path(c.link));
        Outcome o{box.run({"p"}, answers(c.answers)), {}, normalized(box.log())};
        EXPECT_EQ(o.run.status, c.status) << o.run;
        for (const std::string& name : box.z1d_files())
            if (name != c.link) o.files[name] = box.read(name); // /dev/full reads without end
        outcomes.push_back(std::move(o));
    }
    if (!c.err.empty()) {
        const std::string& err = outcomes[0].run.err;
        std::string expected;
        for (const std::string& e : c.err) expected += e;
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].files, outcomes[0].files) << "thread setting " << i;
        EXPECT_EQ(outcomes[i].run.out, outcomes[0].run.out);
        EXPECT_EQ(outcomes[i].run.err, outcomes[0].run.err);
        EXPECT_EQ(outcomes[i].log, outcomes[0].log);
    }
}

// Ten days every 5 minutes: 2881 records.
const std::vector<std::string> kTenDays = {"--step", "300", "--to", "10", "--zones", "40,7,30"};

INSTANTIATE_TEST_SUITE_P(
    E2e, ThreadCounts,
    ::testing::Values(
        ThreadsCase{"SeveralFiles", kTenDays, kWholeRun, "", 0},
        ThreadsCase{"OneFile", kTenDays, "\n\n2\n1,3\n2\n", "", 0},
        ThreadsCase{"NoFile", kTenDays, "\n\n0\n\n1\n", "", 0},
        ThreadsCase{"ChosenDaysOverAYear",
                    {"--all-year", "--step", "1800", "--zones", "20", "--contaminants", "2"},
                    "Dec20\nJan10\n\n\n1\n",
                    "",
                    0},
        ThreadsCase{"Mismatch",
                    {"--step", "300", "--to", "10", "--zones", "40,7,30", "--time-error", "2000"},
                    kWholeRun,
                    "",
                    1},
        ThreadsCase{"ShortFile",
                    {"--step", "300", "--to", "10", "--zones", "40,7,30", "--truncate", "700000"},
                    kWholeRun,
                    "",
                    1},
        ThreadsCase{"FullDisk", kTenDays, kWholeRun, "p-ctm1.z1d", 1},
        // 932-byte records: record 2000 is cut after its stamp, which is checked first.
        ThreadsCase{"CutAfterAStamp",
                    {"--step", "300", "--to", "10", "--zones", "40,7,30", "--truncate",
                     std::to_string(2000 * 932 + 20)},
                    kWholeRun,
                    "",
                    1,
                    nullptr,
                    {fatal("Unexpected end of RZ1 file: p.rz1")}},
        ThreadsCase{"CutAfterAWrongStamp",
                    {"--step", "300", "--to", "10", "--zones", "40,7,30", "--truncate",
                     std::to_string(2000 * 932 + 20), "--stamp-error", "2000"},
                    kWholeRun,
                    "",
                    1,
                    nullptr,
                    {fatal("Date mismatch")}},
        ThreadsCase{"LastRecordWrong",
                    {"--step", "300", "--to", "10", "--zones", "40,7,30", "--time-error", "2880"},
                    kWholeRun,
                    "",
                    1},
        ThreadsCase{"DaysPastTheYear",
                    {"--step", "300", "--to", "3,43200", "--zones", "40,7,30"},
                    "\n\n1\n",
                    "",
                    0,
                    days_past_the_year,
                    {error("invalid day number: 366"), error("invalid day number: 367"),
                     error("invalid day number: 368"), kPause}},
        ThreadsCase{
            "DaysPastTheYearAndAWrongTime",
            {"--step", "300", "--to", "3,43200", "--zones", "40,7,30", "--time-error", "400"},
            "\n\n1\n",
            "",
            1,
            days_past_the_year}),
    case_name<ThreadsCase>);

// A setting that is no number of threads is reported, and the run goes on with the default.
TEST(E2eThreads, ASettingThatIsNoNumberIsReported) {
    for (const char* value : {"abc", "0", "257", "4x"}) {
        SCOPED_TRACE(value);
        ThreadsSetting setting(value);
        Sandbox box;
        box.sample("p", kTenDays);
        Result r = box.run({"p"}, answers(kWholeRun));
        EXPECT_EQ(r.status, 0) << r;
        const std::string warning =
            "WARNING TESSAVO_THREADS is not a number from 1 to 256: one thread per core\n";
        EXPECT_EQ(r.err, "Enter output start date (Jan01): Enter output end date (Jan10): " +
                             warning + kPause);
        EXPECT_EQ(box.z1d_files().size(), 3u);
    }
}

// ---- A file-size limit -------------------------------------------------------------------------

// A write past a file-size limit (ulimit -f) fails as a write on a full disk does: the same
// reports, console text and run log as a run whose failed files are links to /dev/full, status 1,
// every file under the limit complete and every other one the run's text up to the limit, at 1,
// 2 and 8 threads and the default. The limits lie below every file, between the files and above
// all but the largest, each above the run log and the console text.
TEST(E2eFileSizeLimit, IsAFailedWriteOfEveryFileItStops) {
    Sandbox clean;
    clean.sample("p", kTenDays);
    ASSERT_EQ(clean.run({"p"}, answers(kWholeRun)).status, 0);
    std::vector<std::pair<std::string, std::string>> whole; // by name, in contaminant order
    for (const std::string& name : clean.z1d_files()) whole.emplace_back(name, clean.read(name));
    ASSERT_EQ(whole.size(), 3u);
    std::vector<std::size_t> limits = {8 << 10};
    for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
        const std::size_t below = std::min(whole[i].second.size(), whole[i + 1].second.size());
        const std::size_t above = std::max(whole[i].second.size(), whole[i + 1].second.size());
        ASSERT_GT(above - below, 2048u) << "the fixture's files must differ in size";
        limits.push_back((below / 1024 + 1) * 1024);
    }
    for (const char* threads : {"1", "2", "8", static_cast<const char*>(nullptr)}) {
        ThreadsSetting setting(threads);
        for (const std::size_t limit : limits) {
            SCOPED_TRACE(std::string("TESSAVO_THREADS=") + (threads ? threads : "(default)") +
                         ", ulimit -f " + std::to_string(limit / 1024));
            // The same failures on a full disk.
            Sandbox full;
            full.sample("p", kTenDays);
            for (const auto& [name, text] : whole)
                if (text.size() > limit)
                    std::filesystem::create_symlink("/dev/full", full.path(name));
            const Result expected = full.run({"p"}, answers(kWholeRun));
            ASSERT_EQ(expected.status, 1) << expected;

            Sandbox box;
            box.sample("p", kTenDays);
            const Result r = box.run(
                {"-c", "ulimit -f " + std::to_string(limit / 1024) + " && exec ./tessavo p"},
                answers(kWholeRun), "/bin/bash");
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_EQ(r.signal, 0) << r;
            EXPECT_EQ(r.out, expected.out);
            EXPECT_EQ(r.err, expected.err);
            EXPECT_EQ(normalized(box.log()), normalized(full.log()));
            std::string first_failed;
            for (const auto& [name, text] : whole)
                if (text.size() > limit && first_failed.empty()) first_failed = name;
            EXPECT_TRUE(normalized(box.log()).ends_with(
                log_entry("FATAL", "Main", "Failed to write Z1D file: " + first_failed)))
                << box.log();
            for (const auto& [name, text] : whole) {
                const std::string now = box.read(name);
                EXPECT_TRUE(now == text.substr(0, limit))
                    << name << ": " << now.size() << " bytes, not the first " << limit
                    << " of the whole file";
            }
        }
    }
}

} // namespace
