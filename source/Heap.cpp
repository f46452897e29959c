// Heap: the accounting allocator.
#include "Heap.h"

#include "reporter.h" // the reports of this unit, the run log

#include <cinttypes> // PRId64
#include <cstdlib>   // std::calloc, std::free
#include <string>    // message numbers

namespace {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// No machine serves a request this large; larger byte counts are refused without being counted,
// so that the totals can never wrap.
constexpr u128 kLargestRequest = u128(1) << 62;

std::int64_t allocated = 0;
std::int64_t freed = 0;

// Decimal text of a 128-bit count, with a minus sign when asked for.
std::string u128_text(u128 n, bool negative = false) {
    char text[48];
    char* p = text + sizeof text;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(n % 10));
        n /= 10;
    } while (n != 0);
    if (negative) *--p = '-';
    return std::string(p, text + sizeof text);
}

void* take(u128 size, const char* label) {
    if (size == 0) REPORT_FATAL(label, " too small to allocate");
    void* block = nullptr;
    if (size <= kLargestRequest) {
        allocated += static_cast<std::int64_t>(size);
        block = std::calloc(static_cast<std::size_t>(size), 1);
    }
    if (!block) {
        mem_report("Alc_E");
        log_printf("Attempting to allocate %s bytes\n", u128_text(size).c_str());
        REPORT_FATAL("Insufficient memory to allocate: ", label);
    }
    return block;
}

std::string i128_text(i128 n) {
    return u128_text(static_cast<u128>(n < 0 ? -n : n), n < 0);
}

// Bytes of the range lo..hi of elements of `size` bytes; FATAL for an inverted range.
u128 range_bytes(i128 lo, i128 hi, int size, const char* label) {
    if (hi < lo)
        REPORT_FATAL("Max index(", i128_text(hi), ") < min index(", i128_text(lo), "): ", label);
    return size > 0 ? static_cast<u128>(hi - lo + 1) * static_cast<u128>(size) : 0;
}

} // namespace

void* mem_alloc(std::uint64_t size, const char* label) {
    return take(size, label);
}

void* vec_alloc(std::int64_t lo, std::int64_t hi, int size, const char* label) {
    return take(range_bytes(lo, hi, size, label), label);
}

void** mat_alloc(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, int size,
                 const char* label) {
    void** rows = static_cast<void**>(take(range_bytes(r0, r1, sizeof(void*), label), label));
    i128 nrows = i128(r1) - r0 + 1;
    i128 ncols = i128(c1) - c0 + 1;
    char* block = nullptr;
    try {
        block =
            static_cast<char*>(take(range_bytes(c0, c0 + nrows * ncols - 1, size, label), label));
    } catch (...) { // the run ends here: the row table goes back first
        vec_free(rows, r0, r1, sizeof(void*), label);
        throw;
    }
    std::size_t row_bytes = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(size);
    for (i128 r = 0; r < nrows; ++r)
        rows[static_cast<std::size_t>(r)] = block + static_cast<std::size_t>(r) * row_bytes;
    return rows;
}

void mem_free(void* block, std::uint64_t size, const char* /*label*/) {
    freed += static_cast<std::int64_t>(size);
    std::free(block);
}

void vec_free(void* handle, std::int64_t lo, std::int64_t hi, int size, const char* label) {
    mem_free(handle, static_cast<std::uint64_t>((std::int64_t(hi) - lo + 1) * size), label);
}

void mat_free(void** rows, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
              int size, const char* label) {
    std::int64_t cells = (std::int64_t(r1) - r0 + 1) * (std::int64_t(c1) - c0 + 1);
    mem_free(rows[0], static_cast<std::uint64_t>(cells * size), label);
    vec_free(rows, r0, r1, sizeof(void*), label);
}

void mem_report(const char* label) {
    log_printf("%s: %" PRId64 " bytes allocated, %" PRId64 " freed, %" PRId64 " net\n", label,
               allocated, freed, allocated - freed);
}

std::int64_t mem_allocated() {
    return allocated;
}
std::int64_t mem_freed() {
    return freed;
}

void heap_reset() {
    allocated = 0;
    freed = 0;
}
