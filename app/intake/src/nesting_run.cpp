/*
 * Nests parts one material at a time and joins the results into a single run with continuous sheet
 * numbers. Parts are first grouped by material and the groups sorted by name without regard to
 * case. Each group is then nested with the grain rule of its material, and its placements are
 * shifted past the sheets already used, so no two materials share a sheet number.
 */
#include "zelvaro/app/intake/nesting_run.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/dxf_folder.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

std::vector<MaterialGroup> material_groups(const std::vector<parts::PartPtr>& parts) {
  std::vector<MaterialGroup> groups;
  std::map<std::string, std::size_t> index;
  for (const auto& p : parts) {
    const std::string m = part_material(*p);
    // The current group count is the index that a new group is about to get. For a known material,
    // emplace leaves the stored index alone and returns it.
    auto [it, fresh] = index.emplace(m, groups.size());
    if (fresh) groups.push_back({m, {}});
    groups[it->second].parts.push_back(p);
  }
  std::vector<std::pair<std::string, MaterialGroup>> keyed;
  for (auto& g : groups) keyed.emplace_back(text::lower(g.material), std::move(g));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  groups.clear();
  for (auto& [k, g] : keyed) groups.push_back(std::move(g));
  return groups;
}

NestingRunResult nest_materials(const std::vector<parts::PartPtr>& parts, const json::Value& settings,
                                const SettingNumber& setting) {
  NestingRunResult out;
  const auto groups = material_groups(parts);
  out.material_groups = groups.size();
  int offset = 0;
  for (const auto& group : groups) {
    // A material without a stored flag is nested as grained, in agreement with what the settings
    // dialog shows for it.
    bool grain = true;
    if (settings.is_object()) {
      auto it = settings.find(group.material);
      if (it != settings.end() && it->is_object()) {
        auto g = it->find("grain");
        if (g != it->end()) grain = json::truthy(*g);
      }
    }
    const double sheet_w = setting("sheet_w");
    const double sheet_h = setting("sheet_h");
    const double margin = setting("margin");
    const double spacing = setting("spacing");
    auto result = parts::nest_parts(group.parts, sheet_w, sheet_h, margin, spacing, !grain,
                                    grain ? std::optional<int>(90) : std::nullopt);
    out.unplaced.insert(out.unplaced.end(), result.unplaced.begin(), result.unplaced.end());
    int used = 0;
    // The highest sheet number serves as the number of sheets used. It stays 0 when nothing was
    // placed, and the next material then starts at the same offset.
    for (const auto& pl : result.placements) used = std::max(used, pl->sheet);
    for (auto& pl : result.placements) {
      // If the first material ends on sheet 3, the offset is 3 and sheet 1 of the second becomes
      // sheet 4.
      pl->sheet += offset;
      pl->locked = false;
      pl->material = group.material;
      out.placements.push_back(pl);
    }
    offset += used;
  }
  return out;
}

std::string nesting_status_text(std::size_t placements, int sheets, std::size_t unplaced, std::size_t groups) {
  return "Rozłożono " + text::integer(static_cast<long long>(placements)) + " elementów na " + text::integer(sheets) +
         " płytach | Nieprzydzielone: " + text::integer(static_cast<long long>(unplaced)) +
         " | Materiały/dekory: " + text::integer(static_cast<long long>(groups));
}

}  // namespace zv::app
