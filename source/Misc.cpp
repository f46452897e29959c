// Misc: the reporter and the run log, the end of a run and its interrupts, console text and the
// progress line, the pause, the day, date, clock and number texts, and the console input reader.
#include "Misc.h"

#include "calendar.h" // month names, the m/d and hh:mm:ss texts
#include "paths.h"    // the run log's path, the reporting unit's base name

#include <algorithm> // std::copy, std::min
#include <atomic>    // the interrupt note, shared with the signal handler
#include <cerrno>    // EINTR
#include <charconv>  // std::to_chars
#include <csignal>   // the interrupt signals
#include <cstdarg>   // log_printf, out_printf
#include <cstddef>   // std::size_t
#include <cstdio>    // the run log and the console streams
#include <cstdlib>   // std::_Exit
#include <cstring>   // std::strlen
#include <ctime>     // std::time, std::localtime

#include <fcntl.h>     // the interrupt pipe's flags
#include <poll.h>      // waiting for input or an interrupt
#include <pthread.h>   // pthread_sigmask: the signal that ends the process
#include <sys/ioctl.h> // the terminal's width
#include <unistd.h>    // read, write, isatty

// ---- Module state ---------------------------------------------------------------------------

namespace {

constexpr const char* kLevelName[] = {"NOTE", "WARNING", "ERROR", "FATAL"};
constexpr std::size_t kMessageMax = 255; // the leading space included

std::int32_t error_count = 0;
QuietScope* quiet = nullptr; // the innermost quiet scope, if any
std::FILE* run_log = nullptr;
bool pausing = false;
bool complete = false;          // the run's results are complete: an interrupt reports nothing
bool fatal_made = false;        // a FATAL report was made: an interrupt reports nothing more
std::size_t progress_width = 0; // characters of the transient line on the terminal

// The answers: read from a file descriptor through a buffer of the reader's own, so that a wait
// for input can also wait for an interrupt.
struct InputState {
    int fd = 0;
    bool ended = false; // the end of input, once met, stays
    std::size_t pos = 0, len = 0;
    std::uint64_t consumed = 0;
    unsigned char buf[1 << 16];
};
InputState input;

// What the signal handler reaches: the signal that asked the run to end, and a pipe that wakes a
// wait for input.
std::atomic<int> interrupt_note{0};
int interrupt_pipe[2] = {-1, -1};
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction earlier_actions[3];
// The signals of a write that cannot be made: a pipe without reader, a file-size limit.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
struct sigaction earlier_write_actions[2];
static_assert(std::atomic<int>::is_always_lock_free, "the handler's note must be lock-free");

} // namespace

void misc_reset() {
    error_count = 0;
    log_close();
    input_use(-1);
    pausing = false;
    complete = false;
    fatal_made = false;
    progress_width = 0;
}

// ---- The end of a run -----------------------------------------------------------------------

void run_exit(int status) {
    throw RunEnded{status};
}

void end_by_signal(int signal) {
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal); // a signal whose default action does not end the process
}

// ---- Console text ---------------------------------------------------------------------------

QuietScope::QuietScope() : outer_(quiet) {
    quiet = this;
}

QuietScope::~QuietScope() {
    quiet = outer_;
}

void out_write(std::string_view text) {
    if (quiet) return;
    progress_clear();
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void out_printf(const char* format, ...) {
    if (quiet) return;
    progress_clear();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void err_write(std::string_view text) {
    if (quiet) return;
    progress_clear();
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

namespace {

// Every prompt must be visible before the program waits for its answer, and the run log must be
// out in case the run never comes back.
void flush_console() {
    progress_clear();
    std::fflush(stdout);
    std::fflush(stderr);
    if (run_log) std::fflush(run_log);
}

// The report itself: standard error, then the run log with the location.
void write_report(int level, const char* source, int line,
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

    if (quiet)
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

} // namespace

// ---- Messages -------------------------------------------------------------------------------

int error_msg(int level, const char* source, int line,
              std::initializer_list<std::string_view> pieces) {
    if (level < 0) {
        if (level < -1) error_count = 0;
        return error_count;
    }
    if (level > MSG_FATAL) level = MSG_FATAL;
    if (level == MSG_ERROR) ++error_count;
    if (level == MSG_FATAL) fatal_made = true;
    write_report(level, source, line, pieces);
    if (level == MSG_FATAL) {
        if (!quiet) pause_enter();
        run_exit(1);
    }
    return error_count;
}

void fatal_msg(const char* source, int line, std::initializer_list<std::string_view> pieces) {
    error_msg(MSG_FATAL, source, line, pieces);
    run_exit(1); // not reached: a FATAL report ends the run
}

// ---- Interrupts -----------------------------------------------------------------------------

namespace {

extern "C" void on_interrupt(int signal) {
    int expected = 0;
    if (!interrupt_note.compare_exchange_strong(expected, signal)) {
        // The run is already ending: this one ends the process at once, as the signal would.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    const int saved = errno;
    if (interrupt_pipe[1] >= 0) {
        ssize_t ignored = ::write(interrupt_pipe[1], "i", 1);
        (void)ignored;
    }
    errno = saved;
}

} // namespace

InterruptScope::InterruptScope() {
    interrupt_note = 0;
    if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        interrupt_pipe[0] = interrupt_pipe[1] = -1;
    } else {
        // A closed standard descriptor must not become the pipe: standard input would then be
        // read from it.
        for (int& fd : interrupt_pipe) {
            if (fd > 2) continue;
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART; // other system calls go on; the waits for input poll
    sigemptyset(&action.sa_mask);
    // A signal that the caller ignores (nohup, a background job of a script) stays ignored.
    for (int i = 0; i < 3; ++i) {
        sigaction(kInterruptSignals[i], nullptr, &earlier_actions[i]);
        if (earlier_actions[i].sa_handler != SIG_IGN)
            sigaction(kInterruptSignals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < 2; ++i) sigaction(kWriteSignals[i], &ignore, &earlier_write_actions[i]);
}

int InterruptScope::end() {
    if (!ended_) {
        for (int i = 0; i < 3; ++i) sigaction(kInterruptSignals[i], &earlier_actions[i], nullptr);
        ended_ = true;
    }
    return interrupt_signal();
}

InterruptScope::~InterruptScope() {
    end();
    for (int i = 0; i < 2; ++i) sigaction(kWriteSignals[i], &earlier_write_actions[i], nullptr);
    for (int& fd : interrupt_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    interrupt_note = 0;
}

int interrupt_signal() {
    return interrupt_note.load(std::memory_order_relaxed);
}

int interrupt_fd() {
    return interrupt_pipe[0];
}

void wait_readable(int fd, int timeout_ms) {
    struct pollfd wait[2] = {{fd, POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
    if (interrupt_signal() == 0) ::poll(wait, 2, timeout_ms); // EINTR: the caller looks again
}

void report_interrupt(const char* source, int line) {
    const int signal = interrupt_signal();
    if (!complete && !fatal_made) {
        write_report(MSG_FATAL, source, line, {"Interrupted"});
    } else if (progress_enabled()) {
        err_write("\n"); // the pause's line ends before the shell's prompt
    }
    throw RunEnded{128 + signal, signal};
}

void results_complete() {
    complete = true;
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

void log_close() {
    if (run_log) std::fclose(run_log);
    run_log = nullptr;
}

// ---- Progress line --------------------------------------------------------------------------

bool progress_enabled() {
    static const bool terminal = isatty(fileno(stderr)) != 0;
    return terminal;
}

namespace {

// Columns of the terminal on standard error; 80 when it cannot be told.
std::size_t terminal_width() {
    struct winsize size {};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

} // namespace

void progress_show(std::string_view text) {
    if (!progress_enabled() || quiet) return;
    // One column short of the width: a line that fills it would wrap on some terminals.
    text = text.substr(0, terminal_width() - 1);
    std::fflush(stdout);
    std::string line = "\r";
    line += text;
    if (text.size() < progress_width) line.append(progress_width - text.size(), ' ');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    progress_width = text.size();
}

void progress_clear() {
    if (progress_width == 0) return;
    std::string blank(progress_width + 2, ' ');
    blank.front() = blank.back() = '\r';
    progress_width = 0;
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    std::fflush(stderr);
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
    struct Pausing { // cleared on every way out, an interrupt included
        Pausing() { pausing = true; }
        ~Pausing() { pausing = false; }
    } guard;
    err_write(kPausePrompt);
    // At the end of input the pause simply ends; on a terminal its line is ended first, so that
    // what follows does not land after the prompt.
    if (skip_line() != 0 && progress_enabled()) err_write("\n");
}

void get_line() {
    if (skip_line() != 0) REPORT_FATAL("Failed to process input");
}

// ---- Calendar and clock text ----------------------------------------------------------------

namespace {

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
    if (day < 1 || day > kYearDays) REPORT_ERROR("invalid day number: ", int_text(day));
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
    char* slot = date_slots.take();
    month_day_text(day, slot);
    return slot;
}

const char* time_text(int seconds) {
    char* slot = time_slots.take();
    if (seconds < 0 || seconds > kDaySeconds) REPORT_FATAL("invalid time: ", int_text(seconds));
    hms_text(seconds, slot);
    slot[8] = '\0';
    return slot;
}

const char* int_text(std::int32_t value) {
    char* slot = int_slots.take();
    *std::to_chars(slot, slot + 11, value).ptr = '\0';
    return slot;
}

// ---- Console input --------------------------------------------------------------------------

void input_use(int fd) {
    input.fd = fd < 0 ? 0 : fd;
    input.ended = false;
    input.pos = input.len = 0;
    input.consumed = 0;
}

std::uint64_t in_consumed() {
    return input.consumed;
}

namespace {

// Fills the input buffer; false at the end of input (a read error ends it too). The wait for input
// also ends for an interrupt, which ends the run.
bool in_fill() {
    if (input.ended) return false;
    for (;;) {
        CHECK_INTERRUPT();
        struct pollfd wait[2] = {{input.fd, POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
        if (::poll(wait, interrupt_pipe[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        CHECK_INTERRUPT();
        if (wait[0].revents == 0) continue;
        const ssize_t n = ::read(input.fd, input.buf, sizeof input.buf);
        if (n > 0) {
            input.pos = 0;
            input.len = std::size_t(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    input.ended = true;
    return false;
}

int in_raw() {
    if (input.pos == input.len && !in_fill()) return EOF;
    ++input.consumed;
    return input.buf[input.pos++];
}

} // namespace

int in_getc() {
    int c = in_raw();
    if (c == '\r') {
        if (input.pos == input.len && !in_fill()) return c;
        if (input.buf[input.pos] == '\n') return in_raw();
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
    if (prompt && *prompt) err_write(std::string(prompt) + ": ");
    std::string line;
    if (in_read_line(line) != 0) REPORT_FATAL("Failed to process input");
    std::size_t keep = buf.empty() ? 0 : std::min(line.size(), buf.size() - 1);
    // A NUL ends the stored text early: that too is less than the whole line.
    if (cut) *cut = keep < line.size() || line.find('\0') != std::string::npos;
    if (buf.empty()) return buf.data();
    line.copy(buf.data(), keep);
    buf[keep] = '\0';
    return buf.data();
}
