// Heap: the accounting allocator. Every block is zero-filled, carries a label for messages and is
// counted in two running totals, bytes allocated and bytes freed. A failed or invalid request ends
// the run with a FATAL report. Index ranges are inclusive (lo..hi) and taken as 64-bit values, so
// that a bound computed from a 32-bit count (count - 1) never wraps; every range of this program
// starts at 0, so a handle is the start of its block and element i lies at position i - lo.
#pragma once

#include <cstdint> // std::uint64_t, std::int64_t

// A zero-filled block of `size` bytes. FATAL "<label> too small to allocate" for 0 bytes;
// FATAL "Insufficient memory to allocate: <label>" (after the "Alc_E" line) when refused.
void* mem_alloc(std::uint64_t size, const char* label);

// A zero-filled vector of elements lo..hi of `size` bytes each. FATAL when hi < lo.
void* vec_alloc(std::int64_t lo, std::int64_t hi, int size, const char* label);

// A matrix of rows r0..r1 by columns c0..c1 with all values in one block, row after row.
// Returns the row table: entry r - r0 addresses row r, indexed by column - c0.
void** mat_alloc(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, int size,
                 const char* label);

// Releases count the bytes that the caller states; they check nothing.
void mem_free(void* block, std::uint64_t size, const char* label);
void vec_free(void* handle, std::int64_t lo, std::int64_t hi, int size, const char* label);
void mat_free(void** rows, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
              int size, const char* label);

// "<label>: <allocated> bytes allocated, <freed> freed, <net> net" into the run log.
void mem_report(const char* label);

// The running totals, and their reset for a new run in the same process (tests); the reset also
// returns a matrix row table that a run which ended inside mat_alloc left behind.
std::int64_t mem_allocated();
std::int64_t mem_freed();
void heap_reset();
