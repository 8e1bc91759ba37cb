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

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != b[i]) return false;
  return true;
}

std::string trimmed(std::string_view text, const NumberGrammar& g) {
  if (!g.trim) return std::string(text);
  if (g.unicode_space) return trim_unicode(text);
  return std::string(trim_ascii(text));
}

}  // namespace

std::optional<double> parse_double(std::string_view text, const NumberGrammar& g) {
  std::string s = trimmed(text, g);
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    if (s[i] == '+' && !g.allow_plus) return std::nullopt;
    neg = s[i] == '-';
    ++i;
  }
  std::string_view rest(s.data() + i, s.size() - i);
  if (g.allow_inf_nan_words) {
    if (equals_ci(rest, "inf") || equals_ci(rest, "infinity"))
      return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ci(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  }
  // Scan the grammar and build a clean copy for from_chars.
  std::string clean;
  clean.reserve(rest.size());
  auto digits = [&](std::size_t& k) -> std::size_t {
    std::size_t n = 0;
    while (k < rest.size()) {
      char c = rest[k];
      if (is_digit(c)) {
        clean += c;
        ++n;
        ++k;
      } else if (c == '_' && g.allow_underscores && n > 0 && k + 1 < rest.size() && is_digit(rest[k + 1])) {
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
    clean += '.';
    ++k;
    frac_digits = digits(k);
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (k < rest.size() && (rest[k] == 'e' || rest[k] == 'E')) {
    clean += 'e';
    ++k;
    if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) {
      clean += rest[k];
      ++k;
    }
    if (digits(k) == 0) return std::nullopt;
  }
  if (k != rest.size()) return std::nullopt;
  double v = 0.0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the exponent's sign and the digits.
    auto epos = clean.find('e');
    bool exp_negative = epos != std::string::npos && epos + 1 < clean.size() && clean[epos + 1] == '-';
    v = exp_negative ? 0.0 : std::numeric_limits<double>::infinity();
    if (epos == std::string::npos) v = std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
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
    if (!is_digit(s[i])) return std::nullopt;
    int d = s[i] - '0';
    if (!saturated) {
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
