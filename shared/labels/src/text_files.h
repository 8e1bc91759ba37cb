#pragma once
// Text files of the packages are written in text mode: the platform's line end (CR LF on Windows).

#include <string>
#include <string_view>

namespace zv::labels::detail {

inline std::string platform_line_ends(std::string_view text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
#else
  return std::string(text);
#endif
}

}  // namespace zv::labels::detail
