// Misc: the console input of a run and the texts that report: the input reader, the pause and its
// whole lines, the prompt of one answer, and the day, date, clock and number texts.
#include "Misc.h"

#include "calendar.h" // month names, the m/d and hh:mm:ss texts
#include "console.h"  // the prompt and the pause on standard error
#include "reporter.h" // the reports of this unit, the run log written out before a wait
#include "run_end.h"  // the interrupt that ends a wait for input

#include <algorithm> // std::copy, std::min
#include <cerrno>    // EINTR
#include <charconv>  // std::to_chars
#include <cstddef>   // std::size_t
#include <cstdio>    // EOF, std::snprintf, the console streams
#include <cstring>   // std::strlen

#include <poll.h>   // waiting for input or an interrupt
#include <unistd.h> // read

// ---- Module state ---------------------------------------------------------------------------

namespace {

bool pausing = false;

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

// Every prompt must be visible before the program waits for its answer, and the run log must be
// out in case the run never comes back.
void flush_console() {
    progress_clear();
    std::fflush(stdout);
    std::fflush(stderr);
    log_flush();
}

} // namespace

void misc_reset() {
    reporter_reset();
    run_end_reset();
    progress_forget();
    input_use(-1);
    pausing = false;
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
        struct pollfd wait[2] = {{input.fd, POLLIN, 0}, {interrupt_fd(), POLLIN, 0}};
        if (::poll(wait, interrupt_fd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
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
