#pragma once
// What the sheet workspace shows, as plain data built from the workspace state: the sheet scene of the
// canvas, the rows of the element tree, the project panel and the property texts. The Tk layer turns these
// into canvas items, Treeview rows and label texts; nothing here knows about widgets.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/app/model/settings.h"
#include "zelvaro/app/model/workspace_state.h"

namespace zv::app {

// ----------------------------------------------------------------------------------------------------------
// Sheet scene

enum class ItemKind { Rectangle, Line, Polygon, Text };

// Fonts of the two labels on a part.
enum class LabelFont { Name, Size };

// One canvas item, bottom to top in scene order. Colours are "#rrggbb"; an empty fill is transparent.
struct SceneItem {
  ItemKind kind = ItemKind::Line;
  std::vector<double> coords;  // canvas pixels x1, y1, x2, y2, ...; one point for a text
  std::string_view fill;
  std::string_view outline;  // outline of a rectangle or polygon, colour of a line
  int width = 1;
  bool arrow = false;  // a line with an arrow head at its last point
  std::string text;
  LabelFont font = LabelFont::Name;
  int font_size = 0;
  int angle = 0;                // of a text: 0 upright, 90 reading upwards
  std::uint64_t placement = 0;  // the placement the item belongs to, 0 for the sheet
};

// The widths of the label fonts on the screen, in canvas pixels. The drawing fits every label inside its
// part's placed rectangle with them: a name too long is shortened with "…", a label with no room is left
// empty (the item stays, so a part always has the same items). The labels of a part taller than wide read
// upwards when more of them shows that way.
class LabelMetrics {
 public:
  virtual ~LabelMetrics() = default;
  virtual double glyph_width(LabelFont font, int size, char32_t code_point) = 0;
  virtual double line_height(LabelFont font, int size) = 0;
};

// Metrics without a screen: every glyph 0.6 em wide, lines 1.3 em high, at 96 pixels per inch.
class EstimatedLabelMetrics : public LabelMetrics {
 public:
  double glyph_width(LabelFont font, int size, char32_t code_point) override;
  double line_height(LabelFont font, int size) override;
};

double text_width(LabelMetrics& metrics, LabelFont font, int size, std::string_view utf8);
// The text itself when it is at most `max_width` wide, else its longest start followed by "…" that is, else
// the empty text (a lone "…" tells nothing).
std::string elide_to_width(LabelMetrics& metrics, LabelFont font, int size, std::string_view utf8, double max_width);

// The same rule for a text shown in a widget, with `measure` giving the width of a whole text in that widget's
// font: the text itself when it fits, else its longest start followed by "…" that fits, else "…" alone (a row
// of a list keeps a mark that something is there).
std::string elide_text(std::string_view utf8, double max_width, const std::function<double(std::string_view)>& measure);

struct SheetScene {
  ViewTransform transform;
  std::vector<SceneItem> items;
  std::string zoom_text;  // "100%"
  std::string caption;    // "Płyta 1/3  |  BIAŁY_18"
};

// Colours and widths of the drawing.
namespace scene_style {
inline constexpr std::string_view SHEET_FILL = "#e8d6bc";
inline constexpr std::string_view SHEET_OUTLINE = "#72787d";
inline constexpr std::string_view GUIDE = "#e1c9aa";
inline constexpr std::string_view PART_FILL = "#f7e8d1";
inline constexpr std::string_view PART_OUTLINE = "#b9682f";
inline constexpr std::string_view SELECTED_FILL = "#ffd7b8";
inline constexpr std::string_view SELECTED_OUTLINE = "#f56600";
inline constexpr std::string_view SELECTION_RING = "#ff6a00";
inline constexpr std::string_view OPERATION = "#222222";
inline constexpr std::string_view CURRENT_GLOW = "#fff2a8";
inline constexpr std::string_view CURRENT_OPERATION = "#ff5a00";
inline constexpr std::string_view GRAIN_ARROW = "#7a3b13";
inline constexpr std::string_view LABEL = "#000000";
// The lock of a locked placement, drawn right of its name: a filled body and a line for the shackle.
inline constexpr std::string_view LOCK = "#000000";
// Room kept free between a label and the edge of its part, in pixels.
inline constexpr double LABEL_PADDING = 3.0;
}  // namespace scene_style

inline constexpr int MAX_GUIDE_LINES = 1000;

// The whole drawing of the current sheet for a canvas of the given size. Also returns the transform it
// used, which the workspace stores for the conversions of the next pointer events. A part without a closed
// outline is drawn with all its contours as lines. Labels are fitted with `metrics` (estimated without).
SheetScene build_sheet_scene(const WorkspaceState& ws, const SettingsVars& vars, double canvas_w, double canvas_h,
                             LabelMetrics* metrics = nullptr);
// The caption alone ("Płyta n/count  |  material").
std::string sheet_caption(const WorkspaceState& ws);
// Label font sizes at a zoom.
int name_font_size(double zoom);
int size_font_size(double zoom);

// ----------------------------------------------------------------------------------------------------------
// Element tree

enum class ElementFilter { All, Selected, GrainGroups, Locked };
// The filter texts of the combo box, in order, and their meaning ("Wszystkie" for anything unknown).
const std::vector<std::string>& element_filter_texts();
ElementFilter element_filter_from_text(std::string_view text);

enum class RowKind { Material, Part, Operation };

struct TreeRow {
  RowKind kind = RowKind::Part;
  std::string id;
  std::string parent;  // empty for the top level
  std::string text;
  std::array<std::string, 4> values;  // size, type, depth, tool
  bool open = false;
};

// The tree of the current sheet, the rows to select after it is shown, the row -> object maps of
// selection resolution, and the unplaced list.
struct ElementTree {
  std::vector<TreeRow> rows;
  std::vector<std::string> selected_rows;
  std::map<std::string, std::vector<parts::PlacementPtr>> material_rows;
  std::map<std::string, OperationRef> operation_rows;
  std::vector<std::string> unplaced;
};

inline constexpr std::string_view MATERIAL_ROW_ID = "material_current";
std::string part_row_id(const parts::Placement& pl);
std::string operation_row_id(const parts::Placement& pl, std::size_t contour_index);

// `open_rows`: the rows open in the widget before the refresh (part rows keep their state).
ElementTree build_element_tree(const WorkspaceState& ws, const SettingsVars& vars, ElementFilter filter,
                               const std::set<std::string>& open_rows);

// The name an operation goes by: "Obrys zewn." for the outline (tree) or "Obrys zewnętrzny" (dialog),
// "Kieszeń" for a circle, else the operation text, else "Frezowanie".
std::string operation_name(const parts::Part& part, const parts::Contour& contour, bool dialog_label);
bool is_external_contour(const parts::Part& part, const parts::Contour& contour);

// ----------------------------------------------------------------------------------------------------------
// Project panel and properties

struct ProjectPanel {
  std::string header;                  // project name upper-cased, "NOWY"
  std::vector<std::string> materials;  // list lines
  std::vector<std::string> sheets;     // list lines; line i stands for sheet i + 1
  std::optional<std::size_t> selected_sheet_line;
  std::string elements_text;
  std::string unplaced_text;
};
// The sheet list shows at most this many lines.
inline constexpr int MAX_SHEET_LINES = 10000;
ProjectPanel build_project_panel(const WorkspaceState& ws, std::string_view project_name);

// The seven property values in row order: element, side, size, material, operations, grain, locked.
using Properties = std::array<std::string, 7>;
inline constexpr std::array<std::string_view, 7> PROPERTY_CAPTIONS = {"ELEMENT", "STRONA",    "WYMIARY", "MATERIAŁ",
                                                                      "OBRÓBKI", "USŁOJENIE", "BLOKADA"};
Properties build_properties(const WorkspaceState& ws);

}  // namespace zv::app
