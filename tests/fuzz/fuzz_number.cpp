// Fuzz harness of str_to_long and str_to_int: the input (up to its first NUL byte) is the text.
// Both conversions are checked against a plain model of the rules written here: optional leading
// white space, an optional sign, 0x or 0X for hexadecimal, a leading 0 for octal, else decimal;
// the whole text must be digits of that base; a value outside the 32-bit range (or outside
// -32768..32767 for str_to_int) fails; the empty text converts to 0; a failure leaves 0.
#include "fuzz_support.h"
#include "numbers.h"

#include <cstring>
#include <string>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of c as a digit of the base, or -1.
int digit_value(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    return d < base ? d : -1;
}

// 0 with the value, or 1 with 0, for the range low..high.
int model_convert(const std::string& text, long long low, long long high, long long* value) {
    *value = 0;
    if (text.empty()) return 0;
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        base = 8;
    }
    const std::size_t first_digit = i;
    unsigned long long magnitude = 0;
    bool too_big = false;
    for (; i < text.size() && digit_value(text[i], base) >= 0; ++i) {
        magnitude = magnitude * unsigned(base) + unsigned(digit_value(text[i], base));
        if (magnitude > (1ull << 40)) too_big = true, magnitude = 1ull << 40;
    }
    if (i == first_digit || i != text.size() || too_big) return 1;
    long long v = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (v < low || v > high) return 1;
    *value = v;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));

    long long want = 0;
    int want_status = model_convert(text, INT32_MIN, INT32_MAX, &want);
    std::int32_t got = -7;
    int status = str_to_long(text.c_str(), &got);
    FUZZ_CHECK(status == want_status && got == want,
               "str_to_long('%s') gave status %d value %d, expected %d and %lld", text.c_str(),
               status, got, want_status, want);

    want_status = model_convert(text, -32768, 32767, &want);
    int small = -7;
    status = str_to_int(text.c_str(), &small);
    FUZZ_CHECK(status == want_status && small == want,
               "str_to_int('%s') gave status %d value %d, expected %d and %lld", text.c_str(),
               status, small, want_status, want);
    return 0;
}
