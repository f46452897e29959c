// End-to-end conversion benchmark. Writes its workloads with the sample-project writer, then for
// each one runs, side by side in one process run:
//   - the real program, as a child process driven by an answer file (wall time, peak memory);
//   - a straightforward stdio conversion of the same selection (two read calls per record,
//     fprintf "%g\t" per value into 10240-byte stdio buffers);
//   - the input/output floor: reading the RZ1 file and writing the same number of output bytes
//     in 10240-byte blocks.
// It checks that the stdio conversion's files are byte-identical to the program's, and prints
// values per second, output MB/s, the ratio to the stdio conversion, the ratio to the floor and
// the peak resident memory. Every figure is the median of several runs.
//
// Usage: conversion_bench TESSAVO MAKE_SAMPLE WORKDIR [REPEATS]
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Workload {
    std::string name;
    std::string shape;   // options of the sample-project writer
    std::string answers; // the dialogue
    bool memory_pair;    // part of the one-day / hundred-day memory comparison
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

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs the program in dir with the answer file; returns wall seconds and peak resident KiB.
struct ChildRun {
    double seconds;
    long peak_kib;
    int status;
};

ChildRun run_program(const fs::path& program, const fs::path& dir, const std::string& project,
                     const fs::path& answers) {
    double start = now_seconds();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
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

int next_time(const Header& h, int t) {
    int next = t + h.step;
    return (next > 86400 - h.step && t < 86400) ? 86400 : next;
}

// The straightforward conversion: all contaminants, the zones given, resolution n, whole period.
std::uint64_t stdio_convert(const Header& h, const fs::path& rz1, const fs::path& out_dir,
                            const std::string& project, const std::vector<int>& zones, int n) {
    std::vector<std::FILE*> files;
    std::vector<std::vector<char>> buffers(std::size_t(h.nctm), std::vector<char>(10240));
    for (int m = 0; m < h.nctm; ++m) {
        fs::path p = out_dir / (project + "-ctm" + std::to_string(m) + ".z1d");
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::setvbuf(f, buffers[std::size_t(m)].data(), _IOFBF, 10240);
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
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    std::uint64_t records = 0;
    for (int day = h.date0, time = h.time0;; time = 0) {
        int m = 11;
        while (m > 0 && kBefore[m] >= day) --m;
        char date[16];
        std::snprintf(date, sizeof date, "%d/%d", m + 1, day - kBefore[m]);
        int last = day == h.date1 ? h.time1 : 86400 - h.step;
        for (int t = time; t <= last; t = next_time(h, t)) {
            unsigned char stamp[8];
            if (read(fd, stamp, 8) != 8 ||
                read(fd, values.data(), value_bytes) != ssize_t(value_bytes)) {
                std::fprintf(stderr, "short RZ1 file\n");
                std::exit(1);
            }
            ++records;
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
        }
        if (day == h.date1) break;
        unsigned char skip[8];
        if (read(fd, skip, 8) != 8 || read(fd, values.data(), value_bytes) != ssize_t(value_bytes))
            std::exit(1);
        day = day == 365 ? 1 : day + 1;
    }
    close(fd);
    for (std::FILE* f : files) std::fclose(f);
    return records;
}

// Reading the RZ1 file and writing `bytes` in 10240-byte blocks.
void io_floor(const fs::path& rz1, const fs::path& out, std::uint64_t bytes) {
    std::vector<char> block(1 << 20);
    int in = open(rz1.c_str(), O_RDONLY);
    while (read(in, block.data(), block.size()) > 0) {
    }
    close(in);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> text(10240, 'x');
    for (std::uint64_t left = bytes; left > 0;) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(left, text.size()));
        if (write(fd, text.data(), n) != ssize_t(n)) std::exit(1);
        left -= n;
    }
    close(fd);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: conversion_bench TESSAVO MAKE_SAMPLE WORKDIR [REPEATS]\n");
        return 2;
    }
    const fs::path program = fs::absolute(argv[1]);
    const fs::path writer = fs::absolute(argv[2]);
    const fs::path work = fs::absolute(argv[3]);
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    fs::create_directories(work);

    // Whole-day results over several days ask for the period first (two empty answers).
    const std::vector<Workload> workloads = {
        {"wide", "--zones 253 --contaminants 3 --step 600 --from 1,0 --to 138,86400",
         "\n\n\n1\n1\n", false},
        {"narrow", "--zones 50 --contaminants 1 --step 60 --from 1,0 --to 139,86400",
         "\n\n\n1\n1\n", false},
        {"day1", "--zones 120,80 --contaminants 2 --step 60 --from 1,0 --to 1,86400", "\n\n1\n",
         true},
        {"day100", "--zones 120,80 --contaminants 2 --step 60 --from 1,0 --to 100,86400",
         "\n\n\n\n1\n", true},
    };

    std::printf("%-7s %9s %8s %12s %9s %9s %9s %10s %10s\n", "load", "records", "values",
                "values/s", "out MB/s", "x stdio", "x floor", "peak KiB", "identical");
    long peak_day1 = 0, peak_day100 = 0;
    for (const Workload& w : workloads) {
        fs::path dir = work / w.name;
        fs::create_directories(dir / "stdio");
        if (!fs::exists(dir / (w.name + ".rz1")) &&
            run_shell(writer.string() + " -q " + w.shape + " " + (dir / w.name).string()) != 0) {
            std::fprintf(stderr, "cannot write workload %s\n", w.name.c_str());
            return 1;
        }
        std::ofstream(dir / "answers.txt", std::ios::binary) << w.answers;
        Header h = read_header(dir / (w.name + ".rxr"));
        std::vector<int> zones;
        for (int z = 0; z < h.nz1d; ++z) zones.push_back(z);
        if (w.name == "wide" || w.name == "narrow") zones = {0};

        std::vector<double> t_program, t_stdio, t_floor;
        long peak = 0;
        std::uint64_t records = 0, out_bytes = 0;
        bool identical = true;
        for (int r = 0; r < repeats; ++r) {
            ChildRun run = run_program(program, dir, w.name, dir / "answers.txt");
            if (run.status != 0) {
                std::fprintf(stderr, "%s: the program ended with status %d\n", w.name.c_str(),
                             run.status);
                return 1;
            }
            t_program.push_back(run.seconds);
            peak = std::max(peak, run.peak_kib);

            double start = now_seconds();
            records = stdio_convert(h, dir / (w.name + ".rz1"), dir / "stdio", w.name, zones, 1);
            t_stdio.push_back(now_seconds() - start);

            out_bytes = 0;
            for (int m = 0; m < h.nctm; ++m) {
                std::string name = w.name + "-ctm" + std::to_string(m) + ".z1d";
                out_bytes += fs::file_size(dir / name);
                if (r == 0)
                    identical =
                        identical && read_file(dir / name) == read_file(dir / "stdio" / name);
            }
            start = now_seconds();
            io_floor(dir / (w.name + ".rz1"), dir / "floor.out", out_bytes);
            t_floor.push_back(now_seconds() - start);
        }
        std::uint64_t per_record = 0;
        for (int z : zones) per_record += output_cells(h.cells[std::size_t(z)], 1).size();
        per_record *= std::uint64_t(h.nctm);
        // Rows are written for every record but the end-of-day ones.
        std::uint64_t rows = 0;
        {
            std::string first = read_file(dir / (w.name + "-ctm0.z1d"));
            rows = std::uint64_t(std::count(first.begin(), first.end(), '\n')) - 1;
        }
        double values = double(rows * per_record);
        double tp = median(t_program), ts = median(t_stdio), tf = median(t_floor);
        std::printf("%-7s %9" PRIu64 " %8.2fM %11.1fM %9.1f %8.1fx %8.2fx %10ld %10s\n",
                    w.name.c_str(), records, values / 1e6, values / tp / 1e6,
                    double(out_bytes) / tp / 1e6, ts / tp, tp / tf, peak, identical ? "yes" : "NO");
        if (w.name == "day1") peak_day1 = peak;
        if (w.name == "day100") peak_day100 = peak;
        if (!identical) return 1;
        fs::remove(dir / "floor.out");
    }
    std::printf("peak memory, 100 days vs 1 day of the same shape: %+ld KiB\n",
                peak_day100 - peak_day1);
    return 0;
}
