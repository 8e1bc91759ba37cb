#pragma once
// Writes one sheet of a nesting layout as an R12 ASCII DXF: the sheet outline on "PLYTA", the working
// thickness text, every placed part's contours on layers that carry the operation, tool diameter and
// depth, and the part names. The CAM import reads these files back, so the layer names, number forms and
// entity forms here are the sheet DXF format of the whole program.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::parts {

// How part names stand in the file. AsciiOnly drops every character outside printable ASCII. UnicodeEscapes
// keeps them as the DXF escape \U+XXXX (four hexadecimal digits, a backslash itself as \U+005C), so a
// reader that knows the escape gets the name back as it was; control characters and characters beyond
// U+FFFF are dropped in both.
enum class NameText { AsciiOnly, UnicodeEscapes };

// Writes the placements whose sheet is `sheet_no` to `path` (replaced when present; the folder must exist)
// and returns the path. The whole text is built before the file is opened, so a failure leaves an
// existing file as it was. Throws std::invalid_argument for a part without a closed outline (the outline
// lookup's message) or a number that is not finite, std::system_error when the file cannot be written.
std::filesystem::path export_sheet_dxf(const std::vector<PlacementPtr>& placements, int sheet_no,
                                       const std::filesystem::path& path, double sheet_w, double sheet_h,
                                       double default_internal_depth, double material_thickness = 18.0,
                                       double spoilboard_thickness = 0.0, NameText names = NameText::AsciiOnly);

// The file text that export_sheet_dxf writes: ASCII with "\n" line ends (the file gets CR LF on Windows).
std::string sheet_dxf_text(const std::vector<PlacementPtr>& placements, int sheet_no, double sheet_w, double sheet_h,
                           double default_internal_depth, double material_thickness = 18.0,
                           double spoilboard_thickness = 0.0, NameText names = NameText::AsciiOnly);

namespace detail {

// Number text inside layer names: whole numbers without a decimal point, else at most three decimals
// with trailing zeros dropped; `fallback` without a value.
std::string fmt_num(std::optional<double> value, std::string_view fallback = "AUTO");
// Layer name cleaner: Polish letters to ASCII, upper case, runs of other characters to "_", at most 120
// characters, "0" when nothing is left.
std::string safe_layer(std::string_view name);
// 3 when the contour is narrower than 6 mm in x or y, else 6.
int milling_tool_diameter(const Contour& contour);
// Layer of a written contour: the outline layer for the external contour and "outside" contours, the
// hole layer for circles with a diameter, else the milling layer of its operation.
std::string layer_for_contour(const Contour& contour, const Contour& external, double default_internal_depth,
                              double material_thickness);
int layer_color(std::string_view layer);
// Where a part's name goes: the centre of the placed box when it lies inside the placed outline, else
// (outside it, or so close to its edge that the file's rounding could put it outside) the middle of the
// longest stretch of the horizontal line through that centre inside the outline.
Point name_position(const Placement& placement);

}  // namespace detail
}  // namespace zv::parts
