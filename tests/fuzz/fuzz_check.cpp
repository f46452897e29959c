// Fuzz harness of tessavo-answers check, on the input of the run harness (fuzz_run.cpp):
//   2 bytes  little-endian length A of the RXR file (0xFFFF: no RXR file at all)
//   A bytes  the RXR file
//   2 bytes  little-endian length B of the RZ1 file (0xFFFF: no RZ1 file at all)
//   B bytes  the RZ1 file
//   the rest: the answer script
// The files are written into a fresh directory as p.rxr and p.rz1; the check runs on project p
// with the answers, in process, and then the program itself on the same files and answers.
// Checked after every input:
//   - the check ended with status 0, 1 or 2 and created or changed no file, and every file it
//     opened is closed again;
//   - status 2: nothing on standard output, one message naming the project's file on standard
//     error, and the program too ended (status 1) before its first question;
//   - status 0 or 1: its output is lines, the last of them the verdict, "OK: " for 0 and
//     "NOT OK: " for 1; where the check says the dialogue, a Z1D file or the data (a record cut,
//     unreadable or stamped otherwise than due) stops the run with a FATAL report, the program
//     ended with that report, and where it does not, the program did not; after a verdict of OK
//     the program completed (status 0); the days it found are those that the program's run log
//     records.
#include "answers.h"
#include "check_text.h"
#include "fuzz_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) fuzz::fail("cannot write %s", path.c_str());
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        files[entry.path().filename().string()] = read_all(entry.path());
    return files;
}

// The message of the run log's last FATAL entry (the line after its location line); empty when
// there is none. The answers in the log may hold any text, but never a line of their own.
std::string fatal_text(const std::string& log) {
    const std::size_t at = log.rfind("\nFATAL  (file ");
    if (at == std::string::npos) return "";
    const std::size_t message = log.find("\n ", at + 1);
    if (message == std::string::npos) return "";
    return log.substr(message + 2, log.find('\n', message + 2) - message - 2);
}

// The day that the check found for a date question, as its day text; empty when none.
std::string check_day(const std::string& out, const char* question) {
    std::string day;
    for (std::size_t at = 0; (at = out.find(question, at)) != std::string::npos; ++at) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        // An accepted date ends with "\" -> Jan02" or "\" -> Jan02 (the default)" (a damaged
        // day number may show as "Dec180"); a quoted
        // answer may hold the arrow (after an escaped quote), but not at the line's end.
        const std::size_t arrow = line.rfind("\" -> ");
        if (arrow == std::string::npos) continue;
        const std::string rest = line.substr(arrow + 5);
        const std::string text = rest.substr(0, rest.find(' '));
        if (text.find('"') == std::string::npos &&
            (rest == text || rest == text + " (the default)"))
            day = text;
    }
    return day;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::WorkDir work("check");
    const fs::path& dir = work.path();
    const std::uint8_t* p = data;
    std::size_t left = size;
    std::string rxr, rz1;
    if (fuzz::take_section(p, left, rxr)) write_file(dir / "p.rxr", rxr);
    if (fuzz::take_section(p, left, rz1)) write_file(dir / "p.rz1", rz1);
    const std::string script(reinterpret_cast<const char*>(p), left);
    const std::string project = (dir / "p").string();

    // The check.
    const auto before = contents(dir);
    const int descriptors = fuzz::open_descriptors();
    reset_run_state();
    AnswersOutcome check;
    {
        std::FILE* in = std::tmpfile();
        if (!in || std::fwrite(script.data(), 1, script.size(), in) != script.size() ||
            std::fflush(in) != 0)
            fuzz::fail("cannot write the answers");
        std::rewind(in);
        const char* argv[] = {"tessavo-answers", "check", project.c_str()};
        check = answers_command(3, argv, fileno(in));
        std::fclose(in);
    }
    reset_run_state();
    FUZZ_CHECK(fuzz::open_descriptors() == descriptors, "the check left a descriptor open");
    FUZZ_CHECK(contents(dir) == before, "the check created or changed a file");
    FUZZ_CHECK(check.status >= 0 && check.status <= 2, "the check ended with status %d",
               check.status);

    // The program on the same files and answers.
    std::string program = (dir / "tessavo").string();
    std::string argument = project;
    char* argv[] = {program.data(), argument.data(), nullptr};
    int status = -1;
    {
        AnswerFile answers(script);
        try {
            status = tessavo_main(2, argv);
        } catch (const RunEnded& end) {
            status = end.status;
        }
    }
    reset_run_state();
    const std::string log = read_all(dir / "tessavo.log");

    if (check.status == 2) {
        FUZZ_CHECK(check.out.empty(), "a refused project has output: %s", check.out.c_str());
        FUZZ_CHECK(check.err.starts_with("tessavo-answers: ") &&
                       std::count(check.err.begin(), check.err.end(), '\n') == 1,
                   "a refused project's message: %s", check.err.c_str());
        FUZZ_CHECK(status == 1 && log.find("\nSelect contaminants") == std::string::npos &&
                       log.find("user selected") == std::string::npos,
                   "the check refused the project, the program asked questions (status %d)",
                   status);
        return 0;
    }
    FUZZ_CHECK(check.err.empty(), "the check wrote to standard error: %s", check.err.c_str());
    FUZZ_CHECK(!check.out.empty() && check.out.back() == '\n', "the check's output is no lines");
    const std::size_t last = check.out.rfind('\n', check.out.size() - 2);
    const std::string verdict =
        check.out.substr(last == std::string::npos ? 0 : last + 1, std::string::npos);
    FUZZ_CHECK(verdict.starts_with(check.status == 0 ? "OK: " : "NOT OK: "),
               "status %d with the verdict %s", check.status, verdict.c_str());

    // The FATAL report where the dialogue, a Z1D file or the data stops the run: the same one,
    // whenever either of them names one of those.
    const std::string predicted = check_fatal(check.out);
    const std::string ended = fatal_text(log);
    const std::string rz1_path = project + ".rz1";
    for (const std::string& stop :
         {std::string("Failed to process input"),
          std::string("Dates are not within the available period"), std::string("Date mismatch"),
          std::string("Time mismatch"), "Unexpected end of RZ1 file: " + rz1_path,
          "Failed to read RZ1 file: " + rz1_path, "Could not open " + project + "-ctm"}) {
        const bool check_stopped = predicted.starts_with(stop);
        const bool run_stopped = ended.starts_with(stop);
        FUZZ_CHECK(check_stopped == run_stopped, "check %s, the program %s: %s",
                   check_stopped ? "stops" : "goes on", run_stopped ? "stopped" : "went on",
                   stop.c_str());
    }
    FUZZ_CHECK(predicted.empty() || predicted == ended,
               "check says the run ends with FATAL %s, it ended with FATAL %s", predicted.c_str(),
               ended.c_str());
    FUZZ_CHECK(predicted.empty() ||
                   verdict.find("the run ends with FATAL " + predicted) != std::string::npos,
               "the verdict does not quote the first FATAL report: %s", verdict.c_str());
    FUZZ_CHECK(check.status != 0 || (status == 0 && log.find("\nFinal: ") != std::string::npos),
               "the check says OK, the program ended with status %d: %s", status,
               fatal_text(log).c_str());
    FUZZ_CHECK(check_day(check.out, ": start date \"") ==
                   last_value(log, "\n  user selected start date: "),
               "the start dates differ");
    FUZZ_CHECK(check_day(check.out, ": end date \"") ==
                   last_value(log, "\n  user selected end date: "),
               "the end dates differ");
    return 0;
}
