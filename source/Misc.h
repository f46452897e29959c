// Misc: the support services of a run that report: the one reporter and the run log, the end of a
// run and its interrupts, console text and the progress line, the pause, the day, date, clock and
// number texts, and the console input reader. All of it is for the run's own thread only (the
// error count, the run log, the text slots and the input buffer are plain module state); other
// threads may call interrupt_signal() and wait on interrupt_fd(), nothing else.
#pragma once

#include <cstdint>          // std::int32_t, std::int64_t
#include <initializer_list> // message pieces
#include <span>             // caller-owned answer buffers
#include <string>           // path parts, whole lines
#include <string_view>      // message pieces
#include <utility>          // std::move
#include <vector>           // the reports of a quiet run

// ---- The end of a run -------------------------------------------------------------------------

// What ends a run early: thrown by a FATAL report (after its pause), by an interrupt and by a run
// log that cannot be created, and caught by the program's entry. On the way out every open file
// and block of the run is written out and returned by its owner. The program then returns the
// status, or, after an interrupt, ends by the signal itself (end_by_signal), so that the caller
// (a shell loop, xargs, a job runner) sees a child that the signal ended.
struct RunEnded {
    int status;     // 1 after a FATAL report, 128 + the signal after an interrupt
    int signal = 0; // the interrupt's signal, or 0
};

// Ends the run with the status (throws RunEnded).
[[noreturn]] void run_exit(int status);

// Ends the process by the signal with its default action, as if it had never been caught. Only
// the program's main calls it, once the run has ended and written out everything.
[[noreturn]] void end_by_signal(int signal);

// ---- Messages -------------------------------------------------------------------------------

// Report levels. ERROR reports are counted; a FATAL report ends the run (pause, exit status 1).
enum : int { MSG_NOTE = 0, MSG_WARNING = 1, MSG_ERROR = 2, MSG_FATAL = 3 };

// The one reporter. Writes "LEVEL message" to standard error and, while the run log is open,
// "LEVEL  (file <unit>, line <n>)" and the message to the run log, which is then flushed.
// The message is a space and the pieces up to the first empty one, cut to 255 characters.
// Level -1 returns the error count, a level below -1 resets it to 0; both write nothing.
// A level above 3 is FATAL. Returns the error count; a FATAL report does not return.
int error_msg(int level, const char* source, int line,
              std::initializer_list<std::string_view> pieces);

// A FATAL report that the compiler knows does not return.
[[noreturn]] void fatal_msg(const char* source, int line,
                            std::initializer_list<std::string_view> pieces);

#define REPORT_WARNING(...) error_msg(MSG_WARNING, __FILE__, __LINE__, {__VA_ARGS__})
#define REPORT_ERROR(...) error_msg(MSG_ERROR, __FILE__, __LINE__, {__VA_ARGS__})
#define REPORT_FATAL(...) fatal_msg(__FILE__, __LINE__, {__VA_ARGS__})

// ---- Quiet runs -----------------------------------------------------------------------------
// While a QuietScope lasts, nothing goes to the console: the texts of out_printf, out_write and
// err_write and the progress line are dropped, and every report goes into the scope's list
// instead of standard error (the run log, when one is open, still gets it); a FATAL report ends
// the run without the pause. tessavo-answers replays a project's dialogue so. Scopes nest: the
// innermost one takes the reports.

struct QuietReport {
    int level;        // MSG_NOTE .. MSG_FATAL
    std::string text; // the message without its leading space and line end
};

class QuietScope {
  public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
    const std::vector<QuietReport>& reports() const { return reports_; }
    void add(QuietReport report) { reports_.push_back(std::move(report)); }

  private:
    std::vector<QuietReport> reports_;
    QuietScope* outer_;
};

// ---- Interrupts -----------------------------------------------------------------------------
// While an InterruptScope lasts, SIGINT, SIGTERM and SIGHUP only note that the run is to end; the
// run checks between slices of records and while it waits (for an answer, for its threads, for a
// pipe), and then ends as a FATAL report does, with "Interrupted", no pause and the process ended
// by the signal. A second signal ends the process at once. A signal that was ignored when the
// scope began stays ignored. SIGPIPE and SIGXFSZ are ignored: a pipe without reader, or a write
// past a file-size limit, is a failed write, told as such. The scope restores the earlier handling
// of the interrupts at end(), and of the other two when it goes, so that the writes after end()
// (the run log's last ones) fail as writes too.

class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    // Restores the earlier handling and returns the signal noted until then, or 0: one that came
    // after the run's last look (while it closed its files, after the pause) is not lost, and one
    // that comes later has its earlier effect.
    int end();

  private:
    bool ended_ = false;
};

// 0, or the signal that asked the run to end.
int interrupt_signal();

// A descriptor that turns readable when an interrupt is noted and stays so; -1 when the system
// refused it (the waits then see an interrupt only when their own event comes).
int interrupt_fd();

// Waits until fd turns readable, an interrupt is noted or timeout_ms pass (-1: no limit).
void wait_readable(int fd, int timeout_ms);

// FATAL "Interrupted" from the source and line given, without a pause; ends the run by the
// signal. Nothing is reported once the results are complete (results_complete) or a FATAL report
// has been made: the run just ends.
[[noreturn]] void report_interrupt(const char* source, int line);

// Tells that the run's results are complete (its "Final" line is written): an interrupt from now
// on, at the closing pause, ends the run without a report.
void results_complete();

#define CHECK_INTERRUPT()                                                                          \
    do {                                                                                           \
        if (interrupt_signal() != 0) report_interrupt(__FILE__, __LINE__);                         \
    } while (0)

// ---- Run log --------------------------------------------------------------------------------

// Creates the run log beside the program (its path with ".log") and writes the "Program:" and
// "Time:" lines. When the log cannot be created the run ends at once with status 1, silently.
// The log is written out at every report and before every wait for input, so that a run that is
// killed leaves its log up to there.
void log_open(const char* program_path);

// printf-style line into the run log (buffered; nothing happens while the log is closed).
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the text as it stands (it may hold any byte) into the run log.
void log_write(std::string_view text);

// Closes the run log (last step of a run; nothing happens when it is closed).
void log_close();

// The current local time as "Www Mmm dd hh:mm:ss yyyy" (24 characters, English names).
std::string clock_text();

// Resets the reporter's state (error count, log, input, progress line) for a new run in the same
// process.
void misc_reset();

// ---- Console text ---------------------------------------------------------------------------
// Every text of the run goes through these or through the reporter: the progress line is erased
// first, and standard output is written out before anything goes to standard error and before the
// program waits for input, so that both streams in one file read as the terminal showed them.

void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2))); // standard output
void out_write(std::string_view text);                                          // standard output
void err_write(std::string_view text);                                          // standard error

// ---- Progress line --------------------------------------------------------------------------
// A transient line on standard error, shown only when standard error is a terminal, and cut to the
// terminal's width (80 columns when it cannot be told). It is erased before any other text.

bool progress_enabled();                   // standard error is a terminal
void progress_show(std::string_view text); // replaces the transient line
void progress_clear();                     // erases it; nothing happens when none is shown

// ---- Pause and whole lines ------------------------------------------------------------------

// The prompt of the pause.
inline constexpr const char* kPausePrompt = "Press the ENTER key to continue...";

// kPausePrompt on standard error, then one line is consumed. At the end
// of input it returns at once (ending the line first on a terminal); it never pauses twice at the
// same time.
void pause_enter();

// Consumes one whole line of any length; FATAL "Failed to process input" at the end of input.
void get_line();

// ---- Calendar and clock text ----------------------------------------------------------------
// Each formatter returns one of two slots of its own, used in turn.

const char* day_text(int day);      // "Jan01" .. "Dec31"; ERROR for a day outside 1..365
const char* date_text(int day);     // "1/1" .. "12/31"; ERROR for a day outside 1..365
const char* time_text(int seconds); // "00:00:00" .. "24:00:00"; FATAL outside 0..86400
const char* int_text(std::int32_t value);

// ---- Console input --------------------------------------------------------------------------
// One reader serves every answer. A line ends with LF or CR LF; the last line needs no line end.
// The reader waits for input in a way that an interrupt ends (see Interrupts).

// Reads answers from this file descriptor instead of standard input (tests); -1: standard input.
// The reader's buffer starts empty.
void input_use(int fd);

// Characters that the reader has handed out since input_use (CR LF counted as two).
std::uint64_t in_consumed();

// Next character of the input with CR LF given as '\n'; EOF at the end.
int in_getc();

// Reads one whole line (without its line end) into `line`. Returns 0, or 1 at the end of input.
int in_read_line(std::string& line);

// Reads up to buf.size() - 1 characters, through the next '\n' if it comes first, and adds a
// terminator. Returns the number of characters read (they may include NUL), 0 at the end of input.
std::size_t in_read_piece(std::span<char> buf);

// Shows "prompt: " on standard error (nothing for an empty prompt), reads one whole line into
// buf (cut to its capacity), FATAL at the end of input. *cut tells whether buf holds less than
// the whole line: it was cut, or a NUL in it ends the text early. Returns buf.
char* prompt_line(const char* prompt, std::span<char> buf, bool* cut = nullptr);
