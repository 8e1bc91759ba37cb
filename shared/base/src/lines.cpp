/*
 * Splits UTF-8 text into lines at the breaks Python's str.splitlines knows, and converts line ends
 * to \n or to the platform's form.
 */
#include "zelvaro/text/lines.h"

namespace zv::text {

// The views point into s and must not outlive its characters. Breaks are dropped: "a\n\nb\n" gives
// a, an empty line and b, with nothing after the final break.
std::vector<std::string_view> splitlines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t brk = 0;  // length of the line break at i
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
      brk = 1;
    } else if (c == '\r') {
      brk = (i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      brk = 2;
    } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      brk = 3;
    }
    if (brk) {
      out.push_back(s.substr(start, i - start));
      i += brk;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) out.push_back(s.substr(start));
  return out;
}

// Turns \r\n and a lone \r into one \n each; the other breaks splitlines knows stay as they are.
std::string normalize_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string platform_line_ends(std::string_view text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char ch : text) {
    // Expects bare \n, since \r\n would become \r\r\n.
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
#else
  return std::string(text);
#endif
}

}  // namespace zv::text
