// The end of a run and its interrupts.
#include "run_end.h"

#include "console.h"  // the pause's line end on a terminal
#include "reporter.h" // the "Interrupted" report

#include <atomic>  // the interrupt note, shared with the signal handler
#include <cerrno>  // errno, kept by the handler
#include <csignal> // the interrupt signals
#include <cstdio>  // std::fflush
#include <cstdlib> // std::_Exit

#include <fcntl.h>   // the interrupt pipe's flags
#include <poll.h>    // wait_readable
#include <pthread.h> // pthread_sigmask: the signal that ends the process
#include <unistd.h>  // pipe2, write, close

namespace {

bool complete = false; // the run's results are complete: an interrupt reports nothing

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
    // A run that tessavo-batch starts comes with these signals blocked from before its exec, so
    // that one sent before this point waits for the handler instead of ending the run before it
    // has a run log; it comes now, if it came.
    sigset_t taken;
    sigemptyset(&taken);
    for (int i = 0; i < 3; ++i) {
        sigaction(kInterruptSignals[i], nullptr, &earlier_actions[i]);
        if (earlier_actions[i].sa_handler != SIG_IGN) {
            sigaction(kInterruptSignals[i], &action, nullptr);
            sigaddset(&taken, kInterruptSignals[i]);
        }
    }
    ::sigprocmask(SIG_UNBLOCK, &taken, nullptr);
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
    if (!complete && !fatal_reported()) {
        report_write(MSG_FATAL, source, line, {"Interrupted"});
    } else if (progress_enabled()) {
        err_write("\n"); // the pause's line ends before the shell's prompt
    }
    throw RunEnded{128 + signal, signal};
}

void results_complete() {
    complete = true;
}

void run_end_reset() {
    complete = false;
}
