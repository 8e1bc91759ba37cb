/*
 * Reads DXF text as pairs of a group code line and a value line, and decodes the Unicode escapes
 * in names. GroupReader takes two lines at a time from LineCutter, trims the value and parses the
 * code. Lines and values are views into the source text, which must outlive them; only
 * decode_unicode_escapes returns a new string.
 */
#include "zelvaro/dxf/groups.h"

#include <array>
#include <limits>

#include "zelvaro/text/utf8.h"

namespace zv::dxf {

namespace {

// Bytes that may start a line break: LF, VT, FF, CR, 0x1C-0x1E, and the lead bytes of NEL (C2 85) and of
// U+2028/U+2029 (E2 80 A8/A9).
constexpr std::array<bool, 256> make_break_table() {
  std::array<bool, 256> t{};
  // A marked byte only calls for a closer look: C2 and E2 also start many ordinary characters.
  for (unsigned c : {0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Du, 0x1Eu, 0xC2u, 0xE2u}) t[c] = true;
  return t;
}
constexpr auto kBreakStart = make_break_table();

// The ASCII members of the white-space set.
constexpr bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool LineCutter::next(std::string_view& line) {
  const std::size_t n = text_.size();
  // pos_ is the start of the next unread line, so a break at the very end leaves nothing to
  // return, and empty text has no lines.
  if (pos_ >= n) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  std::size_t i = pos_;
  while (true) {
    while (i < n && !kBreakStart[p[i]]) ++i;
    if (i >= n) {
      line = text_.substr(pos_);
      pos_ = n;
      return true;
    }
    std::size_t len = 1;
    switch (p[i]) {
      case 0xC2:
        len = (i + 1 < n && p[i + 1] == 0x85) ? 2 : 0;
        break;
      case 0xE2:
        len = (i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) ? 3 : 0;
        break;
      case 0x0D:
        // CR LF must count as one break; two would add an empty line and shift codes and values
        // against each other.
        len = (i + 1 < n && p[i + 1] == 0x0A) ? 2 : 1;
        break;
      default:
        break;
    }
    // Length 0 means that the lead byte belongs to another character, so the search goes on within
    // the same line.
    if (len == 0) {
      ++i;
      continue;
    }
    line = text_.substr(pos_, i - pos_);
    // For "a\r\nb" the line is "a" and pos_ becomes 3, the index of "b".
    pos_ = i + len;
    return true;
  }
}

std::size_t count_lines(std::string_view text) {
  LineCutter lines(text);
  std::size_t count = 0;
  // "a\n\nb\n" counts 3: the empty line counts, the end after the last break does not.
  for (std::string_view line; lines.next(line);) ++count;
  return count;
}

std::string_view trim(std::string_view text) {
  // Most values end in ASCII on both sides; only a value with a byte above ASCII at an end needs the
  // Unicode scan.
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && ascii_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && ascii_space(static_cast<unsigned char>(text[e - 1]))) --e;
  const std::string_view rest = text.substr(b, e - b);
  // An ASCII byte left at an end is known not to be white space, so only a higher byte there can
  // still hide some, such as a no-break space.
  if (!rest.empty() &&
      (static_cast<unsigned char>(rest.front()) >= 0x80 || static_cast<unsigned char>(rest.back()) >= 0x80)) {
    return text::trim_unicode_view(rest);
  }
  return rest;
}

std::optional<long long> parse_group_code(std::string_view line) {
  const std::string_view t = trim(line);
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) ++i;
  // Refuses an empty line and a lone sign.
  if (i == t.size()) return std::nullopt;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long value = 0;
  bool saturated = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return std::nullopt;  // also after saturating: a later letter refuses the line
    const int digit = c - '0';
    if (saturated || value > (kMax - digit) / 10) {
      saturated = true;
    } else {
      value = value * 10 + digit;
    }
  }
  if (saturated) return negative ? std::numeric_limits<long long>::min() : kMax;
  return negative ? -value : value;
}

GroupReader::Step GroupReader::next(GroupPair& out) {
  std::string_view code_line;
  std::string_view value_line;
  if (!lines_.next(code_line)) return Step::End;
  // Both lines are taken before the code is judged, so a bad code does not put later pairs out of
  // step.
  if (!lines_.next(value_line)) return Step::LoneLine;
  out.value = trim(value_line);
  const auto code = parse_group_code(code_line);
  // out.code keeps its earlier value here and must not be read after BadCode.
  if (!code) return Step::BadCode;
  out.code = *code;
  return Step::Pair;
}

std::string decode_unicode_escapes(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // The length test covers all seven characters, so the reads up to s[i + 6] stay inside the
    // text.
    if (s[i] == '\\' && i + 7 <= s.size() && (s[i + 1] == 'U' || s[i + 1] == 'u') && s[i + 2] == '+') {
      char32_t cp = 0;
      bool digits = true;
      for (std::size_t k = 3; k < 7 && digits; ++k) {
        const int d = hex_digit(s[i + k]);
        digits = d >= 0;
        cp = (cp << 4) | static_cast<char32_t>(digits ? d : 0);
      }
      const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
      const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
      if (digits && !control && !surrogate) {
        text::append_utf8(out, cp);
        // Decoded output is not scanned again: "\U+005CU+0041" gives the text "\U+0041", not "A".
        i += 7;
        continue;
      }
    }
    // A refused escape loses nothing: only its first character is copied here, and the search
    // resumes at the next one, so a valid escape starting inside it is still found.
    out += s[i];
    ++i;
  }
  return out;
}

}  // namespace zv::dxf
