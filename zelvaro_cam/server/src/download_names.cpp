/*
 * Reduces a project's name to a limited character set and length, either plain ASCII or letters of
 * any script, with a default when nothing is left.
 */
#include "zelvaro/cam/server/download_names.h"

#include "zelvaro/text/utf8.h"

namespace zv::cam::server {

std::string ascii_safe_project_name(std::string_view name) {
  std::string out;
  for (char32_t cp : zv::text::to_u32(zv::text::nfkd(name))) {
    // The decomposition splits an accented letter into its base and a mark, and the mark is
    // dropped here. "Zażółć" becomes "Zazoc": ł has no decomposition, so it is dropped whole.
    if (cp > 0x7F) continue;
    const char c = static_cast<char>(cp);
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += keep ? c : '_';
    if (out.size() == 60) break;
  }
  return out.empty() ? std::string("Zelvaro-CAM") : out;
}

std::string folder_safe_project_name(std::string_view name, std::string_view fallback) {
  std::u32string out;
  for (char32_t cp : zv::text::to_u32(name)) {
    if (out.size() == 80) break;
    out += (zv::text::py_isalnum(cp) || cp == U'-' || cp == U'_') ? cp : U'_';
  }
  return out.empty() ? std::string(fallback) : zv::text::from_u32(out);
}

}  // namespace zv::cam::server
