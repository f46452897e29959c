// Whole-text conversions of answers to 32-bit integers: 0x for hexadecimal, a leading 0 for
// octal, else decimal.
#pragma once

#include <cstdint> // std::int32_t

// Converts the whole text to a 32-bit value. Returns 0, or 1 with the value 0 when anything but
// one number with an optional sign and leading white space is there, or the value overflows.
// The empty text converts to 0.
int str_to_long(const char* text, std::int32_t* value);

// As str_to_long, within -32768..32767.
int str_to_int(const char* text, int* value);
