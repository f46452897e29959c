// Fault injection: damaged and hostile input files, paths that cannot be read or written, a full
// disk and answer scripts that end early. The runs are in process (the exit handler throws), or in
// a child process where a case could take memory or time without bound (the header sweeps). The
// fixtures come from the sample-project writer.
#include "answers.h" // the check before a run
#include "files.h"   // files_use_pread: reads that fail
#include "support.h"
#include "test_files.h"
#include "z1d_output.h" // kTextInFlight

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#ifndef TESSAVO_MAKE_SAMPLE
#error "TESSAVO_MAKE_SAMPLE must name the sample-project writer"
#endif

namespace {

namespace fs = std::filesystem;

// ---- Files and runs -------------------------------------------------------------------------

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A project written by the sample-project writer into dir/name.{rxr,rz1}.
Project make_project(const fs::path& dir, const std::string& name, const std::string& options) {
    std::string command = std::string("cd '") + dir.string() +
                          "' && '" TESSAVO_MAKE_SAMPLE "' -q " + options + " " + name;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return load_project(dir, name);
}

// What a run left: its status, the message of its FATAL report (from the run log), the log,
// standard error and the Z1D files of the project's directory by name.
struct Outcome {
    int status = -1;
    bool returned = false;
    std::string fatal; // the message of the last FATAL entry, without its leading space
    std::string log;
    std::string err;
    std::map<std::string, std::string> z1d;
    long long requested = 0; // bytes asked of the accounting allocator
    int left_open = 0;       // descriptors that the run opened and did not close
};

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::string last_fatal(const std::string& log) {
    std::size_t at = log.rfind("FATAL  (file ");
    if (at == std::string::npos) return "";
    std::size_t begin = log.find("\n ", at);
    if (begin == std::string::npos) return "";
    begin += 2;
    return log.substr(begin, log.find('\n', begin) - begin);
}

// One whole run in process on dir/name with the answers; the run log goes to dir/tessavo.log.
// The console texts are captured (standard error into Outcome::err) unless `capture` is false.
Outcome run_project(const fs::path& dir, const std::string& name, const std::string& answers,
                    bool capture = true) {
    // Z1D files of an earlier run go; links and directories of that name are part of the case.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".z1d" && fs::is_regular_file(entry.symlink_status()))
            fs::remove(entry.path());
    fs::remove(dir / "tessavo.log");

    reset_run_state();
    auto in = std::make_unique<AnswerFile>(answers);

    std::string program = (dir / "tessavo").string();
    std::string project = (dir / name).string();
    char* argv[] = {program.data(), project.data(), nullptr};
    Outcome out;
    if (capture) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    const int descriptors = open_descriptors();
    try {
        out.status = tessavo_main(2, argv);
        out.returned = true;
    } catch (const RunEnded& end) {
        out.status = end.status;
    }
    out.left_open = open_descriptors() - descriptors;
    if (capture) {
        out.err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
    }
    in.reset();
    out.requested = mem_allocated();
    reset_run_state();

    out.log = read_file(dir / "tessavo.log");
    out.fatal = last_fatal(out.log);
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".z1d" && fs::is_regular_file(entry.symlink_status()))
            out.z1d[entry.path().filename().string()] = read_file(entry.path());
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find("\r\n", begin);
        if (end == std::string::npos) { // a last line without its end: the caller's compare fails
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end + 2 - begin));
        begin = end + 2;
    }
    return lines;
}

std::string first_lines(const std::vector<std::string>& lines, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n && i < lines.size(); ++i) text += lines[i];
    return text;
}

class FaultTest : public InProcess {};

// ---- Cut RZ1 file ---------------------------------------------------------------------------

struct CutCase {
    const char* name;
    const char* options; // sample-project writer
    const char* answers;
    int start_day_index; // stored day at which the chosen period begins
};

// For every length from 0 to the whole file: a complete run only for the whole file; otherwise
// FATAL naming the RZ1 file, and each Z1D file holds the header line and exactly the rows of the
// records that lie wholly within the cut, as the complete run wrote them.
TEST_F(FaultTest, RZ1CutAtEveryByteKeepsTheRowsBeforeTheCut) {
    const CutCase cases[] = {
        {"whole period", "--contaminants 2 --zones 3,2 --step 21600 --to 2", "\n\n1-2\n\n1\n\n", 0},
        {"from day 2", "--contaminants 2 --zones 3,2 --step 21600 --to 3", "Jan02\n\n2\n2\n2\n\n",
         1},
        {"partial days", "--contaminants 1 --zones 4 --step 21600 --from 1,43200 --to 2,21600",
         "\n\n2\n\n", 0},
    };
    int tried = 0;
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Project p = make_project(dir_, "cut", c.options);
        const Outcome full = run_project(dir_, p.name, c.answers);
        ASSERT_EQ(full.status, 0) << full.err;
        ASSERT_FALSE(full.z1d.empty());

        // Which records of the file become rows: those read from the start day on, except the
        // end-of-day records (time 86400) that another record follows.
        const std::int64_t size = std::int64_t(p.rz1.size());
        const std::int64_t r = p.record_size();
        ASSERT_EQ(size % r, 0);
        const std::int64_t records = size / r;
        const std::int64_t per_day = kDaySeconds / p.field[kStep] + 1;
        const std::int64_t first = c.start_day_index == 0 ? 0 : c.start_day_index * per_day;
        std::vector<bool> is_row(std::size_t(records), false);
        for (std::int64_t i = first; i < records; ++i)
            is_row[std::size_t(i)] =
                le32(p.rz1, std::size_t(i * r) + kStampTimeOffset) != kDaySeconds ||
                i == records - 1;
        std::map<std::string, std::vector<std::string>> full_lines;
        for (const auto& [file, text] : full.z1d) {
            full_lines[file] = lines_of(text);
            ASSERT_EQ(first_lines(full_lines[file], full_lines[file].size()), text) << file;
        }

        const bool failed_before = HasFailure();
        for (std::int64_t k = 0; k <= size; ++k, ++tried) {
            if (HasFailure() && !failed_before) break; // the first failing cut tells enough
            SCOPED_TRACE("RZ1 cut to " + std::to_string(k) + " bytes");
            write_bytes(p.rz1_path(), p.rz1.substr(0, std::size_t(k)));
            const Outcome out = run_project(dir_, p.name, c.answers);
            EXPECT_EQ(out.left_open, 0) << "files left open";
            if (k == size) {
                EXPECT_EQ(out.status, 0);
                EXPECT_EQ(out.z1d, full.z1d);
                continue;
            }
            ASSERT_EQ(out.status, 1) << out.err;
            EXPECT_FALSE(out.returned);
            const std::string path = p.rz1_path().string();
            if (k < r) {
                EXPECT_EQ(out.fatal, "RZ1 file is smaller than one record of " + std::to_string(r) +
                                         " bytes: " + path);
                EXPECT_TRUE(out.z1d.empty()) << "Z1D files made before the RZ1 file was checked";
                continue;
            }
            EXPECT_EQ(out.fatal, "Unexpected end of RZ1 file: " + path);
            EXPECT_NE(out.err.find("FATAL " + out.fatal + "\n"), std::string::npos) << out.err;
            std::size_t rows = 0;
            for (std::int64_t i = first; i < records && (i + 1) * r <= k; ++i)
                rows += is_row[std::size_t(i)] ? 1 : 0;
            ASSERT_EQ(out.z1d.size(), full.z1d.size());
            for (const auto& [file, lines] : full_lines)
                EXPECT_EQ(out.z1d.at(file), first_lines(lines, 1 + rows)) << file;
        }
    }
    std::cout << "[ figures  ] RZ1 cut sweep: " << tried << " cases\n";
}

// ---- Cut RXR file ---------------------------------------------------------------------------

// For every length from 0 to the whole file. The header bytes that a cut file does not reach read
// as 0, so the outcome follows from the fields as the cut leaves them: no results when rz1 is 0,
// the allocator's index-range report when there is no 1D zone, a FATAL naming the RXR file when
// the zone records are cut, and the complete run only for the whole file.
TEST_F(FaultTest, RXRCutAtEveryByteEndsWithTheReportItsFieldsCall) {
    Project p = make_project(dir_, "cut", "--contaminants 2 --zones 3,2,4 --step 43200 --to 2");
    const std::string answers = "\n\n\n\n1\n\n";
    const Outcome full = run_project(dir_, p.name, answers);
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string path = p.rxr_path().string();
    std::map<std::string, int> seen;
    for (std::size_t k = 0; k <= p.rxr.size(); ++k) {
        SCOPED_TRACE("RXR cut to " + std::to_string(k) + " bytes");
        const std::string cut = p.rxr.substr(0, k);
        write_bytes(p.rxr_path(), cut);
        const Outcome out = run_project(dir_, p.name, answers);
        EXPECT_EQ(out.left_open, 0) << "files left open";
        const std::int32_t rz1 = le32(cut, 4 * kRz1), zones = le32(cut, 4 * kNZ1D);
        std::string want;
        if (rz1 == 0)
            want = "No results available";
        else if (zones < 1)
            want = "Max index(" + std::to_string(zones - 1) + ") < min index(0): zone cells array";
        else if (k < zone_record_offset(std::uint64_t(zones)))
            want = "RXR file ends inside the zone records: " + path;
        if (want.empty()) {
            EXPECT_EQ(out.status, 0) << out.err;
            EXPECT_EQ(out.z1d, full.z1d);
            ++seen["complete"];
            continue;
        }
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(out.fatal, want);
        EXPECT_TRUE(out.z1d.empty());
        ++seen[want.substr(0, want.find(':'))];
    }
    std::cout << "[ figures  ] RXR cut sweep: " << p.rxr.size() + 1 << " cases:";
    for (const auto& [what, n] : seen) std::cout << " " << n << " x '" << what << "'";
    std::cout << "\n";
    write_bytes(p.rxr_path(), p.rxr + std::string(100, '\x5a'));
    EXPECT_EQ(run_project(dir_, p.name, answers).z1d, full.z1d) << "bytes after the zone records";
}

// ---- Header fields --------------------------------------------------------------------------

// A run in a child process, so that a case that takes memory, time or the process itself shows as
// a failure of that case. The child reports its figures through a pipe.
struct ChildRun {
    bool finished = false;   // the child came back with its figures
    std::string how;         // how it ended otherwise
    int status = -1;         // of the run
    long long requested = 0; // bytes asked of the accounting allocator
    long long rss_growth_kb = 0;
    std::string fatal;
    bool z1d_complete = false; // every Z1D file ends with a whole line
    int left_open = 0;         // descriptors that the run did not close
};

ChildRun run_in_child(const fs::path& dir, const std::string& name, const std::string& answers,
                      unsigned seconds) {
    int fds[2];
    ChildRun r;
    if (pipe(fds) != 0) {
        r.how = "no pipe";
        return r;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(seconds); // a watchdog: a run that hangs is killed and reported as such
        limit_address_space(2);
        // The console goes to a file that the parent reads when the child does not come back,
        // for the sanitizers' reports.
        int err = open((dir / "child.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        if (err >= 0) dup2(err, 2);
        if (null >= 0) dup2(null, 1);
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        Outcome out = run_project(dir, name, answers, false);
        std::fflush(stdout);
        std::fflush(stderr);
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        bool complete = true;
        for (const auto& [file, text] : out.z1d)
            complete = complete && (text.empty() || text.ends_with("\t\r\n"));
        std::string report = std::to_string(out.status) + "\n" + std::to_string(out.requested) +
                             "\n" + std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n" +
                             (complete ? "1" : "0") + "\n" + std::to_string(out.left_open) + "\n" +
                             out.fatal;
        ssize_t ignored = write(fds[1], report.data(), report.size());
        (void)ignored;
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, std::size_t(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFSIGNALED(wstatus) || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 ||
        report.empty()) {
        if (WIFSIGNALED(wstatus))
            r.how = WTERMSIG(wstatus) == SIGALRM ? "hang (killed by the watchdog)"
                                                 : "signal " + std::to_string(WTERMSIG(wstatus));
        else
            r.how = "child exit " + std::to_string(WEXITSTATUS(wstatus));
        std::istringstream err(read_file(dir / "child.err"));
        for (std::string line; std::getline(err, line);)
            if (line.find("runtime error") != std::string::npos ||
                line.find("Sanitizer") != std::string::npos)
                r.how += "\n  " + line;
        return r;
    }
    std::istringstream in(report);
    std::string complete;
    in >> r.status >> r.requested >> r.rss_growth_kb >> complete >> r.left_open;
    in.ignore(1);
    std::getline(in, r.fatal);
    r.z1d_complete = complete == "1";
    r.finished = true;
    return r;
}

constexpr long long kRequestCap = 64ll << 20;    // bytes asked of the allocator
constexpr long long kRssGrowthCapKb = 256 << 10; // resident memory growth

// Every header field set to 0, -1, INT32_MIN and INT32_MAX in turn, on a project with whole days
// (the period dialogue runs) and on one with partial days (no dialogue): the run completes or
// ends with a FATAL report, with no crash, no sanitizer report, no hang and no runaway memory.
// Fields that the conversion does not interpret change nothing in the Z1D files.
TEST_F(FaultTest, EveryHeaderFieldAtItsExtremes) {
    struct Fixture {
        const char* name;
        const char* options;
    } fixtures[] = {
        {"whole days", "--contaminants 2 --zones 3,2 --step 21600 --to 2"},
        {"partial days", "--contaminants 2 --zones 3,2 --step 21600 --from 1,3600 --to 2,43200"},
    };
    const std::int32_t values[] = {0, -1, INT32_MIN, INT32_MAX};
    const std::string answers = "\n\n\n\n1\n\n";
    int tried = 0, completed = 0;
    std::map<std::string, int> reports;
    for (const Fixture& fx : fixtures) {
        Project p = make_project(dir_, "hdr", fx.options);
        const Outcome base = run_project(dir_, p.name, answers);
        ASSERT_EQ(base.status, 0) << fx.name << ": " << base.err;
        for (int f = 0; f < kRxrFields; ++f) {
            for (std::int32_t v : values) {
                const std::string label = std::string(fx.name) + ", " +
                                          kRxrFieldNames[std::size_t(f)] + " = " +
                                          std::to_string(v);
                SCOPED_TRACE(label);
                std::string rxr = p.rxr;
                put_le32(rxr, std::size_t(4 * f), v);
                write_bytes(p.rxr_path(), rxr);
                const ChildRun r = run_in_child(dir_, p.name, answers, 60);
                ++tried;
                p.restore();
                EXPECT_TRUE(r.finished) << r.how;
                if (!r.finished) {
                    ++reports["(failed: " + r.how.substr(0, r.how.find('\n')) + ")"];
                    std::cout << "[ case     ] " << label << ": " << r.how << "\n";
                    continue;
                }
                EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
                EXPECT_LE(r.requested, kRequestCap);
                EXPECT_LE(r.rss_growth_kb, kRssGrowthCapKb);
                EXPECT_TRUE(r.z1d_complete);
                EXPECT_EQ(r.left_open, 0) << "files left open";
                if (r.status == 1) {
                    EXPECT_FALSE(r.fatal.empty()) << "status 1 without a FATAL";
                }
                if (r.status == 0) ++completed;
                const std::string what =
                    r.status == 0 ? "(complete)" : r.fatal.substr(0, r.fatal.find(':'));
                ++reports[what];
                std::cout << "[ case     ] " << label << ": " << what << ", " << r.requested
                          << " bytes asked\n";
                if (f == kType || f == kRzf || f == kRzm || f == kNzone) {
                    EXPECT_EQ(r.status, 0) << "a field that is only logged ended the run";
                    write_bytes(p.rxr_path(), rxr);
                    EXPECT_EQ(run_project(dir_, p.name, answers).z1d, base.z1d);
                    p.restore();
                }
            }
        }
    }
    std::cout << "[ figures  ] header sweep: " << tried << " cases, " << completed
              << " complete runs; reports:\n";
    for (const auto& [what, n] : reports)
        std::cout << "[ figures  ]   " << n << " x " << what << "\n";
}

// Sizes in the billions with files of a few hundred bytes: refused before the memory is taken.
TEST_F(FaultTest, AbsurdSizesAreRefusedBeforeMemoryIsTaken) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::int32_t>> fields;
    } cases[] = {
        {"_nctm in the billions", {{kNctm, 2000000000}}},
        {"_nC1D in the billions", {{kNC1D, 2000000000}}},
        {"_nZ1D in the billions", {{kNZ1D, 2000000000}}},
        {"records of a terabyte", {{kNctm, 1 << 20}, {kNC1D, 1 << 18}}},
        {"no contaminant and _nC1D in the billions", {{kNctm, 0}, {kNC1D, INT32_MAX}}},
        {"no 1D cell and _nctm in the billions", {{kNctm, INT32_MAX}, {kNC1D, 0}}},
        {"negative _nctm and _nC1D in the billions", {{kNctm, -1}, {kNC1D, 2000000000}}},
        {"_nctm and _nC1D both INT32_MAX", {{kNctm, INT32_MAX}, {kNC1D, INT32_MAX}}},
        {"a negative record size of 2^62 bytes", {{kNctm, -(1 << 30)}, {kNC1D, 1 << 30}}},
    };
    Project p = make_project(dir_, "big", "--contaminants 1 --zones 3 --step 43200 --to 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rxr = p.rxr;
        for (auto [f, v] : c.fields) put_le32(rxr, std::size_t(4 * f), v);
        write_bytes(p.rxr_path(), rxr);
        const ChildRun r = run_in_child(dir_, p.name, "\n\n1\n\n", 60);
        p.restore();
        EXPECT_TRUE(r.finished) << r.how;
        if (!r.finished) continue;
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.fatal.empty());
        EXPECT_LE(r.requested, 1 << 20) << "bytes asked of the allocator";
        EXPECT_LE(r.rss_growth_kb, 64 << 10);
        EXPECT_EQ(r.left_open, 0) << "files left open";
    }
}

// ---- Memory and threads that cannot be had ---------------------------------------------------

// The sanitizers reserve more address space than any of these limits leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A fresh directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tessavo-limit-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct LimitedRun {
    int status = -1; // exit status, or 128 + the signal
    std::string out, err, log;
    std::map<std::string, std::string> z1d;
};

// Runs a copy of the program in dir on project p, as `ulimit -v kib` (0: no limit) and with
// TESSAVO_THREADS set to `threads` (null: unset) would.
LimitedRun run_limited(const fs::path& dir, const std::string& answers, long kib,
                       const char* threads) {
    if (!fs::exists(dir / "tessavo")) fs::copy_file(TESSAVO_EXE, dir / "tessavo");
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".z1d") fs::remove(entry.path());
    write_bytes(dir / "answers", answers);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (threads)
            setenv("TESSAVO_THREADS", threads, 1);
        else
            unsetenv("TESSAVO_THREADS");
        int in = open("answers", O_RDONLY);
        int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (kib > 0) {
            struct rlimit limit {
                rlim_t(kib) * 1024, rlim_t(kib) * 1024
            };
            setrlimit(RLIMIT_AS, &limit);
        }
        execl("./tessavo", "./tessavo", "p", static_cast<char*>(nullptr));
        _exit(127);
    }
    LimitedRun r;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(dir / "stdout");
    r.err = read_file(dir / "stderr");
    // The clock line is the one line that differs from run to run.
    for (std::string line, log = read_file(dir / "tessavo.log"); !log.empty();) {
        const std::size_t end = log.find('\n');
        line = log.substr(0, end == std::string::npos ? log.size() : end + 1);
        log.erase(0, line.size());
        if (line.rfind("Time:", 0) != 0) r.log += line;
    }
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".z1d")
            r.z1d[entry.path().filename().string()] = read_file(entry.path());
    return r;
}

struct LimitCase {
    std::string name;
    long kib;            // the address space the run may have
    const char* threads; // TESSAVO_THREADS, or null
};

class LimitedMemory : public ::testing::TestWithParam<LimitCase> {};

// Too little memory for the slices in flight, or for the threads' stacks: the run falls back to
// fewer threads or none, and to a single slot of one record, and gives the same bytes, streams
// and run log as a run without a limit; nothing aborts.
TEST_P(LimitedMemory, GivesTheSameRun) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
    TempDir dir;
    // 4321 records of 932 bytes: enough slices for several workers.
    make_project(dir.path(), "p", "--step 60 --to 3 --zones 40,7,30");
    const std::string answers = "\n\n\n\n1\n\n";
    const LimitedRun free_run = run_limited(dir.path(), answers, 0, GetParam().threads);
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    const LimitedRun r = run_limited(dir.path(), answers, GetParam().kib, GetParam().threads);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, free_run.err);
    EXPECT_EQ(r.out, free_run.out);
    EXPECT_EQ(r.log, free_run.log);
    EXPECT_EQ(r.z1d, free_run.z1d);
    EXPECT_EQ(r.z1d.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Fault, LimitedMemory,
                         ::testing::Values(LimitCase{"EightMegabytes", 8000, nullptr},
                                           LimitCase{"TwentyMegabytesFourThreads", 20000, "4"},
                                           LimitCase{"TwentyMegabytesAllThreads", 20000, nullptr}),
                         [](const auto& instance) { return instance.param.name; });

// An accounted block that cannot be had is reported by the allocator as before: the "Alc_E"
// line, the size asked for, then the FATAL report, and the run ends with status 1.
TEST(LimitedMemory, AnAccountedBlockThatCannotBeHadIsReported) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
    TempDir dir;
    make_project(dir.path(), "p", "--step 3600 --to 1 --contaminants 1 --zones 3");
    // Four million cells: the value matrix "ZC1D" takes 32 MB for its row table alone. The RZ1
    // file holds one record of that size (sparse).
    const fs::path rxr = dir.path() / "p.rxr";
    std::string header = read_file(rxr);
    const std::int32_t cells = 4000000;
    for (int i = 0; i < 4; ++i) header[48 + i] = static_cast<char>(std::uint32_t(cells) >> (8 * i));
    write_bytes(rxr, header);
    fs::resize_file(dir.path() / "p.rz1", 8 + 4 * std::uintmax_t(cells));
    const LimitedRun r = run_limited(dir.path(), "\n\n1\n\n", 20000, nullptr);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("FATAL Insufficient memory to allocate: ZC1D\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    const std::size_t alc = r.log.find("Alc_E: ");
    ASSERT_NE(alc, std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Attempting to allocate 32000000 bytes\n", alc), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("Insufficient memory to allocate: ZC1D", alc), std::string::npos) << r.log;
}

// ---- Read errors ------------------------------------------------------------------------------

// A stand-in for the RZ1 reads that fails at one byte of the file, as a damaged disk does: with
// `short_count`, a read that reaches the byte gives the bytes before it and a read that starts
// there fails; otherwise every read that covers the byte fails whole.
struct ReadFault {
    static inline std::atomic<std::int64_t> at{INT64_MAX};
    static inline std::atomic<bool> short_count{false};

    static ssize_t pread(int fd, void* to, std::size_t n, off_t offset) {
        const std::int64_t bad = at.load();
        if (offset + std::int64_t(n) <= bad) return ::pread(fd, to, n, offset);
        if (short_count.load() && offset < bad)
            return ::pread(fd, to, std::size_t(bad - offset), offset);
        errno = EIO;
        return -1;
    }
};

// The reads of the run fail at a byte while it lasts.
class FailingReads {
  public:
    FailingReads(std::int64_t at, bool short_count) {
        ReadFault::at = at;
        ReadFault::short_count = short_count;
        files_use_pread(ReadFault::pread);
    }
    ~FailingReads() {
        files_use_pread(nullptr);
        ReadFault::at = INT64_MAX;
    }
};

// TESSAVO_THREADS for the runs in this process while it lasts.
class ThreadsForRuns {
  public:
    explicit ThreadsForRuns(const char* value) {
        if (value)
            setenv("TESSAVO_THREADS", value, 1);
        else
            unsetenv("TESSAVO_THREADS");
    }
    ~ThreadsForRuns() { unsetenv("TESSAVO_THREADS"); }
};

// The seed of a test's random choices: TESSAVO_TEST_SEED, or a new one; printed either way.
unsigned test_seed(const char* what) {
    unsigned seed = std::random_device{}();
    if (const char* env = std::getenv("TESSAVO_TEST_SEED")) seed = unsigned(std::stoul(env));
    std::cout << "[ seed     ] " << what << ": TESSAVO_TEST_SEED=" << seed << "\n";
    return seed;
}

// A read error at a byte keeps exactly the rows that a file cut at that byte keeps, at every
// number of threads, whether the system gives the good bytes before the error or fails the whole
// read; the run ends with the report of the failed read.
TEST_F(FaultTest, AReadErrorKeepsTheRowsOfAFileCutThere) {
    // Slices of about 500 records: a period of several slices, days that end inside them.
    Project p = make_project(dir_, "eio", "--step 60 --to 3 --contaminants 2 --zones 60,40");
    const std::string answers = "\n\n\n\n1\n\n";
    const std::int64_t r = p.record_size();
    const std::int64_t size = std::int64_t(p.rz1.size());
    std::mt19937 random(test_seed("read errors"));
    // Record boundaries, stamps, values, the end of a day, and bytes chosen at random.
    std::vector<std::int64_t> at = {r,       r + 4, r + 8, 1440 * r, 1441 * r - 3, 2000 * r + 100,
                                    size - 1};
    for (int i = 0; i < 6; ++i)
        at.push_back(std::uniform_int_distribution<std::int64_t>(r, size - 1)(random));

    int runs = 0;
    for (const std::int64_t x : at) {
        SCOPED_TRACE("read error at byte " + std::to_string(x));
        write_bytes(p.rz1_path(), p.rz1.substr(0, std::size_t(x)));
        const Outcome cut = run_project(dir_, p.name, answers);
        p.restore();
        ASSERT_EQ(cut.status, 1) << cut.err;
        ASSERT_EQ(cut.fatal, "Unexpected end of RZ1 file: " + p.rz1_path().string());
        for (const char* threads : {"1", "2", "8", "64", static_cast<const char*>(nullptr)}) {
            for (const bool short_count : {true, false}) {
                SCOPED_TRACE(std::string("TESSAVO_THREADS=") + (threads ? threads : "(default)") +
                             (short_count ? ", the good bytes first" : ", the whole read fails"));
                ThreadsForRuns setting(threads);
                Outcome out;
                {
                    FailingReads faults(x, short_count);
                    out = run_project(dir_, p.name, answers);
                }
                ++runs;
                EXPECT_EQ(out.status, 1) << out.err;
                EXPECT_EQ(out.fatal, "Failed to read RZ1 file: " + p.rz1_path().string());
                EXPECT_EQ(out.z1d, cut.z1d);
                EXPECT_EQ(out.left_open, 0) << "files left open";
            }
        }
    }
    std::cout << "[ figures  ] read errors: " << at.size() << " bytes, " << runs << " runs\n";
}

// The check before a run reads the records as the run does: a read error at a byte ends the
// check at the record that holds it, with the report that the run, under the same error, ends
// with. The check does it at every byte chosen, with the good bytes first or the whole read
// failing.
TEST_F(FaultTest, TheCheckMeetsTheReadErrorThatEndsTheRun) {
    // 1441 records a day of 816 bytes; the checks read 8 MiB (10280 records) at a time.
    Project p = make_project(dir_, "eio", "--step 60 --to 9 --contaminants 2 --zones 60,40");
    const std::string answers = "\n\n\n\n1\n\n";
    const std::int64_t r = p.record_size();
    const std::int64_t size = std::int64_t(p.rz1.size());
    std::mt19937 random(test_seed("read errors of the check"));
    // A stamp, the values, the first byte of the second range of the check, and random bytes.
    std::vector<std::int64_t> at = {3, 5 * r + 20, 10280 * r, size - 1};
    for (int i = 0; i < 4; ++i)
        at.push_back(std::uniform_int_distribution<std::int64_t>(0, size - 1)(random));
    for (const std::int64_t x : at) {
        for (const bool short_count : {true, false}) {
            SCOPED_TRACE("read error at byte " + std::to_string(x) +
                         (short_count ? ", the good bytes first" : ", the whole read fails"));
            const std::int64_t record = x / r;
            const int day = int(record / 1441) + 1, seconds = int(record % 1441) * 60;
            char due[32];
            std::snprintf(due, sizeof due, "Jan%02d %02d:%02d:%02d", day, seconds / 3600,
                          seconds / 60 % 60, seconds % 60);
            const std::string fatal = "Failed to read RZ1 file: " + p.rz1_path().string();
            AnswersOutcome check;
            Outcome run;
            {
                FailingReads faults(x, short_count);
                reset_run_state();
                std::FILE* in = std::tmpfile();
                std::fwrite(answers.data(), 1, answers.size(), in);
                std::rewind(in);
                const std::string project = (dir_ / p.name).string();
                const char* argv[] = {"tessavo-answers", "check", project.c_str()};
                check = answers_command(3, argv, fileno(in));
                std::fclose(in);
                run = run_project(dir_, p.name, answers);
            }
            EXPECT_EQ(check.status, 1) << check.out;
            EXPECT_TRUE(check.out.ends_with("\nNOT OK: record " + std::to_string(record) + ", " +
                                            due +
                                            ": the file cannot be read there: the run ends "
                                            "with FATAL " +
                                            fatal + "\n"))
                << check.out;
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.fatal, fatal);
        }
    }
}

// ---- Interrupts at random moments -------------------------------------------------------------

// The program started on project p in dir with the answers in a pipe that the test holds open:
// the closing pause waits until the test closes it, so that every signal lands while the program
// still runs.
struct HeldRun {
    pid_t pid = -1;
    int input = -1;
};

// pending: a signal sent to the program before its exec, blocked, as tessavo-batch hands one on.
HeldRun start_held(const fs::path& dir, const std::string& answers, const char* threads,
                   int pending = 0) {
    if (!fs::exists(dir / "tessavo")) fs::copy_file(TESSAVO_EXE, dir / "tessavo");
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".z1d") fs::remove(entry.path());
    for (const char* name : {"tessavo.log", "stdout", "stderr"}) fs::remove(dir / name);
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (threads)
            setenv("TESSAVO_THREADS", threads, 1);
        else
            unsetenv("TESSAVO_THREADS");
        int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(fds[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        close(fds[1]);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
        if (pending != 0) {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, pending);
            sigprocmask(SIG_BLOCK, &blocked, nullptr);
            raise(pending);
        }
        execl("./tessavo", "./tessavo", "p", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    if (write(fds[1], answers.data(), answers.size()) != ssize_t(answers.size())) {
        close(fds[1]);
        return {pid, -1};
    }
    return {pid, fds[1]};
}

struct HeldEnd {
    int status = -1, signal = 0;
    std::string err, log;
    std::map<std::string, std::string> z1d;
};

// Waits for the program (the pipe still open), then closes its input and collects what it left.
HeldEnd end_held(const fs::path& dir, HeldRun& run) {
    HeldEnd e;
    int wstatus = 0;
    if (waitpid(run.pid, &wstatus, 0) == run.pid) {
        if (WIFEXITED(wstatus)) e.status = WEXITSTATUS(wstatus);
        if (WIFSIGNALED(wstatus)) e.signal = WTERMSIG(wstatus);
    }
    if (run.input >= 0) close(run.input);
    e.err = read_file(dir / "stderr");
    e.log = read_file(dir / "tessavo.log");
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".z1d")
            e.z1d[entry.path().filename().string()] = read_file(entry.path());
    return e;
}

// The run log as far as it goes, with its clock line and the line numbers of its reports blotted
// out.
std::string log_without_numbers(const std::string& log) {
    std::string out;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        at = end;
        if (line.rfind("Time:", 0) == 0) continue;
        if (const std::size_t n = line.find(", line "); n != std::string::npos)
            line = line.substr(0, n) + ", line N)\n";
        out += line;
    }
    return out;
}

// What a run signalled at a random moment must leave: it ended by its signal; the Z1D files that
// it made all hold the same number of lines, each the start of the complete run's file, ending
// with a whole row; the run log is complete, with "Interrupted" as its last report, or, when the
// results were complete, with its "Final" line. Returns when the signal came, as the run tells.
std::string expect_interrupted(const HeldEnd& e, int sig, const LimitedRun& full) {
    EXPECT_EQ(e.signal, sig) << "status " << e.status << "\n" << e.err;
    std::set<std::size_t> lines;
    bool some_rows = false, all_rows = !e.z1d.empty();
    for (const auto& [name, text] : e.z1d) {
        SCOPED_TRACE(name);
        const std::string& whole = full.z1d.at(name);
        EXPECT_TRUE(text.empty() || text.ends_with("\t\r\n")) << "a cut row";
        EXPECT_TRUE(whole.compare(0, text.size(), text) == 0) << "not the complete run's rows";
        const auto n = std::size_t(std::count(text.begin(), text.end(), '\n'));
        lines.insert(n);
        some_rows = some_rows || n > 1;
        all_rows = all_rows && text == whole;
    }
    EXPECT_LE(lines.size(), 1u) << "files with different numbers of lines";

    const std::string log = log_without_numbers(e.log);
    const bool finished = log.find("\nFinal: ") != std::string::npos;
    if (finished) {
        EXPECT_TRUE(all_rows);
        EXPECT_TRUE(log.ends_with(" net\n")) << log;
        EXPECT_EQ(e.err.find("FATAL"), std::string::npos) << e.err;
        EXPECT_TRUE(e.err.ends_with("Press the ENTER key to continue...")) << e.err;
    } else {
        EXPECT_TRUE(log.ends_with(" Interrupted\n")) << log;
        EXPECT_NE(log.rfind("FATAL  (file "), std::string::npos) << log;
        EXPECT_TRUE(e.err.ends_with("FATAL Interrupted\n")) << e.err;
    }
    return finished ? "at the pause or after" : some_rows ? "while converting" : "before any row";
}

// Sixteen days every minute, three contaminants in 60 cells: some 40 MB of text. The complete
// run's files are left in `full`.
const std::string kRandomAnswers = "\n\n\n\n1\n";
void make_interrupt_project(const fs::path& dir, LimitedRun& full) {
    make_project(dir, "p", "--step 60 --to 16 --contaminants 3 --zones 20,20,20");
    full = run_limited(dir, kRandomAnswers + "\n", 0, nullptr);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(full.z1d.size(), 3u);
}

void print_figures(const char* what, int runs, const std::map<std::string, int>& seen) {
    std::cout << "[ figures  ] " << what << " (" << runs << " runs per thread count):";
    for (const auto& [when, n] : seen) std::cout << " " << n << " " << when << ";";
    std::cout << "\n";
}

const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
const char* const kThreadSettings[] = {"1", "2", "8", "64", nullptr};

// The set-up of the random interrupts: the project, the runs at each thread count, and the tally
// of how they ended. Each run draws its signal, then its moment as a share of a span.
class RandomInterrupts : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_interrupt_project(dir.path(), full)); }

    struct Draw {
        int signal;
        std::chrono::microseconds delay;
    };
    template <class Span>
    static Draw draw(std::mt19937& random, Span span, double from, double to) {
        const int sig = kInterruptSignals[std::uniform_int_distribution<int>(0, 2)(random)];
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            span * std::uniform_real_distribution<double>(from, to)(random));
        return {sig, delay};
    }
    static std::string trace(int i, const Draw& d) {
        return "run " + std::to_string(i) + ": signal " + std::to_string(d.signal) + " after " +
               std::to_string(d.delay.count()) + " us";
    }
    // How long a run takes here, from its "File: " line to its closing pause, which waits; the
    // timed run is then ended by the signal given.
    std::chrono::steady_clock::duration span_to_pause(const char* threads, int ending) {
        HeldRun timed = start_held(dir.path(), kRandomAnswers, threads);
        EXPECT_TRUE(wait_for_text(dir.path() / "stdout", "File: ", 60));
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_for_text(dir.path() / "stderr", "Press the ENTER key", 60));
        const auto span = std::chrono::steady_clock::now() - begin;
        kill(timed.pid, ending);
        end_held(dir.path(), timed);
        return span;
    }

    TempDir dir;
    LimitedRun full;
    const int runs = kSanitized ? 6 : 20;
    std::map<std::string, int> seen;
};

// Many runs at 1, 2, 8, 64 threads and the default, each sent SIGINT, SIGTERM or SIGHUP at a
// random moment between its start and a while after it reached its closing pause, which waits.
TEST_F(RandomInterrupts, EndTheRunBySignalWithTheSameWholeRowsInEveryFile) {
    std::mt19937 random(test_seed("random interrupts"));
    for (const char* threads : kThreadSettings) {
        SCOPED_TRACE(std::string("TESSAVO_THREADS=") + (threads ? threads : "default"));
        // The moments are chosen over a run's span to its pause and a third more.
        const auto span = span_to_pause(threads, SIGTERM);

        for (int i = 0; i < runs; ++i) {
            const Draw d = draw(random, span, 0.0, 1.33);
            SCOPED_TRACE(trace(i, d));
            HeldRun run = start_held(dir.path(), kRandomAnswers, threads);
            ASSERT_TRUE(wait_for_text(dir.path() / "stdout", "File: ", 60));
            std::this_thread::sleep_for(d.delay);
            kill(run.pid, d.signal);
            ++seen[expect_interrupted(end_held(dir.path(), run), d.signal, full)];
        }
    }
    print_figures("random interrupts", runs, seen);
}

// The same with the closing pause answered, the moments chosen about the end of the run: a
// signal that comes while the run closes its files or after its pause ends it by that signal
// too. The run is stopped (SIGSTOP) before it is signalled, so that a run that had already ended
// is told apart from one that lost its signal; it takes the signal where it was stopped.
TEST_F(RandomInterrupts, EndTheRunBySignalAsItEnds) {
    std::mt19937 random(test_seed("interrupts as a run ends"));
    for (const char* threads : kThreadSettings) {
        SCOPED_TRACE(std::string("TESSAVO_THREADS=") + (threads ? threads : "default"));
        // How long a whole run takes here, from its "File: " line (its signals are the
        // program's by then) to its end. The moments are counted from that line too: a loaded
        // machine may take longer to start the program than to run it.
        HeldRun timed = start_held(dir.path(), kRandomAnswers + "\n", threads);
        ASSERT_TRUE(wait_for_text(dir.path() / "stdout", "File: ", 60));
        const auto begin = std::chrono::steady_clock::now();
        siginfo_t ended{};
        ASSERT_EQ(waitid(P_PID, id_t(timed.pid), &ended, WEXITED | WNOWAIT), 0);
        const auto span = std::chrono::steady_clock::now() - begin;
        ASSERT_EQ(end_held(dir.path(), timed).status, 0);

        for (int i = 0; i < runs; ++i) {
            const Draw d = draw(random, span, 0.4, 1.05);
            SCOPED_TRACE(trace(i, d));
            HeldRun run = start_held(dir.path(), kRandomAnswers + "\n", threads);
            ASSERT_TRUE(wait_for_text(dir.path() / "stdout", "File: ", 60));
            std::this_thread::sleep_for(d.delay);
            kill(run.pid, SIGSTOP);
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, id_t(run.pid), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
            if (info.si_code != CLD_STOPPED) { // it had ended before the stop
                const HeldEnd e = end_held(dir.path(), run);
                EXPECT_EQ(e.status, 0) << e.err;
                ++seen["ended before the signal"];
                continue;
            }
            kill(run.pid, d.signal);
            kill(run.pid, SIGCONT);
            ++seen[expect_interrupted(end_held(dir.path(), run), d.signal, full)];
        }
    }
    print_figures("interrupts as a run ends", runs, seen);
}

// A signal that comes before the program has taken its signals over, held blocked across its
// exec (as tessavo-batch starts a run), ends the run as an interrupt, with its report and its run
// log, once the program handles it.
TEST_F(RandomInterrupts, ASignalBlockedBeforeTheStartEndsTheRunWithItsLog) {
    for (const int sig : kInterruptSignals) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        HeldRun run = start_held(dir.path(), kRandomAnswers + "\n", nullptr, sig);
        EXPECT_EQ(expect_interrupted(end_held(dir.path(), run), sig, full), "before any row");
    }
}

// ---- Killed runs --------------------------------------------------------------------------------

// What a run killed outright at a random moment may leave in each regular Z1D file: the complete
// run's bytes up to some point, then at most kTextInFlight bytes that are either the complete
// run's or a hole (zero bytes), then nothing. Run at 1, 2, 8 threads and the default, killed
// between its first prompt and a while after its closing pause.
class KilledRuns : public RandomInterrupts {};

TEST_F(KilledRuns, LeaveTheCompleteBytesAndAtMostTheTextInFlight) {
    std::mt19937 random(test_seed("killed runs"));
    for (const char* threads : {"1", "2", "8", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(std::string("TESSAVO_THREADS=") + (threads ? threads : "default"));
        const auto span = span_to_pause(threads, SIGKILL);

        for (int i = 0; i < runs; ++i) {
            const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
                span * std::uniform_real_distribution<double>(0.0, 1.2)(random));
            SCOPED_TRACE("run " + std::to_string(i) + ": killed after " +
                         std::to_string(delay.count()) + " us");
            HeldRun run = start_held(dir.path(), kRandomAnswers, threads);
            ASSERT_TRUE(wait_for_text(dir.path() / "stdout", "File: ", 60));
            std::this_thread::sleep_for(delay);
            kill(run.pid, SIGKILL);
            const HeldEnd e = end_held(dir.path(), run);
            EXPECT_EQ(e.signal, SIGKILL);
            bool holes = false, whole = !e.z1d.empty();
            for (const auto& [name, text] : e.z1d) {
                SCOPED_TRACE(name);
                const std::string& complete = full.z1d.at(name);
                ASSERT_LE(text.size(), complete.size());
                const auto differs = std::mismatch(text.begin(), text.end(), complete.begin());
                const std::size_t same = std::size_t(differs.first - text.begin());
                EXPECT_LE(std::int64_t(text.size() - same), kTextInFlight)
                    << "the complete bytes end at " << same << " of " << text.size();
                for (std::size_t at = same; at < text.size(); ++at)
                    if (text[at] != complete[at]) {
                        ASSERT_EQ(text[at], '\0')
                            << "neither the complete byte nor a hole at " << at;
                        holes = true;
                    }
                whole = whole && text == complete;
            }
            ++seen[whole ? "complete" : holes ? "with holes" : "a start of the complete files"];
        }
    }
    print_figures("killed runs", runs, seen);
}

} // namespace
