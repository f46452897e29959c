// Plain file access: a descriptor that closes itself, whole reads and writes, the opening of a
// Z1D file that may be a FIFO.
#include "files.h"

#include <cerrno>     // EINTR, EAGAIN, ENXIO
#include <fcntl.h>    // open, fcntl
#include <poll.h>     // the waits for a pipe and for the stop descriptor
#include <sys/stat.h> // fstat: the kind of file opened
#include <unistd.h>   // pread, write, pwrite, close, faccessat, readlink

#include <cstring> // std::strerror

int Fd::close() {
    return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0;
}

namespace {

PreadFunction pread_function = ::pread;

// Whether stop_fd is readable now, or turns readable within timeout_ms (-1: no limit) while fd
// (when >= 0) does not report `events`. Returns 1 for the stop, 0 for fd or the timeout.
bool stop_seen(int stop_fd, int fd, short events, int timeout_ms) {
    struct pollfd wait[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(wait, 2, timeout_ms);
        if (n >= 0) return (wait[1].revents & POLLIN) != 0;
        if (errno != EINTR) return false;
    }
}

} // namespace

ReadOutcome pread_fully(int fd, void* to, std::size_t n, off_t offset) {
    ReadOutcome r;
    while (r.bytes < n) {
        const ssize_t got = pread_function(fd, static_cast<char*>(to) + r.bytes, n - r.bytes,
                                           offset + off_t(r.bytes));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            r.failed = true;
            break;
        }
        r.bytes += std::size_t(got);
    }
    return r;
}

bool read_to_end(int fd, std::string& text) {
    constexpr std::size_t kBlock = std::size_t(1) << 16;
    for (;;) {
        const std::size_t at = text.size();
        text.resize(at + kBlock);
        const ssize_t got = ::read(fd, text.data() + at, kBlock);
        text.resize(at + std::size_t(got > 0 ? got : 0));
        if (got == 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

void files_use_pread(PreadFunction pread) {
    pread_function = pread ? pread : ::pread;
}

WriteEnd write_fully(int fd, const void* from, std::size_t n, int stop_fd, std::size_t* written) {
    std::size_t done = 0;
    WriteEnd end = WriteEnd::done;
    while (done < n) {
        const ssize_t put = ::write(fd, static_cast<const char*>(from) + done, n - done);
        if (put >= 0) {
            done += std::size_t(put);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            end = WriteEnd::failed;
            break;
        }
        // A pipe that is full: wait for room, or for the stop.
        if (stop_seen(stop_fd, fd, POLLOUT, -1)) {
            end = WriteEnd::stopped;
            break;
        }
    }
    if (written) *written = done;
    return end;
}

WriteEnd pwrite_fully(int fd, const void* from, std::size_t n, off_t offset, std::size_t& written) {
    for (written = 0; written < n;) {
        const ssize_t put = ::pwrite(fd, static_cast<const char*>(from) + written, n - written,
                                     offset + off_t(written));
        if (put > 0) {
            written += std::size_t(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        return WriteEnd::failed; // an error, or a file that takes no more (0 bytes)
    }
    return WriteEnd::done;
}

OpenOutcome open_for_z1d(const std::string& path, int stop_fd) {
    // How often a FIFO without reader is tried again: the system tells nobody when one comes.
    constexpr int kRetryMs = 10;
    OpenOutcome r;
    for (;;) {
        r.fd = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
        if (r.fd || errno != ENXIO) break;
        if (stop_seen(stop_fd, -1, 0, kRetryMs)) {
            r.stopped = true;
            return r;
        }
    }
    struct stat st {};
    if (!r.fd || ::fstat(r.fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        r.fd = Fd();
        return r;
    }
    r.regular = S_ISREG(st.st_mode);
    r.has_contents = r.regular && st.st_size > 0;
    // Only a pipe keeps writes that do not block: everything else is written as it comes.
    if (!S_ISFIFO(st.st_mode)) {
        const int flags = ::fcntl(r.fd.get(), F_GETFL);
        if (flags >= 0) ::fcntl(r.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return r;
}

int open_for_reading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {

// The directory part of a path, through its last '/'; "." for none.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string with_reason(const std::string& what) {
    return what + " (" + std::strerror(errno) + ")";
}

} // namespace

std::string why_not_writable(const std::string& path) {
    // The most links followed, as the system follows them.
    constexpr int kMaxLinks = 40;
    std::string target = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return "a directory is in its place";
            if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
                return with_reason("it cannot be written");
            return "";
        }
        if (errno != ENOENT) return with_reason("it cannot be opened");
        // Nothing is there, or a link that leads nowhere: the open creates the file it names.
        struct stat link {};
        if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char to[4096];
            const ssize_t n = ::readlink(target.c_str(), to, sizeof to);
            if (links >= kMaxLinks) errno = ELOOP;
            if (n < 0 || links >= kMaxLinks) return with_reason("it cannot be opened");
            const std::string next(to, std::size_t(n));
            target = next.starts_with('/') ? next : directory_of(target) + next;
            continue;
        }
        const std::string dir = directory_of(target);
        if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return with_reason("it cannot be created in " + dir);
        return "";
    }
}
