#pragma once
// Laminated parts: parts whose thickness is glued up from two or more layer blanks. The lamination settings
// of a material, the expansion of laminated parts into the blanks that are nested, the manifest of the
// glued sets, the package folders of an order and the working labels of the layer blanks.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/labels/canvas.h"
#include "zelvaro/parts/core.h"

namespace zv::labels {

// Failure of the lamination functions; the message is Polish and meant for the operator.
class LaminationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// One millimetre value above 0 and at most 100, read from the text form of any value ("," as decimal
// separator). The label starts both error messages.
double lamination_millimetres(const json::Value& value, std::string_view label);

// The layers of a recipe such as "18 + 3 HDF + 18": a list of maps with "index", "material", "thickness".
json::Value parse_layer_recipe(const json::Value& value, std::string_view outer_material);

// The lamination settings map of one material, or nullopt when the raw value does not switch lamination on.
// A stored map that carries a "layers" list is taken from that list, so materials whose names hold digits
// or "+" read back as the same layers.
std::optional<json::Value> normalize_lamination(const json::Value& raw, double final_thickness,
                                                std::string_view outer_material, bool outer_grain);

struct LaminationExpansion {
  std::vector<parts::PartPtr> nesting_parts;
  json::Box derived_settings;  // object: layer group name -> {"thickness", "grain", "layer_material"}
};

// Replaces every part whose material switches lamination on by its layer blanks; the laminated parts get
// their lamination attributes in place. Other parts pass through as the same objects.
LaminationExpansion expand_laminated_parts(const std::vector<parts::PartPtr>& parts,
                                           const json::Value& material_settings);

// The id of a laminated set: "PGR-" and 12 upper-case hexadecimal digits of a digest of the part's source,
// name, ordinal and size.
std::string lamination_set_id(const parts::Part& part, long long ordinal);
// The element code a part name starts with (digits with at most one letter), else its text before the first
// separator reduced to letters, digits, "_" and "-", upper case ("ELEMENT" when nothing is left).
std::string element_code_from_name(std::string_view name);
// "<element code>_W_WAR<index>" (no second "_W" when the code ends in one).
std::string working_layer_name(std::string_view element_name, long long layer_index);
// "Dąb • 18 mm • usłojenie"
std::string layer_group_name(std::string_view material, double thickness, bool grain);

// The manifest of the laminated sets among the parts (one set per part that carries a lamination).
json::Value lamination_manifest(const std::vector<parts::PartPtr>& parts);

struct LaminationPackage {
  // nesting, labels, lists, cam, cnc, docs -> folder, in this order
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  json::Box manifest;
  const std::filesystem::path& folder(std::string_view key) const;
};

// Creates the six package folders under root and writes both manifest files, the README of the CNC folder
// and the working labels. File-system errors propagate; what was written before stays.
LaminationPackage write_lamination_documents(const std::vector<parts::PartPtr>& parts,
                                             const std::filesystem::path& root);

// Draws every working label of the manifest on the canvas, one page each, all texts in the face.
void draw_working_labels(Canvas& c, const json::Value& manifest, std::string_view face);

// One 80 x 80 mm working label per layer of every set of the manifest, written to path (replacing it).
void working_labels_pdf(const json::Value& manifest, const std::filesystem::path& path);

}  // namespace zv::labels
