/*
 * Works out how many sheets a workspace has and what material a sheet carries, and turns free text
 * into names fit for files and projects. The sheet queries look at the placements as well as the
 * records of empty sheets. The two name functions replace unsuitable characters with single
 * underscores, trim the ends and fall back to a fixed name when nothing usable is left.
 */
#include "zelvaro/app/sheets.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "zelvaro/text/utf8.h"

namespace zv::app {

// The result is the highest sheet number, not a tally: sheets 1 and 4 give 4, and an empty
// workspace gives 0.
int sheet_count(const WorkspaceState& ws) {
  int count = 0;
  for (const auto& p : ws.placements) {
    if (p) count = std::max(count, p->sheet);
  }
  for (const auto& [number, record] : ws.empty_sheets) count = std::max(count, number);
  return count;
}

// The first placement found on the sheet decides, its part's material before its own. The
// empty-sheet record counts only when no placement lies there.
std::string sheet_material(const WorkspaceState& ws, int sheet_no) {
  for (const auto& p : ws.placements) {
    if (!p || p->sheet != sheet_no) continue;
    if (p->part && p->part->attrs.material) return *p->part->attrs.material;
    if (p->material) return *p->material;
    return "BEZ_MATERIALU";
  }
  auto it = ws.empty_sheets.find(sheet_no);
  if (it != ws.empty_sheets.end() && it->second->is_object()) {
    auto symbol = it->second->find("symbol");
    if (symbol != it->second->end() && !symbol->is_null()) {
      std::string text = symbol->is_string() ? symbol->get<std::string>() : symbol->dump();
      if (!text.empty()) return text;
    }
  }
  return "BEZ_MATERIALU";
}

namespace {

bool file_name_char(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '.' ||
         ch == '_' || ch == '-';
}

bool forbidden_in_names(char32_t cp) {
  switch (cp) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return cp < 0x20;
  }
}

}  // namespace

std::string safe_filename(std::string_view value) {
  const std::string trimmed = text::trim_unicode(value);
  std::string out;
  bool in_run = false;
  // Goes byte by byte, so "Dąb 18" becomes "D_b_18": the two UTF-8 bytes of "ą" form one run.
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
  if (out.find_first_not_of('.') == std::string::npos) return "MATERIAL";
  return out;
}

// Works on code points, so letters such as "ą" survive here, unlike in safe_filename.
std::string safe_project_name(std::string_view value) {
  const std::u32string cps = text::to_u32(text::is_valid_utf8(value) ? std::string(value)
                                                                   : text::decode_utf8_replace(value));
  std::u32string out;
  for (char32_t cp : cps) {
    // An underscore counts as replaced too, so "A_ /B" gives "A_B" instead of a row of
    // underscores.
    const bool replaced = forbidden_in_names(cp) || text::is_unicode_space(cp) || cp == U'_';
    if (replaced) {
      if (out.empty() || out.back() != U'_') out += U'_';
    } else {
      out += cp;
    }
  }
  auto strip = [](char32_t cp) { return cp == U'_' || cp == U'.' || cp == U' '; };
  std::size_t b = 0, e = out.size();
  while (b < e && strip(out[b])) ++b;
  while (e > b && strip(out[e - 1])) --e;
  if (b == e) return "ZLECENIE_PALETTECAD";
  return text::from_u32(std::u32string_view(out).substr(b, e - b));
}

}  // namespace zv::app
