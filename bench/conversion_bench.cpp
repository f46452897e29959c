// End-to-end conversion benchmark. Writes its workloads with the sample-project writer, then for
// each one runs, side by side and interleaved repeat by repeat:
//   - the program as a child process driven by an answer file, with TESSAVO_THREADS = 1, 2 and 8
//     and with the default thread count, every run into fresh Z1D files (the old ones removed
//     first); wall time, CPU time (user + system, from wait4) and peak resident memory
//     (ru_maxrss, with the child's high-water mark reset before it starts the program);
//   - a straightforward stdio conversion of the same selection (two read calls per record,
//     fprintf "%g\t" per value into 10240-byte stdio buffers);
//   - the input/output floor: `cat` of the RZ1 file to /dev/null plus one `dd` per output file of
//     its bytes from /dev/zero into a new file (removed before and after), in 256 KiB, 1 MiB and
//     4 MiB blocks; the floor of the targets is the best of the three.
// Every figure is the median of REPEATS runs (default 5); the CPU time per output MB is the
// program's user + system time over the megabytes (10^6 bytes) of its Z1D files.
//
// Byte identity: in the first repeat every thread count's Z1D files, standard output, standard
// error and run log (its Time: line and the line numbers of its report locations blanked) are
// compared with the one-thread run's, and the stdio conversion's files with them too. The same
// comparison runs once per thread count on three damaged inputs that fail in mid-period: a
// record with a wrong stamp, an RZ1 file cut inside a record, a Z1D file that is a link to
// /dev/full.
//
// With --baseline, another build of the program runs beside it at one thread and at the default
// (base-1, base-def), and the time at the default against the baseline's is a target too.
//
// The targets print PASS or MISS beside each figure and never fail the run. Exit status: 0 done
// (targets met or not), 1 a run failed or some output differs, 2 bad command line.
//
// Usage: conversion_bench TESSAVO MAKE_SAMPLE WORKDIR [REPEATS] [--baseline PATH]
//                         [--only=LOAD,LOAD...]   (only those workloads, no failure runs)
#include "file_layout.h"   // the RXR header and the record size
#include "thread_policy.h" // usable_cores

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBigBlock = std::size_t{1} << 20;
constexpr std::size_t kSmallBlock = 10240;
constexpr long kPeakLimitKib = 16 * 1024;
constexpr long kPeakGrowthLimitKib = 512;
constexpr double kCpuLimit = 1.3;
constexpr double kStdioGoal = 50;

struct Workload {
    std::string name;
    std::string shape;   // options of the sample-project writer
    std::string answers; // the dialogue
    bool first_zone;     // only the first 1D zone is selected (otherwise all of them)
    bool stdio_each;     // the stdio conversion in every repeat (otherwise only in the first)
    double floor_goal;   // at most this many times the floor; 0: no such target
    bool stdio_goal;     // at least kStdioGoal times faster than the stdio conversion
};

struct Header {
    RxrHeader fields;
    std::int32_t step, date0, time0, date1, time1, nctm, nz1d, nc1d;
    std::vector<std::int32_t> cells;
};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Header read_header(const fs::path& rxr) {
    std::ifstream in(rxr, std::ios::binary);
    unsigned char raw[kRxrHeaderBytes] = {};
    in.read(reinterpret_cast<char*>(raw), sizeof raw);
    const RxrHeader f = rxr_header_from(raw);
    Header h{f, f.step, f.date0, f.time0, f.date1, f.time1, f._nctm, f._nZ1D, f._nC1D, {}};
    for (int z = 0; z < h.nz1d; ++z) {
        unsigned char zone[kZoneRecordBytes] = {};
        in.read(reinterpret_cast<char*>(zone), sizeof zone);
        h.cells.push_back(le32(zone + kZoneCellsOffset));
    }
    return h;
}

// Whether two files hold the same bytes, read in 1 MiB pieces.
bool files_equal(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
    int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> x(kBigBlock), y(kBigBlock);
    while (same) {
        ssize_t n = read(fa, x.data(), x.size());
        ssize_t m = n > 0 ? read(fb, y.data(), std::size_t(n)) : 0;
        if (n <= 0) {
            same = n == 0;
            break;
        }
        same = m == n && std::memcmp(x.data(), y.data(), std::size_t(n)) == 0;
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The run log with what differs from run to run blanked: the Time: line and the line numbers
// of the report locations "(file Main, line 123)".
std::string normalised_log(const fs::path& p) {
    std::istringstream in(slurp(p));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Time:", 0) == 0) line = "Time: -";
        const std::size_t at = line.rfind(", line ");
        if (at != std::string::npos && line.size() > at && line.back() == ')')
            line = line.substr(0, at) + ", line -)";
        out += line;
        out += '\n';
    }
    return out;
}

std::uint64_t count_lines(const fs::path& p) {
    int fd = open(p.c_str(), O_RDONLY);
    std::vector<char> block(kBigBlock);
    std::uint64_t lines = 0;
    for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;)
        lines += std::uint64_t(std::count(block.data(), block.data() + n, '\n'));
    close(fd);
    return lines;
}

int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct ChildRun {
    double seconds = 0;     // wall time
    double cpu_seconds = 0; // user + system
    long peak_kib = 0;      // ru_maxrss
    int status = 0;         // exit status, or 128 + signal
};

// Runs argv with the given streams (paths; empty: /dev/null) in dir and waits for it.
// threads > 0 sets TESSAVO_THREADS in the child's environment only; 0 leaves it unset.
ChildRun run_child(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& in,
                   const fs::path& out, const fs::path& err, int threads) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string in_path = in.empty() ? "/dev/null" : in.string();
    const std::string out_path = out.empty() ? "/dev/null" : out.string();
    const std::string err_path = err.empty() ? "/dev/null" : err.string();
    double start = now_seconds();
    pid_t pid = fork();
    if (pid == 0) {
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        if (threads > 0) {
            if (setenv("TESSAVO_THREADS", std::to_string(threads).c_str(), 1) != 0) _exit(127);
        } else {
            unsetenv("TESSAVO_THREADS");
        }
        int i = open(in_path.c_str(), O_RDONLY);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0) _exit(127);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The forked copy carries the benchmark's own high-water mark, which ru_maxrss would
        // report: reset it to the copy's current (small) resident set before the program starts.
        int clear = open("/proc/self/clear_refs", O_WRONLY);
        if (clear >= 0) {
            if (write(clear, "5", 1) != 1) _exit(127);
            close(clear);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return {0, 0, 0, 127};
    ChildRun r;
    r.seconds = now_seconds() - start;
    r.cpu_seconds = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                    double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.peak_kib = use.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The output cells of a zone of c cells at resolution n: every n-th, the first and the last.
std::vector<int> output_cells(int c, int n) {
    std::vector<int> cells;
    for (int k = 1; k <= c; ++k)
        if (k % n == 0 || k == 1 || k == c) cells.push_back(k);
    return cells;
}

// The straightforward conversion: all contaminants, the zones given, resolution n, whole period.
// The rows of a day: from its first time in steps of `step`. On the last stored day, when its
// last time is before 24:00, up to and including that time. On every other day up to the last
// time that leaves a whole step before 24:00, then the day's end at 86400: the end-of-day
// record, read but not written, or on the last stored day (last time 86400) the 24:00:00 row.
std::uint64_t stdio_convert(const Header& h, const fs::path& rz1, const fs::path& out_dir,
                            const std::string& project, const std::vector<int>& zones, int n) {
    std::vector<std::FILE*> files;
    std::vector<std::vector<char>> buffers(std::size_t(h.nctm), std::vector<char>(kSmallBlock));
    for (int m = 0; m < h.nctm; ++m) {
        fs::path p = out_dir / (project + "-ctm" + std::to_string(m) + ".z1d");
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::setvbuf(f, buffers[std::size_t(m)].data(), _IOFBF, kSmallBlock);
        files.push_back(f);
    }
    std::vector<std::pair<int, std::vector<int>>> columns; // matrix row base, cells
    int base = 0;
    for (int z = 0; z < h.nz1d; ++z) {
        if (std::find(zones.begin(), zones.end(), z) != zones.end() && h.cells[std::size_t(z)] >= 1)
            columns.push_back({base, output_cells(h.cells[std::size_t(z)], n)});
        base += std::max(h.cells[std::size_t(z)], 0);
    }
    for (std::FILE* f : files) {
        std::fputs("Date\tTime\t", f);
        for (std::size_t i = 0; i < columns.size(); ++i)
            for (int k : columns[i].second) std::fprintf(f, "Zone%d-Cell%d\t", zones[i] + 1, k);
        std::fputs("\r\n", f);
    }
    int fd = open(rz1.c_str(), O_RDONLY);
    std::vector<float> values(std::size_t(h.nctm) * std::size_t(h.nc1d));
    const std::size_t value_bytes = values.size() * 4;
    auto read_record = [&] {
        unsigned char stamp[8];
        if (read(fd, stamp, 8) != 8 ||
            read(fd, values.data(), value_bytes) != ssize_t(value_bytes)) {
            std::fprintf(stderr, "short RZ1 file\n");
            std::exit(1);
        }
    };
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    std::uint64_t rows = 0;
    char date[16];
    auto write_row = [&](int t) {
        read_record();
        ++rows;
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
        for (std::FILE* f : files) std::fprintf(f, "%s\t%s\t", date, clock);
        for (const auto& [row0, cells] : columns)
            for (int k : cells)
                for (int c = 0; c < h.nctm; ++c)
                    std::fprintf(files[std::size_t(c)], "%g\t",
                                 double(values[std::size_t(row0 + k - 1) * std::size_t(h.nctm) +
                                               std::size_t(c)]));
        for (std::FILE* f : files) std::fputs("\r\n", f);
    };
    for (int day = h.date0, time = h.time0;; time = 0) {
        int m = 11;
        while (m > 0 && kBefore[m] >= day) --m;
        std::snprintf(date, sizeof date, "%d/%d", m + 1, day - kBefore[m]);
        const bool last_day = day == h.date1;
        const bool ends_early = last_day && h.time1 < 86400;
        const int last = ends_early ? h.time1 : 86400 - h.step;
        for (int t = time; t <= last; t += h.step) write_row(t);
        if (ends_early) break;
        if (last_day) {
            write_row(86400);
            break;
        }
        read_record(); // the end-of-day record
        day = day == 365 ? 1 : day + 1;
    }
    close(fd);
    for (std::FILE* f : files) std::fclose(f);
    return rows;
}

// The floor: `cat` of the RZ1 file, then one `dd` per output file of its bytes into a new file
// in blocks of `block` bytes. The files are removed before (so that nothing is truncated) and
// after.
double io_floor(const fs::path& rz1, const fs::path& dir, const std::vector<std::uint64_t>& sizes,
                std::size_t block) {
    auto out = [&](std::size_t i) { return dir / ("floor" + std::to_string(i) + ".out"); };
    for (std::size_t i = 0; i < sizes.size(); ++i) fs::remove(out(i));
    const double start = now_seconds();
    ChildRun c = run_child({"/bin/cat", rz1.string()}, {}, {}, {}, {}, 0);
    bool ok = c.status == 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ChildRun d = run_child({"/bin/dd", "if=/dev/zero", "of=" + out(i).string(),
                                "bs=" + std::to_string(block), "count=" + std::to_string(sizes[i]),
                                "iflag=count_bytes", "status=none"},
                               {}, {}, {}, {}, 0);
        ok = ok && d.status == 0;
    }
    const double seconds = now_seconds() - start;
    if (!ok) {
        std::fprintf(stderr, "conversion_bench: the floor's cat or dd failed\n");
        std::exit(1);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) fs::remove(out(i));
    return seconds;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long median_long(std::vector<long> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long own_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// One way of running the program: its label, TESSAVO_THREADS (0: unset) and its figures.
struct Variant {
    std::string label;
    fs::path program;
    int threads = 0;
    std::vector<double> seconds, cpu;
    std::vector<long> peak;
    std::string differs; // what differs from the one-thread run ("" when nothing does)
};

// What a run left behind, for the comparison with the one-thread run.
struct Outcome {
    int status = 0;
    std::vector<fs::path> z1d; // in the reference directory, or where the run wrote them
    std::string out, err, log;
};

const char* verdict(bool ok) {
    return ok ? "PASS" : "MISS";
}

struct Target {
    std::string what;
    double value;
    std::string relation; // "<=" or ">="
    double limit;
    std::string unit; // "x", "KiB" or "s"
};

struct Bench {
    fs::path program, writer, work, baseline;
    int repeats = 5;
    std::vector<Target> targets;
    bool all_identical = true;
    std::vector<std::string> identity_rows; // printed as one table at the end
    std::vector<int> thread_counts = {1, 2, 8, 0};

    static std::string label_of(int threads) {
        return threads == 0 ? "default" : std::to_string(threads);
    }

    // Runs the program once in dir; every output file is removed first.
    ChildRun run_program(const Variant& v, const fs::path& dir, const std::string& project,
                         const std::vector<std::string>& outputs, Outcome* outcome) {
        for (const std::string& name : outputs)
            if (!fs::is_symlink(dir / name)) fs::remove(dir / name);
        // The run log goes beside the program that writes it.
        const fs::path run_log = fs::path(v.program).replace_extension(".log");
        fs::remove(run_log);
        ChildRun r = run_child({v.program.string(), project}, dir, dir / "answers.txt",
                               dir / "stdout.txt", dir / "stderr.txt", v.threads);
        if (outcome) {
            outcome->status = r.status;
            outcome->out = slurp(dir / "stdout.txt");
            outcome->err = slurp(dir / "stderr.txt");
            outcome->log = normalised_log(run_log);
        }
        return r;
    }

    // What of `run` differs from `ref` (the Z1D files are compared by the caller).
    static std::string compare(const Outcome& ref, const Outcome& run) {
        std::string d;
        auto add = [&](const char* what) { d += d.empty() ? what : std::string(",") + what; };
        if (ref.status != run.status) add("status");
        if (ref.out != run.out) add("stdout");
        if (ref.err != run.err) add("stderr");
        if (ref.log != run.log) add("log");
        return d;
    }

    // Runs every thread count once on a damaged or special input and compares everything with
    // the one-thread run. Returns false when something differs.
    bool identity_only(const std::string& name, const std::string& shape,
                       const std::string& answers, const std::vector<std::string>& full_links) {
        const fs::path dir = work / name;
        fs::remove_all(dir / "ref");
        fs::create_directories(dir / "ref");
        if (!fs::exists(dir / (name + ".rz1")) &&
            run_shell(writer.string() + " -q " + shape + " " + (dir / name).string()) != 0) {
            std::fprintf(stderr, "cannot write workload %s\n", name.c_str());
            std::exit(1);
        }
        std::ofstream(dir / "answers.txt", std::ios::binary) << answers;
        const Header h = read_header(dir / (name + ".rxr"));
        std::vector<std::string> outputs;
        for (int m = 0; m < h.nctm; ++m) {
            outputs.push_back(name + "-ctm" + std::to_string(m) + ".z1d");
            fs::remove(dir / outputs.back());
        }
        for (const std::string& link : full_links) fs::create_symlink("/dev/full", dir / link);
        Outcome ref;
        std::string row = name;
        bool same = true;
        for (int threads : thread_counts) {
            Variant v{label_of(threads), program, threads, {}, {}, {}, ""};
            Outcome o;
            run_program(v, dir, name, outputs, &o);
            std::string d;
            if (threads == 1) {
                ref = o;
                for (const std::string& f : outputs)
                    if (!fs::is_symlink(dir / f) && fs::exists(dir / f))
                        fs::rename(dir / f, dir / "ref" / f);
                row += "  ref(status " + std::to_string(o.status) + ")";
                continue;
            }
            d = compare(ref, o);
            for (const std::string& f : outputs) {
                if (fs::is_symlink(dir / f)) continue;
                if (fs::exists(dir / f) != fs::exists(dir / "ref" / f) ||
                    (fs::exists(dir / f) && !files_equal(dir / f, dir / "ref" / f)))
                    d += d.empty() ? "z1d" : ",z1d";
            }
            row += "  " + v.label + ":" + (d.empty() ? "same" : "DIFF(" + d + ")");
            same = same && d.empty();
        }
        identity_rows.push_back(row);
        for (const std::string& f : outputs) fs::remove(dir / f);
        if (same) fs::remove_all(dir / "ref");
        return same;
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string only; // ",wide,narrow,": only these workloads (and no failure runs)
    Bench b;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--baseline" && i + 1 < argc)
            b.baseline = fs::absolute(argv[++i]);
        else if (a.rfind("--baseline=", 0) == 0)
            b.baseline = fs::absolute(a.substr(11));
        else if (a.rfind("--only=", 0) == 0)
            only = "," + a.substr(7) + ",";
        else
            args.push_back(a);
    }
    if (args.size() < 3 || args.size() > 4) {
        std::fprintf(stderr, "usage: conversion_bench TESSAVO MAKE_SAMPLE WORKDIR [REPEATS] "
                             "[--baseline PATH]\n");
        return 2;
    }
    b.program = fs::absolute(args[0]);
    b.writer = fs::absolute(args[1]);
    b.work = fs::absolute(args[2]);
    b.repeats = args.size() > 3 ? std::max(1, std::atoi(args[3].c_str())) : 5;
    if (!b.baseline.empty() && access(b.baseline.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "conversion_bench: cannot run the baseline %s\n", b.baseline.c_str());
        return 2;
    }
    fs::create_directories(b.work);
    const int repeats = b.repeats;

    // Whole-day results over several days ask for the period first (two empty answers); the
    // last line ends the closing pause.
    const std::vector<Workload> workloads = {
        {"wide", "--zones 253 --contaminants 3 --step 600 --from 1,0 --to 138,86400",
         "\n\n\n1\n1\n\n", true, true, 0.7, true},
        {"narrow", "--zones 50 --contaminants 1 --step 60 --from 1,0 --to 139,86400",
         "\n\n\n1\n1\n\n", true, true, 1.1, true},
        {"year", "--zones 77 --contaminants 1 --step 60 --all-year", "\n\n\n1\n1\n\n", true, false,
         1.05, true},
        {"day1", "--zones 120,80 --contaminants 2 --step 60 --from 1,0 --to 1,86400", "\n\n1\n\n",
         false, true, 0.8, false},
        {"day10", "--zones 120,80 --contaminants 2 --step 60 --from 1,0 --to 10,86400",
         "\n\n\n\n1\n\n", false, true, 1.0, false},
        {"day100", "--zones 120,80 --contaminants 2 --step 60 --from 1,0 --to 100,86400",
         "\n\n\n\n1\n\n", false, false, 1.0, false},
    };

    std::printf("conversion benchmark: medians of %d runs; %d usable cores; out MB = 10^6 bytes;"
                " the benchmark's own resident set %ld KiB\n",
                repeats, usable_cores(), own_resident_kib());
    std::printf("floor: cat of the RZ1 file + one dd per output file of its bytes into a new "
                "file, the best of bs=256K, 1M and 4M\n");
    std::printf("default: TESSAVO_THREADS unset; x floor: time / the floor; cpu x1: CPU time "
                "(user+sys) / the one-thread run's; ms/MB: CPU ms per output MB; x stdio: stdio "
                "conversion time / time\n");

    std::map<std::string, std::map<std::string, long>> peaks; // load, variant: median peak
    long peak_all = 0;
    for (const Workload& w : workloads) {
        if (!only.empty() && only.find("," + w.name + ",") == std::string::npos) continue;
        const fs::path dir = b.work / w.name;
        fs::create_directories(dir / "stdio");
        fs::create_directories(dir / "ref");
        if (!fs::exists(dir / (w.name + ".rz1")) &&
            run_shell(b.writer.string() + " -q " + w.shape + " " + (dir / w.name).string()) != 0) {
            std::fprintf(stderr, "cannot write workload %s\n", w.name.c_str());
            return 1;
        }
        std::ofstream(dir / "answers.txt", std::ios::binary) << w.answers;
        const Header h = read_header(dir / (w.name + ".rxr"));
        std::vector<int> zones;
        for (int z = 0; z < h.nz1d; ++z) zones.push_back(z);
        if (w.first_zone) zones = {0};
        const fs::path rz1 = dir / (w.name + ".rz1");
        const std::uint64_t records =
            fs::file_size(rz1) / std::uint64_t(record_geometry(h.fields).record_size);
        std::vector<std::string> outputs;
        for (int m = 0; m < h.nctm; ++m)
            outputs.push_back(w.name + "-ctm" + std::to_string(m) + ".z1d");

        // The one-thread run first: its files of the first repeat are the reference.
        std::vector<Variant> variants;
        for (int n : b.thread_counts)
            variants.push_back({Bench::label_of(n), b.program, n, {}, {}, {}, ""});
        if (!b.baseline.empty()) {
            variants.push_back({"base-1", b.baseline, 1, {}, {}, {}, ""});
            variants.push_back({"base-def", b.baseline, 0, {}, {}, {}, ""});
        }

        std::vector<double> t_stdio;
        std::map<std::size_t, std::vector<double>> t_floor; // by block size
        const std::vector<std::size_t> blocks = {std::size_t{256} << 10, kBigBlock,
                                                 std::size_t{4} << 20};
        std::uint64_t out_bytes = 0, rows = 0;
        std::vector<std::uint64_t> out_sizes;
        std::string stdio_differs;
        Outcome ref;
        for (int r = 0; r < repeats; ++r) {
            // The order turns by one every repeat, so that no variant always follows the same
            // one (the writeback of the files just removed slows the next run); the first
            // repeat runs the one-thread reference first.
            for (std::size_t i = 0; i < variants.size(); ++i) {
                Variant& v = variants[(i + std::size_t(r)) % variants.size()];
                Outcome o;
                ChildRun run = b.run_program(v, dir, w.name, outputs, r == 0 ? &o : nullptr);
                if (run.status != 0) {
                    std::fprintf(stderr, "%s: %s (threads %s) ended with status %d\n",
                                 w.name.c_str(), v.program.c_str(), v.label.c_str(), run.status);
                    return 1;
                }
                v.seconds.push_back(run.seconds);
                v.cpu.push_back(run.cpu_seconds);
                v.peak.push_back(run.peak_kib);
                if (r != 0) continue;
                if (&v == &variants.front()) {
                    ref = o;
                    for (const std::string& name : outputs)
                        fs::rename(dir / name, dir / "ref" / name);
                    continue;
                }
                // The run log of another build names that program: its log is not compared.
                if (v.program != b.program) o.log = ref.log;
                v.differs = Bench::compare(ref, o);
                for (const std::string& name : outputs)
                    if (!files_equal(dir / name, dir / "ref" / name))
                        v.differs += v.differs.empty() ? "z1d" : ",z1d";
            }
            if (r == 0) {
                for (const std::string& name : outputs) {
                    out_sizes.push_back(fs::file_size(dir / "ref" / name));
                    out_bytes += out_sizes.back();
                }
                rows = outputs.empty() ? 0 : count_lines(dir / "ref" / outputs[0]) - 1;
            }
            if (w.stdio_each || r == 0) {
                double start = now_seconds();
                stdio_convert(h, rz1, dir / "stdio", w.name, zones, 1);
                t_stdio.push_back(now_seconds() - start);
                if (r == 0) {
                    for (const std::string& name : outputs)
                        if (!files_equal(dir / "stdio" / name, dir / "ref" / name))
                            stdio_differs = "z1d";
                }
                fs::remove_all(dir / "stdio");
                fs::create_directories(dir / "stdio");
            }
            for (std::size_t block : blocks)
                t_floor[block].push_back(io_floor(rz1, dir, out_sizes, block));
        }

        std::uint64_t per_record = 0;
        for (int z : zones) per_record += output_cells(h.cells[std::size_t(z)], 1).size();
        per_record *= std::uint64_t(h.nctm);
        const double values = double(rows * per_record);
        double tf = median(t_floor[kBigBlock]);
        std::size_t best_block = kBigBlock;
        for (std::size_t block : blocks)
            if (median(t_floor[block]) < tf) tf = median(t_floor[block]), best_block = block;
        const double out_mb = double(out_bytes) / 1e6;
        const double ts = median(t_stdio);
        const Variant& one = variants.front();
        const double t1 = median(one.seconds), cpu1 = median(one.cpu);

        std::printf("\n%s: %" PRIu64 " records, %" PRIu64 " rows, %.2fM values, %.1f MB out in %zu "
                    "file(s); floor %.4f s (256K %.4f, 1M %.4f, 4M %.4f: best %zuK); stdio %.3f "
                    "s%s\n",
                    w.name.c_str(), records, rows, values / 1e6, out_mb, outputs.size(), tf,
                    median(t_floor[blocks[0]]), median(t_floor[blocks[1]]),
                    median(t_floor[blocks[2]]), best_block >> 10, ts,
                    stdio_differs.empty() ? "" : " (stdio files DIFFER)");
        std::printf("  %-8s %8s %8s %8s %8s %8s %9s %8s %9s\n", "threads", "seconds", "x floor",
                    "cpu s", "cpu x1", "ms/MB", "peak KiB", "x stdio", "identical");
        bool identical = stdio_differs.empty();
        for (const Variant& v : variants) {
            const double t = median(v.seconds), c = median(v.cpu);
            const long p = median_long(v.peak);
            peaks[w.name][v.label] = p;
            if (v.program == b.program) peak_all = std::max(peak_all, p);
            std::printf("  %-8s %8.4f %7.2fx %8.3f %7.2fx %8.2f %9ld %7.1fx %9s\n", v.label.c_str(),
                        t, t / tf, c, c / cpu1, 1000 * c / out_mb, p, ts / t,
                        &v == &one          ? "(ref)"
                        : v.differs.empty() ? "yes"
                                            : ("NO:" + v.differs).c_str());
            if (v.program == b.program) identical = identical && v.differs.empty();
        }
        std::fflush(stdout);
        std::string row = w.name + "  ref(status 0)";
        for (const Variant& v : variants)
            if (&v != &one && v.program == b.program)
                row +=
                    "  " + v.label + ":" + (v.differs.empty() ? "same" : "DIFF(" + v.differs + ")");
        b.identity_rows.push_back(row + (stdio_differs.empty() ? "  stdio:same" : "  stdio:DIFF"));
        b.all_identical = b.all_identical && identical;

        const Variant& deflt = *std::find_if(variants.begin(), variants.end(),
                                             [](const Variant& v) { return v.label == "default"; });
        const double td = median(deflt.seconds);
        if (w.floor_goal > 0)
            b.targets.push_back(
                {w.name + ": time at default, x floor", td / tf, "<=", w.floor_goal, "x"});
        b.targets.push_back({w.name + ": time at default, x one thread", td / t1, "<=", 1.0, "x"});
        if (w.name != "day1")
            b.targets.push_back({w.name + ": CPU at default, x one thread",
                                 median(deflt.cpu) / cpu1, "<=", kCpuLimit, "x"});
        // Against the build of the baseline, both at the default threads.
        if (!b.baseline.empty()) {
            const Variant& before =
                *std::find_if(variants.begin(), variants.end(),
                              [](const Variant& v) { return v.label == "base-def"; });
            b.targets.push_back({w.name + ": time at default, x the baseline's",
                                 td / median(before.seconds), "<=", 1.0, "x"});
        }
        if (w.stdio_goal)
            b.targets.push_back(
                {w.name + ": x faster than stdio (default)", ts / td, ">=", kStdioGoal, "x"});

        // The outputs are large: gone once the workload is done, kept when some differ.
        if (!identical) {
            std::fprintf(stderr, "%s: some output differs; the reference files are in %s\n",
                         w.name.c_str(), (dir / "ref").c_str());
            break;
        }
        for (const std::string& name : outputs) fs::remove(dir / name);
        fs::remove_all(dir / "stdio");
        fs::remove_all(dir / "ref");
    }

    // Mid-period failures: each thread count must fail the same way, byte for byte.
    if (b.all_identical && only.empty()) {
        const std::string shape =
            " --zones 60,40 --contaminants 2 --step 60 --from 1,0 --to 10,86400";
        const std::string answers = "\n\n\n\n1\n\n";
        const std::uint64_t record = std::uint64_t(record_bytes(2 * 100));
        bool same = b.identity_only("stamp", "--stamp-error 7001" + shape, answers, {});
        same = b.identity_only("cut", "--truncate " + std::to_string(record * 9000 + 100) + shape,
                               answers, {}) &&
               same;
        same = b.identity_only("full", shape, answers, {"full-ctm1.z1d"}) && same;
        b.all_identical = b.all_identical && same;
    }

    std::printf("\nbyte identity against TESSAVO_THREADS=1 (Z1D files, stdout, stderr, run log "
                "with Time: and line numbers blanked, exit status)\n");
    for (const std::string& row : b.identity_rows) std::printf("  %s\n", row.c_str());

    if (b.all_identical) {
        b.targets.push_back({"peak memory, every run of the program", double(peak_all),
                             "<=", double(kPeakLimitKib), "KiB"});
        // The same shape over 1, 10 and 100 days: the peak must not grow with the period.
        auto flat = [&](const std::string& a, const std::string& c, const std::string& label) {
            if (!peaks.count(a) || !peaks.count(c)) return;
            const double growth = double(std::labs(peaks[a][label] - peaks[c][label]));
            b.targets.push_back({"peak memory |" + a + " - " + c + "|, threads " + label, growth,
                                 "<=", double(kPeakGrowthLimitKib), "KiB"});
        };
        flat("day100", "day1", "1");
        flat("day100", "day10", "default");
    }

    std::printf("\ntargets (shown only; a MISS does not fail the run)\n");
    for (const Target& t : b.targets) {
        const bool ok = t.relation == "<=" ? t.value <= t.limit : t.value >= t.limit;
        if (t.unit == "x")
            std::printf("  %-46s %9.2fx %s %8.2fx   %s\n", t.what.c_str(), t.value,
                        t.relation.c_str(), t.limit, verdict(ok));
        else if (t.unit == "s")
            std::printf("  %-46s %8.3f s %s %7.3f s   %s\n", t.what.c_str(), t.value,
                        t.relation.c_str(), t.limit, verdict(ok));
        else
            std::printf("  %-46s %6.0f KiB %s %6.0f KiB  %s\n", t.what.c_str(), t.value,
                        t.relation.c_str(), t.limit, verdict(ok));
    }
    if (!b.all_identical) {
        std::printf("some output differs: see above\n");
        return 1;
    }
    return 0;
}
