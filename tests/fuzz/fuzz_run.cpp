// Fuzz harness of the whole run. The input holds three sections:
//   2 bytes  little-endian length A of the RXR file (0xFFFF: no RXR file at all)
//   A bytes  the RXR file
//   2 bytes  little-endian length B of the RZ1 file (0xFFFF: no RZ1 file at all)
//   B bytes  the RZ1 file
//   the rest: the answer script
// A length beyond the bytes that are left takes what is left. The files are written into a fresh
// directory as p.rxr and p.rz1, and tessavo_main runs on project p with the answers, in process,
// ending by a throw. Checked after every run:
//   - it returned 0 (a complete run) or ended with status 1;
//   - every file it opened is closed again (the process's open descriptors are as before);
//   - it asked the accounting allocator for at most 64 MiB plus one output buffer for every 4
//     bytes of the RZ1 file (each contaminant takes at least 4 bytes of a record), so a header
//     whose sizes the files cannot hold is refused before memory is taken;
//   - a complete run ends with the "Final" accounting line and a net of 0, a run with status 1
//     has a FATAL entry in its run log;
//   - every Z1D file is empty (the run ended before its header line) or holds whole lines only,
//     header first, each line ending in a tab, CR and LF, every row with as many fields as the
//     header, and at most 508 value columns (the 254-cell estimate allows no more).
#include "fuzz_files.h"
#include "../test_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxValueColumns = 2 * 254;
constexpr std::int64_t kMemoryAllowance = std::int64_t(64) << 20;
constexpr std::int64_t kOutputBuffer = 10240;

void write_if_present(const fs::path& path, bool present, const std::string& bytes) {
    if (!present) return;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) fuzz::fail("cannot write %s", path.c_str());
}

void check_z1d(const fs::path& path) {
    const std::string text = read_file(path);
    if (text.empty()) return;
    const char* name = path.filename().c_str();
    FUZZ_CHECK(text.rfind("Date\tTime\t", 0) == 0, "%s does not begin with its header", name);
    FUZZ_CHECK(text.size() >= 3 && text.compare(text.size() - 3, 3, "\t\r\n") == 0,
               "%s ends inside a line", name);
    std::size_t header_tabs = 0;
    std::size_t line_no = 0;
    for (std::size_t begin = 0; begin < text.size(); ++line_no) {
        std::size_t end = text.find("\r\n", begin);
        FUZZ_CHECK(end != std::string::npos, "%s: line %zu has no CR LF", name, line_no + 1);
        std::string_view line(text.data() + begin, end - begin);
        FUZZ_CHECK(!line.empty() && line.back() == '\t', "%s: line %zu does not end in a tab", name,
                   line_no + 1);
        std::size_t tabs = std::size_t(std::count(line.begin(), line.end(), '\t'));
        if (line_no == 0) {
            header_tabs = tabs;
            FUZZ_CHECK(tabs - 2 <= kMaxValueColumns, "%s has %zu value columns", name, tabs - 2);
        }
        FUZZ_CHECK(tabs == header_tabs, "%s: line %zu has %zu fields, the header %zu", name,
                   line_no + 1, tabs, header_tabs);
        begin = end + 2;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::WorkDir work("run");
    const fs::path& dir = work.path();
    const std::uint8_t* p = data;
    std::size_t left = size;
    std::string rxr, rz1;
    const bool has_rxr = fuzz::take_section(p, left, rxr);
    const bool has_rz1 = fuzz::take_section(p, left, rz1);
    write_if_present(dir / "p.rxr", has_rxr, rxr);
    write_if_present(dir / "p.rz1", has_rz1, rz1);

    std::string program = (dir / "tessavo").string();
    std::string project = (dir / "p").string();
    char* argv[] = {program.data(), project.data(), nullptr};

    const int descriptors = fuzz::open_descriptors();
    reset_run_state();
    int status = -1;
    bool returned = false;
    {
        AnswerFile answers(std::string(reinterpret_cast<const char*>(p), left));
        try {
            status = tessavo_main(2, argv);
            returned = true;
        } catch (const RunEnded& end) {
            status = end.status;
        }
    }
    const bool balanced = mem_allocated() == mem_freed();
    const std::int64_t requested = mem_allocated();
    const int descriptors_after = fuzz::open_descriptors();
    reset_run_state();

    FUZZ_CHECK(returned ? status == 0 : status == 1, "the run %s with status %d",
               returned ? "returned" : "ended", status);
    const std::int64_t allowed = kMemoryAllowance + kOutputBuffer * std::int64_t(rz1.size() / 4);
    FUZZ_CHECK(requested <= allowed, "the run asked for %lld bytes, more than %lld",
               static_cast<long long>(requested), static_cast<long long>(allowed));
    FUZZ_CHECK(descriptors_after == descriptors, "%d descriptors open after the run, %d before",
               descriptors_after, descriptors);

    const std::string log = read_file(dir / "tessavo.log");
    if (status == 0) {
        FUZZ_CHECK(balanced, "a complete run did not return all its memory");
        std::size_t final_line = log.rfind("\nFinal: ");
        FUZZ_CHECK(final_line != std::string::npos &&
                       log.find(" 0 net\n", final_line) != std::string::npos,
                   "a complete run has no Final line with a net of 0");
    } else {
        FUZZ_CHECK(log.find("\nFATAL  (file ") != std::string::npos,
                   "a run that ended with status 1 has no FATAL entry in its run log");
    }

    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path& path = entry.path();
        if (path.extension() == ".z1d") check_z1d(path);
    }
    return 0;
}
