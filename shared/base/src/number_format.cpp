#include "zelvaro/text/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zv::text {

std::string general(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

std::string fixed(double value, int decimals) {
  // 1e308 with many decimals needs a large buffer.
  std::string buf(400 + static_cast<std::size_t>(decimals < 0 ? 0 : decimals), '\0');
  auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  if (r.ec != std::errc()) throw std::invalid_argument("number too long");
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  return buf;
}

char* write_py_float_repr(char* out, double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("non-finite number");
  const double magnitude = std::fabs(value);
  // Most numbers of a toolpath have a few decimals (298.5, -6.0, 0.076): when the value is the double
  // nearest to a whole count of millionths, and that count is unique (below 1e9 a double's step is finer
  // than a millionth), those digits are the shortest ones.
  if (magnitude < 1e9 && (magnitude >= 1e-4 || magnitude == 0)) {
    const double scaled = std::nearbyint(value * 1e6);
    if (scaled / 1e6 == value) {
      const auto millionths = static_cast<long long>(std::fabs(scaled));
      char* o = out;
      if (std::signbit(value)) *o++ = '-';
      o = std::to_chars(o, out + PY_FLOAT_REPR_MAX, millionths / 1000000).ptr;
      *o++ = '.';
      auto fraction = static_cast<int>(millionths % 1000000);
      if (fraction == 0) {
        *o++ = '0';
        return o;
      }
      char digits[6];
      for (int i = 5; i >= 0; --i, fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
      std::size_t length = 6;
      while (digits[length - 1] == '0') --length;
      std::memcpy(o, digits, length);
      return o + length;
    }
  }
  // Magnitudes whose shortest digits have an exponent of -4 to 15 are written in fixed notation, and there
  // the shortest fixed text has the same digits.
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    char* end = std::to_chars(out, out + PY_FLOAT_REPR_MAX, value, std::chars_format::fixed).ptr;
    if (std::memchr(out, '.', static_cast<std::size_t>(end - out)) == nullptr) {
      *end++ = '.';
      *end++ = '0';
    }
    return end;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  char* o = out;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  // Mantissa digits without the point, then the exponent.
  char digits[32];
  int nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  {
    const char* b = p + 1;
    if (*b == '+') ++b;
    std::from_chars(b, end, exp);
  }
  *o++ = digits[0];
  if (nd > 1) {
    *o++ = '.';
    for (int i = 1; i < nd; ++i) *o++ = digits[i];
  }
  *o++ = 'e';
  *o++ = exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  if (a < 10) *o++ = '0';
  return std::to_chars(o, out + PY_FLOAT_REPR_MAX, a).ptr;
}

void append_py_float_repr(std::string& out, double value) {
  char text[PY_FLOAT_REPR_MAX];
  out.append(text, static_cast<std::size_t>(write_py_float_repr(text, value) - text));
}

std::string py_float_repr(double value) {
  std::string out;
  append_py_float_repr(out, value);
  return out;
}

std::string integer(long long value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

double round_half_even(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  // Exact decimal expansion of the binary value, then round half to even on it (as Python does).
  std::string s = fixed(x, decimals + 40);
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  auto dot = s.find('.');
  std::string intpart = s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  std::string keep = intpart + frac.substr(0, static_cast<std::size_t>(std::max(decimals, 0)));
  std::string rest = frac.substr(static_cast<std::size_t>(std::max(decimals, 0)));
  if (decimals < 0) {
    // Not needed by the program; fall back to scaling.
    double f = std::pow(10.0, -decimals);
    return std::nearbyint(x / f) * f;
  }
  bool round_up = false;
  if (!rest.empty()) {
    if (rest[0] > '5') {
      round_up = true;
    } else if (rest[0] == '5') {
      bool tail = rest.find_first_not_of('0', 1) != std::string::npos;
      int last = keep.empty() ? 0 : keep.back() - '0';
      round_up = tail || (last % 2 == 1);
    }
  }
  if (round_up) {
    int i = static_cast<int>(keep.size()) - 1;
    while (i >= 0) {
      if (keep[static_cast<std::size_t>(i)] == '9') {
        keep[static_cast<std::size_t>(i)] = '0';
        --i;
      } else {
        ++keep[static_cast<std::size_t>(i)];
        break;
      }
    }
    if (i < 0) keep.insert(keep.begin(), '1');
  }
  std::size_t int_len = keep.size() - static_cast<std::size_t>(decimals);
  std::string text = keep.substr(0, int_len);
  if (decimals > 0) text.append(".").append(keep, int_len);
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return neg ? -v : v;
}

double py_mod(double a, double b) {
  double m = std::fmod(a, b);
  if (m != 0.0 && ((m < 0) != (b < 0))) m += b;
  if (m == 0.0) m = std::copysign(0.0, b);
  return m;
}

}  // namespace zv::text
