// Heap: the accounting allocator. Every block is zero-filled, carries a label for messages and is
// counted in two running totals, bytes allocated and bytes freed. A failed or invalid request ends
// the run with a FATAL report. Index ranges are inclusive (lo..hi) and taken as 64-bit values, so
// that a bound computed from a 32-bit count (count - 1) never wraps; every range of this program
// starts at 0, so a handle is the start of its block and element i lies at position i - lo.
// The totals are plain integers: only the run's own thread takes and returns accounted blocks
// (the worker and writer threads use memory of their own, outside the accounting).
#pragma once

#include <cstddef> // std::size_t
#include <cstdint> // std::uint64_t, std::int64_t
#include <span>    // views of a block's elements
#include <utility> // std::exchange

// ---- The allocator --------------------------------------------------------------------------

// A zero-filled block of `size` bytes. FATAL "<label> too small to allocate" for 0 bytes;
// FATAL "Insufficient memory to allocate: <label>" (after the "Alc_E" line) when refused.
void* mem_alloc(std::uint64_t size, const char* label);

// A zero-filled vector of elements lo..hi of `size` bytes each. FATAL when hi < lo.
void* vec_alloc(std::int64_t lo, std::int64_t hi, int size, const char* label);

// A matrix of rows r0..r1 by columns c0..c1 with all values in one block, row after row.
// Returns the row table: entry r - r0 addresses row r, indexed by column - c0. When the value
// block is refused, the row table already taken is returned before the run ends.
void** mat_alloc(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, int size,
                 const char* label);

// Releases count the bytes that the caller states; they check nothing.
void mem_free(void* block, std::uint64_t size, const char* label);
void vec_free(void* handle, std::int64_t lo, std::int64_t hi, int size, const char* label);
void mat_free(void** rows, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
              int size, const char* label);

// "<label>: <allocated> bytes allocated, <freed> freed, <net> net" into the run log.
void mem_report(const char* label);

// The running totals, and their reset for a new run in the same process (tests).
std::int64_t mem_allocated();
std::int64_t mem_freed();
void heap_reset();

// ---- Owning handles -------------------------------------------------------------------------
// A handle remembers how its block was taken (label, element size, index range) and returns it
// through the matching release exactly once: by release(), or when the handle goes, on every way
// out of a run. Handles move; they are never copied.

// A plain block of bytes (mem_alloc / mem_free).
class MemBlock {
  public:
    MemBlock() = default;
    MemBlock(std::uint64_t size, const char* label)
        : block_(mem_alloc(size, label)), size_(size), label_(label) {}
    MemBlock(MemBlock&& other) noexcept { swap(other); }
    MemBlock& operator=(MemBlock&& other) noexcept {
        MemBlock taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~MemBlock() { release(); }

    void release() {
        if (block_) mem_free(std::exchange(block_, nullptr), size_, label_);
    }
    void* get() const { return block_; }

  private:
    void swap(MemBlock& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(size_, other.size_);
        std::swap(label_, other.label_);
    }
    void* block_ = nullptr;
    std::uint64_t size_ = 0;
    const char* label_ = "";
};

// An index-range vector of T over lo..hi (vec_alloc / vec_free with the element size of T).
template <typename T>
class VecBlock {
  public:
    VecBlock() = default;
    VecBlock(std::int64_t lo, std::int64_t hi, const char* label)
        : data_(static_cast<T*>(vec_alloc(lo, hi, int(sizeof(T)), label))), lo_(lo), hi_(hi),
          label_(label) {}
    VecBlock(VecBlock&& other) noexcept { swap(other); }
    VecBlock& operator=(VecBlock&& other) noexcept {
        VecBlock taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~VecBlock() { release(); }

    void release() {
        if (data_) vec_free(std::exchange(data_, nullptr), lo_, hi_, int(sizeof(T)), label_);
    }
    T& operator[](std::int64_t i) const { return data_[i - lo_]; }
    T* data() const { return data_; }
    std::span<T> elements() const {
        return data_ ? std::span<T>(data_, std::size_t(hi_ - lo_ + 1)) : std::span<T>();
    }

  private:
    void swap(VecBlock& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(lo_, other.lo_);
        std::swap(hi_, other.hi_);
        std::swap(label_, other.label_);
    }
    T* data_ = nullptr;
    std::int64_t lo_ = 0, hi_ = -1;
    const char* label_ = "";
};

// An index-range matrix of T over rows r0..r1 and columns c0..c1 (mat_alloc / mat_free).
template <typename T>
class MatBlock {
  public:
    MatBlock() = default;
    MatBlock(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, const char* label)
        : rows_(mat_alloc(r0, r1, c0, c1, int(sizeof(T)), label)), r0_(r0), r1_(r1), c0_(c0),
          c1_(c1), label_(label) {}
    MatBlock(MatBlock&& other) noexcept { swap(other); }
    MatBlock& operator=(MatBlock&& other) noexcept {
        MatBlock taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~MatBlock() { release(); }

    void release() {
        if (rows_)
            mat_free(std::exchange(rows_, nullptr), r0_, r1_, c0_, c1_, int(sizeof(T)), label_);
    }
    // All values, row after row, from the first row's handle.
    T* values() const { return rows_ ? static_cast<T*>(rows_[0]) : nullptr; }

  private:
    void swap(MatBlock& other) noexcept {
        std::swap(rows_, other.rows_);
        std::swap(r0_, other.r0_);
        std::swap(r1_, other.r1_);
        std::swap(c0_, other.c0_);
        std::swap(c1_, other.c1_);
        std::swap(label_, other.label_);
    }
    void** rows_ = nullptr;
    std::int64_t r0_ = 0, r1_ = -1, c0_ = 0, c1_ = -1;
    const char* label_ = "";
};
