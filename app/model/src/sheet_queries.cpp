#include "zelvaro/app/sheet_queries.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "zelvaro/text/utf8.h"

namespace zv::app {

// sheet_count and sheet_material are the layout rules' own (layout_rules.cpp).

std::string safe_filename(std::string_view value) {
  const std::string trimmed = text::trim_unicode(value);
  std::string out;
  bool in_run = false;
  for (char ch : trimmed) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                      c == '_' || c == '-';
    if (keep) {
      out.push_back(ch);
      in_run = false;
    } else if (!in_run) {
      // Every byte of a character outside ASCII falls in here, so one character gives one "_".
      out.push_back('_');
      in_run = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "MATERIAL";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.find_first_not_of('.') == std::string::npos) return "MATERIAL";
  return out;
}

}  // namespace zv::app
