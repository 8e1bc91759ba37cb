#pragma once
// The sample kitchen as the job intake leaves it: parts read per material folder, the worktops glued from two boards,
// parts below the machine minimum enlarged to blanks, laminated parts expanded into layer blanks and every material
// nested on sheets of its own. `copies` repeats the job's parts (for large orders). Also an import workspace for it:
// the parts-list PDF, order state and label data.
#include <nlohmann/json.hpp>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/app/model/workspace_state.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/parts/small_elements.h"
#include "zelvaro/pdf/plain_pdf.h"

namespace zv::testing {

inline constexpr const char* kWorktopMaterial = "DĄB_SONOMA_36";

inline json::Value kitchen_material_settings() {
  return json::Value::parse(R"({
    "BIAŁY_18": {"thickness": 18, "grain": false},
    "DĄB_SONOMA_18": {"thickness": 18, "grain": true},
    "HDF_3": {"thickness": 3, "grain": false},
    "DĄB_SONOMA_36": {"thickness": 36, "grain": true,
                      "lamination": {"enabled": true, "recipe": "18 DĄB_SONOMA + 18 BIAŁY", "allowance": 5}}
  })");
}

// Fills parts, final_parts, placements and material_settings of `ws`.
inline void load_kitchen(app::WorkspaceState& ws, const std::filesystem::path& job, int copies = 1) {
  json::Value settings = kitchen_material_settings();
  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(job)) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  std::vector<parts::PartPtr> loaded;
  for (int copy = 1; copy <= copies; ++copy) {
    for (const auto& folder : folders) {
      for (const auto& file : fs::walk_files(folder)) {
        auto part = std::make_shared<parts::Part>(parts::parse_dxf(file));
        if (copies > 1) part->name = "K" + std::to_string(copy) + "_" + part->name;
        part->attrs.material = fs::to_utf8(folder.filename());
        if (part->name.find("Blat") != std::string::npos) part->attrs.material = kWorktopMaterial;
        const json::Value& entry = settings[*part->attrs.material];
        part->attrs.material_thickness = entry["thickness"].get<double>();
        part->attrs.material_grain = entry["grain"].get<bool>();
        if (parts::below_machine_minimum(*part, 100, 80)) part = parts::enlarge_to_machine_minimum(*part, 100, 80);
        loaded.push_back(part);
      }
    }
  }
  ws.final_parts = loaded;
  auto expansion = labels::expand_laminated_parts(loaded, settings);
  ws.parts = expansion.nesting_parts;
  for (const auto& [name, value] : expansion.derived_settings->items()) settings[name] = value;
  ws.material_settings = settings;

  std::map<std::string, std::vector<parts::PartPtr>> groups;
  for (const auto& part : ws.parts) groups[part->attrs.material.value_or("BEZ_MATERIALU")].push_back(part);
  int first_sheet = 0;
  for (const auto& [material, group] : groups) {
    bool grain = true;
    if (settings.contains(material) && settings[material].contains("grain"))
      grain = json::truthy(settings[material]["grain"]);
    // As the nesting run does: a grained part is turned a quarter, so its drawn length runs along the sheet.
    auto result = parts::nest_parts(group, 2070, 2800, 15, 10, !grain, grain ? std::optional<int>(90) : std::nullopt);
    int last = first_sheet;
    for (auto& p : result.placements) {
      p->sheet += first_sheet;
      p->material = material;
      last = std::max(last, p->sheet);
      ws.placements.push_back(p);
    }
    ws.unplaced.insert(ws.unplaced.end(), result.unplaced.begin(), result.unplaced.end());
    first_sheet = last;
  }
}

// An import workspace for the job: a parts-list PDF, the order state and the label data of every
// finished part (its code is the drawing's number prefix, or its whole name).
inline void write_kitchen_workspace(const app::WorkspaceState& ws, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "ETYKIETY");
  pdf::PageContent page;
  page.tx(72, 760, "Specyfikacja produkcyjna — Kuchnia Łódź", 14, true);
  fs::write_file(folder / "SPECYFIKACJA_PRODUKCYJNA.pdf", pdf::assemble_document({page.finish()}, pdf::kA4MediaBox));
  fs::write_file(folder / "stan_zlecenia.json", "{\n  \"status\": \"zaimportowano\"\n}");
  json::Value labels = json::Value::array();
  for (const auto& part : ws.final_parts) {
    json::Value e = json::Value::parse(R"({
      "part": {"dimensionsMm": [0, 0], "thicknessMm": 18, "quantity": 1, "bandedEdges": ["L"]},
      "info": {"files": {"labels": "C:\\Import\\Kuchnia\\ETYKIETY\\ETYKIETY_80X80.pdf"},
               "operations": {"nesting": "W", "machinedEdges": "L"}}
    })");
    e["part"]["number"] = part->name;
    e["part"]["objectName"] = part->name;
    e["part"]["material"] = part->attrs.material.value_or("");
    e["part"]["dimensionsMm"] = json::Value::array({part->width, part->height});
    labels.push_back(e);
  }
  json::Value data = json::Value::object();
  data["jobName"] = "Kuchnia Kowalskich — Łódź";
  data["labels"] = labels;
  fs::write_file(folder / "ETYKIETY_DANE.json", json::write(data));
}

}  // namespace zv::testing
