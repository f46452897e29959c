// Pieces that several test programs share: the RXR header's fields in file order, little-endian
// field access on file bytes, the fixture project as its files hold it, and the address-space
// limit of a child run.
#pragma once

#include <sys/resource.h> // setrlimit
#include <unistd.h>       // sysconf

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

// ---- The fixture project ---------------------------------------------------------------------

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A project's two files dir/name.rxr and dir/name.rz1: their bytes as written, and what they hold
// as read without the program: the header fields, the zone cell counts and every whole record.
struct Project {
    struct Record {
        int day, time;
        std::vector<float> values; // [cell * nctm + contaminant]
    };
    std::filesystem::path dir;
    std::string name;
    std::string rxr, rz1;
    std::int32_t field[13] = {};
    std::vector<int> zone_cells;
    std::vector<Record> records;

    int nctm() const { return field[kNctm]; }
    std::int64_t record_size() const { return std::int64_t(field[kNctm]) * field[kNC1D] * 4 + 8; }
    std::filesystem::path base() const { return dir / name; }
    std::filesystem::path rxr_path() const { return dir / (name + ".rxr"); }
    std::filesystem::path rz1_path() const { return dir / (name + ".rz1"); }

    const Record& at(int day, int time) const {
        for (const Record& r : records)
            if (r.day == day && r.time == time) return r;
        throw std::runtime_error("no record for day " + std::to_string(day) + " time " +
                                 std::to_string(time));
    }

    // Writes the files back as they were loaded.
    void restore() const {
        for (const auto& [path, bytes] :
             {std::pair{rxr_path(), &rxr}, std::pair{rz1_path(), &rz1}}) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes->data(), std::streamsize(bytes->size()));
            if (!out) throw std::runtime_error("cannot write " + path.string());
        }
    }
};

inline Project load_project(const std::filesystem::path& dir, const std::string& name) {
    Project p;
    p.dir = dir;
    p.name = name;
    p.rxr = file_bytes(p.rxr_path());
    p.rz1 = file_bytes(p.rz1_path());
    for (int i = 0; i < 13; ++i) p.field[i] = le32_at(p.rxr, 4u * static_cast<unsigned>(i));
    for (int z = 0; z < p.field[kNZ1D]; ++z)
        p.zone_cells.push_back(le32_at(p.rxr, 52u + 32u * static_cast<unsigned>(z) + 4u));
    const auto size = static_cast<std::size_t>(p.record_size());
    if (size <= 8) return p;
    const std::size_t nvalues = (size - 8) / 4;
    for (std::size_t at = 0; at + size <= p.rz1.size(); at += size) {
        Project::Record r{le32_at(p.rz1, at), le32_at(p.rz1, at + 4), {}};
        r.values.resize(nvalues);
        std::memcpy(r.values.data(), p.rz1.data() + at + 8, nvalues * 4); // little-endian host
        p.records.push_back(std::move(r));
    }
    return p;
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
