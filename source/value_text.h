// The value text of the Z1D files: a 32-bit value widened to double, as "%g" writes it.
#pragma once

// The most bytes value_text() stores at once.
inline constexpr int kValueTextMax = 16;

// Writes the value widened to double exactly as "%g" prints it: six significant digits rounded
// half to even on the exact value, the fixed form for decimal exponents -4..5 of the rounded
// value, else d.ddddde+XX; trailing zeros and point removed; "inf", "-inf", "nan", "-nan", "-0".
// No terminator. Needs kValueTextMax bytes at out: bytes past the returned end may be written.
char* value_text(char* out, float v) noexcept;
