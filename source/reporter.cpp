// The reporter and the run log.
#include "reporter.h"

#include "Misc.h"     // the pause of a FATAL report
#include "calendar.h" // month names of the clock text
#include "console.h"  // standard error, the quiet scope
#include "paths.h"    // the run log's path, the reporting unit's base name
#include "run_end.h"  // run_exit

#include <cstdarg> // log_printf
#include <cstddef> // std::size_t
#include <cstdint> // std::int32_t
#include <cstdio>  // the run log
#include <ctime>   // std::time, std::localtime

namespace {

constexpr const char* kLevelName[] = {"NOTE", "WARNING", "ERROR", "FATAL"};
constexpr std::size_t kMessageMax = 255; // the leading space included

std::int32_t error_count = 0;
bool fatal_made = false; // a FATAL report was made: an interrupt reports nothing more
std::FILE* run_log = nullptr;

} // namespace

void reporter_reset() {
    error_count = 0;
    fatal_made = false;
    log_close();
}

// ---- Messages -------------------------------------------------------------------------------

void report_write(int level, const char* source, int line,
                  std::initializer_list<std::string_view> pieces) {
    std::string message = " ";
    for (std::string_view piece : pieces) {
        if (piece.empty()) break;
        message.append(piece.substr(0, kMessageMax - message.size()));
        if (message.size() == kMessageMax) break;
    }
    message += '\n';

    PathParts unit;
    path_split(source ? source : "", unit);

    if (QuietScope* quiet = quiet_scope())
        quiet->add({level, message.substr(1, message.size() - 2)});
    else
        err_write(std::string(kLevelName[level]) + message);
    if (run_log) {
        std::fprintf(run_log, "%s  (file %s, line %d)\n", kLevelName[level], unit.base.c_str(),
                     line);
        std::fwrite(message.data(), 1, message.size(), run_log);
        std::fflush(run_log);
    }
}

bool fatal_reported() {
    return fatal_made;
}

int error_msg(int level, const char* source, int line,
              std::initializer_list<std::string_view> pieces) {
    if (level < 0) {
        if (level < -1) error_count = 0;
        return error_count;
    }
    if (level > MSG_FATAL) level = MSG_FATAL;
    if (level == MSG_ERROR) ++error_count;
    if (level == MSG_FATAL) fatal_made = true;
    report_write(level, source, line, pieces);
    if (level == MSG_FATAL) {
        if (!quiet_scope()) pause_enter();
        run_exit(1);
    }
    return error_count;
}

void fatal_msg(const char* source, int line, std::initializer_list<std::string_view> pieces) {
    error_msg(MSG_FATAL, source, line, pieces);
    run_exit(1); // not reached: a FATAL report ends the run
}

// ---- Run log --------------------------------------------------------------------------------

std::string clock_text() {
    static constexpr const char* kDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::time_t now = std::time(nullptr);
    const std::tm* t = std::localtime(&now);
    if (!t) return "Thu Jan 01 00:00:00 1970";
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDay[t->tm_wday % 7],
                  kMonthName[std::size_t(t->tm_mon % 12)], t->tm_mday, t->tm_hour, t->tm_min,
                  t->tm_sec, t->tm_year + 1900);
    return text;
}

void log_open(const char* program_path) {
    PathParts parts;
    std::string path;
    // A cut part would name another file: such a log cannot be created.
    if (path_split(program_path ? program_path : "", parts) != 0 ||
        path_compose(path, parts.drive, parts.dir, parts.base, ".log") != 0)
        run_exit(1);
    run_log = std::fopen(path.c_str(), "we");
    if (!run_log) run_exit(1);
    std::fprintf(run_log, "Program: %s\n", program_path ? program_path : "");
    std::fprintf(run_log, "Time:  %s\n", clock_text().c_str());
}

void log_printf(const char* format, ...) {
    if (!run_log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(run_log, format, args);
    va_end(args);
}

void log_write(std::string_view text) {
    if (run_log) std::fwrite(text.data(), 1, text.size(), run_log);
}

void log_flush() {
    if (run_log) std::fflush(run_log);
}

void log_close() {
    if (run_log) std::fclose(run_log);
    run_log = nullptr;
}
