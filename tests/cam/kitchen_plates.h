#pragma once
// The sample kitchen as CAM plates: each material folder's drawings are read, nested on 2800 x 2070 sheets,
// written as sheet drawings by the program's own writer and imported. Shared by the tests, the analysis
// benchmark and the developer renderer.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zelvaro/cam/dxf_import.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/text/number_parse.h"

namespace zv::cam::kitchen {

struct NamedPlate {
  std::string name;  // "<material>_<sheet>"
  Value plate;
};

inline constexpr double kSheetWidth = 2800;
inline constexpr double kSheetHeight = 2070;

// Every sheet of every material folder under `root`; empty when the folder is missing.
inline std::vector<NamedPlate> plates(const std::filesystem::path& root, const Value& machine) {
  std::vector<NamedPlate> out;
  if (root.empty() || !std::filesystem::is_directory(root)) return out;
  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().extension() == ".dxf") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<zv::parts::PartPtr> parts;
    for (const auto& f : files) {
      try {
        parts.push_back(std::make_shared<zv::parts::Part>(zv::parts::parse_dxf(f)));
      } catch (const std::exception&) {
        // drawings the job intake leaves out
      }
    }
    // Thickness from the folder name ("..._18"), 18 when it has none.
    const std::string stem = folder.filename().string();
    double thickness = 18;
    if (const auto cut = stem.rfind('_'); cut != std::string::npos) {
      thickness = zv::text::parse_finite(stem.substr(cut + 1)).value_or(thickness);
    }
    const auto layout = zv::parts::nest_parts(parts, kSheetWidth, kSheetHeight, 15, 10, false, 90);
    std::map<int, std::vector<zv::parts::PlacementPtr>> by_sheet;
    for (const auto& p : layout.placements) by_sheet[p->sheet].push_back(p);
    for (const auto& [no, list] : by_sheet) {
      const std::string name = stem + "_" + std::to_string(no);
      const std::string text = zv::parts::sheet_dxf_text(list, no, kSheetWidth, kSheetHeight, 6, thickness, 16);
      out.push_back({name, *import_sheet(text, name + ".dxf", machine).plate});
    }
  }
  return out;
}

}  // namespace zv::cam::kitchen
