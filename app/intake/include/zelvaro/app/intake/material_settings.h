#pragma once
// The material settings of a job: one row per material of the loaded parts (thickness, grain and
// lamination with its layer recipe and allowance), and the rules by which the typed rows become the
// material settings record.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/parts/core.h"

namespace zv::app {

// A refused row; the message names the material and is shown to the operator.
class MaterialSettingsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The distinct materials of the parts ("BEZ_MATERIALU" for a part without one), ordered by their
// lower-cased names compared code point by code point.
std::vector<std::string> material_names(const std::vector<parts::PartPtr>& parts);

// The thicknesses a board can have, in mm; the dialog refuses others.
inline constexpr double kMinBoardThickness = 1.0;
inline constexpr double kMaxBoardThickness = 100.0;

// The thickness a material's name ends in ("HDF_3" 3, "BIAŁY_18" 18, "DĄB 18,5mm" 18.5), when it is one a
// board can have; the number stands after "_", "-" or a blank, or makes the whole name.
std::optional<double> thickness_in_name(std::string_view material);

struct MaterialRow {
  std::string material;
  std::size_t parts = 0;
  std::string thickness;  // as typed
  bool grain = true;
  bool lamination = false;
  std::string recipe;
  std::string allowance;
};

// The rows of the dialog from the record in force: a stored entry's values, else the thickness the
// material's name ends in or the default thickness, grain on, lamination off, recipe "18 + 18" and allowance 10.
// Numbers are shown in the general number format. Throws std::invalid_argument for a stored thickness or allowance that
// is not a number.
std::vector<MaterialRow> material_rows(const std::vector<parts::PartPtr>& parts, const json::Value& material_settings,
                                       double default_thickness);

// The new record for the typed rows, in row order. Throws MaterialSettingsError for a thickness that is
// not a finite number above 0 or lies outside the board bounds, and labels::LaminationError for invalid lamination
// settings; the first refusal ends the acceptance and nothing is returned.
json::Value accept_material_rows(const std::vector<MaterialRow>& rows);

// A stored number (a JSON number, or a text of one); throws std::invalid_argument naming the key.
double stored_number(const json::Value& value, std::string_view key);

}  // namespace zv::app
