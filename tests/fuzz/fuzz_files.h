// Pieces of the harnesses that run on project files: a fresh directory for one input, the count
// of open descriptors, and the sections of an input (a 2-byte length, then that many bytes).
#pragma once

#include "fuzz_support.h"

#include <dirent.h> // the open descriptors

#include <algorithm>    // std::min
#include <cstddef>      // std::size_t
#include <cstdint>      // the input's bytes
#include <cstdlib>      // mkdtemp
#include <filesystem>   // the directory
#include <string>       // a section's bytes
#include <system_error> // std::error_code

namespace fuzz {

// A section length that stands for "no such file".
inline constexpr std::size_t kNoFile = 0xFFFF;

// A fresh directory for one input, removed with everything in it when it goes.
class WorkDir {
  public:
    explicit WorkDir(const char* harness) {
        std::string pattern = (std::filesystem::temp_directory_path() /
                               (std::string("tessavo-fuzz-") + harness + "-XXXXXX"))
                                  .string();
        if (!mkdtemp(pattern.data())) fail("cannot create a directory for the %s", harness);
        path_ = pattern;
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The descriptors open in this process; -1 when they cannot be counted.
inline int open_descriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Takes the next section: its 2-byte length, then that many bytes (or what is left). False for a
// length of kNoFile: no such file.
inline bool take_section(const std::uint8_t*& p, std::size_t& left, std::string& bytes) {
    std::size_t length = 0;
    if (left >= 2) {
        length = std::size_t(p[0]) | std::size_t(p[1]) << 8;
        p += 2, left -= 2;
    } else {
        p += left, left = 0;
    }
    if (length == kNoFile) return false;
    length = std::min(length, left);
    bytes.assign(reinterpret_cast<const char*>(p), length);
    p += length, left -= length;
    return true;
}

} // namespace fuzz
