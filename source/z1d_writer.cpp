// The writer of one Z1D file.
#include "z1d_writer.h"

#include <sys/stat.h> // fstat: the size before cutting back
#include <unistd.h>   // ftruncate

WriteEnd Z1dWriter::start(const std::string& header) {
    if (started_) return failed_ ? WriteEnd::failed : WriteEnd::done;
    started_ = true;
    // A new file is empty already: emptying it would only make the system write it out at its
    // close.
    if (has_contents_ && ::ftruncate(fd_.get(), 0) != 0) {
        failed_ = true;
        return WriteEnd::failed;
    }
    wrote_ = true;
    std::size_t written = 0;
    const WriteEnd end = write(header.data(), header.size(), 0, written);
    if (end == WriteEnd::failed) failed_ = true;
    rows_start_ = std::int64_t(written);
    return end;
}

WriteEnd Z1dWriter::write(const char* text, std::size_t n, std::int64_t offset,
                          std::size_t& written) const {
    return regular_ ? pwrite_fully(fd_.get(), text, n, off_t(offset), written)
                    : write_fully(fd_.get(), text, n, stop_fd_, &written);
}

bool Z1dWriter::cut_to(std::int64_t size) {
    if (!regular_ || !wrote_) return true;
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && st.st_size <= size) return true;
    return ::ftruncate(fd_.get(), off_t(size)) == 0;
}
