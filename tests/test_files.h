// Pieces that several test programs share: the RXR header's fields in file order, little-endian
// field access on file bytes, and the address-space limit of a child run.
#pragma once

#include <sys/resource.h> // setrlimit
#include <unistd.h>       // sysconf

#include <cstdint>
#include <fstream>
#include <string>

// The RXR header fields in file order; field f lies at byte 4 * f.
enum Field {
    kType,
    kStep,
    kDate0,
    kTime0,
    kDate1,
    kTime1,
    kRzf,
    kRzm,
    kRz1,
    kNctm,
    kNzone,
    kNZ1D,
    kNC1D
};
inline constexpr const char* kFieldNames[13] = {"type",   "step",  "date0", "time0", "date1",
                                                "time1",  "rzf",   "rzm",   "rz1",   "_nctm",
                                                "_nzone", "_nZ1D", "_nC1D"};

// The little-endian 32-bit value at offset; bytes past the end read as 0.
inline std::int32_t le32_at(const std::string& bytes, std::size_t offset) {
    unsigned char b[4] = {};
    for (std::size_t i = 0; i < 4; ++i)
        if (offset + i < bytes.size()) b[i] = static_cast<unsigned char>(bytes[offset + i]);
    return static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                     std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
}

inline void put_le32(std::string& bytes, std::size_t offset, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// Lets a child map at most `gib` GiB more than it has, so that a run which takes memory without
// bound meets a refused request instead of the machine's limit.
inline void limit_address_space(unsigned gib) {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(statm >> pages)) return;
    rlim_t now = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
    struct rlimit limit {
        now + (rlim_t(gib) << 30), now + (rlim_t(gib) << 30)
    };
    setrlimit(RLIMIT_AS, &limit);
}
