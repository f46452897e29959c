// Shared pieces of the end-to-end tests: a fresh directory with its own copy of the program (the
// run log lands beside the program), a runner that feeds it answers and collects its exit status
// and streams, the sample-project writer, byte patches of the project files, and an independent
// model of the Z1D text a run must produce, built from the documented format and the values that
// the RZ1 file holds.
#pragma once

#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>    // open
#include <signal.h>   // kill
#include <sys/wait.h> // waitpid
#include <unistd.h>   // fork, execv, dup2

#include <bit>        // float bits
#include <cctype>     // std::isdigit
#include <chrono>     // the run's time limit
#include <cstdint>    // fixed-width fields of the binary files
#include <cstdio>     // std::snprintf
#include <filesystem> // sandboxes
#include <fstream>    // whole-file writes
#include <map>        // the files of a directory
#include <set>        // selected items
#include <stdexcept>  // a fixture that cannot be written
#include <string>
#include <thread> // polling the child
#include <vector>

#ifndef TESSAVO_EXE
#error "TESSAVO_EXE must name the program under test"
#endif
#ifndef SAMPLE_EXE
#error "SAMPLE_EXE must name the sample-project writer"
#endif

namespace e2e {

namespace fs = std::filesystem;

// ---- Texts of the program -------------------------------------------------------------------

inline const std::string kUsage =
    "\n    Tessavo v1.0 - program to read VORTEN .rz1 file(s).\n\n"
    "    Syntax:  tessavo <project> \n\n"
    "    The RZ1 file, <project>.rz1, must reside in the local directory. \n"
    "    The interactive commands may be replaced by redirected input. \n\n"
    "    This program was developed to aid in using VORTEN. \n";

inline const std::string kPause = "Press the ENTER key to continue...";

// A report as standard error shows it: the level, then the message (a space and the text, at
// most 255 characters in all), then a line end.
inline std::string report(const std::string& level, const std::string& text) {
    std::string message = " " + text;
    if (message.size() > 255) message.resize(255);
    return level + message + "\n";
}

inline std::string error(const std::string& text) {
    return report("ERROR", text);
}

// A FATAL report is followed by the pause prompt.
inline std::string fatal(const std::string& text) {
    return report("FATAL", text) + kPause;
}

// ---- Files ----------------------------------------------------------------------------------

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// ---- Running a program ----------------------------------------------------------------------

// What the program's standard input is.
struct Input {
    enum Kind { text, null, closed } kind = null;
    std::string bytes;
};

inline Input answers(std::string bytes) {
    return Input{Input::text, std::move(bytes)};
}
inline Input no_input() {
    return Input{Input::null, {}};
}
inline Input closed_input() {
    return Input{Input::closed, {}};
}

struct Result {
    int status = -1; // exit status; -1 when the program did not end by itself
    int signal = 0;  // the signal that ended it, if one did
    bool timed_out = false;
    std::string out, err;
};

inline std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << "status " << r.status << ", signal " << r.signal
              << (r.timed_out ? ", timed out" : "") << "\n--- stdout:\n"
              << r.out << "\n--- stderr:\n"
              << r.err << "\n---";
}

// A child process started by start_child; its streams go to files in io.
struct Child {
    pid_t pid = -1;
    std::string out_path, err_path;
};

// Starts exe with the argument list (argv[0] included) in cwd; io holds the input and output
// files. With `one_stream`, standard output and standard error go to one file (out_path). With
// `input_fd` >= 0, that descriptor is the child's standard input instead of `in`. With
// `own_group`, the child leads a process group of its own, which a test can signal as a terminal
// signals its foreground job.
inline Child start_child(const fs::path& exe, const std::vector<std::string>& argv,
                         const fs::path& cwd, const Input& in, const fs::path& io,
                         bool one_stream = false, int input_fd = -1, bool own_group = false) {
    Child child;
    const std::string in_path = (io / "stdin").string();
    child.out_path = (io / "stdout").string();
    child.err_path = one_stream ? child.out_path : (io / "stderr").string();
    if (in.kind == Input::text && input_fd < 0) write_file(in_path, in.bytes);
    const std::string exe_text = exe.string();
    const std::string cwd_text = cwd.string();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    child.pid = fork();
    if (child.pid < 0) throw std::runtime_error("fork failed");
    if (child.pid == 0) {
        if (own_group && setpgid(0, 0) != 0) _exit(126);
        if (chdir(cwd_text.c_str()) != 0) _exit(126);
        if (input_fd >= 0) {
            if (dup2(input_fd, 0) < 0) _exit(126);
        } else if (in.kind == Input::closed) {
            close(0);
        } else {
            int fd = open(in.kind == Input::text ? in_path.c_str() : "/dev/null", O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
            close(fd);
        }
        int out = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        if (one_stream) {
            if (dup2(out, 2) < 0) _exit(126);
        } else {
            int err = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || dup2(err, 2) < 0) _exit(126);
            close(err);
        }
        close(out);
        // A signal the tests send must reach the program with its default handling.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(exe_text.c_str(), args.data());
        _exit(127);
    }
    return child;
}

// Waits for the child at most `seconds`; a child that takes longer is killed and reported as
// timed out. The limit guards against a hang only: no case depends on how fast a run is.
inline Result wait_child(const Child& child, int seconds = 20) {
    Result r;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int wstatus = 0;
    for (;;) {
        const pid_t done = waitpid(child.pid, &wstatus, WNOHANG);
        if (done == child.pid) break;
        if (done < 0) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > limit) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!r.timed_out && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.out = read_file(child.out_path);
    if (child.err_path != child.out_path) r.err = read_file(child.err_path);
    return r;
}

// Runs exe with the argument list (argv[0] included) in cwd and waits at most 20 s.
inline Result spawn(const fs::path& exe, const std::vector<std::string>& argv, const fs::path& cwd,
                    const Input& in, const fs::path& io) {
    return wait_child(start_child(exe, argv, cwd, in, io));
}

// A fresh directory holding a copy of the program as "tessavo"; removed with everything in it.
class Sandbox {
  public:
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "tessavo-e2e-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        work_ = root_ / "work";
        fs::create_directory(work_);
        install_program("tessavo");
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // The working directory of every run.
    const fs::path& dir() const { return work_; }
    fs::path path(const std::string& name) const { return work_ / name; }

    // Copies the program to name, relative to the working directory (directories made).
    void install_program(const std::string& name) const {
        fs::create_directories(path(name).parent_path());
        fs::copy_file(TESSAVO_EXE, path(name), fs::copy_options::overwrite_existing);
    }

    // Runs the copy of the program started as argv0 (relative to the working directory, or
    // absolute) with the arguments; program names the file to execute when argv0 is a bare name.
    Result run(const std::vector<std::string>& args, const Input& in,
               const std::string& argv0 = "./tessavo", const std::string& program = "") const {
        std::vector<std::string> argv = {argv0};
        argv.insert(argv.end(), args.begin(), args.end());
        fs::path exe = program.empty() ? fs::path(argv0) : fs::path(program);
        if (exe.is_relative()) exe = work_ / exe;
        return spawn(exe, argv, work_, in, root_);
    }

    // Runs another program (argv[0] included) in the working directory and waits at most 20 s.
    Result run_tool(const fs::path& exe, const std::vector<std::string>& argv,
                    const Input& in) const {
        return spawn(exe, argv, work_, in, root_);
    }

    // Every file of the working directory with its size and time of change, by name.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> listing() const {
        std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
        for (const auto& entry : fs::recursive_directory_iterator(work_))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), work_).string()] = {entry.file_size(),
                                                                     entry.last_write_time()};
        return files;
    }

    // Starts ./tessavo with the arguments without waiting for it (see start_child).
    Child start(const std::vector<std::string>& args, const Input& in, bool one_stream = false,
                int input_fd = -1) const {
        std::vector<std::string> argv = {"./tessavo"};
        argv.insert(argv.end(), args.begin(), args.end());
        return start_child(work_ / "tessavo", argv, work_, in, root_, one_stream, input_fd);
    }

    // The run log of the program copy ./tessavo.
    std::string log() const { return read_file(path("tessavo.log")); }

    bool exists(const std::string& name) const {
        return fs::exists(fs::symlink_status(path(name)));
    }
    std::string read(const std::string& name) const { return read_file(path(name)); }
    void write(const std::string& name, const std::string& bytes) const {
        write_file(path(name), bytes);
    }
    void resize(const std::string& name, std::uintmax_t size) const {
        fs::resize_file(path(name), size);
    }

    // The Z1D files in the working directory, by name, in order.
    std::set<std::string> z1d_files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_))
            if (entry.path().extension() == ".z1d") names.insert(entry.path().filename().string());
        return names;
    }

    // Writes project.rxr and project.rz1 with the sample writer; options as on its command line.
    void sample(const std::string& project, const std::vector<std::string>& options) const {
        std::vector<std::string> argv = {"tessavo-make-sample", "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(project);
        Result r = spawn(SAMPLE_EXE, argv, work_, no_input(), root_);
        if (r.status != 0) throw std::runtime_error("sample writer failed: " + r.err);
    }

    // Sets a header field (an RxrField) of project.rxr.
    void patch_rxr(const std::string& project, int field, std::int32_t value) const {
        patch_le32(path(project + ".rxr"), 4 * std::uint64_t(field), value);
    }

    // Overwrites value 0 (cell 0, contaminant 0) of every record of project.rz1 with a number
    // of its own, record r getting r + 0.5, so that every row shows which record it came from.
    void number_records(const std::string& project, std::int64_t record_size) const {
        const fs::path rz1 = path(project + ".rz1");
        const auto records = static_cast<std::int64_t>(fs::file_size(rz1)) / record_size;
        for (std::int64_t r = 0; r < records; ++r) {
            const float mark = static_cast<float>(r) + 0.5f;
            patch_le32(rz1, static_cast<std::uint64_t>(r * record_size) + kStampBytes,
                       std::bit_cast<std::int32_t>(mark));
        }
    }

  private:
    fs::path root_, work_;
};

// The run log with its clock line and the line numbers of its reports blotted out, so that a
// whole run log can be compared.
inline std::string normalized(const std::string& log) {
    std::string out;
    std::size_t at = 0;
    const std::size_t time = log.find("\nTime:  ");
    if (time != std::string::npos) {
        out = log.substr(0, time) + "\nTime:  *";
        at = log.find('\n', time + 1);
        if (at == std::string::npos) at = log.size();
    }
    for (std::size_t line; (line = log.find(", line ", at)) != std::string::npos;) {
        std::size_t digits = line + 7;
        while (digits < log.size() && std::isdigit(static_cast<unsigned char>(log[digits])))
            ++digits;
        out += log.substr(at, line + 7 - at);
        if (digits > line + 7 && digits < log.size() && log[digits] == ')')
            out += "N";
        else
            out += log.substr(line + 7, digits - line - 7);
        at = digits;
    }
    return out + log.substr(at);
}

// A report as the run log holds it, with the line number blotted out as by normalized().
inline std::string log_entry(const std::string& level, const std::string& unit,
                             const std::string& text) {
    std::string message = " " + text;
    if (message.size() > 255) message.resize(255);
    return level + "  (file " + unit + ", line N)\n" + message + "\n";
}

// ---- Project files --------------------------------------------------------------------------

constexpr int kDay = 86400;

// The project's files as the working directory holds them.
inline Project load_project(const Sandbox& box, const std::string& name) {
    return ::load_project(box.dir(), name);
}

// ---- The Z1D text a run must produce --------------------------------------------------------

// An output column: zone and cell numbers (1-based) and the value matrix row of the cell.
struct Column {
    int zone, cell, row;
};

// The output cells of the selected zones (1-based numbers) at resolution n: in each zone every
// n-th cell, the first and the last; rows count the cells of all zones before, selected or not.
inline std::vector<Column> output_columns(const std::vector<int>& zone_cells,
                                          const std::set<int>& zones, int n) {
    std::vector<Column> columns;
    int base = 0;
    for (int z = 1; z <= static_cast<int>(zone_cells.size()); ++z) {
        const int c = zone_cells[static_cast<std::size_t>(z - 1)];
        if (zones.count(z) != 0)
            for (int k = 1; k <= c; ++k)
                if (k % n == 0 || k == 1 || k == c) columns.push_back({z, k, base + k - 1});
        if (c > 0) base += c;
    }
    return columns;
}

inline std::string header_line(const std::vector<Column>& columns) {
    std::string line = "Date\tTime\t";
    for (const Column& c : columns)
        line += "Zone" + std::to_string(c.zone) + "-Cell" + std::to_string(c.cell) + "\t";
    return line + "\r\n";
}

// "%g" of the 32-bit value widened to double.
inline std::string g(float v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// Month/day of a day number of the 365-day year.
inline std::string date_of(int day) {
    int m = 0, before = 0; // days of the months before month m
    while (m < 11 && day > before + kMonths[std::size_t(m)].days)
        before += kMonths[std::size_t(m++)].days;
    return std::to_string(m + 1) + "/" + std::to_string(day - before);
}

inline std::string clock_of(int seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

struct Stamp {
    int day, time;
};

// The stamps of the rows from (from_day, from_time) to (to_day, to_time): the days run on from
// 365 to 1, every day but the last ends at 86400 - step, every day but the first starts at 0,
// and within a day the times go every step seconds from the day's first time. The last day's
// rows end at to_time: when that is the day's end, 86400, it follows the last time that leaves
// a whole step before it.
inline std::vector<Stamp> rows_between(int step, int from_day, int from_time, int to_day,
                                       int to_time) {
    std::vector<Stamp> rows;
    for (int day = from_day;; day = day % 365 + 1) {
        const int first = day == from_day ? from_time : 0;
        // A last day whose times, from a first time off the grid of a step that divides the day,
        // never meet 86400 ends with its last time below 86400.
        const bool misses_end = kDay % step == 0 && first % step != 0;
        const bool to_end = day == to_day && to_time == kDay && !misses_end;
        const int last = day == to_day && !to_end ? to_time : kDay - step;
        for (int t = first; t <= last; t += step) rows.push_back({day, t});
        if (to_end) rows.push_back({day, kDay});
        if (day == to_day) break;
    }
    return rows;
}

// One data line: date, time and the value of contaminant ctm in every column.
inline std::string data_line(const Stamp& s, const std::vector<float>& values, int nctm,
                             const std::vector<Column>& columns, int ctm) {
    std::string line = date_of(s.day) + "\t" + clock_of(s.time) + "\t";
    for (const Column& c : columns)
        line += g(values.at(static_cast<std::size_t>(c.row * nctm + ctm))) + "\t";
    return line + "\r\n";
}

// The data lines of the rows, with each row's values taken from the record of its stamp.
inline std::string data_lines(const Project& p, const std::vector<Column>& columns, int ctm,
                              const std::vector<Stamp>& rows) {
    std::string text;
    for (const Stamp& s : rows)
        text += data_line(s, p.at(s.day, s.time).values, p.nctm(), columns, ctm);
    return text;
}

// ---- The project of two whole days -------------------------------------------------------------

// Two whole days every 6 hours, 2 contaminants, 1D zones of 3 and 2 cells: records of 48 bytes.
inline const std::vector<std::string> kTwoDays = {"--step",         "21600", "--to",    "2",
                                                  "--contaminants", "2",     "--zones", "3,2"};
inline void two_days(const Sandbox& box, const std::string& project = "p") {
    box.sample(project, kTwoDays);
}

// The answers of a whole run: the whole period, every contaminant, every zone, every cell.
inline const std::string kWholeRun = "\n\n\n\n1\n";

// Its date questions as standard error shows them, and the head of standard output.
inline const std::string kTwoDaysPrompts =
    "Enter output start date (Jan01): Enter output end date (Jan02): ";
inline const std::string kTwoDaysOut =
    "File: p.rz1\n\nResults available from Jan01 00:00:00 to Jan02 24:00:00\n";

// Its header's lines in the run log, through the stored period's line.
inline const std::string kTwoDaysRxrLog = "RXR (results files cross reference data)\n"
                                          "     type 1, step 21600\n"
                                          "     date0 1, time0 0\n"
                                          "     date1 2, time1 86400\n"
                                          "     rzf 1, rzm 1, rz1 1\n"
                                          "     _nctm 2, _nzone 4\n"
                                          "     _nZ1D 2, _nC1D 5\n"
                                          "\nResults available from Jan01 00:00:00 to Jan02 "
                                          "24:00:00\n";

} // namespace e2e
