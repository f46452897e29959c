// The byte layout of the two input files, written once: the RXR header and its zone records, the
// RZ1 record and its geometry, and the little-endian readers and writers of their fields. The
// program, the sample-project writer, the benchmark and the tests' fixture writers all use it.
#pragma once

#include "calendar.h" // kDaySeconds

#include <array>   // the header's fields by index
#include <bit>     // std::bit_cast
#include <cstddef> // std::size_t
#include <cstdint> // fixed-width fields

// ---- Little-endian fields -------------------------------------------------------------------

// The signed 32-bit value stored little-endian at p.
inline std::int32_t le32(const unsigned char* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                     std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

// The 32-bit float stored little-endian at p.
inline float le_float(const unsigned char* p) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(le32(p)));
}

// Stores the value little-endian at p.
inline void put_le32(unsigned char* p, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void put_le_float(unsigned char* p, float value) {
    put_le32(p, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value)));
}

// ---- RXR file -------------------------------------------------------------------------------
// A header of 13 signed 32-bit fields, then, when rz1 is non-zero, one 32-byte record per 1D zone.
// No magic number, no padding, no checksum.

// The header fields in file order: field f lies at byte 4 * f.
enum RxrField : int {
    kType,  //  0: type code, logged only
    kStep,  //  4: seconds between two stored time steps
    kDate0, //  8: day number of the first stored results
    kTime0, // 12: seconds of day of the first stored results
    kDate1, // 16: day number of the last stored results
    kTime1, // 20: seconds of day of the last stored results (86400: the end of that day)
    kRzf,   // 24: logged only
    kRzm,   // 28: logged only
    kRz1,   // 32: non-zero when 1D-zone results were stored
    kNctm,  // 36: number of contaminants
    kNzone, // 40: number of zones, logged only
    kNZ1D,  // 44: number of 1D zones
    kNC1D,  // 48: number of 1D cells over all 1D zones
};
inline constexpr int kRxrFields = 13;
inline constexpr std::size_t kRxrHeaderBytes = 4 * kRxrFields;

// The fields' names as the run log shows them.
inline constexpr std::array<const char*, kRxrFields> kRxrFieldNames = {
    "type", "step", "date0", "time0",  "date1", "time1", "rzf",
    "rzm",  "rz1",  "_nctm", "_nzone", "_nZ1D", "_nC1D"};

// The run log shows the fields in file order on six lines: "     type 1, step 3600" and so on,
// this many fields on each.
inline constexpr std::array<int, 6> kRxrLogLineFields = {2, 2, 2, 3, 2, 2};

// The header as the program holds it: the fields under their own names, in file order.
struct RxrHeader {
    std::int32_t type, step, date0, time0, date1, time1, rzf, rzm, rz1;
    std::int32_t _nctm, _nzone, _nZ1D, _nC1D;

    // The field by its index in the file.
    std::int32_t& operator[](int f) { return (&type)[f]; }
    std::int32_t operator[](int f) const { return (&type)[f]; }
};
static_assert(sizeof(RxrHeader) == kRxrHeaderBytes, "the fields lie side by side");

// The header from its kRxrHeaderBytes bytes, and back.
inline RxrHeader rxr_header_from(const unsigned char* raw) {
    RxrHeader h{};
    for (int f = 0; f < kRxrFields; ++f) h[f] = le32(raw + 4 * f);
    return h;
}
inline void rxr_header_to(const RxrHeader& h, unsigned char* raw) {
    for (int f = 0; f < kRxrFields; ++f) put_le32(raw + 4 * f, h[f]);
}

// Zone record i begins at zone_record_offset(i); of its 32 bytes only the cell count is read.
inline constexpr std::size_t kZoneRecordBytes = 32;
inline constexpr std::size_t kZoneCellsOffset = 4; // int32: cells of the 1D zone

inline constexpr std::uint64_t zone_record_offset(std::uint64_t zone) {
    return kRxrHeaderBytes + kZoneRecordBytes * zone;
}

// ---- RZ1 file -------------------------------------------------------------------------------
// No header: one record per stored time step. A record is its stamp (the day number at 0 and the
// seconds of day at 4, both int32), then the values as float32, cell by cell and within a cell
// contaminant by contaminant.

inline constexpr std::size_t kStampBytes = 8;
inline constexpr std::size_t kStampDayOffset = 0;
inline constexpr std::size_t kStampTimeOffset = 4;

// Bytes of a record of that many values (cells times contaminants); INT64_MAX, larger than any
// file, when that would not fit in 64 bits. A negative count holds no value.
inline constexpr std::int64_t record_bytes(std::int64_t values) {
    if (values < 0) return std::int64_t(kStampBytes);
    if (values > (INT64_MAX - std::int64_t(kStampBytes)) / 4) return INT64_MAX;
    return values * 4 + std::int64_t(kStampBytes);
}

// Offset within a record of the value of contaminant m in 1D cell c.
inline constexpr std::int64_t value_offset(std::int64_t cell, std::int64_t m, std::int64_t nctm) {
    return std::int64_t(kStampBytes) + 4 * (cell * nctm + m);
}

// The record geometry of a header: record size, records per day and bytes per day. A day holds
// the times 0, step, 2 * step, ... up to 86400 - step, then 86400 (86400 / step + 1 records).
struct Geometry {
    std::int64_t record_size = 0;
    std::int64_t records_per_day = 0;
    std::int64_t bytes_per_day = 0; // INT64_MAX when it would not fit
};

// The geometry for a step of 1 to 86400 seconds.
inline Geometry record_geometry(const RxrHeader& h) {
    Geometry g;
    g.records_per_day = kDaySeconds / h.step + 1;
    g.record_size = record_bytes(std::int64_t(h._nctm) * h._nC1D);
    g.bytes_per_day = g.record_size > INT64_MAX / g.records_per_day
                          ? INT64_MAX
                          : g.records_per_day * g.record_size;
    return g;
}
