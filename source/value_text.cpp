// The value text of the Z1D files: a float widened to double, written exactly as "%g" writes it,
// with integer arithmetic and tables built at compile time.
#include "value_text.h"

#include <array>   // the tables
#include <bit>     // std::bit_cast, std::countl_zero
#include <cstddef> // std::size_t
#include <cstdint> // the integer arithmetic
#include <cstring> // std::memcpy

// The value text is exact "%g" of the float widened to double, with integer arithmetic only.
//
// A finite nonzero float is m * 2^e2 with m normalized to 24 bits, lying in the binade
// [2^b, 2^(b+1)), b = e2 + 23. A binade spans at most two decimal exponents, x0 and x0 + 1, and a
// per-binade threshold on m tells which one the value has. With its decimal exponent x known,
// N = v * 10^(5-x) lies in [10^5, 10^6): the six digits we keep and a fraction. N is computed as a
// 64.64 fixed-point number from one 64x64->128 multiplication by a 57-bit power of ten rounded up.
// The error is below 2^-33 and only pushes N upward, so rounding half to even is decided by the
// fraction alone, except when it lies just at or above one half; those few cases, exact ties
// among them, are settled with exact 128-bit integer arithmetic. A second, 64-bit multiplication
// gives floor(N / 1000) alongside, so that the six digits are two three-digit table entries that
// do not wait for each other, and the text's length comes from tables too.

namespace {

__extension__ typedef unsigned __int128 u128;

// ---------------------------------------------------------------------------------------------
// Tables, built at compile time with exact big-integer arithmetic.

// Little-endian 256-bit unsigned integer: enough for 2^173 and for 10^46 * 2^23.
struct Big {
    std::uint32_t w[8]{};
};

constexpr void big_mul(Big& b, std::uint32_t k) {
    std::uint64_t carry = 0;
    for (auto& x : b.w) {
        carry += std::uint64_t(x) * k;
        x = std::uint32_t(carry);
        carry >>= 32;
    }
}

// Divides in place; returns whether the remainder is nonzero.
constexpr bool big_div(Big& b, std::uint32_t k) {
    std::uint64_t r = 0;
    for (int i = 7; i >= 0; --i) {
        r = (r << 32) | b.w[i];
        b.w[i] = std::uint32_t(r / k);
        r %= k;
    }
    return r != 0;
}

constexpr void big_shl(Big& b, int n) {
    const int words = n / 32, bits = n % 32;
    for (int i = 7; i >= 0; --i) {
        const std::uint32_t hi = i - words >= 0 ? b.w[i - words] : 0;
        const std::uint32_t lo = i - words - 1 >= 0 ? b.w[i - words - 1] : 0;
        b.w[i] = bits ? (hi << bits | lo >> (32 - bits)) : hi;
    }
}

// Shifts right; returns whether any bit shifted out was set.
constexpr bool big_shr(Big& b, int n) {
    const int words = n / 32, bits = n % 32;
    bool inexact = false;
    for (int i = 0; i < 8 && i < words; ++i) inexact |= b.w[i] != 0;
    if (words < 8 && bits) inexact |= (b.w[words] & ((1u << bits) - 1)) != 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t lo = i + words < 8 ? b.w[i + words] : 0;
        const std::uint32_t hi = i + words + 1 < 8 ? b.w[i + words + 1] : 0;
        b.w[i] = bits ? (lo >> bits | hi << (32 - bits)) : lo;
    }
    return inexact;
}

constexpr std::uint32_t pow10_u32(int n) { // n <= 9
    std::uint32_t r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

// ceil(10^a * 2^-s), or 2^64 - 1 when that does not fit in 64 bits.
constexpr std::uint64_t ceil_pow10_pow2(int a, int s) {
    Big b;
    b.w[0] = 1;
    for (int left = a; left > 0; left -= 9) big_mul(b, pow10_u32(left < 9 ? left : 9));
    if (s < 0) big_shl(b, -s);
    bool inexact = false;
    for (int left = -a; left > 0; left -= 9) inexact |= big_div(b, pow10_u32(left < 9 ? left : 9));
    if (s > 0) inexact |= big_shr(b, s);
    for (int i = 2; i < 8; ++i)
        if (b.w[i]) return ~std::uint64_t(0);
    const std::uint64_t r = b.w[0] | std::uint64_t(b.w[1]) << 32;
    if (r == ~std::uint64_t(0)) return r;
    return r + (inexact ? 1 : 0);
}

// floor(log10(2^b)) for |b| well beyond the float range; checked exactly below.
constexpr int floor_log10_pow2(int b) {
    return (b * 78913) >> 18;
}

// 10^p as mant * 2^exp, mant in [2^56, 2^57) rounded up: 10^p <= mant * 2^exp < 10^p + 2^exp.
struct Pow10 {
    std::uint64_t mant;
    int exp;
};

constexpr Pow10 pow10_rounded_up(int p) {
    int exp = ((p * 1741647) >> 19) - 56; // floor(p * log2(10)) - 56, then corrected
    for (;;) {
        const std::uint64_t mant = ceil_pow10_pow2(p, exp);
        if (mant >> 57)
            ++exp;
        else if (mant >> 56 == 0)
            --exp;
        else
            return {mant, exp};
    }
}

// Everything the formatter needs to know about one binade [2^b, 2^(b+1)). Index 0 is the
// binade of the smallest subnormal, 2^-149; the last is that of FLT_MAX, 2^127.
struct Binade {
    std::uint64_t mant[2];   // 10^(5-x0) and 10^(4-x0), see Pow10
    std::uint32_t threshold; // m >= threshold: the value is at least 10^(x0+1)
    std::int8_t shift[2];    // left shift of m that puts N's integer part in the high word
    std::int8_t x0;          // decimal exponent of 2^b
};

constexpr int kMinBinade = -149;
constexpr int kMaxBinade = 127;

constexpr Binade make_binade(int b) {
    Binade z{};
    const int x0 = floor_log10_pow2(b);
    const int e2 = b - 23;
    z.x0 = std::int8_t(x0);
    // m * 2^e2 >= 10^(x0+1)  <=>  m >= ceil(10^(x0+1) * 2^-e2); above 2^24 it never happens.
    const std::uint64_t t = ceil_pow10_pow2(x0 + 1, e2);
    z.threshold = std::uint32_t(t > (1u << 24) ? (1u << 24) : t);
    for (int i = 0; i < 2; ++i) {
        const Pow10 p = pow10_rounded_up(5 - x0 - i);
        z.mant[i] = p.mant;
        // N = m * mant * 2^(e2 + exp) = ((m << shift) * mant) / 2^64.
        z.shift[i] = std::int8_t(e2 + p.exp + 64);
    }
    if (z.threshold == (1u << 24)) z.shift[1] = 0; // unused: keep it a valid shift
    return z;
}

constexpr auto kBinades = [] {
    std::array<Binade, kMaxBinade - kMinBinade + 1> t{};
    for (int b = kMinBinade; b <= kMaxBinade; ++b) t[b - kMinBinade] = make_binade(b);
    return t;
}();

constexpr auto kPow5 = [] {
    std::array<u128, 56> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 5;
    return t;
}();

// The assumptions of value_text() for every binade: x0 is exact, the shifts are small enough
// for m << shift to fit in 31 bits, N's integer part is in [10^5, 10^6] on both sides of the
// threshold, and the exact comparison's 128-bit products cannot overflow.
constexpr bool binades_hold() {
    for (int b = kMinBinade; b <= kMaxBinade; ++b) {
        const Binade& z = kBinades[b - kMinBinade];
        if (ceil_pow10_pow2(z.x0, b) > 1 || ceil_pow10_pow2(z.x0 + 1, b) < 2) return false;
        if (z.threshold <= (1u << 23)) return false;
        const std::uint64_t m_range[2][2] = {{1u << 23, z.threshold - 1},
                                             {z.threshold, (1u << 24) - 1}};
        for (int i = 0; i < 2; ++i) {
            if (z.shift[i] < 0 || z.shift[i] > 7) return false;
            if (i == 1 && z.threshold == (1u << 24)) continue; // no mantissa reaches 10^(x0+1)
            for (std::uint64_t m : m_range[i]) {
                const auto n = std::uint64_t((u128(m << z.shift[i]) * z.mant[i]) >> 64);
                if (n < 100000 || n > 1000000) return false;
            }
        }
    }
    const u128 limit = ~u128(0) >> 2; // headroom for h, which is twice N plus one
    for (int field = 0; field <= 254; ++field) {
        const int e2 = field ? field - 150 : -149;
        for (int width = field ? 24 : 1; width <= 24; ++width) {
            const int p = 5 - floor_log10_pow2(e2 + width - 1); // the larger of the two p
            const u128 m_max = (u128(1) << width) - 1;
            if (p >= 0 && kPow5[std::size_t(p)] > limit / m_max) return false;
            if (p < 0 && kPow5[std::size_t(-p)] > limit >> 22) return false;
            if (e2 + 1 + p < -127) return false; // right-hand shift in compare_exact
        }
    }
    return true;
}
static_assert(binades_hold());

constexpr auto kDigits2 = [] {
    std::array<std::uint16_t, 100> t{};
    for (int i = 0; i < 100; ++i) t[i] = std::uint16_t(('0' + i / 10) | ('0' + i % 10) << 8);
    return t;
}();

// The three-digit texts of 0..999, lowest byte first.
constexpr auto kDigits3 = [] {
    std::array<std::uint32_t, 1000> t{};
    for (std::uint32_t i = 0; i < 1000; ++i)
        t[i] = ('0' + i / 100) | ('0' + i / 10 % 10) << 8 | ('0' + i % 10) << 16;
    return t;
}();

// The trailing zeros of 1..999 as three digits, and for 0 three more than those of the first
// three digits, which are at least 100 and have at most two: indexed by the last three digits,
// or by the first three plus 1000, it gives the trailing zeros of all six.
constexpr auto kTrailingZeros = [] {
    std::array<std::uint8_t, 2000> t{};
    for (int i = 0; i < 1000; ++i) {
        const int tz = i % 100 == 0 ? 2 : i % 10 == 0 ? 1 : 0;
        t[std::size_t(i)] = std::uint8_t(i ? tz : 3);
        t[std::size_t(1000 + i)] = std::uint8_t(3 + tz);
    }
    return t;
}();

constexpr std::uint64_t kAllZeros = 0x3030303030303030u; // "00000000"

// "0.000000", the start of the fixed form below 1.
constexpr std::uint64_t kZeroPoint = (kAllZeros & ~std::uint64_t(0xFF00)) | std::uint64_t('.') << 8;

// Where the six digits go for one decimal exponent x. The three layouts
//   d.ddddde+XX    exponent form      point after 1 digit
//   ddd.ddd        fixed, 0 <= x < 6  point after x + 1 digits
//   0.000dddddd    fixed, -4 <= x < 0 "0." and -x - 1 zeros before the digits
// are all one 8-byte word stored at `first` over "0.000000" at 0: the digits, spread apart at
// the point if there is one, (digits & low) | (digits & ~low) << 8 | point. The length up to the
// exponent suffix follows from the number of trailing zeros of the digits: they are cut, and so
// is a bare point, but the integer digits stay.
struct Layout {
    std::uint64_t low;    // the digits before the point; all of them without a point
    std::uint64_t point;  // '.' in its byte, or nothing
    std::uint32_t suffix; // "e+XX", or nothing in the fixed form
    std::uint8_t suffix_len;
    std::uint8_t first;  // where the word goes
    std::uint8_t len[6]; // the length before the suffix, by trailing zeros of the digits
};

// x ranges over the decimal exponents of the binades, plus one for rounding up to a power of ten.
constexpr int kMinX = kBinades.front().x0;
constexpr int kMaxX = kBinades.back().x0 + 2;

constexpr auto kLayouts = [] {
    std::array<Layout, kMaxX - kMinX + 1> t{};
    for (int x = kMinX; x <= kMaxX; ++x) {
        Layout& l = t[std::size_t(x - kMinX)];
        int before = 0; // digits before the point
        if (x < -4 || x >= 6) {
            const int ax = x < 0 ? -x : x;
            l.suffix =
                std::uint32_t('e' | (x < 0 ? '-' : '+') << 8 | kDigits2[std::size_t(ax)] << 16);
            l.suffix_len = 4;
            before = 1;
        } else if (x >= 0) {
            before = x + 1;
        }
        if (before) {
            l.low = (std::uint64_t(1) << (8 * before)) - 1;
            l.point = std::uint64_t('.') << (8 * before);
        } else {
            l.low = ~std::uint64_t(0);
            l.first = std::uint8_t(1 - x);
        }
        for (int zeros = 0; zeros < 6; ++zeros) {
            const int nd = 6 - zeros; // significant digits
            const int len = !before ? l.first + nd : nd > before ? nd + 1 : before;
            l.len[zeros] = std::uint8_t(len);
        }
    }
    return t;
}();

// What the common path loads for one side of a binade: side 0 has x = x0, side 1 x = x0 + 1.
// scale is Binade::mant << Binade::shift, so m * scale is bit for bit the 64.64 product
// (m << shift) * mant without the shift; it fits since mant < 2^57 and shift <= 7.
// thousandth is 10^(2-x) * 2^(e2+53) rounded up: (m * thousandth) >> 53 is floor(N / 1000), the
// first three digits, without waiting for N. As N / 1000 lies in [100, 1000) and m in
// [2^23, 2^24), it is below 2^40 and the product fits in 64 bits; its error, below m units of
// 2^-53, only pushes it upward and stays under 2^-29. A side no mantissa reaches is zero.
struct Side {
    std::uint64_t scale;
    std::uint64_t thousandth;
    const Layout* layout;
};

constexpr auto kSides = [] {
    std::array<Side, 2 * kBinades.size()> t{};
    for (std::size_t i = 0; i < kBinades.size(); ++i) {
        const Binade& z = kBinades[i];
        const int e2 = int(i) + kMinBinade - 23;
        for (int s = 0; s < 2; ++s) {
            Side& side = t[2 * i + std::size_t(s)];
            side.layout = &kLayouts[std::size_t(z.x0 + s - kMinX)];
            if (s == 1 && z.threshold == (1u << 24)) continue;
            side.scale = z.mant[s] << z.shift[s];
            side.thousandth = ceil_pow10_pow2(2 - z.x0 - s, -(e2 + 53));
        }
    }
    return t;
}();

constexpr auto kThresholds = [] {
    std::array<std::uint32_t, kBinades.size()> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = kBinades[i].threshold;
    return t;
}();

// The scales are the binade's, and N / 1000 has its integer part in [100, 999] on both sides of
// the threshold.
constexpr bool scales_hold() {
    for (std::size_t i = 0; i < kBinades.size(); ++i) {
        const Binade& z = kBinades[i];
        const std::uint64_t m_range[2][2] = {{1u << 23, z.threshold - 1},
                                             {z.threshold, (1u << 24) - 1}};
        for (int s = 0; s < (z.threshold < (1u << 24) ? 2 : 1); ++s) {
            const Side& side = kSides[2 * i + std::size_t(s)];
            if (side.scale >> z.shift[s] != z.mant[s] || z.mant[s] >> 57) return false;
            if (side.thousandth >> 40) return false;
            for (std::uint64_t m : m_range[s]) {
                const std::uint64_t h = (m * side.thousandth) >> 53;
                if (h < 100 || h > 999) return false;
            }
        }
    }
    return true;
}
static_assert(scales_hold());

// ---------------------------------------------------------------------------------------------

// Sign of m * 2^e2 * 10^p - h, exactly. Kept out of line: it is rarely needed.
[[gnu::noinline, gnu::cold]] int compare_exact(std::uint32_t m, int e2, int p, std::uint32_t h) {
    // Odd m keeps m * 5^p within 128 bits even for subnormals.
    const int tz = std::countr_zero(m);
    m >>= tz;
    e2 += tz;
    u128 lhs;
    u128 rhs;
    if (p >= 0) { // m * 5^p * 2^(e2+p)  vs  h
        lhs = u128(m) * kPow5[std::size_t(p)];
        rhs = h;
    } else { // m * 2^(e2+p)  vs  h * 5^-p
        lhs = m;
        rhs = u128(h) * kPow5[std::size_t(-p)];
    }
    // Both sides are within a factor 1 + 2^-16 of each other, so neither shift overflows.
    const int s = e2 + p;
    if (s >= 0)
        lhs <<= s;
    else
        rhs <<= -s;
    return (lhs > rhs) - (lhs < rhs);
}

// Stores the low `Bytes` bytes of w, lowest byte first.
template <int Bytes, class Word>
inline void store(char* out, Word w) {
    if constexpr (std::endian::native == std::endian::little && sizeof(Word) == Bytes) {
        std::memcpy(out, &w, Bytes);
    } else {
        for (int i = 0; i < Bytes; ++i) out[i] = char(w >> (8 * i));
    }
}

// Writes the six digits of d (10^5..10^6, the latter rounded up from 999999.5) in layout l.
// h is floor(N / 1000) computed from v, at most d / 1000 and at least (d - 1000) / 1000: the
// rounding of N to d may carry into it. Some stores land past the returned end; the farthest, the
// empty suffix after "0.000dddddd", ends at byte 15 (16 with the sign).
inline char* write_text(char* out, std::uint32_t d, std::uint32_t h, const Layout* l) {
    std::uint32_t lo = d - 1000 * h;
    if (lo >= 1000) [[unlikely]] { // the rounding carried: ddd999.5 -> (ddd+1)000
        lo = 0;
        if (++h == 1000) { // 999999.5 -> 1000000: one more decimal place
            h = 100;
            ++l;
        }
    }
    // The six digits, lowest byte first.
    const std::uint64_t digits = kDigits3[h] | std::uint64_t(kDigits3[lo]) << 24;

    // Trailing zeros from the last three digits, or from the first three if those are all zero.
    const std::size_t zeros = kTrailingZeros[lo ? lo : 1000 + h];

    const std::uint64_t low = l->low, point = l->point;
    const std::uint32_t suffix = l->suffix;
    const std::size_t first = l->first, suffix_len = l->suffix_len;
    std::uint64_t word = digits & low;
    word |= (digits ^ word) << 8 | point;
    store<8>(out, kZeroPoint);
    store<8>(out + first, word);
    char* const end = out + l->len[zeros];
    store<4>(end, suffix);
    return end + suffix_len;
}

// The side of the binade `index` (into kBinades) that holds m.
inline const Side& side_of(std::uint32_t m, std::size_t index) {
    return kSides[2 * index + 1 - (m < kThresholds[index])];
}

// The value's text when the fraction of N lies just at or above one half: the exact comparison
// of 2 * v * 10^(5-x) with 2n + 1 decides. Kept out of line: it is rarely needed.
[[gnu::noinline, gnu::cold]] char* write_near_tie(char* out, std::uint32_t m, std::size_t index) {
    const Side& side = side_of(m, index);
    const auto n = std::uint32_t((u128(m) * side.scale) >> 64);
    const int x = int(side.layout - kLayouts.data()) + kMinX;
    const int c = compare_exact(m, int(index) + kMinBinade - 22, 5 - x, 2 * n + 1);
    const auto h = std::uint32_t((m * side.thousandth) >> 53);
    return write_text(out, n + (c > 0 || (c == 0 && (n & 1))), h, side.layout);
}

// The text of the finite nonzero value m * 2^(index + kMinBinade - 23), m normalized to 24 bits.
inline char* write_value(char* out, std::uint32_t m, std::size_t index) {
    // N = v * 10^(5-x) as 64.64 fixed point, N in [10^5, 10^6], slightly high.
    const Side& side = side_of(m, index);
    const u128 prod = u128(m) * side.scale;
    const auto h = std::uint32_t((m * side.thousandth) >> 53);
    const auto n = std::uint32_t(prod >> 64);
    const auto frac = std::uint64_t(prod);
    // The computed N exceeds the true one by less than m << shift < 2^31 units of frac, so
    // only a fraction in [1/2, 1/2 + 2^-33) can hide a tie or a value just below one half; the
    // test allows twice that.
    if ((frac >> 32) == 0x80000000u) [[unlikely]]
        return write_near_tie(out, m, index);
    return write_text(out, n + std::uint32_t(frac >> 63), h, side.layout);
}

// The text of zero, subnormals, infinities and NaNs, from the magnitude's bits shifted left.
[[gnu::noinline]] char* write_rare(char* out, std::uint32_t mag2) {
    std::uint32_t m = (mag2 >> 1) & 0x7FFFFF;
    if (mag2 >= 0xFF000000u) {
        std::memcpy(out, m ? "nan" : "inf", 3);
        return out + 3;
    }
    if (m == 0) {
        *out = '0';
        return out + 1;
    }
    const int shift = std::countl_zero(m) - 8;
    m <<= shift;
    return write_value(out, m, std::size_t(-126 - shift - kMinBinade));
}

} // namespace

char* value_text(char* out, float v) noexcept {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    *out = '-';
    out += bits >> 31;
    const std::uint32_t mag2 = bits << 1;
    // One test for the rare kinds: zero, subnormals, infinities and NaNs.
    if (mag2 - 0x01000000u >= 0xFE000000u) [[unlikely]]
        return write_rare(out, mag2);
    return write_value(out, ((mag2 >> 1) & 0x7FFFFF) | 0x800000,
                       std::size_t(mag2 >> 24) + (-1 - 126 - kMinBinade));
}
