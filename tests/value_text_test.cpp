// Unit tests of value_text(): named edge cases with their literal text, and whole binades
// compared with snprintf("%g").

#include "case_name.h"
#include "value_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The length comes from the end pointer that value_text() returns, so the text needs no
// terminating zero, and the buffer has just the kValueTextMax bytes that a caller is told to
// provide.
std::string text_of(float v) {
    char buf[kValueTextMax];
    const char* end = value_text(buf, v);
    return std::string(buf, std::size_t(end - buf));
}

// The reference for the tests. Widening a float to double is exact, so %g rounds the float's true
// value to six significant digits, not the decimal literal it was written as.
std::string printf_text(float v) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%g", double(v));
    return std::string(buf, std::size_t(n));
}

// Reaches values by their bit pattern: a NaN with a chosen sign and payload has no decimal
// literal, and subnormals can be counted in steps, 0x00000003 being three times the smallest.
float from_bits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// The names are free text with spaces and signs, which gtest does not accept in a test name; they
// pass through case_name<Case> when the suite is instantiated.
struct Case {
    const char* name;
    float value;
    const char* expected;
};

// The form depends on the decimal exponent after rounding to six digits: fixed from -4 to 5,
// exponent form outside. So 999999.5 is a tie that goes to the even 1000000 and prints as 1e+06,
// while 9.999996e-05 rounds up to 0.0001 and turns fixed. A literal is first rounded to a float:
// 99999.95f is stored as 99999.953125, which is above the tie and gives 100000.
const Case kCases[] = {
    {"zero", 0.0f, "0"},
    {"negative zero", -0.0f, "-0"},
    {"one", 1.0f, "1"},
    {"minus one", -1.0f, "-1"},
    {"one and a half", 1.5f, "1.5"},
    {"a tenth", 0.1f, "0.1"},
    {"a third", 1.0f / 3.0f, "0.333333"},
    {"two thirds rounds up", 2.0f / 3.0f, "0.666667"},
    {"pi", 3.14159265f, "3.14159"},
    {"hundred", 100.0f, "100"},
    {"six-digit integer", 999999.0f, "999999"},
    {"largest fixed power of ten", 100000.0f, "100000"},
    {"first exponent-form power of ten", 1000000.0f, "1e+06"},
    {"just below a million stays fixed", 999999.4375f, "999999"},
    {"rounds up to a million", 999999.5f, "1e+06"},
    {"tie at 1e6 scale rounds to even down", 1234565.0f, "1.23456e+06"},
    {"tie at 1e6 scale rounds to even up", 1234575.0f, "1.23458e+06"},
    {"negative tie", -1234565.0f, "-1.23456e+06"},
    {"half tie rounds to even down", 123456.5f, "123456"},
    {"half tie rounds to even up", 123457.5f, "123458"},
    {"tie above a power of ten", 100000.5f, "100000"},
    {"tie just above a power of ten rounds up", 100001.5f, "100002"},
    {"hundreds tie at 1e7 scale", 12345650.0f, "1.23456e+07"},
    {"small tie 1/512 rounds to even", 0.001953125f, "0.00195312"},
    {"small tie 3/512 rounds up", 0.005859375f, "0.00585938"},
    {"99999.95 rounds up to 100000", 99999.95f, "100000"},
    {"99999.945 stays below", 99999.945f, "99999.9"},
    {"smallest fixed power of ten", 0.0001f, "0.0001"},
    {"fixed with four leading zeros", 0.000123456f, "0.000123456"},
    {"largest below 1e-4 in exponent form", 9.99999e-05f, "9.99999e-05"},
    {"9.999995e-5 region rounds up to fixed", 9.999996e-05f, "0.0001"},
    {"1e-5 in exponent form", 1e-05f, "1e-05"},
    {"rounds up to 1e-05", 9.999996e-06f, "1e-05"},
    {"eight digits", 123456789.0f, "1.23457e+08"},
    {"2^24", 16777216.0f, "1.67772e+07"},
    {"1e38", 1e38f, "1e+38"},
    {"subnormal near 1e-38", 1e-38f, "1e-38"},
    {"largest finite", FLT_MAX, "3.40282e+38"},
    {"negative largest finite", -FLT_MAX, "-3.40282e+38"},
    {"smallest normal", FLT_MIN, "1.17549e-38"},
    {"largest subnormal", from_bits(0x007FFFFF), "1.17549e-38"},
    {"smallest subnormal", from_bits(0x00000001), "1.4013e-45"},
    {"three times the smallest subnormal", from_bits(0x00000003), "4.2039e-45"},
    {"negative smallest subnormal", from_bits(0x80000001), "-1.4013e-45"},
    {"infinity", from_bits(0x7F800000), "inf"},
    {"negative infinity", from_bits(0xFF800000), "-inf"},
    {"quiet nan", from_bits(0x7FC00000), "nan"},
    {"negative quiet nan", from_bits(0xFFC00000), "-nan"},
    {"signalling nan", from_bits(0x7F800001), "nan"},
    {"negative signalling nan", from_bits(0xFF800001), "-nan"},
    {"nan with full payload", from_bits(0x7FFFFFFF), "nan"},
    {"negative nan with full payload", from_bits(0xFFFFFFFF), "-nan"},
};

class EdgeCase : public testing::TestWithParam<Case> {};

// The literal is checked against both value_text() and printf, so a mistake in the table shows up
// as such and is not taken for a fault of value_text().
TEST_P(EdgeCase, MatchesExpectedTextAndPrintf) {
    const Case& c = GetParam();
    EXPECT_EQ(text_of(c.value), c.expected);
    EXPECT_EQ(printf_text(c.value), c.expected) << "the table itself disagrees with printf";
}

INSTANTIATE_TEST_SUITE_P(Table, EdgeCase, testing::ValuesIn(kCases), case_name<Case>);

// Every float of a range of bit patterns against printf, checking also that nothing is written
// past kValueTextMax bytes.
struct Range {
    const char* name;
    std::uint32_t first;
    std::uint32_t count;
};

// A binade is 1u << 23 patterns, since a float has 23 fraction bits. 0x49000000 is 2^19, so its
// range runs from 524288 to just below 1048576 and crosses the change to exponent form at 1e6. The
// range from 0x7F000000 ends at 0x7F7FFFFF, the pattern before infinity. The last range starts at
// zero and covers an eighth of the subnormal patterns.
const Range kRanges[] = {
    {"binade_2p19_holds_1e6_and_its_ties", 0x49000000, 1u << 23},
    {"binade_2m17_holds_1e_5", 0x37000000, 1u << 23},
    {"binade_2m14_holds_1e_4", 0x38800000, 1u << 23},
    {"top_binade_up_to_flt_max", 0x7F000000, 1u << 23},
    {"lowest_subnormals", 0x00000000, 1u << 20},
};

class WholeRange : public testing::TestWithParam<Range> {};

TEST_P(WholeRange, MatchesPrintf) {
    const Range& r = GetParam();
    int failures = 0;
    // Ten mismatches end the loop, as a general error would otherwise report millions of them.
    for (std::uint32_t i = 0; i < r.count && failures < 10; ++i) {
        const std::uint32_t bits = r.first + i;
        const float v = from_bits(bits);
        char expected[64];
        const int len = std::snprintf(expected, sizeof expected, "%g", double(v));
        // The buffer is twice the allowed size and filled with '#', so that a write up to
        // kValueTextMax bytes past the limit lands in memory the test owns and can be seen there.
        char buf[2 * kValueTextMax];
        std::memset(buf, '#', sizeof buf);
        const char* end = value_text(buf, v);
        // The lengths are compared first; memcmp then looks only at bytes that value_text() claims
        // to have written. The upper half must still be all '#'.
        const bool ok =
            end - buf == len && std::memcmp(buf, expected, std::size_t(len)) == 0 &&
            std::string(buf + kValueTextMax, kValueTextMax) == std::string(kValueTextMax, '#');
        if (!ok) {
            ++failures;
            // The length is clamped to 0..kValueTextMax because a wrong end pointer may be what
            // failed, and a string built from it unclamped could read outside the buffer.
            ADD_FAILURE() << "bits 0x" << std::hex << bits << ": expected \"" << expected
                          << "\", got \""
                          << std::string(buf, std::size_t(std::max<long>(
                                                  0, std::min<long>(end - buf, kValueTextMax))))
                          << "\"";
        }
    }
    EXPECT_EQ(failures, 0);
}

// These names hold only letters, digits and underscores, so they serve as test names unchanged. A
// new range needs a name of the same kind.
INSTANTIATE_TEST_SUITE_P(Floats, WholeRange, testing::ValuesIn(kRanges),
                         [](const testing::TestParamInfo<Range>& instance) {
                             return std::string(instance.param.name);
                         });

} // namespace
