#pragma once
// The rules of a nesting layout that every editing step of the sheet workspace asks: which sheets exist and
// what they hold, whether a part has grain, which placements a selection carries along, whether manual
// positions may stand, and the view transform between sheet millimetres and canvas pixels.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/app/model/settings.h"
#include "zelvaro/app/model/workspace_state.h"
#include "zelvaro/parts/core.h"

namespace zv::app {

// Material name of a part without one.
inline constexpr std::string_view NO_MATERIAL = "BEZ_MATERIALU";

// The highest sheet number among the placements and the empty sheets; 0 when there are none.
int sheet_count(const WorkspaceState& ws);
// The material of a sheet: of its first placement's part (else the placement's own material), else the
// symbol of its empty-sheet record, else NO_MATERIAL.
std::string sheet_material(const WorkspaceState& ws, int sheet);
// The material of a sheet without placements: its empty-sheet symbol, else NO_MATERIAL.
std::string empty_sheet_material(const WorkspaceState& ws, int sheet);
// A final "_W" or "_Z" (either case) shown with the letter in lower case; other names unchanged.
std::string display_part_id(std::string_view name);
// The side letter "W" or "Z" of such a name, nullopt for other names.
std::optional<char> part_side(std::string_view name);
// The part's material, NO_MATERIAL when it has none.
std::string part_material(const parts::Part& part);
// A material has grain unless its settings hold a false "grain" (no settings, or none for "grain": grain).
bool material_has_grain(const WorkspaceState& ws, std::string_view material);
bool part_has_grain(const WorkspaceState& ws, const parts::Part& part);

// Whether a placement counts as selected: the selection holds a placement equal to it.
bool is_selected(const WorkspaceState& ws, const parts::Placement& pl);
// The selection widened by the grain groups of its members (in layout order, any sheet), without the
// locked placements.
std::vector<parts::PlacementPtr> expand_selected_groups(const WorkspaceState& ws);

// Sheet size, margin and spacing, read once for a check.
struct SheetRules {
  double sheet_w = 2070.0;
  double sheet_h = 2800.0;
  double margin = 15.0;
  double spacing = 10.0;
};
// Reads "sheet_w", "sheet_h", "margin" and "spacing" (throws like setting_number).
SheetRules sheet_rules(const SettingsVars& vars);

// Tolerance of the working-area and spacing comparisons, in millimetres.
inline constexpr double LAYOUT_TOLERANCE = 1e-6;

// The first problem of the moved placements: outside the working area (also a position or size that is
// not a finite number) or closer than the spacing to a placement of the same sheet that is not moved.
// nullopt when they may stand.
std::optional<std::string> validate_manual_positions(const WorkspaceState& ws,
                                                     const std::vector<parts::PlacementPtr>& moved,
                                                     const SheetRules& rules);
// The first problem of the whole layout, each placement checked alone.
std::optional<std::string> basic_validation(const WorkspaceState& ws, const SheetRules& rules);

// Canvas size in pixels -> the view transform of the sheet at the given zoom and pan. Throws
// std::invalid_argument with a Polish message for a sheet size that is not a positive finite number.
ViewTransform drawing_transform(double sheet_w, double sheet_h, double canvas_w, double canvas_h, double zoom,
                                double pan_x, double pan_y);
parts::Point world_to_canvas(const ViewTransform& t, double x, double y);
parts::Point canvas_to_world(const ViewTransform& t, double cx, double cy);

// Zoom limits and steps of the toolbar and the wheel.
inline constexpr double ZOOM_MIN = 0.2;
inline constexpr double ZOOM_MAX = 10.0;
inline constexpr double ZOOM_STEP = 1.2;
inline constexpr double WHEEL_STEP = 1.15;
double clamp_zoom(double zoom);
// The zoom read-out: zoom x 100 rounded half to even, then "%".
std::string zoom_text(double zoom);
// A length with no decimals, halves to even (598.5 -> "598").
std::string whole_mm(double value);

}  // namespace zv::app
