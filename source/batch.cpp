// tessavo-batch: the command line, the projects side by side in processes of their own, the
// interrupts, the progress line and the summary table.
#include "batch.h"

#include "batch_list.h"    // the list
#include "batch_project.h" // one project's process and its end
#include "batch_table.h"   // the rows
#include "files.h"         // Fd, write_fully
#include "help_text.h"     // the version
#include "numbers.h"       // whole_decimal: the numbers of the command line
#include "thread_policy.h" // usable_cores, kDefaultWorkersSeveralFiles

#include <fcntl.h>     // open, pipe2
#include <poll.h>      // the wait for the processes
#include <signal.h>    // the interrupts
#include <sys/ioctl.h> // the terminal's width
#include <sys/prctl.h> // a run's signal at the batch's death
#include <sys/stat.h>  // mkdir
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // fork, isatty, readlink

#include <algorithm>   // std::clamp
#include <atomic>      // what the signal handlers note
#include <cerrno>      // errno
#include <chrono>      // seconds and time left
#include <cstdio>      // std::snprintf
#include <cstdlib>     // std::getenv
#include <cstring>     // std::strerror
#include <map>         // the rows of an earlier summary by project
#include <optional>    // options
#include <string>      // texts
#include <string_view> // arguments
#include <vector>      // projects

namespace {

using Clock = std::chrono::steady_clock;

const char* const kUsage =
    "usage: tessavo-batch [-j N] [--json] [--summary FILE] [--only-failed SUMMARY] LIST\n"
    "       tessavo-batch --line K [--rows DIR] [--only-failed SUMMARY] LIST\n"
    "       tessavo-batch --merge [--rows DIR] [--json] [--summary FILE] LIST\n";

const char* const kHelp =
    "tessavo-batch - converts the projects of a list with tessavo, each checked first\n"
    "\n"
    "  tessavo-batch [-j N] [--json] [--summary FILE] [--only-failed SUMMARY] LIST\n"
    "      every project of LIST: checked (answers, Z1D files, data), converted when the run\n"
    "      will complete; a row of the summary table for each as soon as it ends\n"
    "  tessavo-batch --line K [--rows DIR] [--only-failed SUMMARY] LIST\n"
    "      the project of line K alone (a job array task), its row into DIR/K.json\n"
    "  tessavo-batch --merge [--rows DIR] [--json] [--summary FILE] LIST\n"
    "      the rows of DIR merged into the table, in the order of LIST\n"
    "\n"
    "A line of LIST is a project (as tessavo takes it) and its answer file, by default\n"
    "PROJECT.answers; blank lines and comments from # on are skipped. A project runs in\n"
    "NAME.tessavo-new beside it; its new Z1D files replace the earlier ones only when the run\n"
    "ends with status 0, else they are kept aside in NAME.tessavo-failed. The run's console\n"
    "text goes into NAME.out, its run log into NAME.tessavo.log.\n"
    "  -j N                 N projects at once (default 1), sharing the cores\n"
    "  --json               the table as JSON lines (default: CSV with a header line)\n"
    "  --summary FILE       the table into FILE (default: standard output)\n"
    "  --only-failed SUMMARY  only the projects whose row in SUMMARY is not converted\n"
    "  --rows DIR           the rows of --line and --merge (default: LIST.rows)\n"
    "Status of a project: converted, refused, busy (another batch holds it), failed,\n"
    "interrupted, not run.\n"
    "Exit status: 0 every project converted; 1 not; 2 a command line or list mistake.\n"
    "See tessavo-batch(1).\n";

// ---- Signals --------------------------------------------------------------------------------

std::atomic<int> first_signal{0};
std::atomic<int> signal_count{0};
int wake_pipe[2] = {-1, -1};
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers' notes must be lock-free");

void wake() {
    const int saved = errno;
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = ::write(wake_pipe[1], "w", 1);
        (void)ignored;
    }
    errno = saved;
}

extern "C" void batch_on_interrupt(int signal) {
    int none = 0;
    first_signal.compare_exchange_strong(none, signal);
    signal_count.fetch_add(1);
    wake();
}

extern "C" void batch_on_child(int) {
    wake();
}

// While it lasts, an interrupt (SIGINT, SIGTERM, SIGHUP) is noted, and the end of a child wakes
// the batch's wait. A signal ignored when it began stays ignored, in the batch and in the runs;
// SIGPIPE and SIGXFSZ are ignored: a table written to a pipe that went away, or past a file-size
// limit, is a failed write.
class Signals {
  public:
    Signals() {
        if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
        struct sigaction action {};
        action.sa_handler = batch_on_interrupt;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 3; ++i) {
            sigaction(kInterrupts[i], nullptr, &earlier_[i]);
            if (earlier_[i].sa_handler != SIG_IGN) sigaction(kInterrupts[i], &action, nullptr);
        }
        struct sigaction child {};
        child.sa_handler = batch_on_child;
        child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&child.sa_mask);
        sigaction(SIGCHLD, &child, &earlier_child_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int i = 0; i < 2; ++i) sigaction(kIgnored[i], &ignore, &earlier_ignored_[i]);
    }
    ~Signals() {
        for (int i = 0; i < 3; ++i) sigaction(kInterrupts[i], &earlier_[i], nullptr);
        sigaction(SIGCHLD, &earlier_child_, nullptr);
        for (int i = 0; i < 2; ++i) sigaction(kIgnored[i], &earlier_ignored_[i], nullptr);
        for (int& fd : wake_pipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // In a new child: the dispositions that the batch started with (ignored stays ignored).
    void restore_in_child() const {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int i = 0; i < 3; ++i)
            sigaction(kInterrupts[i], earlier_[i].sa_handler == SIG_IGN ? &earlier_[i] : &dfl,
                      nullptr);
        sigaction(SIGCHLD, &dfl, nullptr);
        for (int i = 0; i < 2; ++i) sigaction(kIgnored[i], &dfl, nullptr);
    }

  private:
    static constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
    struct sigaction earlier_[3]{};
    struct sigaction earlier_child_ {
    }, earlier_ignored_[2]{};
};

bool interrupted() {
    return first_signal.load() != 0;
}

// ---- Texts ------------------------------------------------------------------------------------

void err_text(const std::string& text) {
    write_fully(2, text.data(), text.size());
}

std::string clock_left(double seconds) {
    const long s = long(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The count of each status, "5 converted, 2 refused, 1 failed"; the ones of none left out.
std::string counts_text(const std::vector<BatchRow>& rows) {
    std::string text;
    for (BatchStatus s : kBatchStatuses) {
        std::size_t n = 0;
        for (const BatchRow& r : rows) n += r.status == s ? 1 : 0;
        if (n > 0) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + status_name(s);
    }
    return text;
}

// ---- The progress line ------------------------------------------------------------------------

// A line on standard error while it is a terminal: projects done of all, failures so far, the
// runs going and the time left; erased before any other text.
class ProgressLine {
  public:
    ProgressLine(bool on, std::size_t total) : on_(on && ::isatty(2)), total_(total) {}
    ~ProgressLine() { erase(); }

    void show(std::size_t done, std::size_t failures, std::size_t running, bool force) {
        if (!on_) return;
        const auto now = Clock::now();
        if (!force && now < next_) return;
        next_ = now + std::chrono::milliseconds(250);
        std::string text = "tessavo-batch: " + std::to_string(done) + " of " +
                           std::to_string(total_) + " done, " + std::to_string(failures) +
                           " not converted, " + std::to_string(running) + " running";
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        if (done > 0 && done < total_)
            text +=
                ", about " + clock_left(elapsed / double(done) * double(total_ - done)) + " left";
        struct winsize w {};
        const std::size_t width = ::ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col > 1 ? w.ws_col : 80;
        if (text.size() > width - 1) text.resize(width - 1);
        err_text("\r" + text + "\x1b[K");
        shown_ = true;
    }
    // How long the batch may wait before the line is due again; -1: no line.
    int tick_ms() const { return on_ ? 250 : -1; }
    void erase() {
        if (!shown_) return;
        err_text("\r\x1b[K");
        shown_ = false;
    }

  private:
    bool on_;
    std::size_t total_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now(), next_{};
};

// ---- Where the rows go ------------------------------------------------------------------------

// The table: CSV with its header line, or JSON lines, on a descriptor; a row written out whole as
// soon as it is given.
class Table {
  public:
    Table(int fd, bool json, ProgressLine* progress) : fd_(fd), json_(json), progress_(progress) {
        if (!json_) write(csv_header());
    }
    void put(const BatchRow& row) {
        rows_.push_back(row);
        write(json_ ? json_row(row) : csv_row(row));
    }
    const std::vector<BatchRow>& rows() const { return rows_; }
    bool failed() const { return failed_; }

  private:
    void write(const std::string& text) {
        if (failed_) return;
        if (progress_) progress_->erase();
        failed_ = write_fully(fd_, text.data(), text.size()) != WriteEnd::done;
    }
    int fd_;
    bool json_;
    ProgressLine* progress_;
    std::vector<BatchRow> rows_;
    bool failed_ = false;
};

// ---- The command line -------------------------------------------------------------------------

struct Options {
    int jobs = 1;
    bool jobs_given = false;
    bool json = false;
    bool merge = false;
    std::optional<std::string> summary, only_failed, rows;
    std::optional<int> line;
    std::string list;
};

// The options; false, with the mistake, when they do not make a command.
bool parse_options(int argc, char** argv, Options& o, std::string& mistake, bool& help,
                   bool& version) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            help = true;
            continue;
        }
        if (a == "--version") {
            version = true;
            continue;
        }
        if (a == "--") {
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
            break;
        }
        if (a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool has_value = false;
        if (a.starts_with("--")) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                has_value = true;
            }
        } else if (a.starts_with("-j") && a.size() > 2) {
            name = "-j";
            value = a.substr(2);
            has_value = true;
        }
        const bool flag = name == "--json" || name == "--merge";
        const bool takes = name == "-j" || name == "--jobs" || name == "--summary" ||
                           name == "--only-failed" || name == "--rows" || name == "--line";
        if (!flag && !takes) {
            mistake = "unknown option " + a;
            return false;
        }
        if (flag && has_value) {
            mistake = name + " takes no value";
            return false;
        }
        if (takes && !has_value) {
            if (i + 1 >= argc) {
                mistake = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        auto once = [&](bool given) {
            if (given) mistake = name + " given twice";
            return !given;
        };
        if (name == "--json") {
            if (!once(o.json)) return false;
            o.json = true;
        } else if (name == "--merge") {
            if (!once(o.merge)) return false;
            o.merge = true;
        } else if (name == "-j" || name == "--jobs") {
            if (!once(o.jobs_given)) return false;
            o.jobs_given = true;
            if (!whole_decimal(value, o.jobs) || o.jobs < 1 || o.jobs > 256) {
                mistake = name + " " + value + ": not a number of projects from 1 to 256";
                return false;
            }
        } else if (name == "--line") {
            int k = 0;
            if (!once(o.line.has_value())) return false;
            if (!whole_decimal(value, k) || k < 1) {
                mistake = "--line " + value + ": not a line number (lines count from 1)";
                return false;
            }
            o.line = k;
        } else {
            std::optional<std::string>& slot = name == "--summary"       ? o.summary
                                               : name == "--only-failed" ? o.only_failed
                                                                         : o.rows;
            if (!once(slot.has_value())) return false;
            slot = value;
        }
    }
    if (help || version) return true;
    if (positional.empty()) {
        mistake = "no LIST";
        return false;
    }
    if (positional.size() > 1) {
        mistake = "more than one LIST";
        return false;
    }
    o.list = positional[0];
    if (o.line && (o.jobs_given || o.json || o.summary || o.merge)) {
        mistake = "--line converts one project into its row file: no -j, --json, --summary or "
                  "--merge with it";
        return false;
    }
    if (o.merge && (o.jobs_given || o.only_failed)) {
        mistake = "--merge converts nothing: no -j or --only-failed with it";
        return false;
    }
    if (o.rows && !o.line && !o.merge) {
        mistake = "--rows is for --line and --merge";
        return false;
    }
    return true;
}

// The tessavo program beside this one: the directory of this program as the system started it.
std::string program_beside(const char* argv0) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, std::size_t(n)) : std::string(argv0 ? argv0 : "");
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "tessavo";
}

// The workers of each run while N go side by side: the cores shared out, at most what a run
// gains from; none set for one run at a time, nor when the user set TESSAVO_THREADS.
std::string threads_for(int jobs) {
    const char* env = std::getenv("TESSAVO_THREADS");
    if (jobs < 2 || (env && *env)) return "";
    return std::to_string(std::clamp(usable_cores() / jobs, 1, kDefaultWorkersSeveralFiles));
}

// The rows of a summary by project (the last row of each); false with the message when it cannot
// be read.
bool read_summary(const std::string& path, std::map<std::string, BatchRow>& by_project,
                  std::string& mistake) {
    Fd fd(open_for_reading(path));
    std::string text;
    std::vector<BatchRow> rows;
    std::string why;
    if (!fd || !read_to_end(fd.get(), text)) {
        mistake = "cannot read the summary " + path;
        return false;
    }
    if (!parse_table(text, rows, why)) {
        mistake = path + ": not a summary of tessavo-batch: " + why;
        return false;
    }
    for (BatchRow& r : rows) by_project[r.project] = std::move(r);
    return true;
}

// ---- The batch ---------------------------------------------------------------------------------

struct Running {
    std::size_t index; // into the projects to run
    ProjectFiles files;
    ProjectLock lock;
    pid_t pid = -1;
    Fd report;
    std::string text;
    bool ended = false;
    int wait_status = 0;
    Clock::time_point start;
};

// Reads what the process has reported so far; closes the descriptor at its end.
void drain(Running& r) {
    char block[4096];
    while (r.report) {
        const ssize_t got = ::read(r.report.get(), block, sizeof block);
        if (got > 0) {
            r.text.append(block, std::size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        r.report.close();
    }
}

// The row of a project with nothing of its own run: its line, project and answers, the status
// and the reason.
BatchRow bare_row(const ListEntry& entry, BatchStatus status, const std::string& reason) {
    BatchRow row;
    row.line = entry.line;
    row.project = entry.project;
    row.answers = entry.answers;
    row.status = status;
    row.reason = reason;
    return row;
}

// The row of a project that did not start: not run after an interrupt, else failed.
void not_started(const ListEntry& entry, Table& table, const std::string& reason) {
    table.put(bare_row(entry, interrupted() ? BatchStatus::not_run : BatchStatus::failed, reason));
}

// Runs the projects, `jobs` at a time, each row into the table as it ends; a project whose lock
// another batch holds is busy and not started, and one whose lock this batch takes has the
// renames of a batch stopped among them finished first. After an interrupt no project starts, the
// running ones are given the signal (each signal once) and end, and the rest get rows of not run. A
// batch that dies ends its runs as an interrupt does: each run has SIGTERM at its parent's death.
void run_projects(const std::vector<ListEntry>& todo, int jobs, const RunSetup& setup,
                  const Signals& signals, Table& table, ProgressLine& progress) {
    std::vector<Running> running;
    std::size_t next = 0, done = 0, failures = 0;
    int forwarded = 0;
    sigset_t all, before;
    sigfillset(&all);
    for (;;) {
        while (!interrupted() && running.size() < std::size_t(jobs) && next < todo.size()) {
            Running r;
            r.index = next;
            r.files = project_files(todo[next].project);
            r.lock = lock_project(r.files);
            if (r.lock.busy) {
                table.put(bare_row(todo[next++], BatchStatus::busy, r.lock.holder));
                ++done, ++failures;
                continue;
            }
            // The renames that a batch stopped among them left come before anything else: the
            // check and the run see the files of one run.
            if (const std::string failure = r.lock.fd ? finish_renames(r.files) : "";
                !failure.empty()) {
                unlock_project(r.lock, r.files);
                table.put(bare_row(todo[next++], BatchStatus::failed, failure));
                ++done, ++failures;
                continue;
            }
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                unlock_project(r.lock, r.files);
                not_started(todo[next++], table,
                            "cannot start its process (" + std::string(std::strerror(errno)) + ")");
                ++done, ++failures;
                continue;
            }
            r.report = Fd(fds[0]);
            r.start = Clock::now();
            const pid_t batch = ::getpid();
            // Blocked until the child has its own dispositions: no signal of the batch's reaches
            // the child's copy of its handlers.
            pthread_sigmask(SIG_BLOCK, &all, &before);
            r.pid = ::fork();
            if (r.pid == 0) {
                signals.restore_in_child();
                ::setpgid(0, 0); // the batch gives it each interrupt, once
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (::getppid() != batch) ::_exit(1); // the batch died before that
                for (int fd : wake_pipe) ::close(fd);
                for (Running& other : running) other.lock.fd.close(); // their locks stay theirs
                pthread_sigmask(SIG_SETMASK, &before, nullptr);
                ::close(fds[0]);
                project_process(todo[next], r.files, r.lock, setup, fds[1]);
            }
            const int fork_error = errno;
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            ::close(fds[1]);
            if (r.pid < 0) {
                unlock_project(r.lock, r.files);
                not_started(todo[next++], table,
                            "cannot start its process (" + std::string(std::strerror(fork_error)) +
                                ")");
                ++done, ++failures;
                continue;
            }
            ::fcntl(r.report.get(), F_SETFL, O_NONBLOCK);
            running.push_back(std::move(r));
            ++next;
        }
        if (running.empty()) break;
        if (const int count = signal_count.load(); count > forwarded) {
            for (const Running& r : running)
                if (!r.ended) ::kill(r.pid, first_signal.load());
            forwarded = count;
        }
        std::vector<pollfd> wait = {{wake_pipe[0], POLLIN, 0}};
        for (const Running& r : running)
            if (r.report) wait.push_back({r.report.get(), POLLIN, 0});
        ::poll(wait.data(), nfds_t(wait.size()), progress.tick_ms());
        for (char block[64]; ::read(wake_pipe[0], block, sizeof block) > 0;) {
        }
        for (Running& r : running) {
            drain(r);
            if (!r.ended && ::waitpid(r.pid, &r.wait_status, WNOHANG) == r.pid) r.ended = true;
        }
        for (auto it = running.begin(); it != running.end();) {
            if (!it->ended || it->report) {
                ++it;
                continue;
            }
            BatchRow row = finish_project(todo[it->index], it->files, parse_report(it->text),
                                          it->wait_status, interrupted());
            unlock_project(it->lock, it->files);
            row.seconds = std::chrono::duration<double>(Clock::now() - it->start).count();
            table.put(row);
            ++done;
            if (row.status != BatchStatus::converted) ++failures;
            it = running.erase(it);
            progress.show(done, failures, running.size(), true);
        }
        progress.show(done, failures, running.size(), false);
    }
    for (; next < todo.size(); ++next)
        not_started(todo[next], table, "the batch was interrupted before it started");
}

// The row of a project from an earlier summary, at its line of the list now.
BatchRow earlier_row(const BatchRow& earlier, const ListEntry& entry) {
    BatchRow row = earlier;
    row.line = entry.line;
    return row;
}

// The last line on standard error: how many projects, and how they ended.
void tell_counts(const std::vector<BatchRow>& rows, const std::string& list) {
    if (rows.empty()) {
        err_text("tessavo-batch: no project in " + list + "\n");
        return;
    }
    err_text(std::string("tessavo-batch: ") + (interrupted() ? "interrupted: " : "") +
             std::to_string(rows.size()) + (rows.size() == 1 ? " project: " : " projects: ") +
             counts_text(rows) + "\n");
}

bool all_converted(const std::vector<BatchRow>& rows) {
    for (const BatchRow& r : rows)
        if (r.status != BatchStatus::converted) return false;
    return true;
}

// Writes the file whole under a name of its own, then renames it into place: a reader sees the
// earlier file or this one.
bool write_whole(const std::string& path, const std::string& text) {
    const std::string part = path + ".part-" + std::to_string(::getpid());
    Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    const bool written = fd && write_fully(fd.get(), text.data(), text.size()) == WriteEnd::done;
    if (fd.close() != 0 || !written || ::rename(part.c_str(), path.c_str()) != 0) {
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

// Makes sure that descriptors 0, 1 and 2 are open, so that no pipe of the batch becomes one of
// them and is taken for a stream of a run.
void standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
}

} // namespace

BatchOutcome batch_command(int argc, char** argv) {
    BatchOutcome outcome;
    standard_descriptors();
    Options o;
    std::string mistake;
    bool help = false, version = false;
    if (!parse_options(argc, argv, o, mistake, help, version)) {
        err_text("tessavo-batch: " + mistake + "\n" + kUsage);
        outcome.status = 2;
        return outcome;
    }
    if (help || version) {
        const std::string text = help ? kHelp : "tessavo-batch (" TESSAVO_NAME_VERSION ")\n";
        outcome.status = write_fully(1, text.data(), text.size()) == WriteEnd::done ? 0 : 2;
        return outcome;
    }
    const ProjectList list = read_project_list(o.list);
    if (!list.mistake.empty()) {
        err_text("tessavo-batch: " + list.mistake + "\n");
        outcome.status = 2;
        return outcome;
    }
    if (o.line && *o.line > list.lines) {
        err_text("tessavo-batch: " + o.list + " has no line " + std::to_string(*o.line) + " (" +
                 std::to_string(list.lines) + (list.lines == 1 ? " line)\n" : " lines)\n"));
        outcome.status = 2;
        return outcome;
    }
    std::map<std::string, BatchRow> earlier;
    if (o.only_failed && !read_summary(*o.only_failed, earlier, mistake)) {
        err_text("tessavo-batch: " + mistake + "\n");
        outcome.status = 2;
        return outcome;
    }
    const std::string rows_dir = o.rows.value_or(o.list + ".rows");

    // The table goes to standard output or into the summary file; --line writes a row file.
    Fd summary;
    if (o.summary) {
        summary = Fd(::open(o.summary->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!summary) {
            err_text("tessavo-batch: cannot write the summary " + *o.summary + " (" +
                     std::strerror(errno) + ")\n");
            outcome.status = 2;
            return outcome;
        }
    }
    const int table_fd = summary ? summary.get() : 1;

    if (o.merge) {
        Table table(table_fd, o.json, nullptr);
        for (const ListEntry& entry : list.entries) {
            std::vector<BatchRow> rows;
            std::string why, text;
            const std::string path = rows_dir + "/" + std::to_string(entry.line) + ".json";
            if (Fd fd(open_for_reading(path)); fd) read_to_end(fd.get(), text);
            const BatchRow* found = nullptr;
            if (parse_table(text, rows, why))
                for (const BatchRow& r : rows)
                    if (r.project == entry.project) found = &r;
            if (found) {
                table.put(earlier_row(*found, entry));
                continue;
            }
            table.put(bare_row(entry, BatchStatus::not_run, "no row of its own in " + rows_dir));
        }
        tell_counts(table.rows(), o.list);
        outcome.status = all_converted(table.rows()) && !table.failed() ? 0 : 1;
        if (table.failed()) err_text("tessavo-batch: cannot write the table\n");
        return outcome;
    }

    RunSetup setup;
    setup.tessavo = program_beside(argv[0]);
    if (::access(setup.tessavo.c_str(), X_OK) != 0) {
        err_text("tessavo-batch: no tessavo beside it: " + setup.tessavo + " (" +
                 std::strerror(errno) + ")\n");
        outcome.status = 2;
        return outcome;
    }
    setup.threads = threads_for(o.jobs);

    // The projects to run: one line, or every line; those converted before are not run again.
    std::vector<ListEntry> todo;
    std::vector<BatchRow> kept;
    for (const ListEntry& entry : list.entries) {
        if (o.line && entry.line != *o.line) continue;
        const auto it = earlier.find(entry.project);
        if (it != earlier.end() && it->second.status == BatchStatus::converted)
            kept.push_back(earlier_row(it->second, entry));
        else
            todo.push_back(entry);
    }
    if (o.line && todo.empty() && kept.empty()) return outcome; // a blank line or a comment

    Signals signals;
    if (o.line) {
        // The row goes into its own file; the merge puts the rows of all lines together.
        Fd none(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        ProgressLine quiet(false, 0);
        Table table(none.get(), true, nullptr);
        for (const BatchRow& row : kept) table.put(row);
        run_projects(todo, 1, setup, signals, table, quiet);
        if (::mkdir(rows_dir.c_str(), 0777) != 0 && errno != EEXIST) {
            err_text("tessavo-batch: cannot make " + rows_dir + " (" + std::strerror(errno) +
                     ")\n");
            outcome.status = 2;
        } else if (!write_whole(rows_dir + "/" + std::to_string(*o.line) + ".json",
                                json_row(table.rows().front()))) {
            err_text("tessavo-batch: cannot write the row of line " + std::to_string(*o.line) +
                     " into " + rows_dir + "\n");
            outcome.status = 2;
        } else {
            outcome.status = all_converted(table.rows()) ? 0 : 1;
        }
        outcome.signal = first_signal.load();
        return outcome;
    }

    ProgressLine progress(true, todo.size());
    Table table(table_fd, o.json, &progress);
    for (const BatchRow& row : kept) table.put(row);
    run_projects(todo, o.jobs, setup, signals, table, progress);
    progress.erase();
    if (table.failed()) err_text("tessavo-batch: cannot write the table\n");
    tell_counts(table.rows(), o.list);
    outcome.status = all_converted(table.rows()) && !table.failed() ? 0 : 1;
    outcome.signal = first_signal.load();
    return outcome;
}
