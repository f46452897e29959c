// Plain file access: a descriptor that closes itself, whole reads and writes.
#include "files.h"

#include <cerrno>   // EINTR
#include <unistd.h> // read, pread, write, close

int Fd::close() {
    return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0;
}

namespace {

// Reads until n bytes are there or the file ends: read(done) reads more after the first done
// bytes.
template <typename Read>
ssize_t read_until(std::size_t n, Read read) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = read(done);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += std::size_t(got);
    }
    return ssize_t(done);
}

} // namespace

ssize_t read_fully(int fd, void* to, std::size_t n) {
    return read_until(
        n, [&](std::size_t done) { return ::read(fd, static_cast<char*>(to) + done, n - done); });
}

ssize_t pread_fully(int fd, void* to, std::size_t n, off_t offset) {
    return read_until(n, [&](std::size_t done) {
        return ::pread(fd, static_cast<char*>(to) + done, n - done, offset + off_t(done));
    });
}

bool write_fully(int fd, const void* from, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t put = ::write(fd, static_cast<const char*>(from) + done, n - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(put);
    }
    return true;
}
