// Tests of the accounting allocator: zero-filled blocks, the totals, the matrix layout and the
// FATAL reports of invalid and refused requests.
#include "support.h"

#include <cstring>

namespace {

// Calls the allocator with small index ranges and checks the memory it returns, its running byte
// totals and the text of failing requests. Freeing a block raises the freed total and leaves the
// allocated one as it was, so a balanced run shows equal totals. Requests that must fail go
// through fatal_of, which catches RunEnded and hands back the captured error text.
class Allocator : public InProcess {
  protected:
    // Runs the request, expecting the run to end; returns what standard error showed.
    template <typename F>
    std::string fatal_of(F request) {
        // With no input to read, the pause after a FATAL message meets the end of input and
        // returns.
        answers("");
        ::testing::internal::CaptureStderr();
        // A failed EXPECT_THROW does not leave the function, so the capture is still ended below.
        EXPECT_THROW(request(), RunEnded);
        return ::testing::internal::GetCapturedStderr();
    }
    static constexpr const char* kPause = "Press the ENTER key to continue...";
};

TEST_F(Allocator, VectorIsZeroFilledAndCounted) {
    auto* one = static_cast<unsigned char*>(vec_alloc(0, 0, 1, "one"));
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(mem_allocated(), 1);
    // Both bounds belong to the range: 0 to 99 is 100 elements of 4 bytes, which takes the total
    // from 1 to 401.
    auto* ints = static_cast<std::int32_t*>(vec_alloc(0, 99, 4, "ints"));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ints[i], 0);
    EXPECT_EQ(mem_allocated(), 401);
    vec_free(ints, 0, 99, 4, "ints");
    vec_free(one, 0, 0, 1, "one");
    EXPECT_EQ(mem_freed(), 401);
}

TEST_F(Allocator, MatrixRowsAddressOneContiguousBlock) {
    void** rows = mat_alloc(0, 2, 0, 3, 4, "m");
    EXPECT_EQ(mem_allocated(), 12 * 4 + 3 * 8); // values and the row table
    auto* block = static_cast<float*>(rows[0]);
    // Fills all 12 values through the first row pointer alone. Read back by row and column, row 2,
    // column 3 must hold 2 * 4 + 3 = 11.
    for (int i = 0; i < 12; ++i) block[i] = static_cast<float>(i);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(static_cast<float*>(rows[r])[c], float(r * 4 + c));
    mat_free(rows, 0, 2, 0, 3, 4, "m");
    EXPECT_EQ(mem_freed(), 12 * 4 + 3 * 8);
}

TEST_F(Allocator, FinalLineShowsTheTotals) {
    auto log = open_log();
    void* a = mem_alloc(10240, "z1dbuf");
    void* b = vec_alloc(0, 4, 8, "output file handles");
    vec_free(b, 0, 4, 8, "output file handles");
    mem_free(a, 10240, "z1dbuf");
    mem_report("Final");
    log_close();
    // 10240 bytes plus 5 elements of 8 bytes make 10280.
    EXPECT_TRUE(read_file(log).ends_with("Final: 10280 bytes allocated, 10280 freed, 0 net\n"));
}

TEST_F(Allocator, InvertedRangesAreFatal) {
    EXPECT_EQ(fatal_of([] { vec_alloc(0, -1, 4, "zone cells array"); }),
              std::string("FATAL Max index(-1) < min index(0): zone cells array\n") + kPause);
    EXPECT_EQ(mem_allocated(), 0);
}

TEST_F(Allocator, MatrixWithoutColumnsFailsAfterItsRowTable) {
    EXPECT_EQ(fatal_of([] { mat_alloc(0, 9, 0, -1, 4, "ZC1D"); }),
              std::string("FATAL Max index(-1) < min index(0): ZC1D\n") + kPause);
    // The table for 10 rows is already counted when the column range is refused.
    EXPECT_EQ(mem_allocated(), 10 * 8);
}

TEST_F(Allocator, MatrixWithoutRowsNamesTheRows) {
    EXPECT_EQ(fatal_of([] { mat_alloc(0, -1, 0, 2, 4, "ZC1D"); }),
              std::string("FATAL Max index(-1) < min index(0): ZC1D\n") + kPause);
}

TEST_F(Allocator, ZeroBytesAreTooSmall) {
    EXPECT_EQ(fatal_of([] { mem_alloc(0, "z1dbuf"); }),
              std::string("FATAL z1dbuf too small to allocate\n") + kPause);
}

TEST_F(Allocator, RefusedRequestReportsTheTotalsFirst) {
    auto log = open_log();
    void* a = mem_alloc(500, "a");
    // The freed total takes the size the caller states: 200 of the 500 bytes, leaving 300 net.
    mem_free(a, 200, "a");
    const std::uint64_t huge = std::uint64_t(1) << 61; // no machine holds it
    EXPECT_TRUE(
        fatal_of([&] {
            mem_alloc(huge, "ZC1D");
        }).ends_with(std::string("FATAL Insufficient memory to allocate: ZC1D\n") + kPause));
    // The refused bytes are already in the totals when the report is written.
    std::string total = std::to_string(500 + huge);
    std::string net = std::to_string(300 + huge);
    std::string text = read_file(log);
    EXPECT_NE(text.find("Alc_E: " + total + " bytes allocated, 200 freed, " + net +
                        " net\n"
                        "Attempting to allocate " +
                        std::to_string(huge) +
                        " bytes\n"
                        "FATAL  (file Heap, line "),
              std::string::npos)
        << text;
}

TEST_F(Allocator, ByteCountsBeyond32BitsAreNeverServedSmaller) {
    // 2^31 elements of 2^31 bytes: far more than any machine, and more than 32 bits can count.
    const std::string refused =
        std::string("FATAL Insufficient memory to allocate: ZC1D\n") + kPause;
    // Cut to 32 bits, this size would be 2^31 bytes, a request that could succeed.
    EXPECT_TRUE(fatal_of([] { vec_alloc(0, INT32_MAX, INT32_MAX, "ZC1D"); }).ends_with(refused));
    EXPECT_TRUE(
        fatal_of([] { mat_alloc(0, 65535, 0, INT32_MAX - 1, 4, "ZC1D"); }).ends_with(refused));
    EXPECT_GE(mem_allocated(), 0) << "the totals never wrap";
}

} // namespace
