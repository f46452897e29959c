// One project of a batch: its check and conversion in a process of its own, and its Z1D files
// put in place or kept aside afterwards.
#include "batch_project.h"

#include "project_check.h" // check_project
#include "files.h"         // Fd, write_fully, pwrite_fully, open_for_reading, why_not_writable
#include "paths.h"         // path_split, path_compose

#include <fcntl.h>    // open
#include <signal.h>   // the dispositions the program starts with
#include <sys/file.h> // flock
#include <sys/stat.h> // lstat, mkdir
#include <sys/wait.h> // the wait status
#include <unistd.h>   // fork's child: dup2, chdir, execv, _exit

#include <cerrno>     // errno
#include <climits>    // PATH_MAX
#include <cstdlib>    // realpath, setenv
#include <cstring>    // std::strerror, strsignal
#include <filesystem> // remove_all
#include <string>

namespace {

constexpr const char* kStagingSuffix = ".tessavo-new";
constexpr const char* kKeptSuffix = ".tessavo-failed";
constexpr const char* kLockSuffix = ".tessavo-lock";
// The list of renames in the staging directory: its name, its first line and its end line.
constexpr const char* kRenamesName = "/tessavo-renames";
constexpr std::string_view kRenamesHead = "tessavo-batch renames\n";
constexpr std::string_view kRenamesEnd = "end\n";

std::string errno_text() {
    return std::strerror(errno);
}

// ---- The report: one line per fact, "key value", with '\' and line ends escaped -------------

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void say(int report, const std::string& key, const std::string& value = "") {
    const std::string line = key + " " + escaped(value) + "\n";
    write_fully(report, line.data(), line.size());
}

// ---- The batch's own tests of a project --------------------------------------------------------

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

// What keeps the batch from converting a project that the check lets through: its Z1D files are
// put in place by renames, so that each one must be a regular file or none; the staging
// directory and the two files of the run are made beside the project; the answers are read once
// by the check and again by the run. Empty when nothing does.
std::string batch_problem(const ProjectFiles& f, const ProjectCheck& c, int answers,
                          const ProjectLock& lock) {
    for (const std::string& path : c.z1d_paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return path + ": " + kind_of(st.st_mode) +
                   " is in its place: tessavo-batch puts each new Z1D file in place by a rename "
                   "and writes regular files only";
    }
    const std::string dir = f.dir.empty() ? "." : f.dir;
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return dir + ": tessavo-batch cannot make its staging directory there (" + errno_text() +
               ")";
    struct stat st {};
    if (::lstat(f.staging.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return f.staging + ": " + kind_of(st.st_mode) +
               " is in the way of the staging directory of tessavo-batch";
    for (const auto& [path, what] :
         {std::pair{&f.out, "console text"}, std::pair{&f.log, "run log"}}) {
        const std::string why = why_not_writable(*path);
        if (!why.empty())
            return *path + ": " + why + ": tessavo-batch writes the run's " + what + " there";
    }
    if (::lseek(answers, 0, SEEK_SET) != 0)
        return "the answer file is no regular file: the check reads it, then the run";
    if (!lock.fd)
        return f.lock + ": tessavo-batch cannot lock the project there (" + lock.error + ")";
    return "";
}

// ---- The lock
// ------------------------------------------------------------------------------------

std::string host_name() {
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// What holds the lock, as its file tells: "converted by another batch, pid N", with " on HOST"
// when that is another host. The holder writes its line as soon as it has the lock: a moment's
// wait for it.
std::string holder_text(int fd) {
    constexpr int kTries = 50, kPauseUs = 2000;
    for (int i = 0; i < kTries; ++i) {
        char text[512];
        const ReadOutcome got = pread_fully(fd, text, sizeof text - 1, 0);
        std::string line(text, got.bytes);
        if (line.ends_with('\n')) {
            line.pop_back();
            const std::size_t blank = line.find(' ');
            std::string holder = "converted by another batch, pid " + line.substr(0, blank);
            if (blank != std::string::npos && line.substr(blank + 1) != host_name())
                holder += " on " + line.substr(blank + 1);
            return holder;
        }
        ::usleep(kPauseUs);
    }
    return "converted by another batch";
}

// The absolute path of an existing file, or the path as it stands.
std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// ---- What is left beside the project -----------------------------------------------------------

std::string staged_name(const ProjectFiles& f, int ctm) {
    return f.base + "-ctm" + std::to_string(ctm) + ".z1d";
}

std::string renames_path(const ProjectFiles& f) {
    return f.staging + kRenamesName;
}

// The staging directory with its list of renames and its links gone; true when it is gone too
// (it held nothing else).
bool clear_staging(const ProjectFiles& f) {
    for (const std::string& path : {renames_path(f), renames_path(f) + ".part"})
        ::unlink(path.c_str());
    for (const char* ext : {".rxr", ".rz1"}) ::unlink((f.staging + "/" + f.base + ext).c_str());
    return ::rmdir(f.staging.c_str()) == 0 || errno == ENOENT;
}

// Each staged file renamed to its path, in order, as far as it goes; the paths put in place go
// into `placed`. Empty, or why the first rename that failed did. With `gone_is_placed`, a file no
// longer in the staging directory was put in place before (by a batch that was stopped then).
std::string put_in_place(const ProjectFiles& f, const std::vector<StagedRename>& renames,
                         bool gone_is_placed, std::vector<std::string>& placed) {
    for (const StagedRename& r : renames) {
        const std::string staged = f.staging + "/" + r.staged;
        const std::string final = f.dir + r.final;
        if (::rename(staged.c_str(), final.c_str()) == 0) {
            placed.push_back(final);
            continue;
        }
        const int why = errno;
        struct stat st {};
        if (gone_is_placed && why == ENOENT && ::lstat(staged.c_str(), &st) != 0 && errno == ENOENT)
            continue;
        errno = why;
        return "cannot put " + staged + " in place of " + final + " (" + errno_text() + ")";
    }
    return "";
}

// What follows the last rename: the staging directory goes, and so do the partial files of an
// earlier run that failed, out of date now.
void all_in_place(const ProjectFiles& f) {
    clear_staging(f);
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(f.kept, ec)))
        std::filesystem::remove_all(f.kept, ec);
}

// The row's files, their rows and sizes, as the files are.
void describe(BatchRow& row, const std::vector<std::string>& paths) {
    row.files = paths;
    row.rows.clear();
    row.bytes = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::int64_t rows = 0;
        std::string first, last;
        z1d_rows(paths[i], rows, first, last);
        row.rows.push_back(rows);
        if (i == 0) {
            row.first_row = first;
            row.last_row = last;
        }
        struct stat st {};
        if (::stat(paths[i].c_str(), &st) == 0) row.bytes += st.st_size;
    }
}

// The partial files of a run that did not complete, moved aside into NAME.tessavo-failed (an
// earlier one replaced); none when the run made none. Returns their paths.
std::vector<std::string> keep_aside(const ProjectFiles& f, const ProjectReport& r) {
    std::vector<std::string> names;
    for (int ctm : r.ctms) {
        struct stat st {};
        if (::lstat((f.staging + "/" + staged_name(f, ctm)).c_str(), &st) == 0)
            names.push_back(staged_name(f, ctm));
    }
    if (clear_staging(f)) return {};
    std::string where = f.staging;
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(f.kept, ec)))
        std::filesystem::remove_all(f.kept, ec);
    if (::rename(f.staging.c_str(), f.kept.c_str()) == 0) where = f.kept;
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(where + "/" + name);
    return paths;
}

// How a process ended, for a reason text.
std::string ending(int wait_status) {
    if (WIFSIGNALED(wait_status))
        return "by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
               ::strsignal(WTERMSIG(wait_status)) + ")";
    return "with status " + std::to_string(WEXITSTATUS(wait_status));
}

bool interrupt_signal_ended(int wait_status) {
    if (!WIFSIGNALED(wait_status)) return false;
    const int s = WTERMSIG(wait_status);
    return s == SIGINT || s == SIGTERM || s == SIGHUP;
}

// The last FATAL report of the run's console text, as it stands there ("FATAL ...").
std::string last_fatal(const std::string& out) {
    Fd fd(open_for_reading(out));
    if (!fd) return "";
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return "";
    constexpr off_t kTail = 64 << 10;
    const off_t from = st.st_size > kTail ? st.st_size - kTail : 0;
    std::string text(std::size_t(st.st_size - from), '\0');
    text.resize(pread_fully(fd.get(), text.data(), text.size(), from).bytes);
    std::string fatal;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, 6, "FATAL ") == 0) fatal = text.substr(at, end - at);
        at = end + 1;
    }
    return fatal;
}

} // namespace

ProjectFiles project_files(const std::string& project) {
    ProjectFiles f;
    PathParts parts;
    path_split(project, parts);
    path_compose(f.dir, parts.drive, parts.dir, "", "");
    f.base = parts.base;
    const std::size_t slash = project.find_last_of("/\\");
    f.argument = slash == std::string::npos ? project : project.substr(slash + 1);
    path_compose(f.rxr, parts.drive, parts.dir, parts.base, ".rxr");
    path_compose(f.rz1, parts.drive, parts.dir, parts.base, ".rz1");
    f.staging = f.dir + f.base + kStagingSuffix;
    f.kept = f.dir + f.base + kKeptSuffix;
    f.out = f.dir + f.base + ".out";
    f.log = f.dir + f.base + ".tessavo.log";
    f.lock = f.dir + f.base + kLockSuffix;
    return f;
}

ProjectLock lock_project(const ProjectFiles& f) {
    ProjectLock lock;
    for (;;) {
        Fd fd(::open(f.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
        struct stat held {};
        if (!fd || ::fstat(fd.get(), &held) != 0) {
            lock.error = errno_text();
            return lock;
        }
        if (!S_ISREG(held.st_mode)) {
            lock.error = std::string(kind_of(held.st_mode)) + " is in its place";
            return lock;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                lock.error = errno_text();
                return lock;
            }
            lock.busy = true;
            lock.holder = holder_text(fd.get());
            return lock;
        }
        // Its holder removes the file before it lets go: a lock on a file that has gone since it
        // was opened is no lock of the project's, and the file is opened again.
        struct stat named {};
        if (::stat(f.lock.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino)
            continue;
        const std::string line = std::to_string(::getpid()) + " " + host_name() + "\n";
        std::size_t written = 0;
        if (::ftruncate(fd.get(), 0) != 0 ||
            pwrite_fully(fd.get(), line.data(), line.size(), 0, written) != WriteEnd::done) {
            lock.error = errno_text();
            ::unlink(f.lock.c_str());
            return lock;
        }
        lock.fd = std::move(fd);
        return lock;
    }
}

void unlock_project(ProjectLock& lock, const ProjectFiles& f) {
    if (!lock.fd) return;
    ::unlink(f.lock.c_str());
    lock.fd.close();
}

void project_process(const ListEntry& e, const ProjectFiles& f, const ProjectLock& lock,
                     const RunSetup& setup, int report) {
    Fd answers(open_for_reading(e.answers));
    ProjectCheck c = check_project(e.project.c_str(), e.answers.c_str(), answers.get());
    if (c.status == 0) {
        const std::string problem = batch_problem(f, c, answers.get(), lock);
        if (!problem.empty()) {
            c.status = 1;
            c.verdict = "NOT OK: " + problem;
        }
    }
    for (std::size_t i = 0; i < c.ctms.size(); ++i) {
        say(report, "ctm", std::to_string(c.ctms[i]));
        say(report, "z1d", i < c.z1d_paths.size() ? c.z1d_paths[i] : "");
    }
    say(report, "rows", std::to_string(c.rows));
    say(report, "first", c.first_row);
    say(report, "last", c.last_row);
    say(report, "verdict", c.verdict);
    say(report, "check", std::to_string(c.status));
    if (c.status != 0) ::_exit(1);

    // The staging directory: an earlier batch's, stopped before it was cleared away, goes (its
    // batch and its run have ended: the lock is this batch's; a list of renames it held was
    // finished before the check).
    std::error_code ec;
    std::filesystem::remove_all(f.staging, ec);
    auto fail = [&](const std::string& what) {
        say(report, "setup", what + " (" + errno_text() + ")");
        ::_exit(1);
    };
    if (::mkdir(f.staging.c_str(), 0777) != 0) fail("cannot make " + f.staging);
    for (const std::string* input : {&f.rxr, &f.rz1}) {
        const std::string link = f.staging + "/" + f.base + input->substr(input->size() - 4);
        if (::symlink(absolute(*input).c_str(), link.c_str()) != 0 &&
            ::link(input->c_str(), link.c_str()) != 0)
            fail("cannot link " + *input + " into " + f.staging);
    }
    Fd out(::open(f.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) fail("cannot write " + f.out);
    if (::dup2(answers.get(), 0) < 0 || ::dup2(out.get(), 1) < 0 || ::dup2(out.get(), 2) < 0)
        fail("cannot give the run its streams");
    if (::chdir(f.staging.c_str()) != 0) fail("cannot enter " + f.staging);
    if (!setup.threads.empty()) ::setenv("TESSAVO_THREADS", setup.threads.c_str(), 1);
    // The run holds the lock too: a batch that dies leaves it held until its run has ended.
    if (::fcntl(lock.fd.get(), F_SETFD, 0) != 0) fail("cannot hand the lock to the run");

    std::string program = "../" + f.base + ".tessavo.run";
    std::string argument = f.argument;
    char* argv[] = {program.data(), argument.data(), nullptr};
    // An interrupt from here on waits, blocked, until the run has taken its signals over: it
    // then ends the run as at any other moment, with its run log.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
    ::sigprocmask(SIG_BLOCK, &interrupts, nullptr);
    say(report, "started");
    ::execv(setup.tessavo.c_str(), argv);
    say(report, "start", setup.tessavo + ": " + errno_text());
    ::_exit(127);
}

ProjectReport parse_report(std::string_view text) {
    ProjectReport r;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break; // a line cut by the process's end
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t blank = line.find(' ');
        const std::string_view key = line.substr(0, blank);
        const std::string value =
            blank == std::string_view::npos ? std::string() : unescaped(line.substr(blank + 1));
        if (key == "ctm") {
            r.ctms.push_back(std::atoi(value.c_str()));
        } else if (key == "z1d") {
            r.z1d.push_back(value);
        } else if (key == "rows") {
            r.rows = std::atoll(value.c_str());
        } else if (key == "first") {
            r.first_row = value;
        } else if (key == "last") {
            r.last_row = value;
        } else if (key == "verdict") {
            r.verdict = value;
        } else if (key == "check") {
            r.checked = true;
            r.check = std::atoi(value.c_str());
        } else if (key == "setup") {
            r.setup_error = value;
        } else if (key == "started") {
            r.started = true;
        } else if (key == "start") {
            r.start_error = value;
        }
    }
    return r;
}

BatchRow finish_project(const ListEntry& e, const ProjectFiles& f, const ProjectReport& r,
                        int wait_status, bool interrupted) {
    BatchRow row;
    row.line = e.line;
    row.project = e.project;
    row.answers = e.answers;
    const bool by_interrupt = interrupt_signal_ended(wait_status);
    const bool completed = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
    if (!r.checked) {
        row.status = by_interrupt || interrupted ? BatchStatus::interrupted : BatchStatus::failed;
        row.reason = "the check ended " + ending(wait_status) + " before its verdict";
        return row;
    }
    if (r.check != 0) {
        row.status = BatchStatus::refused;
        row.reason = r.verdict;
        return row;
    }
    if (!r.started || !r.start_error.empty()) {
        clear_staging(f);
        row.status = by_interrupt ? BatchStatus::interrupted : BatchStatus::failed;
        row.reason = !r.setup_error.empty() ? r.setup_error
                     : !r.start_error.empty()
                         ? "cannot start " + r.start_error
                         : "the run did not start: its process ended " + ending(wait_status);
        return row;
    }
    if (completed) {
        // Each new file replaces the earlier one by a rename: every Z1D file is either. The list
        // of the renames comes first, so that a batch stopped between two of them leaves them to
        // the next one to finish.
        std::vector<StagedRename> renames;
        std::vector<std::string> placed;
        std::string failure;
        for (std::size_t i = 0; i < r.ctms.size() && i < r.z1d.size(); ++i) {
            // The check composes each path beside the project.
            if (!r.z1d[i].starts_with(f.dir)) {
                failure = r.z1d[i] + ": not beside the project";
                break;
            }
            renames.push_back({staged_name(f, r.ctms[i]), r.z1d[i].substr(f.dir.size())});
        }
        if (failure.empty() && !write_renames(f, renames))
            failure = "cannot write " + renames_path(f) + " (" + errno_text() + ")";
        if (failure.empty()) failure = put_in_place(f, renames, false, placed);
        if (failure.empty()) {
            all_in_place(f);
            row.status = BatchStatus::converted;
            row.files = placed;
            row.rows.assign(placed.size(), r.rows);
            row.first_row = r.first_row;
            row.last_row = r.last_row;
            for (const std::string& path : placed) {
                struct stat st {};
                if (::stat(path.c_str(), &st) == 0) row.bytes += st.st_size;
            }
            return row;
        }
        row.status = BatchStatus::failed;
        row.reason = failure;
        std::vector<std::string> paths = placed;
        for (const std::string& kept : keep_aside(f, r)) paths.push_back(kept);
        describe(row, paths);
        return row;
    }
    row.status = by_interrupt ? BatchStatus::interrupted : BatchStatus::failed;
    row.reason = last_fatal(f.out);
    if (row.reason.empty() || (by_interrupt && row.reason != "FATAL Interrupted"))
        row.reason = "the run ended " + ending(wait_status);
    describe(row, keep_aside(f, r));
    return row;
}

std::string renames_text(const std::vector<StagedRename>& renames) {
    std::string text(kRenamesHead);
    text += std::to_string(renames.size()) + "\n";
    auto field = [&text](const std::string& bytes) {
        text += std::to_string(bytes.size()) + ":" + bytes;
    };
    for (const StagedRename& r : renames) {
        field(r.staged);
        text += ' ';
        field(r.final);
        text += '\n';
    }
    return text += kRenamesEnd;
}

bool parse_renames(std::string_view text, std::vector<StagedRename>& renames) {
    renames.clear();
    auto take = [&text](std::string_view expected) {
        if (!text.starts_with(expected)) return false;
        text.remove_prefix(expected.size());
        return true;
    };
    // A decimal number of at most 18 digits followed by `end`.
    auto number = [&text](char end, std::size_t& n) {
        std::size_t digits = 0;
        n = 0;
        for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
            if (digits == 18) return false;
            n = n * 10 + std::size_t(text[digits] - '0');
        }
        if (digits == 0 || digits == text.size() || text[digits] != end) return false;
        text.remove_prefix(digits + 1);
        return true;
    };
    auto field = [&](std::string& bytes) {
        std::size_t n = 0;
        if (!number(':', n) || n == 0 || n > text.size()) return false;
        bytes = std::string(text.substr(0, n));
        text.remove_prefix(n);
        return bytes.find('\0') == std::string::npos;
    };
    std::size_t count = 0;
    bool whole = take(kRenamesHead) && number('\n', count);
    for (std::size_t i = 0; whole && i < count; ++i) {
        StagedRename r;
        // A staged file is a name of the staging directory.
        whole = field(r.staged) && take(" ") && field(r.final) && take("\n") &&
                r.staged.find('/') == std::string::npos && r.staged != "." && r.staged != "..";
        if (whole) renames.push_back(std::move(r));
    }
    whole = whole && take(kRenamesEnd) && text.empty();
    if (!whole) renames.clear();
    return whole;
}

bool write_renames(const ProjectFiles& f, const std::vector<StagedRename>& renames) {
    const std::string path = renames_path(f), part = path + ".part";
    const std::string text = renames_text(renames);
    Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    const bool written = fd && write_fully(fd.get(), text.data(), text.size()) == WriteEnd::done;
    if (written && fd.close() == 0 && ::rename(part.c_str(), path.c_str()) == 0) return true;
    const int why = errno;
    fd.close();
    ::unlink(part.c_str());
    errno = why;
    return false;
}

std::string finish_renames(const ProjectFiles& f) {
    struct stat st {};
    if (::lstat(f.staging.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    const std::string path = renames_path(f);
    auto unreadable = [&] {
        return "cannot read " + path + ", the renames of a batch that was stopped (" +
               errno_text() + ")";
    };
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return errno == ENOENT || errno == ELOOP ? "" : unreadable();
    std::string text;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ""; // no list of ours
    if (!read_to_end(fd.get(), text)) return unreadable();
    std::vector<StagedRename> renames;
    if (!parse_renames(text, renames)) return ""; // not whole: the staging directory is a leftover
    std::vector<std::string> placed;
    const std::string failure = put_in_place(f, renames, true, placed);
    if (!failure.empty()) return failure + ", a rename left by a batch that was stopped";
    all_in_place(f);
    return "";
}

bool z1d_rows(const std::string& path, std::int64_t& rows, std::string& first, std::string& last) {
    rows = 0;
    first.clear();
    last.clear();
    Fd fd(open_for_reading(path));
    if (!fd) return false;
    // The line ends: how many, where the second line starts, where the last two are.
    std::string block(std::size_t(1) << 20, '\0');
    std::int64_t ends = 0, second = -1, end_before = -1, end_last = -1;
    for (off_t at = 0;;) {
        const ReadOutcome got = pread_fully(fd.get(), block.data(), block.size(), at);
        for (std::size_t i = 0; i < got.bytes; ++i) {
            if (block[i] != '\n') continue;
            ++ends;
            end_before = end_last;
            end_last = at + off_t(i);
            if (ends == 1) second = end_last + 1;
        }
        if (got.failed) return false;
        if (got.bytes < block.size()) break;
        at += off_t(got.bytes);
    }
    rows = ends > 0 ? ends - 1 : 0;
    if (rows == 0) return true;
    // A row begins with its date and time: "1/2\t00:00:00\t".
    auto lead = [&](std::int64_t from) {
        char text[64] = {};
        const ReadOutcome got = pread_fully(fd.get(), text, sizeof text - 1, off_t(from));
        std::string line(text, got.bytes);
        const std::size_t tab = line.find('\t');
        const std::size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (tab2 == std::string::npos) return std::string();
        return line.substr(0, tab) + " " + line.substr(tab + 1, tab2 - tab - 1);
    };
    first = lead(second);
    last = lead(end_before + 1);
    return true;
}
