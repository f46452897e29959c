// Whole-text conversions of answers to 32-bit integers, with the base told by the text.
#include "numbers.h"

int str_to_long(const char* text, std::int32_t* value) {
    *value = 0;
    const char* p = text;
    // Tested before white space is skipped: "" gives 0, but a lone blank has no digits and is
    // refused.
    if (*p == '\0') return 0;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The 0 is not skipped, so it counts as a digit and "0" alone converts; "0x" alone is
        // refused.
        base = 8;
    }
    std::int64_t n = 0;
    int ndigits = 0;
    for (;; ++p, ++ndigits) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        // In "08" the 8 ends the loop unread, so the test for the text's end refuses it.
        if (d >= base) break;
        // The cap keeps n far inside 64 bits however many digits follow.
        if (n <= INT64_C(0x100000000)) n = n * base + d; // beyond that it overflows anyway
    }
    if (ndigits == 0 || *p != '\0') return 1;
    if (negative) n = -n;
    // 0xFFFFFFFF is refused, not wrapped to -1.
    if (n < INT32_MIN || n > INT32_MAX) return 1;
    *value = static_cast<std::int32_t>(n);
    return 0;
}

int str_to_int(const char* text, int* value) {
    std::int32_t n = 0;
    *value = 0;
    if (str_to_long(text, &n) != 0 || n < -32768 || n > 32767) return 1;
    *value = n;
    return 0;
}
