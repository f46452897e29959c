// Pieces that several test programs share: the one whole-file read, little-endian fields of file
// bytes held in a string (over file_layout.h), the months of the year, the fixture project as its
// files hold it, and the address-space limit of a child run.
#pragma once

#include "file_layout.h"

#include <sys/resource.h> // setrlimit
#include <unistd.h>       // sysconf

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// ---- Files and their bytes -------------------------------------------------------------------

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    for (std::size_t got = 1; got > 0;) {
        const std::size_t at = text.size();
        text.resize(at + (std::size_t(1) << 20));
        got = std::fread(text.data() + at, 1, std::size_t(1) << 20, f);
        text.resize(at + got);
    }
    std::fclose(f);
    return text;
}

// The little-endian 32-bit value at offset; bytes past the end read as 0.
inline std::int32_t le32(const std::string& bytes, std::size_t offset) {
    unsigned char b[4] = {};
    for (std::size_t i = 0; i < 4; ++i)
        if (offset + i < bytes.size()) b[i] = static_cast<unsigned char>(bytes[offset + i]);
    return le32(b);
}

// The little-endian float at offset; bytes past the end read as 0.
inline float le_float(const std::string& bytes, std::size_t offset) {
    return std::bit_cast<float>(le32(bytes, offset));
}

// Stores the value little-endian at offset, which lies inside the bytes.
inline void put_le32(std::string& bytes, std::size_t offset, std::int32_t value) {
    put_le32(reinterpret_cast<unsigned char*>(bytes.data() + offset), value);
}

// Overwrites four bytes of the file at offset with the value, little-endian.
inline void patch_le32(const std::filesystem::path& path, std::uint64_t offset,
                       std::int32_t value) {
    unsigned char bytes[4];
    put_le32(bytes, value);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes), 4);
    if (!f) throw std::runtime_error("cannot patch " + path.string());
}

// Waits until the text of the file holds `part`, looking every millisecond; false after a hang
// guard of `seconds`. A sync point of a test, not a measure of speed.
inline bool wait_for_text(const std::filesystem::path& path, const std::string& part,
                          int seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (read_file(path).find(part) == std::string::npos) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- The calendar ----------------------------------------------------------------------------

// The months of the 365-day year: the name the program shows and the number of days.
struct Month {
    const char* name;
    int days;
};
inline constexpr std::array<Month, 12> kMonths = {{{"Jan", 31},
                                                   {"Feb", 28},
                                                   {"Mar", 31},
                                                   {"Apr", 30},
                                                   {"May", 31},
                                                   {"Jun", 30},
                                                   {"Jul", 31},
                                                   {"Aug", 31},
                                                   {"Sep", 30},
                                                   {"Oct", 31},
                                                   {"Nov", 30},
                                                   {"Dec", 31}}};

// ---- The fixture project ---------------------------------------------------------------------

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
    RxrHeader field{}; // by RxrField
    std::vector<int> zone_cells;
    std::vector<Record> records;

    int nctm() const { return field[kNctm]; }
    std::int64_t record_size() const {
        return record_bytes(std::int64_t(field[kNctm]) * field[kNC1D]);
    }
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
    p.rxr = read_file(p.rxr_path());
    p.rz1 = read_file(p.rz1_path());
    for (int f = 0; f < kRxrFields; ++f) p.field[f] = le32(p.rxr, 4 * std::size_t(f));
    for (int z = 0; z < p.field[kNZ1D]; ++z)
        p.zone_cells.push_back(
            le32(p.rxr, zone_record_offset(std::uint64_t(z)) + kZoneCellsOffset));
    const auto size = static_cast<std::size_t>(p.record_size());
    if (size <= kStampBytes) return p;
    const std::size_t nvalues = (size - kStampBytes) / 4;
    for (std::size_t at = 0; at + size <= p.rz1.size(); at += size) {
        Project::Record r{
            le32(p.rz1, at + kStampDayOffset), le32(p.rz1, at + kStampTimeOffset), {}};
        r.values.resize(nvalues);
        for (std::size_t i = 0; i < nvalues; ++i)
            r.values[i] = le_float(p.rz1, at + kStampBytes + 4 * i);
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
