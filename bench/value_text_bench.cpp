// Speed of value_text() against snprintf("%g") and std::to_chars(general, 6).
// Each formatter writes the values tab-separated into an 8 KiB buffer that is reused when full,
// as the output writer does; the "per_value" counter is the time per formatted value. The data
// sets are large enough that the branch predictor cannot learn them.

#include "value_text.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kValues = 1 << 16;
constexpr std::size_t kBufferBytes = 8192;

// Concentration-like data: log-uniform over 1e-9 .. 1e4, one value in ten exactly zero.
std::vector<float> typical_values() {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> exponent(-9.0, 4.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> v(kValues);
    for (float& x : v) x = unit(rng) < 0.1 ? 0.0f : float(std::pow(10.0, exponent(rng)));
    return v;
}

// Uniformly random bit patterns of finite floats, both signs, all exponents.
std::vector<float> random_finite_values() {
    std::mt19937 rng(54321);
    std::vector<float> v;
    while (v.size() < kValues) {
        const std::uint32_t bits = rng();
        if (((bits >> 23) & 0xFF) != 0xFF) v.push_back(std::bit_cast<float>(bits));
    }
    return v;
}

struct WithValueText {
    static char* write(char* out, float v) { return value_text(out, v); }
};
struct WithSnprintf {
    static char* write(char* out, float v) { return out + std::snprintf(out, 32, "%g", double(v)); }
};
struct WithToChars {
    static char* write(char* out, float v) {
        return std::to_chars(out, out + 32, v, std::chars_format::general, 6).ptr;
    }
};

template <class Formatter>
void run(benchmark::State& state, const std::vector<float>& values) {
    std::vector<char> buffer(kBufferBytes);
    char* const flush_at = buffer.data() + kBufferBytes - 64;
    for (auto _ : state) {
        char* out = buffer.data();
        for (float v : values) {
            out = Formatter::write(out, v);
            *out++ = '\t';
            if (out >= flush_at) {
                benchmark::DoNotOptimize(buffer.data());
                benchmark::ClobberMemory();
                out = buffer.data();
            }
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["per_value"] =
        benchmark::Counter(double(state.iterations()) * double(values.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const std::vector<float> kTypical = typical_values();
const std::vector<float> kRandom = random_finite_values();

void BM_typical_value_text(benchmark::State& s) {
    run<WithValueText>(s, kTypical);
}
void BM_typical_snprintf(benchmark::State& s) {
    run<WithSnprintf>(s, kTypical);
}
void BM_typical_to_chars(benchmark::State& s) {
    run<WithToChars>(s, kTypical);
}
void BM_random_bits_value_text(benchmark::State& s) {
    run<WithValueText>(s, kRandom);
}
void BM_random_bits_snprintf(benchmark::State& s) {
    run<WithSnprintf>(s, kRandom);
}
void BM_random_bits_to_chars(benchmark::State& s) {
    run<WithToChars>(s, kRandom);
}

BENCHMARK(BM_typical_value_text);
BENCHMARK(BM_typical_snprintf);
BENCHMARK(BM_typical_to_chars);
BENCHMARK(BM_random_bits_value_text);
BENCHMARK(BM_random_bits_snprintf);
BENCHMARK(BM_random_bits_to_chars);

} // namespace

BENCHMARK_MAIN();
