#pragma once
// The dark look as data: option-database entries, the named ttk styles with their state maps, the generated
// window icon and the sizes of the utility dialogs. The Tk layer only applies them.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::app {

// A font as the program names it ("Segoe UI Semibold", 9); the Tk layer maps it to an installed family.
struct ProgramFont {
  std::string family;
  int size = 9;
  bool operator==(const ProgramFont&) const = default;
};

struct StyleOption {
  std::string option;  // without the leading "-"
  std::string value;   // colour, number, padding "14 9", anchor ...; empty when `font` is used
  bool is_font = false;
  ProgramFont font;
};

struct StateMap {
  std::string option;
  std::vector<std::pair<std::string, std::string>> states;  // state -> value, first match wins
};

struct StyleDef {
  std::string name;
  std::vector<StyleOption> configure;
  std::vector<StateMap> maps;
};

// The four option-database entries of the combobox drop-down lists, in order.
std::vector<std::pair<std::string, std::string>> option_database_entries();
// The root style "." and the named styles, in the order they are configured.
std::vector<StyleDef> style_table();

// The generated 64 x 64 window icon, row by row, each pixel a colour text.
inline constexpr int kIconSize = 64;
using IconPixels = std::array<std::array<std::string_view, kIconSize>, kIconSize>;  // [y][x]
IconPixels generated_icon();
// Even-odd ray test towards +x.
bool inside_polygon(double x, double y, const std::vector<std::pair<double, double>>& corners);

// Geometry text of the utility dialog for a page name ("560x620" ...).
std::string utility_dialog_geometry(std::string_view name);

// The family that stands in for a program font when the system lacks it, and whether it is bold.
struct FontChoice {
  std::string family;
  bool bold = false;
};
FontChoice resolve_font(const ProgramFont& wanted, const std::vector<std::string>& installed_families);

}  // namespace zv::app
