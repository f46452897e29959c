// Whole-text conversions to integers: answers to 32-bit integers (0x for hexadecimal, a leading 0
// for octal, else decimal), and the decimal numbers of options, environment variables and tables.
#pragma once

#include <charconv>     // std::from_chars
#include <cstdint>      // std::int32_t
#include <string_view>  // whole_decimal
#include <system_error> // std::errc

// Converts the whole text to a 32-bit value. Returns 0, or 1 with the value 0 when anything but
// one number with an optional sign and leading white space is there, or the value overflows.
// The empty text converts to 0.
int str_to_long(const char* text, std::int32_t* value);

// As str_to_long, within -32768..32767.
int str_to_int(const char* text, int* value);

// The whole text as one decimal number of T (an optional '-' and digits, nothing else, as
// std::from_chars reads it). False when the text is empty, holds anything else or the number does
// not fit; value is then left as from_chars leaves it.
template <class T>
bool whole_decimal(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}
