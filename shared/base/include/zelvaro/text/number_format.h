#pragma once
// Locale-independent number text. Every number the program writes goes through here.
#include <cstddef>
#include <string>

namespace zv::text {

// "General number text": six significant digits, trailing zeros dropped, exponent form only for
// magnitudes >= 1e6 or non-zero below 1e-4 (18.0 -> "18", 123.4567 -> "123.457", 1e6 -> "1e+06").
std::string general(double value);

// Fixed notation with exactly `decimals` digits, rounded exactly from the binary value (0.125 -> "0.12").
std::string fixed(double value, int decimals);

// Python repr() of a float: shortest round-trip digits; fixed for -4 <= exponent < 16 (with ".0" on whole
// values), otherwise "1e+16", "1e-05", "1.5e-07". Non-finite values throw std::invalid_argument.
std::string py_float_repr(double value);
void append_py_float_repr(std::string& out, double value);
// The same text written at `out`, which has room for PY_FLOAT_REPR_MAX characters; returns its end.
inline constexpr std::size_t PY_FLOAT_REPR_MAX = 32;
char* write_py_float_repr(char* out, double value);

// Integer text.
std::string integer(long long value);

// Python round(x, n) on doubles (round half to even on the exact decimal value).
double round_half_even(double x, int decimals);

// Python float modulo: result takes the sign of the divisor.
double py_mod(double a, double b);

}  // namespace zv::text
