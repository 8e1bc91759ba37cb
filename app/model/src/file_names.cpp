/*
 * Turns free text into names that can be used for files and projects. One function keeps only a
 * small ASCII set, the other keeps Unicode letters and replaces just the forbidden characters.
 * Both squeeze replaced runs into an underscore, strip the ends and fall back to a fixed name when
 * nothing usable remains.
 */
#include "zelvaro/app/model/file_names.h"

#include "zelvaro/text/utf8.h"

namespace zv::app {

namespace {

bool file_name_char(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '.' || ch == '_' ||
         ch == '-';
}

bool forbidden_in_names(char32_t cp) {
  switch (cp) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
      return true;
    default:
      return cp < 0x20;
  }
}

}  // namespace

// Works byte by byte, so a letter of several bytes forms one run: "Płyta 18 mm" gives
// "P_yta_18_mm".
std::string safe_filename(std::string_view value) {
  const std::string trimmed = text::trim_unicode(value);
  std::string out;
  bool in_run = false;
  for (char ch : trimmed) {
    if (file_name_char(ch)) {
      out += ch;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  const auto b = out.find_first_not_of('_');
  if (b == std::string::npos) return "MATERIAL";
  out = out.substr(b, out.find_last_not_of('_') - b + 1);
  // Names made of dots alone, such as "." and "..", would mean directories.
  if (out.find_first_not_of('.') == std::string::npos) return "MATERIAL";
  return out;
}

std::string safe_project_name(std::string_view value) {
  const std::u32string cps =
      text::to_u32(text::is_valid_utf8(value) ? std::string(value) : text::decode_utf8_replace(value));
  std::u32string out;
  for (char32_t cp : cps) {
    // The underscore itself counts as replaced, so "a _ b" becomes "a_b".
    const bool replaced = forbidden_in_names(cp) || text::is_unicode_space(cp) || cp == U'_';
    if (replaced) {
      if (out.empty() || out.back() != U'_') out += U'_';
    } else {
      out += cp;
    }
  }
  // Dots go from the ends too: "..Kuchnia: dół. " gives "Kuchnia_dół".
  auto strip = [](char32_t cp) { return cp == U'_' || cp == U'.' || cp == U' '; };
  std::size_t b = 0, e = out.size();
  while (b < e && strip(out[b])) ++b;
  while (e > b && strip(out[e - 1])) --e;
  if (b == e) return "ZLECENIE_PALETTECAD";
  return text::from_u32(std::u32string_view(out).substr(b, e - b));
}

}  // namespace zv::app
