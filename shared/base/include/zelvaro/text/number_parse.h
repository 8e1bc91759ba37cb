#pragma once
// Strict, locale-independent number scanning (never hex, never the C library's strtod).
#include <optional>
#include <string_view>

namespace zv::text {

struct NumberGrammar {
  bool trim = true;                  // strip surrounding white space first
  bool unicode_space = true;         // the trim set: Unicode white space (false: ASCII " \t\n\r\v\f")
  bool decimal_comma = false;        // "," accepted in place of "." (the first one only)
  bool allow_plus = true;            // leading "+"
  bool allow_underscores = false;    // "_" between two digits, as Python allows
  bool allow_inf_nan_words = false;  // "inf", "infinity", "nan" (any case, optional sign)
};

// Parses a decimal floating-point number: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
// Overflow gives +-infinity and underflow +-0 (callers that need finite values check std::isfinite).
// Returns nullopt for anything else.
std::optional<double> parse_double(std::string_view text, const NumberGrammar& grammar = {});

// Like parse_double but also refuses non-finite results.
std::optional<double> parse_finite(std::string_view text, const NumberGrammar& grammar = {});

// Strict integer: [sign] ASCII digits after trimming ASCII white space; saturates at the long long range.
std::optional<long long> parse_int(std::string_view text, bool allow_sign = true, bool trim = true);

}  // namespace zv::text
