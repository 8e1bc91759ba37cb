/*
 * Answers questions about a layout without changing it: which sheets exist, what material they
 * have, whether positions are allowed, and where a point lies on the canvas. Material and grain
 * fall back to defaults when the settings say nothing. The position checks return the text of the
 * first problem, or nothing when all is well. Drawing code obtains one `ViewTransform` and uses it
 * in both directions, so that what is drawn and what is clicked agree.
 */
#include "zelvaro/app/model/layout_rules.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "zelvaro/text/number_format.h"

namespace zv::app {

using parts::Placement;
using parts::PlacementPtr;

// Gives the highest sheet number in use, so gaps count: placements on sheets 1 and 3 with an empty
// sheet 5 give 5. Without sheets it is 0. The last key is the highest because the map is ordered.
int sheet_count(const WorkspaceState& ws) {
  int n = 0;
  for (const PlacementPtr& p : ws.placements) n = std::max(n, p->sheet);
  if (!ws.empty_sheets.empty()) n = std::max(n, ws.empty_sheets.rbegin()->first);
  return n;
}

// The first placement on the sheet decides for the whole sheet, the part's own material before the
// one on the placement. The record of empty sheets is asked only when nothing lies there.
std::string sheet_material(const WorkspaceState& ws, int sheet) {
  for (const PlacementPtr& p : ws.placements) {
    if (p->sheet != sheet) continue;
    if (p->part && p->part->attrs.material) return *p->part->attrs.material;
    if (p->material) return *p->material;
    return std::string(NO_MATERIAL);
  }
  return empty_sheet_material(ws, sheet);
}

std::string empty_sheet_material(const WorkspaceState& ws, int sheet) {
  auto it = ws.empty_sheets.find(sheet);
  if (it != ws.empty_sheets.end() && it->second->is_object()) {
    const json::Value& record = *it->second;
    auto symbol = record.find("symbol");
    // A missing, null or empty symbol ends in `NO_MATERIAL`, and a symbol that is no string is
    // turned into text first.
    if (symbol != record.end() && !symbol->is_null()) {
      std::string text = symbol->is_string() ? symbol->get<std::string>() : json::py_str(*symbol);
      if (!text.empty()) return text;
    }
  }
  return std::string(NO_MATERIAL);
}

// Only an underscore and one letter at the very end count: "Bok_z" gives 'Z', while "Bok" and
// "BokW" give nothing.
std::optional<char> part_side(std::string_view name) {
  if (name.size() < 2 || name[name.size() - 2] != '_') return std::nullopt;
  char c = name.back();
  if (c == 'W' || c == 'w') return 'W';
  if (c == 'Z' || c == 'z') return 'Z';
  return std::nullopt;
}

// Changes the side letter alone: "BOK_W" becomes "BOK_w", and a name without a side stays as it
// is.
std::string display_part_id(std::string_view name) {
  std::string out(name);
  if (part_side(name)) out.back() = static_cast<char>(out.back() == 'W' || out.back() == 'w' ? 'w' : 'z');
  return out;
}

std::string part_material(const parts::Part& part) {
  return part.attrs.material ? *part.attrs.material : std::string(NO_MATERIAL);
}

// Grain is assumed unless the settings hold a value for this material that counts as false. An
// unknown material or a malformed entry therefore gives true.
bool material_has_grain(const WorkspaceState& ws, std::string_view material) {
  const json::Value& all = *ws.material_settings;
  if (!all.is_object()) return true;
  auto entry = all.find(std::string(material));
  if (entry == all.end() || !entry->is_object()) return true;
  auto grain = entry->find("grain");
  if (grain == entry->end()) return true;
  return json::truthy(*grain);
}

bool part_has_grain(const WorkspaceState& ws, const parts::Part& part) {
  return material_has_grain(ws, part_material(part));
}

bool is_selected(const WorkspaceState& ws, const Placement& pl) {
  for (const PlacementPtr& s : ws.selected) {
    // Besides the same object, an equal placement counts as selected.
    if (s.get() == &pl || *s == pl) return true;
  }
  return false;
}

// Returns the selection in its own order, followed by the other members of its groups in layout
// order.
std::vector<PlacementPtr> expand_selected_groups(const WorkspaceState& ws) {
  std::vector<PlacementPtr> result = ws.selected;
  std::set<std::string> names;
  for (const PlacementPtr& p : result) {
    auto g = ws.part_group.find(p->id());
    if (g != ws.part_group.end()) names.insert(g->second);
  }
  if (!names.empty()) {
    std::unordered_set<const Placement*> in_result;
    for (const PlacementPtr& p : result) in_result.insert(p.get());
    for (const PlacementPtr& p : ws.placements) {
      auto g = ws.part_group.find(p->id());
      if (g == ws.part_group.end() || !names.count(g->second) || in_result.count(p.get())) continue;
      result.push_back(p);
      in_result.insert(p.get());
    }
  }
  // Locked placements are removed last, so a locked one that is selected still brings in the rest
  // of its group.
  std::erase_if(result, [](const PlacementPtr& p) { return p->is_locked(); });
  return result;
}

SheetRules sheet_rules(const SettingsVars& vars) {
  return SheetRules{setting_number(vars, "sheet_w"), setting_number(vars, "sheet_h"), setting_number(vars, "margin"),
                    setting_number(vars, "spacing")};
}

namespace {

std::string part_name(const Placement& p) { return p.part ? p.part->name : std::string(); }

// Comparisons with NaN are false, so without this test such a box would pass the edge checks
// below.
bool finite_box(const Placement& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.width) && std::isfinite(p.height);
}

// With a sheet width of 2800 and a margin of 20, the right edge of a part may reach 2780 plus the
// tolerance. The placements in `moved` are not used as obstacles.
std::optional<std::string> check_one(const WorkspaceState& ws, const Placement& p,
                                     const std::unordered_set<const Placement*>& moved, const SheetRules& r) {
  const double tol = LAYOUT_TOLERANCE;
  // A position or size that is no number can lie nowhere inside the sheet.
  if (!finite_box(p) || p.x < r.margin - tol || p.y < r.margin - tol || p.x + p.width > r.sheet_w - r.margin + tol ||
      p.y + p.height > r.sheet_h - r.margin + tol) {
    return part_name(p) + ": element wychodzi poza obszar roboczy płyty";
  }
  for (const PlacementPtr& qp : ws.placements) {
    const Placement& q = *qp;
    if (&q == &p || q.sheet != p.sheet || moved.count(&q)) continue;
    // A gap on one of the four sides is enough. With x = 20, width = 300 and spacing = 10, a
    // neighbour on the right must start at 330 or later, less the tolerance.
    bool apart = p.x + p.width + r.spacing <= q.x + tol || q.x + q.width + r.spacing <= p.x + tol ||
                 p.y + p.height + r.spacing <= q.y + tol || q.y + q.height + r.spacing <= p.y + tol;
    if (!apart) return "Kolizja: " + part_name(p) + " / " + part_name(q);
  }
  return std::nullopt;
}

}  // namespace

// The set is filled completely before the first check, so parts moved together are compared only
// with those that stay put and not with each other.
std::optional<std::string> validate_manual_positions(const WorkspaceState& ws, const std::vector<PlacementPtr>& moved,
                                                     const SheetRules& rules) {
  std::unordered_set<const Placement*> set;
  for (const PlacementPtr& p : moved) set.insert(p.get());
  for (const PlacementPtr& p : moved) {
    if (auto problem = check_one(ws, *p, set, rules)) return problem;
  }
  return std::nullopt;
}

std::optional<std::string> basic_validation(const WorkspaceState& ws, const SheetRules& rules) {
  for (const PlacementPtr& p : ws.placements) {
    // Only the placement itself is exempt here, so the whole layout is compared with itself.
    std::unordered_set<const Placement*> set{p.get()};
    if (auto problem = check_one(ws, *p, set, rules)) return problem;
  }
  return std::nullopt;
}

// Example: a sheet of 2800 x 2070 on a canvas of 1460 x 1095 leaves 1400 x 1035, so the base scale
// is 0.5 and both offsets are 30. Zoom 2 gives scale 1 and ox = 30 + (1400 - 2800) / 2 = -670,
// which keeps the sheet centred.
ViewTransform drawing_transform(double sw, double sh, double canvas_w, double canvas_h, double zoom, double pan_x,
                                double pan_y) {
  if (!(std::isfinite(sw) && sw > 0.0)) {
    throw std::invalid_argument("Ustawienie sheet_w musi być liczbą większą od zera: " + text::general(sw));
  }
  if (!(std::isfinite(sh) && sh > 0.0)) {
    throw std::invalid_argument("Ustawienie sheet_h musi być liczbą większą od zera: " + text::general(sh));
  }
  // Leaves 30 on each side. The lower bound of 100 keeps the scale positive on a canvas that is
  // tiny or not laid out yet.
  const double cw = std::max(100.0, canvas_w - 60.0);
  const double ch = std::max(100.0, canvas_h - 60.0);
  const double base = std::min(cw / sw, ch / sh);
  const double scale = base * zoom;
  ViewTransform t;
  t.ox = 30.0 + pan_x + (cw - sw * scale) / 2.0;
  t.oy = 30.0 + pan_y + (ch - sh * scale) / 2.0;
  t.scale = scale;
  t.sw = sw;
  t.sh = sh;
  return t;
}

// The y axis is turned over: sheet y grows upwards and canvas y downwards, so y = 0 lands at the
// bottom edge, `oy + sh * scale`.
parts::Point world_to_canvas(const ViewTransform& t, double x, double y) {
  return {t.ox + x * t.scale, t.oy + (t.sh - y) * t.scale};
}

// The exact reverse of `world_to_canvas`; it divides by the scale, so the zoom behind the
// transform must not be 0.
parts::Point canvas_to_world(const ViewTransform& t, double cx, double cy) {
  return {(cx - t.ox) / t.scale, t.sh - (cy - t.oy) / t.scale};
}

// The argument order matters for NaN: the comparison inside `std::min` is false then and the
// result is `ZOOM_MAX`, not NaN.
double clamp_zoom(double zoom) { return std::max(ZOOM_MIN, std::min(ZOOM_MAX, zoom)); }

std::string whole_mm(double value) { return text::fixed(value, 0); }

std::string zoom_text(double zoom) { return whole_mm(zoom * 100.0) + "%"; }

}  // namespace zv::app
