#pragma once
// The production package: the current job described as one order for the production service, one element
// per production part with its stations, label data and, for combined blanks and laminated parts, a
// traveler. Built from copies on the Tk thread, so the transfer thread may read it while the operator works.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/parts/core.h"

namespace zv::app {

// What the builder reads of the job.
struct PackageSource {
  std::vector<parts::PartPtr> parts;
  std::vector<parts::PartPtr> final_parts;  // the production parts when not empty
  std::string project_name;
  json::Box material_settings;                     // material name -> {"thickness", ...}; an object
  double default_thickness = 18.0;                 // the setting "material_thickness"
  std::optional<std::filesystem::path> workspace;  // the import workspace, if any
};

// Case-folded element code -> entry of the workspace's "ELEMENTY_PRODUKCJA.json"; empty when there is no
// workspace or no usable list.
std::map<std::string, json::Value> production_manifest_elements(const std::optional<std::filesystem::path>& workspace);

// "HDF", "MDF", "sklejka" or "płyta laminowana" from a material (decor) name.
std::string production_material_type(std::string_view material);

// The element code a part name stands for: the name without a final "_w" / "_z" (either case) when
// something precedes it, trimmed.
std::string element_number(std::string_view part_name);

// The package {order_no, name, client_name, due_date, elements, accessories}.
json::Value build_production_package(const PackageSource& source, const std::string& client_name,
                                     const std::string& due_date);

}  // namespace zv::app
