// Compares value_text() with snprintf("%g", (double)v) byte for byte.
//
//   check_value_text              all 2^32 float bit patterns, on every core
//   check_value_text --sample N   the boundary cases plus N pseudo-random patterns
//
// Prints "<patterns> patterns, <mismatches> mismatches, <seconds> s on <threads> threads" and the
// first mismatches; exits 1 on any mismatch.

#include "value_text.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Mismatch {
    std::uint32_t bits;
    std::string expected;
    std::string got;
};

constexpr std::size_t kKeepMismatches = 10;
constexpr unsigned char kGuard = 0xA5;

// Counts mismatches and keeps the ones with the lowest bit patterns. Locks only while a
// mismatch could still enter the kept list, so a badly broken build still finishes quickly.
class Results {
  public:
    void add(std::uint32_t bits, const char* expected, std::string got) {
        count_.fetch_add(1, std::memory_order_relaxed);
        if (bits >= worst_kept_.load(std::memory_order_relaxed)) return;
        std::lock_guard lock(mutex_);
        list_.push_back({bits, expected, std::move(got)});
        std::sort(list_.begin(), list_.end(), [](auto& a, auto& b) { return a.bits < b.bits; });
        if (list_.size() > kKeepMismatches) list_.pop_back();
        if (list_.size() == kKeepMismatches)
            worst_kept_.store(list_.back().bits, std::memory_order_relaxed);
    }
    std::uint64_t count() const { return count_.load(); }
    const std::vector<Mismatch>& list() const { return list_; }

  private:
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> worst_kept_{std::uint64_t(1) << 32};
    std::mutex mutex_;
    std::vector<Mismatch> list_;
};

// Checks one pattern; returns false on a mismatch.
bool check_one(std::uint32_t bits, Results& results) {
    const float v = std::bit_cast<float>(bits);
    char expected[64];
    const int len = std::snprintf(expected, sizeof expected, "%g", double(v));

    unsigned char buf[2 * kValueTextMax];
    std::memset(buf, kGuard, sizeof buf);
    char* const begin = reinterpret_cast<char*>(buf);
    const char* end = value_text(begin, v);
    const long got_len = end - begin;

    bool ok = got_len == len && std::memcmp(begin, expected, std::size_t(len)) == 0;
    bool guard_ok = true;
    for (int i = kValueTextMax; i < 2 * kValueTextMax; ++i) guard_ok &= buf[i] == kGuard;
    if (ok && guard_ok) return true;

    std::string got;
    if (got_len >= 0 && got_len <= kValueTextMax)
        got.assign(begin, std::size_t(got_len));
    else
        got = "<returned length " + std::to_string(got_len) + ">";
    if (!guard_ok) got += " <wrote past " + std::to_string(kValueTextMax) + " bytes>";
    results.add(bits, expected, std::move(got));
    return false;
}

unsigned thread_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// Runs check_one over patterns [0, total) given by pattern(i), in chunks handed out to threads.
template <class Pattern>
void run_parallel(std::uint64_t total, unsigned threads, Pattern pattern, Results& results,
                  bool progress) {
    constexpr std::uint64_t kChunk = 1 << 20;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};
    auto worker = [&] {
        for (;;) {
            const std::uint64_t first = next.fetch_add(kChunk);
            if (first >= total) return;
            const std::uint64_t last = std::min(total, first + kChunk);
            for (std::uint64_t i = first; i < last; ++i) check_one(pattern(i), results);
            const std::uint64_t now = done.fetch_add(last - first) + (last - first);
            if (progress && now / (total / 20) != (now - (last - first)) / (total / 20))
                std::fprintf(stderr, "  %3.0f%% done, %llu mismatches\n",
                             100.0 * double(now) / double(total),
                             static_cast<unsigned long long>(results.count()));
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& th : pool) th.join();
}

// splitmix64: fixed-seed pseudo-random patterns, identical on every machine.
std::uint64_t next_random(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

std::uint32_t float_bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// The pattern and its neighbours up to `ulps` steps away, staying within the 32-bit range.
void add_around(std::vector<std::uint32_t>& out, std::uint32_t bits, std::uint32_t ulps) {
    for (std::uint32_t d = 0; d <= ulps; ++d) {
        if (bits >= d) out.push_back(bits - d);
        if (bits <= UINT32_MAX - d) out.push_back(bits + d);
    }
}

void add_decimal(std::vector<std::uint32_t>& out, const std::string& text, std::uint32_t ulps) {
    add_around(out, float_bits(std::strtof(text.c_str(), nullptr)), ulps);
}

// Every float that lies exactly halfway between two six-digit results. Writing the value as
// (10d + 5) * 10^(X-6) with d a six-digit integer, it is a float only for -3 <= X <= 7.
void add_ties(std::vector<std::uint32_t>& out) {
    for (int x = -3; x <= 7; ++x) {
        for (std::uint64_t d = 100000; d <= 999999; ++d) {
            const std::uint64_t odd_digits = 10 * d + 5;
            double value;
            if (x >= 6) {
                std::uint64_t scale = 1;
                for (int i = 6; i < x; ++i) scale *= 10;
                value = double(odd_digits * scale); // below 2^53: exact
            } else {
                // (10d + 5) / 10^(6-X) is a binary fraction only if 5^(6-X) divides 10d + 5.
                std::uint64_t pow5 = 1;
                for (int i = x; i < 6; ++i) pow5 *= 5;
                if (odd_digits % pow5) continue;
                value = std::ldexp(double(odd_digits / pow5), x - 6);
            }
            const float f = float(value);
            if (double(f) != value) continue; // not representable as a float
            add_around(out, float_bits(f), 1);
        }
    }
}

std::vector<std::uint32_t> boundary_patterns() {
    std::vector<std::uint32_t> out;
    for (int e = -46; e <= 39; ++e) {
        const std::string ex = "e" + std::to_string(e);
        add_decimal(out, "1" + ex, 3);            // powers of ten
        add_decimal(out, "9.999995" + ex, 8);     // rounds up to the next power of ten
        add_decimal(out, "9.9999949999" + ex, 3); // just below that
        add_decimal(out, "1.000005" + ex, 3);     // first tie above a power of ten
    }
    // Where the fixed form starts and stops, on either side of the rounding.
    for (const char* text : {"1e-5", "9.999995e-6", "1e-4", "9.999995e-5", "1e5", "99999.95", "1e6",
                             "999999.5", "1e7", "9999995"})
        add_decimal(out, text, 64);
    add_ties(out);
    // Every binade edge: the power-of-ten estimate changes with the binary exponent.
    for (std::uint32_t field = 1; field <= 255; ++field) add_around(out, field << 23, 2);
    // Subnormals: smallest, largest, each leading-bit position, and FLT_MIN.
    for (std::uint32_t b = 0; b <= 64; ++b) out.push_back(b);
    for (int bit = 0; bit < 23; ++bit) add_around(out, std::uint32_t(1) << bit, 2);
    add_around(out, 0x007FFFFF, 64);
    add_around(out, 0x00800000, 64);
    // FLT_MAX and the top binade up to infinity, then the NaNs.
    for (std::uint32_t b = 0x7F7FFF00; b <= 0x7F800000; ++b) out.push_back(b);
    for (std::uint32_t nan : {0x7F800001u, 0x7F800002u, 0x7FA5A5A5u, 0x7FBFFFFFu, 0x7FC00000u,
                              0x7FC00001u, 0x7FD00000u, 0x7FFFFFFFu})
        out.push_back(nan);
    // All of the above with the sign bit set too (covers -0, -inf, -nan).
    const std::size_t positive = out.size();
    for (std::size_t i = 0; i < positive; ++i) out.push_back(out[i] ^ 0x80000000u);
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: check_value_text [--sample N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool sample = false;
    std::uint64_t random_count = 0;
    if (argc == 3 && std::strcmp(argv[1], "--sample") == 0) {
        char* end = nullptr;
        random_count = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end) return usage();
        sample = true;
    } else if (argc != 1) {
        return usage();
    }

    const unsigned threads = thread_count();
    Results results;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t total;
    if (sample) {
        std::vector<std::uint32_t> patterns = boundary_patterns();
        std::uint64_t state = 20240611;
        for (std::uint64_t i = 0; i < random_count; ++i)
            patterns.push_back(std::uint32_t(next_random(state)));
        std::sort(patterns.begin(), patterns.end());
        patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
        total = patterns.size();
        run_parallel(
            total, threads, [&](std::uint64_t i) { return patterns[i]; }, results, false);
    } else {
        total = std::uint64_t(1) << 32;
        run_parallel(
            total, threads, [](std::uint64_t i) { return std::uint32_t(i); }, results, true);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("%llu patterns, %llu mismatches, %.1f s on %u threads\n",
                static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(results.count()), seconds, threads);
    for (const Mismatch& m : results.list())
        std::printf("  0x%08X: expected \"%s\", got \"%s\"\n", m.bits, m.expected.c_str(),
                    m.got.c_str());
    return results.count() ? 1 : 0;
}
