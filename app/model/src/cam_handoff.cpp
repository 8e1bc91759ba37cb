/*
 * Writes the layout as DXF files into one folder and returns the paths meant for the CAM module:
 * first the sheets, numbered from 1 to the highest in use, then an enlarged blank for each final
 * part with lamination data. Materials and part names are cleaned before they go into file names,
 * and a sheet's thickness comes from the job's material settings before the general one. A missing
 * key or unreadable number ends the export with an exception, and files already written are not
 * removed here. The launcher at the end opens nothing and always throws.
 */
#include "zelvaro/app/model/cam_handoff.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "zelvaro/app/model/sheet_queries.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"

namespace zv::app {

namespace {

// A value as a floating-point number: numbers and flags as they are, text when it holds a number.
double number_of(const json::Value& value, std::string_view what) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    text::NumberGrammar grammar;
    grammar.allow_underscores = true;
    grammar.allow_inf_nan_words = true;
    if (auto v = text::parse_double(value.get<std::string>(), grammar)) return *v;
  }
  // Null, arrays and objects end up here as well as text that does not parse.
  throw std::invalid_argument(std::string(what) + ": to nie jest liczba (" + json::py_str(value) + ")");
}

// Null stands for both a missing key and a value that is no object, so lookups can be chained. The
// pointer refers into `map` and lasts only as long as that entry.
const json::Value* member(const json::Value& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

}  // namespace

std::string handoff_sheet_file_name(std::string_view clean_material, double thickness, int sheet_no) {
  std::string number = text::integer(sheet_no);
  // Pads to two digits: sheet 3 gives "03", while 12 and 120 stay as they are.
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return std::string(clean_material) + "_" + text::general(thickness) + "mm_plyta_" + number + ".dxf";
}

// Each run of other bytes becomes one "_", so "A 1//b" gives "A_1_b". Ends are not trimmed, and
// without a set id the name ends in "_.dxf".
std::string handoff_lamination_file_name(std::string_view clean_name, const std::optional<std::string>& set_id) {
  std::string id;
  bool in_run = false;
  for (char ch : set_id.value_or("")) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
    if (keep) {
      id.push_back(ch);
      in_run = false;
    } else if (!in_run) {
      id.push_back('_');
      in_run = true;
    }
  }
  return "PGRUBIENIE_FINAL_" + std::string(clean_name) + "_" + id + ".dxf";
}

double handoff_thickness(const WorkspaceState& ws, const std::string& material, double fallback) {
  const json::Value* entry = member(*ws.material_settings, material.c_str());
  const json::Value* thickness = entry ? member(*entry, "thickness") : nullptr;
  // Only a missing material or key falls back; a stored null still reaches number_of and throws.
  if (!thickness) return fallback;
  return number_of(*thickness, "thickness");
}

std::vector<std::filesystem::path> write_cam_handoff(const std::filesystem::path& folder, const WorkspaceState& ws,
                                                     const HandoffSettings& settings) {
  std::vector<std::filesystem::path> plates;
  const int sheets = sheet_count(ws);
  // Numbers without placements are visited too: with parts on sheets 1 and 3 only, a file for
  // sheet 2 is also written.
  for (int n = 1; n <= sheets; ++n) {
    const std::string material = sheet_material(ws, n);
    const double thickness = handoff_thickness(ws, material, settings.material_thickness);
    const auto path = folder / handoff_sheet_file_name(safe_filename(material), thickness, n);
    parts::export_sheet_dxf(ws.placements, n, path, settings.sheet_w, settings.sheet_h, settings.internal_depth,
                            thickness, settings.spoilboard_thickness, parts::NameText::UnicodeEscapes);
    // A sheet without parts is written, but the CAM module gets no plate for it: its import refuses a
    // drawing without part outlines, and one refused file would stop the whole start.
    const bool has_parts =
        std::any_of(ws.placements.begin(), ws.placements.end(), [n](const auto& p) { return p->sheet == n; });
    if (has_parts) plates.push_back(path);
  }
  for (const parts::PartPtr& part : ws.final_parts) {
    // A lamination value that is truthy but no object passes this test and then fails below for
    // its missing allowance.
    if (!part->attrs.lamination || !json::truthy(**part->attrs.lamination)) continue;
    const json::Value& lamination = **part->attrs.lamination;
    const json::Value* allowance_value = member(lamination, "allowance");
    const json::Value* final_value = member(lamination, "final_thickness");
    if (!allowance_value) throw std::invalid_argument("brak klucza 'allowance'");
    const double allowance = number_of(*allowance_value, "allowance");
    const auto path = folder / handoff_lamination_file_name(safe_filename(part->name), part->attrs.lamination_set_id);
    // The part lies unrotated, inset by the allowance on every side: 600 x 400 with an allowance
    // of 30 sits at (30, 30) on a 660 x 460 sheet.
    auto placement = std::make_shared<parts::Placement>(part, 1, allowance, allowance, 0, part->width, part->height);
    if (!final_value) throw std::invalid_argument("brak klucza 'final_thickness'");
    parts::export_sheet_dxf({placement}, 1, path, part->width + 2 * allowance, part->height + 2 * allowance,
                            settings.internal_depth, number_of(*final_value, "final_thickness"),
                            settings.spoilboard_thickness, parts::NameText::UnicodeEscapes);
    plates.push_back(path);
  }
  return plates;
}

void UnavailableCamLauncher::open(CamLaunch launch) {
  std::string message = "Moduł Zelvaro CAM nie jest dostępny w tej wersji programu.";
  if (!launch.plate_paths.empty()) {
    message += "\n\nPliki płyt zapisano w folderze:\n" + fs::to_utf8(launch.plate_paths.front().parent_path());
  }
  throw std::runtime_error(message);
}

}  // namespace zv::app
