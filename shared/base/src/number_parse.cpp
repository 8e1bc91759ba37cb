/*
 * Converts text to floating-point and integer values and answers nullopt for text it refuses.
 * parse_double trims, takes off the sign, tries the word forms, then checks the rest against the
 * NumberGrammar flags before std::from_chars works out the value; parse_finite narrows that
 * result. A number out of range is no refusal: doubles become infinity or zero, and parse_int
 * stops at the ends of long long.
 */
#include "zelvaro/text/number_parse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "zelvaro/text/utf8.h"

namespace zv::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `a` is lowered, so `b` must be given in lower case.
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != b[i]) return false;
  return true;
}

std::string_view trimmed(std::string_view text, const NumberGrammar& g) {
  if (!g.trim) return text;
  if (g.unicode_space) return trim_unicode_view(text);
  return trim_ascii(text);
}

// Decimal exponent of the leading significant digit plus one (1 for "5", 0 for "0.5", 401 for "1e400"),
// used to tell overflow from underflow.
long long decimal_magnitude(std::string_view num, bool has_exp) {
  std::size_t epos = has_exp ? num.find_first_of("eE") : std::string_view::npos;
  std::string_view mant = num.substr(0, epos);
  long long e = 0;
  if (epos != std::string_view::npos) {
    std::string_view et = num.substr(epos + 1);
    bool eneg = !et.empty() && et[0] == '-';
    if (!et.empty() && (et[0] == '-' || et[0] == '+')) et.remove_prefix(1);
    for (char c : et) {
      // The cap keeps a very long exponent from overflowing: e ends below 10000000000 however many
      // digits follow.
      if (e < 1000000000LL) e = e * 10 + (c - '0');
    }
    if (eneg) e = -e;
  }
  std::size_t dot = mant.find('.');
  std::size_t int_len = dot == std::string_view::npos ? mant.size() : dot;
  long long mag = 0;
  bool found = false;
  for (std::size_t i = 0; i < mant.size(); ++i) {
    if (i == dot) continue;
    if (mant[i] != '0') {
      // "500" has its first non-zero digit at 0 with int_len 3, giving 3; "0.05" has it at 3 with
      // int_len 1, giving -1.
      mag = i < int_len ? static_cast<long long>(int_len - i) : -static_cast<long long>(i - int_len - 1);
      found = true;
      break;
    }
  }
  // A mantissa of zeros has no leading digit; the negative answer puts it on the underflow side
  // whatever the exponent.
  if (!found) return -1;
  return mag + e;
}

}  // namespace

std::optional<double> parse_double(std::string_view text, const NumberGrammar& g) {
  std::string_view s = trimmed(text, g);
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    if (s[i] == '+' && !g.allow_plus) return std::nullopt;
    neg = s[i] == '-';
    ++i;
  }
  std::string_view rest = s.substr(i);
  if (g.allow_inf_nan_words) {
    if (equals_ci(rest, "inf") || equals_ci(rest, "infinity"))
      return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ci(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  }
  // Scan the grammar. Only text with digit-group underscores or a decimal comma needs a cleaned copy;
  // everything else goes to from_chars as it stands.
  bool needs_copy = false;
  // Counts digits, not characters, and moves k past them. An underscore passes only between two
  // digits: "1_000" counts 4, while "1__0" stops at the first underscore and is refused by the end
  // check.
  auto digits = [&](std::size_t& k) -> std::size_t {
    std::size_t n = 0;
    while (k < rest.size()) {
      char c = rest[k];
      if (is_digit(c)) {
        ++n;
        ++k;
      } else if (c == '_' && g.allow_underscores && n > 0 && k + 1 < rest.size() && is_digit(rest[k + 1])) {
        needs_copy = true;
        ++k;
      } else {
        break;
      }
    }
    return n;
  };
  std::size_t k = 0;
  std::size_t int_digits = digits(k);
  std::size_t frac_digits = 0;
  if (k < rest.size() && (rest[k] == '.' || (g.decimal_comma && rest[k] == ','))) {
    if (rest[k] == ',') needs_copy = true;
    ++k;
    frac_digits = digits(k);
  }
  // One side of the separator may be empty, so "5." and ".5" pass and "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool has_exp = false;
  if (k < rest.size() && (rest[k] == 'e' || rest[k] == 'E')) {
    has_exp = true;
    ++k;
    if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) {
      ++k;
    }
    if (digits(k) == 0) return std::nullopt;
  }
  if (k != rest.size()) return std::nullopt;
  std::string clean;
  std::string_view num = rest;
  if (needs_copy) {
    clean.reserve(rest.size());
    // The scan has already limited underscores to places between digits and the comma to the one
    // separator, so a plain character replacement is enough.
    for (char c : rest)
      if (c != '_') clean += (c == ',' ? '.' : c);
    num = clean;
  }
  double v = 0.0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
  // from_chars leaves v unchanged here and does not say which end was passed. "1e400" has
  // magnitude 401 and becomes infinity; "1e-400" has -399 and becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    v = decimal_magnitude(num, has_exp) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != num.data() + num.size()) {
    return std::nullopt;
  }
  // The sign goes on last, so "-0" yields negative zero and "-1e400" negative infinity.
  return neg ? -v : v;
}

std::optional<double> parse_finite(std::string_view text, const NumberGrammar& g) {
  auto v = parse_double(text, g);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<long long> parse_int(std::string_view text, bool allow_sign, bool trim) {
  std::string_view s = trim ? trim_ascii(text) : text;
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    if (!allow_sign) return std::nullopt;
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  const long long lim = std::numeric_limits<long long>::max();
  bool saturated = false;
  for (; i < s.size(); ++i) {
    // Digits are still checked after saturating, so a letter late in a long number refuses the
    // whole text.
    if (!is_digit(s[i])) return std::nullopt;
    int d = s[i] - '0';
    if (!saturated) {
      // Tests v * 10 + d > lim without computing it. With v at 922337203685477580, a 7 still fits
      // and an 8 saturates.
      if (v > (lim - d) / 10) {
        saturated = true;
      } else {
        v = v * 10 + d;
      }
    }
  }
  if (saturated) return neg ? std::numeric_limits<long long>::min() : lim;
  return neg ? -v : v;
}

}  // namespace zv::text
