#pragma once
// The project file "*.zelvaro.json": one nesting job with its settings, parts and placements, written in a
// fixed member order and read back into a job state that is built aside and applied only when complete.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/parts/core.h"

namespace zv::app {

// A document that cannot be read or does not hold a valid project; the message is for the operator.
class ProjectError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Run-time part attributes that the file carries, in their file order.
inline constexpr std::string_view TECH_KEYS[] = {
    "final_width",
    "final_height",
    "technology_note",
    "small_element_mode",
    "combined_children",
    "manual_cut_kerf",
    "manual_cut_lines",
    "source_parts",
    "lamination",
    "lamination_role",
    "lamination_set_id",
    "lamination_layer_index",
    "lamination_layer_count",
    "lamination_layer_material",
    "lamination_layer_thickness",
    "lamination_layer_grain",
    "final_name",
    "final_thickness",
    "allowance_each_side",
    "material_thickness",
    "material_grain",
};

// The job as the project file holds it.
struct ProjectData {
  std::string project_name;
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> import_root;
  std::optional<std::filesystem::path> orders_root;
  std::vector<std::pair<std::string, std::string>> vars;
  json::Box material_settings;  // an object
  std::map<int, json::Box> empty_sheets;
  std::vector<parts::PartPtr> parts;  // filled on load
  std::vector<parts::PartPtr> final_parts;
  std::vector<parts::PlacementPtr> placements;
  std::map<std::uint64_t, std::string> part_group;  // placement id -> group name
  // Parts on no sheet, in the order of the unplaced list. Written after "placements" in a member that older
  // readers skip; on load they follow the placed parts in `parts` as well.
  std::vector<parts::PartPtr> unplaced;

  ProjectData();
};

// Settings keys that a project file never changes on load (they decide where updates come from).
bool is_protected_setting(std::string_view key);

// The part object of one part: name, source, size, contours and technology attributes.
json::Value serialize_part(const parts::Part& part);

// The whole document as text (pretty JSON, "\n" line ends, no final line break). Throws
// std::invalid_argument for a non-finite number, before anything is written.
std::string project_file_text(const ProjectData& data);

// The layout of a job as text: everything the file holds but the project name, the folders and the settings.
// Equal texts mean the same layout; a job that cannot be written gives a text no layout has.
std::string layout_fingerprint(const ProjectData& data);

// Writes the document through a temporary file beside the target, so a failed save keeps the old file.
void write_project_file(const std::filesystem::path& path, const ProjectData& data);

// Reads a part drawing for a placement saved without part geometry.
using DrawingReader = std::function<parts::PartPtr(const std::filesystem::path&)>;

// Builds the job state of a document. Throws ProjectError (or the drawing reader's error) and changes
// nothing outside the returned value. Settings that decide the update source are left out of `vars`.
ProjectData parse_project(std::string_view bytes, const DrawingReader& read_drawing);
ProjectData read_project_file(const std::filesystem::path& path, const DrawingReader& read_drawing);

}  // namespace zv::app
