/*
 * Describes the program's look as data: ttk style records, option database entries, icon pixels,
 * dialog sizes and a font fallback. style_table builds its records from the small opt, font and
 * map helpers, with a record holding a name, fixed options and state-dependent options.
 * generated_icon paints pixel by pixel and asks inside_polygon which pixels belong to the white
 * mark.
 */
#include "zelvaro/app/model/theme.h"

#include <algorithm>
#include <cstdlib>

#include "zelvaro/app/model/constants.h"

namespace zv::app {

namespace {

StyleOption opt(std::string option, std::string_view value) {
  StyleOption o;
  o.option = std::move(option);
  o.value = std::string(value);
  return o;
}
// The family and size go into the font field and value stays unset, so a reader must look at
// is_font before choosing between them.
StyleOption font(std::string family, int size) {
  StyleOption o;
  o.option = "font";
  o.is_font = true;
  o.font = {std::move(family), size};
  return o;
}
StateMap map(std::string option, std::vector<std::pair<std::string, std::string>> states) {
  return {std::move(option), std::move(states)};
}
std::string s(std::string_view v) { return std::string(v); }

}  // namespace

// A combobox's drop-down is a classic Tk listbox that ttk styles do not reach, so its colours go
// through the option database.
std::vector<std::pair<std::string, std::string>> option_database_entries() {
  return {
      {"*TCombobox*Listbox.background", s(PANEL_2)},
      {"*TCombobox*Listbox.foreground", s(TEXT)},
      {"*TCombobox*Listbox.selectBackground", s(ORANGE)},
      {"*TCombobox*Listbox.selectForeground", "#ffffff"},
  };
}

// In ttk, "." is the root style and a dotted name falls back to the part after its first dot, so
// "Muted.TLabel" takes what it does not set from "TLabel" and then from ".".
std::vector<StyleDef> style_table() {
  std::vector<StyleDef> t;
  t.push_back({".", {font("Segoe UI", 9), opt("foreground", TEXT), opt("background", BG)}, {}});
  t.push_back({"TFrame", {opt("background", BG)}, {}});
  t.push_back({"Panel.TFrame", {opt("background", PANEL)}, {}});
  t.push_back({"Panel2.TFrame", {opt("background", PANEL_2)}, {}});
  t.push_back({"Dark.TFrame", {opt("background", DARK)}, {}});
  t.push_back({"Dark2.TFrame", {opt("background", DARK_2)}, {}});
  t.push_back({"TLabel", {opt("background", BG), opt("foreground", TEXT)}, {}});
  t.push_back({"Panel.TLabel", {opt("background", PANEL), opt("foreground", TEXT)}, {}});
  t.push_back({"Panel2.TLabel", {opt("background", PANEL_2), opt("foreground", TEXT)}, {}});
  t.push_back({"Dark.TLabel", {opt("background", DARK), opt("foreground", TEXT)}, {}});
  t.push_back({"Dark2.TLabel", {opt("background", DARK_2), opt("foreground", TEXT)}, {}});
  // A plain button keeps its light text readable under the pointer and while pressed (the theme's own
  // near-white hover would leave white on white).
  t.push_back({"TButton", {}, {map("background", {{"pressed", "#263642"}, {"active", s(PANEL_2)}})}});
  t.push_back({"Nav.TButton",
               {opt("background", DARK), opt("foreground", "#ffffff"), opt("borderwidth", "0"), opt("padding", "7 11"),
                opt("anchor", "center")},
               {map("background", {{"active", s(DARK_2)}, {"pressed", s(ORANGE)}})}});
  t.push_back({"Primary.TButton",
               {opt("background", ORANGE), opt("foreground", "#ffffff"), opt("padding", "14 9"),
                font("Segoe UI Semibold", 9), opt("borderwidth", "0")},
               {map("background", {{"active", s(ORANGE_HOVER)}, {"pressed", "#db5500"}})}});
  t.push_back({"Utility.TButton",
               {opt("background", DARK), opt("foreground", "#dce3e8"), opt("padding", "10 7"), opt("borderwidth", "0")},
               {map("background", {{"active", s(PANEL_2)}}), map("foreground", {{"active", "#ffffff"}})}});
  t.push_back(
      {"Secondary.TButton",
       {opt("background", PANEL_2), opt("foreground", TEXT), opt("padding", "11 8"), opt("bordercolor", BORDER)},
       {map("background", {{"active", "#263642"}})}});
  t.push_back({"Flat.TButton",
               {opt("background", PANEL), opt("foreground", TEXT), opt("padding", "8 5"), opt("borderwidth", "0")},
               {map("background", {{"active", s(PANEL_2)}})}});
  t.push_back(
      {"Section.TLabel", {opt("background", PANEL), opt("foreground", TEXT), font("Segoe UI Semibold", 10)}, {}});
  t.push_back({"Muted.TLabel", {opt("background", PANEL), opt("foreground", MUTED), font("Segoe UI", 8)}, {}});
  t.push_back(
      {"Treeview",
       {opt("background", PANEL_2), opt("fieldbackground", PANEL_2), opt("foreground", TEXT), opt("rowheight", "28"),
        opt("bordercolor", BORDER), opt("lightcolor", BORDER), opt("darkcolor", BORDER)},
       {map("background", {{"selected", "#a84408"}}), map("foreground", {{"selected", "#ffffff"}})}});
  t.push_back({"Treeview.Heading",
               {opt("background", "#202e38"), opt("foreground", "#dce3e8"), font("Segoe UI Semibold", 8),
                opt("relief", "flat")},
               {}});
  t.push_back(
      {"TEntry",
       {opt("fieldbackground", DARK_2), opt("foreground", TEXT), opt("insertcolor", TEXT), opt("bordercolor", BORDER)},
       {}});
  t.push_back(
      {"TCombobox",
       {opt("fieldbackground", DARK_2), opt("foreground", TEXT), opt("arrowcolor", TEXT), opt("bordercolor", BORDER)},
       {map("fieldbackground", {{"readonly", s(DARK_2)}}), map("selectbackground", {{"readonly", s(DARK_2)}}),
        map("foreground", {{"readonly", s(TEXT)}}), map("selectforeground", {{"readonly", s(TEXT)}})}});
  t.push_back({"TCheckbutton",
               {opt("background", PANEL), opt("foreground", TEXT)},
               {map("background", {{"active", s(PANEL)}})}});
  // ttk looks scrollbar styles up by orientation, so both names need the same record.
  for (const char* name : {"Vertical.TScrollbar", "Horizontal.TScrollbar"}) {
    t.push_back({name,
                 {opt("background", "#40515d"), opt("troughcolor", DARK_2), opt("bordercolor", DARK_2),
                  opt("arrowcolor", TEXT)},
                 {}});
  }
  t.push_back({"TSeparator", {opt("background", BORDER)}, {}});
  return t;
}

// Counts the edges crossed by a ray going right from the point; an odd count means inside.
bool inside_polygon(double x, double y, const std::vector<std::pair<double, double>>& corners) {
  bool inside = false;
  if (corners.empty()) return false;
  // Starting from the last corner tests the closing edge first, so the list need not repeat its
  // first corner.
  auto previous = corners.back();
  for (const auto& current : corners) {
    double x1 = previous.first, y1 = previous.second;
    double x2 = current.first, y2 = current.second;
    // The first test passes only for an edge that straddles y, so y2 - y1 is never zero in the
    // division. For the edge (44, 18) to (52, 26) and y = 20.5 the crossing lies at x = 46.5,
    // which a point at 45.5 counts and one at 47.5 does not.
    if ((y1 > y) != (y2 > y) && x < (x2 - x1) * (y - y1) / (y2 - y1) + x1) inside = !inside;
    previous = current;
  }
  return inside;
}

IconPixels generated_icon() {
  static const std::vector<std::pair<double, double>> mark = {{10, 18}, {44, 18}, {52, 26}, {52, 50}, {10, 50}};
  IconPixels px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      std::string_view colour = DARK;
      // Half a pixel is added to test the pixel's centre rather than its corner.
      if (inside_polygon(x + 0.5, y + 0.5, mark)) colour = "#ffffff";
      // A diamond reaching 9 pixels from (39, 13), painted after the mark so that it wins where
      // they overlap: pixel (39, 20) is 7 away and comes out ORANGE.
      if (std::abs(x - 39) + std::abs(y - 13) <= 9) colour = ORANGE;
      px[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = colour;
    }
  }
  return px;
}

// Names are compared exactly, and an unknown one gets the default size.
std::string utility_dialog_geometry(std::string_view name) {
  if (name == "Ustawienia") return "560x620";
  if (name == "Aktualizacje") return "620x540";
  if (name == "Postprocesory") return "640x650";
  return "560x520";
}

// An installed family is used as it is, with no bold flag, even when its name carries a weight.
FontChoice resolve_font(const ProgramFont& wanted, const std::vector<std::string>& installed) {
  if (std::find(installed.begin(), installed.end(), wanted.family) != installed.end()) return {wanted.family, false};
  // "Bold" does not match inside "Semibold" because of the small b, hence the separate test. A
  // missing "Segoe UI Semibold" becomes bold DejaVu Sans, a missing "Segoe UI" the regular one.
  bool bold = wanted.family.find("Semibold") != std::string::npos || wanted.family.find("Black") != std::string::npos ||
              wanted.family.find("Bold") != std::string::npos;
  return {"DejaVu Sans", bold};
}

}  // namespace zv::app
