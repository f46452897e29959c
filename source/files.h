// Plain file access for the RZ1 and Z1D files: a descriptor that closes itself, and whole reads
// and writes that go on after an interrupted system call.
#pragma once

#include <sys/types.h> // ssize_t, off_t

#include <cstddef> // std::size_t
#include <utility> // std::exchange

static_assert(sizeof(off_t) >= 8, "file offsets are 64-bit");

// A file descriptor that closes itself.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { close(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Returns 0, or -1 when the system reports an error on closing.
    int close();

  private:
    int fd_ = -1;
};

// Reads up to n bytes; the count read (less only at the end of the file), -1 on an error.
ssize_t read_fully(int fd, void* to, std::size_t n);

// Reads up to n bytes from the offset on, without moving the file position; as read_fully.
ssize_t pread_fully(int fd, void* to, std::size_t n, off_t offset);

// Writes all n bytes; false on an error.
bool write_fully(int fd, const void* from, std::size_t n);
