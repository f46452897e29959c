// The end of a run and its interrupts: what a run throws to end early, the signals that ask it to
// end, the looks and waits that see them, and the end of the process by the signal itself.
//
// Threads: InterruptScope, report_interrupt, results_complete and run_exit belong to the run's own
// thread. Any thread may call interrupt_signal(), interrupt_fd() and wait_readable() (the note is
// an atomic that the signal handler sets; the pipe stays open while the scope lasts).
#pragma once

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

// Forgets that the results were complete (a new run in the same process).
void run_end_reset();

#define CHECK_INTERRUPT()                                                                          \
    do {                                                                                           \
        if (interrupt_signal() != 0) report_interrupt(__FILE__, __LINE__);                         \
    } while (0)
