// Misc: the reporter and the run log, the end of a run, calendar and clock text, the value text
// of the output files, console input and file paths.
#include "Misc.h"

#include <algorithm> // std::copy, std::min
#include <charconv>  // std::to_chars
#include <cstdarg>   // log_printf
#include <cstdlib>   // std::exit
#include <cstring>   // std::strlen
#include <ctime>     // std::time, std::localtime

#if __has_include(<unistd.h>)
#include <unistd.h> // isatty: the progress line is for terminals only
#endif

// ---- Module state ---------------------------------------------------------------------------

namespace {

constexpr const char* kLevelName[] = {"NOTE", "WARNING", "ERROR", "FATAL"};
constexpr std::size_t kMessageMax = 255; // the leading space included

std::int32_t error_count = 0;
std::FILE* run_log = nullptr;
std::FILE* input = nullptr; // nullptr: standard input
bool pausing = false;
std::size_t progress_width = 0; // characters of the transient line on the terminal
void (*exit_flush)() = nullptr;
void (*exit_handler)(int) = nullptr;

std::FILE* in_stream() {
    return input ? input : stdin;
}

// Every prompt must be visible before the program waits for its answer.
void flush_console() {
    progress_clear();
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

void misc_reset() {
    error_count = 0;
    if (run_log) std::fclose(run_log);
    run_log = nullptr;
    input = nullptr;
    pausing = false;
    exit_flush = nullptr;
}

// ---- Messages -------------------------------------------------------------------------------

int error_msg(int level, const char* source, int line,
              std::initializer_list<std::string_view> pieces) {
    if (level < 0) {
        if (level < -1) error_count = 0;
        return error_count;
    }
    if (level > MSG_FATAL) level = MSG_FATAL;
    if (level == MSG_ERROR) ++error_count;

    std::string message = " ";
    for (std::string_view piece : pieces) {
        if (piece.empty()) break;
        message.append(piece.substr(0, kMessageMax - message.size()));
        if (message.size() == kMessageMax) break;
    }
    message += '\n';

    PathParts unit;
    path_split(source ? source : "", unit);

    std::fputs(kLevelName[level], stderr);
    std::fwrite(message.data(), 1, message.size(), stderr);
    if (run_log) {
        std::fprintf(run_log, "%s  (file %s, line %d)\n", kLevelName[level], unit.base.c_str(),
                     line);
        std::fwrite(message.data(), 1, message.size(), run_log);
        std::fflush(run_log);
    }
    if (level == MSG_FATAL) {
        pause_enter();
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
    static constexpr const char* kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    const std::tm* t = std::localtime(&now);
    if (!t) return "Thu Jan 01 00:00:00 1970";
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDay[t->tm_wday % 7],
                  kMonth[t->tm_mon % 12], t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec,
                  t->tm_year + 1900);
    return text;
}

void log_open(const char* program_path) {
    PathParts parts;
    std::string path;
    // A cut part would name another file: such a log cannot be created.
    if (path_split(program_path ? program_path : "", parts) != 0 ||
        path_compose(path, parts.drive, parts.dir, parts.base, ".log") != 0)
        run_exit(1);
    run_log = std::fopen(path.c_str(), "w");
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

void log_close() {
    if (run_log) std::fclose(run_log);
    run_log = nullptr;
}

// ---- End of a run ---------------------------------------------------------------------------

void run_on_exit(void (*flush)()) {
    exit_flush = flush;
}

void run_set_exit_handler(void (*handler)(int)) {
    exit_handler = handler;
}

void run_exit(int status) {
    if (auto flush = exit_flush) {
        exit_flush = nullptr; // a failure inside the flush must not flush again
        flush();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    log_close();
    if (exit_handler) exit_handler(status);
    std::exit(status);
}

// ---- Progress line --------------------------------------------------------------------------

bool progress_enabled() {
#if __has_include(<unistd.h>)
    static const bool terminal = isatty(fileno(stderr)) != 0;
    return terminal;
#else
    return false;
#endif
}

void progress_show(std::string_view text) {
    if (!progress_enabled()) return;
    std::string line = "\r";
    line += text;
    if (text.size() < progress_width) line.append(progress_width - text.size(), ' ');
    std::fwrite(line.data(), 1, line.size(), stderr);
    progress_width = text.size();
}

void progress_clear() {
    if (progress_width == 0) return;
    std::string blank(progress_width + 2, ' ');
    blank.front() = blank.back() = '\r';
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    progress_width = 0;
}

// ---- Pause and whole lines ------------------------------------------------------------------

namespace {

// Consumes one line; returns 1 when the input had ended before its first character.
int skip_line() {
    flush_console();
    int c = in_getc();
    if (c == EOF) return 1;
    while (c != '\n' && c != EOF) c = in_getc();
    return 0;
}

} // namespace

void pause_enter() {
    if (pausing) return;
    pausing = true;
    progress_clear();
    std::fputs("Press the ENTER key to continue...", stderr);
    skip_line(); // at the end of input the pause simply ends
    pausing = false;
}

void get_line() {
    if (skip_line() != 0) REPORT_FATAL("Failed to process input");
}

// ---- Calendar and clock text ----------------------------------------------------------------

namespace {

constexpr const char* kMonthName[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Month index of a day number; days below 1 fall in January, days above 334 in December.
int month_of(int day) {
    for (int m = 1; m < 12; ++m)
        if (kDaysBefore[m] >= day) return m - 1;
    return 11;
}

// Two slots of one formatter, used in turn.
template <std::size_t N>
struct Slots {
    char text[2][N] = {};
    int next = 0;
    char* take() {
        next ^= 1;
        return text[next];
    }
};

Slots<8> day_slots, date_slots;
Slots<12> time_slots, int_slots;

void check_day(int day) {
    if (day < 1 || day > 365) REPORT_ERROR("invalid day number: ", int_text(day));
}

// Copies the text into an 8-byte slot, or the fallback when it would not fit.
const char* fill_day_slot(Slots<8>& slots, const char* text, const char* fallback) {
    char* slot = slots.take();
    std::string_view chosen = std::strlen(text) < 8 ? text : fallback;
    *std::copy(chosen.begin(), chosen.begin() + std::min<std::size_t>(chosen.size(), 7), slot) =
        '\0';
    return slot;
}

} // namespace

const char* day_text(int day) {
    check_day(day);
    int m = month_of(day);
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d", kMonthName[m], day - kDaysBefore[m]);
    char fallback[8];
    std::snprintf(fallback, sizeof fallback, "%s??", kMonthName[m]);
    return fill_day_slot(day_slots, text, fallback);
}

const char* date_text(int day) {
    check_day(day);
    int m = month_of(day);
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d", m + 1, day - kDaysBefore[m]);
    char fallback[8];
    std::snprintf(fallback, sizeof fallback, "%d/??", m + 1);
    return fill_day_slot(date_slots, text, fallback);
}

const char* time_text(int seconds) {
    char* slot = time_slots.take();
    if (seconds < 0 || seconds > 86400) REPORT_FATAL("invalid time: ", int_text(seconds));
    int parts[3] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
    char* p = slot;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) *p++ = ':';
        *p++ = static_cast<char>('0' + parts[i] / 10);
        *p++ = static_cast<char>('0' + parts[i] % 10);
    }
    *p = '\0';
    return slot;
}

const char* int_text(std::int32_t value) {
    char* slot = int_slots.take();
    *std::to_chars(slot, slot + 11, value).ptr = '\0';
    return slot;
}

int parse_date(const char* text, int* day) {
    char letters[4] = {};
    int nletters = 0, ndigits = 0, value = 0;
    bool first_letter = true;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            if (nletters == 3) return 1;
            bool upper = c <= 'Z';
            if (first_letter && !upper) c = static_cast<char>(c - 'a' + 'A');
            if (!first_letter && upper) c = static_cast<char>(c - 'A' + 'a');
            first_letter = false;
            letters[nletters++] = c;
        } else if (c >= '0' && c <= '9') {
            if (ndigits == 2) return 1;
            ++ndigits;
            value = value * 10 + (c - '0');
        } else if (c != ' ') {
            return 1;
        }
    }
    for (int m = 0; m < 12; ++m) {
        if (!str_equal(letters, kMonthName[m])) continue;
        if (value < 1 || value > kMonthLength[m]) return 1;
        *day = kDaysBefore[m] + value;
        return 0;
    }
    return 1;
}

int str_equal(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b ? 1 : 0;
}

// ---- Value text -----------------------------------------------------------------------------

char* value_text(char* out, float v) noexcept {
    return std::to_chars(out, out + kValueTextMax, static_cast<double>(v),
                         std::chars_format::general, 6)
        .ptr;
}

// ---- Console input --------------------------------------------------------------------------

void input_use(std::FILE* stream) {
    input = stream;
}

int in_getc() {
    std::FILE* f = in_stream();
    int c = std::getc(f);
    if (c == '\r') {
        int next = std::getc(f);
        if (next == '\n') return '\n';
        if (next != EOF) std::ungetc(next, f);
    }
    return c;
}

int in_read_line(std::string& line) {
    line.clear();
    flush_console();
    int c = in_getc();
    if (c == EOF) return 1;
    for (; c != '\n' && c != EOF; c = in_getc()) line += static_cast<char>(c);
    return 0;
}

std::size_t in_read_piece(std::span<char> buf) {
    if (buf.empty()) return 0;
    flush_console();
    std::size_t n = 0;
    while (n + 1 < buf.size()) {
        int c = in_getc();
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n;
}

char* prompt_line(const char* prompt, std::span<char> buf, bool* cut) {
    if (prompt && *prompt) {
        std::fputs(prompt, stderr);
        std::fputs(": ", stderr);
    }
    std::string line;
    if (in_read_line(line) != 0) REPORT_FATAL("Failed to process input");
    std::size_t keep = buf.empty() ? 0 : std::min(line.size(), buf.size() - 1);
    if (cut) *cut = keep < line.size();
    if (buf.empty()) return buf.data();
    line.copy(buf.data(), keep);
    buf[keep] = '\0';
    return buf.data();
}

int str_to_long(const char* text, std::int32_t* value) {
    *value = 0;
    const char* p = text;
    if (*p == '\0') return 0;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    std::int64_t n = 0;
    int ndigits = 0;
    for (;; ++p, ++ndigits) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        if (d >= base) break;
        if (n <= INT64_C(0x100000000)) n = n * base + d; // beyond that it overflows anyway
    }
    if (ndigits == 0 || *p != '\0') return 1;
    if (negative) n = -n;
    if (n < INT32_MIN || n > INT32_MAX) return 1;
    *value = static_cast<std::int32_t>(n);
    return 0;
}

int str_to_int(const char* text, int* value) {
    std::int32_t n = 0;
    *value = 0;
    if (str_to_long(text, &n) != 0 || n < -32768 || n > 32767) return 1;
    *value = n;
    return 0;
}

// ---- Paths ----------------------------------------------------------------------------------

int path_split(std::string_view path, PathParts& parts) {
    int cut = 0;
    auto keep = [&cut](std::string_view part) {
        if (part.size() > kPartMax) cut = 1;
        return std::string(part.substr(0, kPartMax));
    };
    std::string_view rest = path;
    parts.drive.clear();
    if (rest.size() >= 2 && rest[1] == ':') {
        parts.drive = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    std::size_t slash = rest.find_last_of("/\\");
    std::string_view dir =
        slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);
    rest.remove_prefix(dir.size());
    std::size_t dot = rest.find_last_of('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
    rest.remove_suffix(ext.size());
    parts.dir = keep(dir);
    parts.base = keep(rest);
    parts.ext = keep(ext);
    return cut;
}

int path_compose(std::string& path, std::string_view drive, std::string_view dir,
                 std::string_view base, std::string_view ext) {
    path.clear();
    if (!drive.empty()) {
        path += drive[0];
        path += ':';
    }
    if (!dir.empty()) {
        path += dir;
        if (dir.back() != '/' && dir.back() != '\\') path += '\\';
    }
    path += base;
    if (!ext.empty()) {
        if (ext[0] != '.') path += '.';
        path += ext;
    }
    if (path.size() <= kPathMax) return 0;
    path.clear();
    return 1;
}
