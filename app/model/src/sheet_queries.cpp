#include "zelvaro/app/sheet_queries.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "zelvaro/text/utf8.h"

namespace zv::app {

int sheet_count(const WorkspaceState& ws) {
  int highest = 0;
  for (const auto& p : ws.placements) highest = std::max(highest, p->sheet);
  for (const auto& [number, sheet] : ws.empty_sheets) highest = std::max(highest, number);
  return highest;
}

std::string sheet_material(const WorkspaceState& ws, int sheet_no) {
  for (const auto& p : ws.placements) {
    if (p->sheet != sheet_no) continue;
    if (p->part && p->part->attrs.material) return *p->part->attrs.material;
    if (p->material) return *p->material;
    return "BEZ_MATERIALU";
  }
  auto it = ws.empty_sheets.find(sheet_no);
  if (it != ws.empty_sheets.end() && it->second->is_object()) {
    auto symbol = it->second->find("symbol");
    if (symbol != it->second->end() && json::truthy(*symbol)) {
      return symbol->is_string() ? symbol->get<std::string>() : json::py_str(*symbol);
    }
  }
  return "BEZ_MATERIALU";
}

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
