#include "zelvaro/text/number_format.h"

#include <charconv>
#include <cmath>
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

void append_py_float_repr(std::string& out, double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("non-finite number");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  char res[80];
  char* o = res;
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
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      int int_len = exp + 1;
      if (nd <= int_len) {
        for (int i = 0; i < nd; ++i) *o++ = digits[i];
        for (int i = nd; i < int_len; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
      } else {
        for (int i = 0; i < int_len; ++i) *o++ = digits[i];
        *o++ = '.';
        for (int i = int_len; i < nd; ++i) *o++ = digits[i];
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -exp - 1; ++i) *o++ = '0';
      for (int i = 0; i < nd; ++i) *o++ = digits[i];
    }
  } else {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      for (int i = 1; i < nd; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) *o++ = '0';
    o = std::to_chars(o, res + sizeof res, a).ptr;
  }
  out.append(res, static_cast<std::size_t>(o - res));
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
  std::string text = keep.substr(0, int_len) + (decimals > 0 ? "." + keep.substr(int_len) : "");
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
