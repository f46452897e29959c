// End-to-end conversion benchmark. Writes its workloads with the sample-project writer, then for
// each one runs, side by side in one process run and interleaved repeat by repeat:
//   - the real program, as a child process driven by an answer file (wall time, peak memory
//     sampled from /proc/PID/status VmHWM while it runs);
//   - a straightforward stdio conversion of the same selection (two read calls per record,
//     fprintf "%g\t" per value into 10240-byte stdio buffers);
//   - two input/output floors: reading the RZ1 file in 1 MiB reads and writing the same number
//     of output bytes in 1 MiB blocks (the floor the program is measured against), and the same
//     with 10240-byte writes (what the program did when it wrote in 10240-byte blocks).
// It checks that the stdio conversion's files are byte-identical to the program's and prints
// values per second, output MB/s, the ratio to the stdio conversion, the ratio to the floor and
// the peak resident memory, then the targets with PASS or MISS beside each figure (printed only:
// a missed target does not fail the run).
//
// On the two main workloads ("wide" and "narrow") it also runs the program with
// TESSAVO_THREADS = 1, 2, 4 and the number of usable cores (set only in the child's environment)
// and prints a thread-scaling table; every thread count must give files byte-identical to the
// one-thread run. A year-long workload at a 60-second step shows the time and peak memory of
// the longest period. With --baseline PATH, a second program (say, a build of an earlier commit)
// runs beside the one-thread program on both main workloads, and the ratio is printed.
//
// Every figure is the median of REPEATS runs (default 5). Exit status: 0 done (targets met or
// not), 1 a run failed or some files differ, 2 bad command line.
//
// Usage: conversion_bench TESSAVO MAKE_SAMPLE WORKDIR [REPEATS] [--baseline PATH]
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBigBlock = std::size_t{1} << 20;
constexpr std::size_t kSmallBlock = 10240;
constexpr long kPeakLimitKib = 64 * 1024;
constexpr long kPeakGrowthLimitKib = 512;

struct Workload {
    std::string name;
    std::string shape;   // options of the sample-project writer
    std::string answers; // the dialogue
    bool main;           // thread scaling, targets against the floor, the baseline
    bool stdio_each;     // the stdio conversion in every repeat (otherwise only the first)
    bool memory_pair;    // part of the one-day / hundred-day memory comparison
    double floor_goal;   // at most this many times the floor (main workloads)
};

struct Header {
    std::int32_t step, date0, time0, date1, time1, nctm, nz1d, nc1d;
    std::vector<std::int32_t> cells;
};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int32_t le32(const unsigned char* p) {
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

Header read_header(const fs::path& rxr) {
    std::ifstream in(rxr, std::ios::binary);
    unsigned char raw[52];
    in.read(reinterpret_cast<char*>(raw), 52);
    Header h{le32(raw + 4),  le32(raw + 8),  le32(raw + 12),
             le32(raw + 16), le32(raw + 20), le32(raw + 36),
             le32(raw + 44), le32(raw + 48), {}};
    for (int z = 0; z < h.nz1d; ++z) {
        unsigned char zone[32];
        in.read(reinterpret_cast<char*>(zone), 32);
        h.cells.push_back(le32(zone + 4));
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

// Runs the program in dir with the answer file; returns wall seconds and peak resident KiB.
// threads > 0 sets TESSAVO_THREADS in the child's environment only; 0 leaves it as it is.
struct ChildRun {
    double seconds;
    long peak_kib;
    int status;
};

ChildRun run_program(const fs::path& program, const fs::path& dir, const std::string& project,
                     const fs::path& answers, int threads) {
    double start = now_seconds();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (threads > 0 && setenv("TESSAVO_THREADS", std::to_string(threads).c_str(), 1) != 0)
            _exit(127);
        int in = open(answers.c_str(), O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl(program.c_str(), program.c_str(), project.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The child's own high-water mark of resident memory, sampled while it runs: the figure
    // that wait4 reports would include the benchmark's own memory, copied by fork.
    const std::string comm = program.filename().string().substr(0, 15);
    long peak = 0;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
        std::string running;
        std::getline(name, running);
        if (running == comm) {
            std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(proc, line);)
                if (line.rfind("VmHWM:", 0) == 0)
                    peak = std::max(peak, std::atol(line.c_str() + 6));
        }
        usleep(1000);
    }
    return {now_seconds() - start, peak, WIFEXITED(status) ? WEXITSTATUS(status) : 1};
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

// Reading the RZ1 file in 1 MiB reads and writing `bytes` in blocks of `block` bytes.
void io_floor(const fs::path& rz1, const fs::path& out, std::uint64_t bytes, std::size_t block) {
    std::vector<char> buffer(kBigBlock);
    int in = open(rz1.c_str(), O_RDONLY);
    while (read(in, buffer.data(), buffer.size()) > 0) {
    }
    close(in);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::fill(buffer.begin(), buffer.end(), 'x');
    for (std::uint64_t left = bytes; left > 0;) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(left, block));
        if (write(fd, buffer.data(), n) != ssize_t(n)) std::exit(1);
        left -= n;
    }
    close(fd);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// One way of running the program on a workload: its times and peak memory over the repeats.
struct Variant {
    std::string label;
    fs::path program;
    int threads = 0;        // TESSAVO_THREADS for the child; 0: the environment as it is
    bool reference = false; // gives the reference files (the first variant) rather than being
                            // compared with them
    std::vector<double> seconds;
    long peak = 0;
    bool identical = true;
};

const char* verdict(bool ok) {
    return ok ? "PASS" : "MISS";
}

struct Target {
    std::string what;
    double value;
    std::string relation; // "<=" or ">="
    double limit;
    std::string unit;
};

struct MainFigures {
    std::string name;
    double floor_seconds;
    std::vector<Variant> scaling;  // by thread count, the one-thread run first
    std::vector<Variant> baseline; // empty without --baseline
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    fs::path baseline;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--baseline" && i + 1 < argc)
            baseline = fs::absolute(argv[++i]);
        else if (a.rfind("--baseline=", 0) == 0)
            baseline = fs::absolute(a.substr(11));
        else
            args.push_back(a);
    }
    if (args.size() < 3 || args.size() > 4) {
        std::fprintf(stderr, "usage: conversion_bench TESSAVO MAKE_SAMPLE WORKDIR [REPEATS] "
                             "[--baseline PATH]\n");
        return 2;
    }
    const fs::path program = fs::absolute(args[0]);
    const fs::path writer = fs::absolute(args[1]);
    const fs::path work = fs::absolute(args[2]);
    const int repeats = args.size() > 3 ? std::max(1, std::atoi(args[3].c_str())) : 5;
    if (!baseline.empty() && access(baseline.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "conversion_bench: cannot run the baseline %s\n", baseline.c_str());
        return 2;
    }
    fs::create_directories(work);

    // Whole-day results over several days ask for the period first (two empty answers).
    const std::vector<Workload> workloads = {
        {"wide", "--zones 253 --contaminants 3 --step 600 --from 1,0 --to 138,86400",
         "\n\n\n1\n1\n", true, true, false, 1.2},
        {"narrow", "--zones 50 --contaminants 1 --step 60 --from 1,0 --to 139,86400",
         "\n\n\n1\n1\n", true, true, false, 1.5},
        {"day1", "--zones 120,80 --contaminants 2 --step 60 --from 1,0 --to 1,86400", "\n\n1\n",
         false, true, true, 0},
        {"day100", "--zones 120,80 --contaminants 2 --step 60 --from 1,0 --to 100,86400",
         "\n\n\n\n1\n", false, true, true, 0},
        {"year", "--zones 50 --contaminants 1 --step 60 --all-year", "\n\n\n1\n1\n", false, false,
         false, 0},
    };

    std::vector<int> thread_counts = {1, 2, 4, usable_cores()};
    std::sort(thread_counts.begin(), thread_counts.end());
    thread_counts.erase(std::unique(thread_counts.begin(), thread_counts.end()),
                        thread_counts.end());

    std::printf("conversion benchmark: medians of %d runs; %d usable cores; out MB = 10^6 bytes\n",
                repeats, usable_cores());
    std::printf("floor: read the RZ1 file in 1 MiB reads, write the output bytes in 1 MiB blocks;"
                " 10K floor: 10240-byte writes\n\n");
    std::printf("%-7s %8s %8s %8s %9s %7s %8s %8s %8s %8s %8s %8s %9s %9s\n", "load", "records",
                "rows", "values", "values/s", "out MB", "out MB/s", "x stdio", "prog s", "floor s",
                "x floor", "10K s", "peak KiB", "identical");

    std::vector<Target> targets;
    std::vector<MainFigures> mains;
    long peak_day1 = 0, peak_day100 = 0, peak_all = 0, peak_year = 0;
    long peak_day1_one = 0, peak_day100_one = 0; // with TESSAVO_THREADS=1
    bool all_identical = true;
    for (const Workload& w : workloads) {
        const fs::path dir = work / w.name;
        fs::create_directories(dir / "stdio");
        fs::create_directories(dir / "ref");
        if (!fs::exists(dir / (w.name + ".rz1")) &&
            run_shell(writer.string() + " -q " + w.shape + " " + (dir / w.name).string()) != 0) {
            std::fprintf(stderr, "cannot write workload %s\n", w.name.c_str());
            return 1;
        }
        std::ofstream(dir / "answers.txt", std::ios::binary) << w.answers;
        const Header h = read_header(dir / (w.name + ".rxr"));
        std::vector<int> zones;
        for (int z = 0; z < h.nz1d; ++z) zones.push_back(z);
        if (w.main || w.name == "year") zones = {0};
        const fs::path rz1 = dir / (w.name + ".rz1");
        const std::uint64_t record_bytes = 8 + 4 * std::uint64_t(h.nctm) * std::uint64_t(h.nc1d);
        const std::uint64_t records = fs::file_size(rz1) / record_bytes;
        std::vector<std::string> outputs;
        for (int m = 0; m < h.nctm; ++m)
            outputs.push_back(w.name + "-ctm" + std::to_string(m) + ".z1d");

        // The variants, in the order they run in every repeat. The first one's files of the
        // first repeat are the reference that every other run of that repeat is compared with.
        std::vector<Variant> variants;
        auto add = [&](std::string label, const fs::path& p, int threads) {
            Variant v;
            v.label = std::move(label);
            v.program = p;
            v.threads = threads;
            v.reference = variants.empty();
            variants.push_back(std::move(v));
        };
        if (w.main) {
            for (int n : thread_counts)
                add(std::to_string(n) + (n == usable_cores() ? " all" : ""), program, n);
            if (!baseline.empty()) add("baseline", baseline, 1);
        }
        add("default", program, 0);
        if (w.memory_pair) add("1", program, 1); // the peak without worker threads as well
        Variant& deflt = *std::find_if(variants.begin(), variants.end(),
                                       [](const Variant& v) { return v.label == "default"; });

        std::vector<double> t_stdio, t_floor, t_floor10k;
        std::uint64_t out_bytes = 0, rows = 0;
        bool stdio_identical = true;
        for (int r = 0; r < repeats; ++r) {
            for (Variant& v : variants) {
                ChildRun run = run_program(v.program, dir, w.name, dir / "answers.txt", v.threads);
                if (run.status != 0) {
                    std::fprintf(stderr, "%s: %s (threads %s) ended with status %d\n",
                                 w.name.c_str(), v.program.c_str(), v.label.c_str(), run.status);
                    return 1;
                }
                v.seconds.push_back(run.seconds);
                v.peak = std::max(v.peak, run.peak_kib);
                if (r != 0) continue;
                for (const std::string& name : outputs) {
                    if (v.reference)
                        fs::rename(dir / name, dir / "ref" / name);
                    else
                        v.identical = v.identical && files_equal(dir / name, dir / "ref" / name);
                }
            }
            if (w.stdio_each || r == 0) {
                double start = now_seconds();
                stdio_convert(h, rz1, dir / "stdio", w.name, zones, 1);
                if (w.stdio_each || repeats == 1) t_stdio.push_back(now_seconds() - start);
                if (r == 0) {
                    for (const std::string& name : outputs)
                        stdio_identical = stdio_identical &&
                                          files_equal(dir / "stdio" / name, dir / "ref" / name);
                    if (stdio_identical) {
                        fs::remove_all(dir / "stdio");
                        fs::create_directories(dir / "stdio");
                    }
                }
            }
            if (r == 0) {
                for (const std::string& name : outputs)
                    out_bytes += fs::file_size(dir / "ref" / name);
                rows = count_lines(dir / "ref" / outputs[0]) - 1;
            }
            double start = now_seconds();
            io_floor(rz1, dir / "floor.out", out_bytes, kBigBlock);
            t_floor.push_back(now_seconds() - start);
            start = now_seconds();
            io_floor(rz1, dir / "floor.out", out_bytes, kSmallBlock);
            t_floor10k.push_back(now_seconds() - start);
        }

        std::uint64_t per_record = 0;
        for (int z : zones) per_record += output_cells(h.cells[std::size_t(z)], 1).size();
        per_record *= std::uint64_t(h.nctm);
        const double values = double(rows * per_record);
        const double tp = median(deflt.seconds), ts = median(t_stdio), tf = median(t_floor);
        const double tf10 = median(t_floor10k);
        bool identical = stdio_identical;
        for (const Variant& v : variants)
            if (v.program == program) identical = identical && v.identical;
        char stdio_ratio[16] = "-";
        if (!t_stdio.empty()) std::snprintf(stdio_ratio, sizeof stdio_ratio, "%.1fx", ts / tp);
        std::printf("%-7s %8" PRIu64 " %8" PRIu64 " %7.2fM %8.1fM %7.1f %8.1f %8s %8.3f %8.3f "
                    "%7.2fx %8.3f %9ld %9s\n",
                    w.name.c_str(), records, rows, values / 1e6, values / tp / 1e6,
                    double(out_bytes) / 1e6, double(out_bytes) / tp / 1e6, stdio_ratio, tp, tf,
                    tp / tf, tf10, deflt.peak, identical ? "yes" : "NO");
        // Seen on a 6.18 kernel with ext4: writes of exactly 1 MiB at 1 MiB offsets take either
        // about the time of 256 KiB writes or four to five times that, from run to run.
        if (tf > tf10 || tp < tf)
            std::printf("        (the 1 MiB floor came out slow: on some kernels writes of exactly "
                        "1 MiB at 1 MiB offsets are slow at times)\n");
        std::fflush(stdout);
        all_identical = all_identical && identical;

        for (const Variant& v : variants)
            if (v.program == program) peak_all = std::max(peak_all, v.peak);
        if (w.name == "day1") peak_day1 = deflt.peak, peak_day1_one = variants.back().peak;
        if (w.name == "day100") peak_day100 = deflt.peak, peak_day100_one = variants.back().peak;
        if (w.name == "year") peak_year = deflt.peak;
        if (w.main) {
            targets.push_back({w.name + ": time, x floor", tp / tf, "<=", w.floor_goal, "x"});
            targets.push_back({w.name + ": x faster than stdio", ts / tp, ">=", 40, "x"});
            MainFigures f{w.name, tf, {}, {}};
            for (const Variant& v : variants) {
                if (v.label == "baseline")
                    f.baseline.push_back(v);
                else if (v.label != "default")
                    f.scaling.push_back(v);
            }
            mains.push_back(f);
        }

        // The outputs are large: gone once the workload is done, kept when some differ.
        fs::remove(dir / "floor.out");
        if (!identical) {
            std::fprintf(stderr, "%s: some output files differ; the reference files are in %s\n",
                         w.name.c_str(), (dir / "ref").c_str());
            break;
        }
        for (const std::string& name : outputs) fs::remove(dir / name);
        fs::remove_all(dir / "stdio");
        fs::remove_all(dir / "ref");
    }

    if (all_identical) {
        targets.push_back({"peak memory, every run of the program", double(peak_all),
                           "<=", double(kPeakLimitKib), " KiB"});
        targets.push_back(
            {"peak memory, year", double(peak_year), "<=", double(kPeakLimitKib), " KiB"});
        targets.push_back({"peak memory, |100 days - 1 day| (same shape)",
                           double(std::labs(peak_day100 - peak_day1)),
                           "<=", double(kPeakGrowthLimitKib), " KiB"});
        targets.push_back({"  the same, TESSAVO_THREADS=1",
                           double(std::labs(peak_day100_one - peak_day1_one)),
                           "<=", double(kPeakGrowthLimitKib), " KiB"});
    }

    for (const MainFigures& f : mains) {
        std::printf("\nthreads (TESSAVO_THREADS), %s: floor %.3f s\n", f.name.c_str(),
                    f.floor_seconds);
        std::printf("%7s %8s %8s %9s %9s %9s\n", "threads", "seconds", "x floor", "speed-up",
                    "peak KiB", "identical");
        const double one = median(f.scaling.front().seconds);
        for (const Variant& v : f.scaling) {
            const double t = median(v.seconds);
            std::printf("%7s %8.3f %7.2fx %8.2fx %9ld %9s\n", v.label.c_str(), t,
                        t / f.floor_seconds, one / t, v.peak,
                        v.reference   ? "(ref)"
                        : v.identical ? "yes"
                                      : "NO");
        }
    }

    if (!baseline.empty() && !mains.empty()) {
        std::printf("\nbaseline %s against the program, both with TESSAVO_THREADS=1\n",
                    baseline.c_str());
        std::printf("%-7s %10s %10s %9s %9s %9s %9s %5s\n", "load", "baseline s", "program s",
                    "x faster", "base KiB", "prog KiB", "same out", "goal");
        for (const MainFigures& f : mains) {
            const Variant& b = f.baseline.front();
            const Variant& one = f.scaling.front();
            const double tb = median(b.seconds), t1 = median(one.seconds);
            std::printf("%-7s %10.3f %10.3f %8.2fx %9ld %9ld %9s %5s\n", f.name.c_str(), tb, t1,
                        tb / t1, b.peak, one.peak, b.identical ? "yes" : "no", verdict(t1 < tb));
        }
        std::printf("(x faster: baseline time / one-thread program time; same out: the baseline's"
                    " files equal the program's, shown only)\n");
    }

    std::printf("\ntargets (shown only; a MISS does not fail the run)\n");
    for (const Target& t : targets) {
        const bool ok = t.relation == "<=" ? t.value <= t.limit : t.value >= t.limit;
        if (t.unit == "x")
            std::printf("  %-44s %10.2fx %s %7.2fx   %s\n", t.what.c_str(), t.value,
                        t.relation.c_str(), t.limit, verdict(ok));
        else
            std::printf("  %-44s %7.0f KiB %s %6.0f KiB  %s\n", t.what.c_str(), t.value,
                        t.relation.c_str(), t.limit, verdict(ok));
    }
    if (!all_identical) {
        std::printf("output files differ: see above\n");
        return 1;
    }
    return 0;
}
