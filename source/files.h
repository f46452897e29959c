// Plain file access for the RZ1 and Z1D files: a descriptor that closes itself, whole reads that
// tell how far they got before an error, whole writes that a stop descriptor can end while they
// wait for a pipe, whole writes at an offset, and the opening of a Z1D file that waits for the
// reader of a FIFO.
#pragma once

#include <sys/types.h> // ssize_t, off_t

#include <cstddef> // std::size_t
#include <string>  // paths, whole texts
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
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Returns 0, or -1 when the system reports an error on closing.
    int close();

  private:
    int fd_ = -1;
};

// ---- Reading --------------------------------------------------------------------------------

// How a whole read ended: `bytes` were read, all of them good; fewer than asked when the file
// ended there or, with `failed`, when the system reported an error for the bytes after them.
struct ReadOutcome {
    std::size_t bytes = 0;
    bool failed = false;
};

// Reads n bytes from the offset on, without moving the file position, going on after a short
// count or an interrupted call until the n bytes are there, the file ends or an error comes.
ReadOutcome pread_fully(int fd, void* to, std::size_t n, off_t offset);

// Appends what is left of fd to text, reading in turn (a pipe will do) and going on after an
// interrupted call; false when the system reports an error.
bool read_to_end(int fd, std::string& text);

// The pread that pread_fully calls: the system's, or a stand-in of the fault tests (nullptr
// restores the system's). Set it only while no read runs.
using PreadFunction = ssize_t (*)(int fd, void* to, std::size_t n, off_t offset);
void files_use_pread(PreadFunction pread);

// ---- Writing --------------------------------------------------------------------------------

// How a whole write ended.
enum class WriteEnd {
    done,    // every byte is written
    failed,  // the system refused a write (a full disk, a pipe without reader)
    stopped, // a pipe that took no more was given up because stop_fd turned readable
};

// Writes all n bytes. On a descriptor that does not block (a FIFO opened by open_for_z1d) it
// waits for room in the pipe, or until stop_fd (when >= 0) turns readable. The bytes that went
// out go to *written when it is given.
WriteEnd write_fully(int fd, const void* from, std::size_t n, int stop_fd = -1,
                     std::size_t* written = nullptr);

// Writes all n bytes at the offset, without moving the file position, going on after a short
// count or an interrupted call; `written` tells how many went out.
WriteEnd pwrite_fully(int fd, const void* from, std::size_t n, off_t offset, std::size_t& written);

// ---- Opening a Z1D file ---------------------------------------------------------------------

// How open_for_z1d ended.
struct OpenOutcome {
    Fd fd;
    bool stopped = false;      // a FIFO without reader was waited for until stop_fd turned readable
    bool regular = false;      // a regular file (not a pipe, a FIFO or a device)
    bool has_contents = false; // a regular file that is not empty
};

// Opens the path for writing, created when missing, as it stands (nothing is emptied). A FIFO
// is opened without waiting in the system for its reader: while it has none, the open is tried
// again every few milliseconds until it has one or stop_fd (when >= 0) turns readable; its
// writes then do not block (see write_fully). A directory, or a path that cannot be opened,
// gives no descriptor.
OpenOutcome open_for_z1d(const std::string& path, int stop_fd);

// Opens an input file for reading without waiting for the writer of a FIFO; -1 when it cannot
// be opened.
int open_for_reading(const std::string& path);

// ---- Whether a file can be written ------------------------------------------------------------

// Whether open_for_z1d could open the path for writing (creating the file when missing), told
// from what is there and from what this process may do (faccessat with its effective ids),
// without creating or changing anything. Empty when it could; otherwise why not, as a phrase:
// "a directory is in its place", "it cannot be written (Permission denied)", "it cannot be
// created in out/ (Read-only file system)". A link that leads nowhere is followed to the file
// that the open would create.
std::string why_not_writable(const std::string& path);
