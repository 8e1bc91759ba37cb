/*
 * Turns the workspace state into plain data for a window to show: the drawing of the current
 * sheet, the element tree, the project panel and the property list. Each builder takes the
 * workspace as const and returns a fresh value, so a change in the workspace shows only after
 * building again. The drawing goes from sheet millimetres through one view transform into canvas
 * items, and label texts are measured, cut or dropped until they fit the placed rectangle.
 * Contours are told apart by address, so the tree and the scene refer to the elements inside the
 * part, not to copies.
 */
#include "zelvaro/app/model/workspace_views.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

using parts::Contour;
using parts::Part;
using parts::Placement;
using parts::PlacementPtr;

namespace {

// The external contour, or none for a part without a closed outline (its contours are then all operations).
const Contour* external_or_null(const Part& part) {
  // external_contour reports a missing outline by throwing; turning that into null lets callers
  // compare addresses without a handler of their own. Other exception types still pass through.
  try {
    return &part.external_contour();
  } catch (const std::invalid_argument&) {
    return nullptr;
  }
}

int clamp_int(double v, int lo, int hi) {
  // The limits are applied while the value is still a double, because casting a double outside the
  // int range is undefined. With this argument order a NaN ends up as hi.
  double c = std::max(static_cast<double>(lo), std::min(static_cast<double>(hi), v));
  return static_cast<int>(c);  // fraction dropped
}

}  // namespace

// Zoom 1.0 gives 13, zoom 0.5 gives 6 and is raised to 10, zoom 1.5 gives 19 and is held at 18.
int name_font_size(double zoom) { return clamp_int(std::trunc(13.0 * zoom), 10, 18); }
int size_font_size(double zoom) { return clamp_int(std::trunc(8.0 * zoom), 7, 11); }

std::string sheet_caption(const WorkspaceState& ws) {
  // The total is at least the current sheet, so standing on sheet 3 of a layout that counts 2
  // reads 3/3 and not 3/2.
  int count = std::max(sheet_count(ws), ws.current_sheet > 0 ? ws.current_sheet : 1);
  return "Płyta " + text::integer(ws.current_sheet) + "/" + text::integer(count) + "  |  " +
         sheet_material(ws, ws.current_sheet);
}

// A fixed width for each character, whatever the font or code point: size 10 gives 8 pixels. The
// line height below comes to 16 pixels for the same size.
double EstimatedLabelMetrics::glyph_width(LabelFont, int size, char32_t) { return size * 96.0 / 72.0 * 0.6; }
double EstimatedLabelMetrics::line_height(LabelFont, int size) { return size * 96.0 / 72.0 * 1.2; }

double text_width(LabelMetrics& metrics, LabelFont font, int size, std::string_view utf8) {
  double width = 0.0;
  for (char32_t cp : text::to_u32(utf8)) width += metrics.glyph_width(font, size, cp);
  return width;
}

// Adds up single glyph widths and keeps the longest start that fits together with the ellipsis.
// With 8 pixels a glyph and room for 30, "ABCDE" needs 40; the mark takes 8, A and B bring it to
// 24, C would make 32, so the result is "AB…". Returns an empty string, not a lone mark, when no
// letter fits.
std::string elide_to_width(LabelMetrics& metrics, LabelFont font, int size, std::string_view utf8, double max_width) {
  if (max_width <= 0.0) return {};
  const std::u32string cps = text::to_u32(utf8);
  std::vector<double> widths;
  widths.reserve(cps.size());
  double total = 0.0;
  for (char32_t cp : cps) total += widths.emplace_back(metrics.glyph_width(font, size, cp));
  if (total <= max_width) return std::string(utf8);
  // The mark's width is counted first, so the letters only get what it leaves over.
  double used = metrics.glyph_width(font, size, U'\u2026');
  std::size_t n = 0;
  while (n < cps.size() && used + widths[n] <= max_width) used += widths[n++];
  if (n == 0) return {};
  return text::from_u32(std::u32string_view(cps).substr(0, n)) + "\u2026";
}

// Unlike elide_to_width, this measures whole candidate strings, so the caller's function may
// account for spacing between letters. It also returns the bare ellipsis when no letter fits, even
// if the mark itself is wider than max_width.
std::string elide_text(std::string_view utf8, double max_width,
                       const std::function<double(std::string_view)>& measure) {
  if (measure(utf8) <= max_width) return std::string(utf8);
  const std::u32string cps = text::to_u32(utf8);
  // The longest start that fits with the mark: widths grow with the start, so a binary search finds it.
  std::size_t lo = 0, hi = cps.size();
  while (lo < hi) {
    // Rounding up matters: with lo 0 and hi 1 the middle must be 1, since a middle of 0 that fits
    // would leave lo unchanged and loop forever. It also keeps mid at 1 or more, so mid - 1 cannot
    // wrap around.
    const std::size_t mid = (lo + hi + 1) / 2;
    const std::string candidate = text::from_u32(std::u32string_view(cps).substr(0, mid)) + "\u2026";
    if (measure(candidate) <= max_width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return text::from_u32(std::u32string_view(cps).substr(0, lo)) + "\u2026";
}

namespace {

// The grain arrow of a placement: none, across the screen or up.
enum class Arrow { None, Across, Up };

struct PartLabels {
  Arrow arrow = Arrow::None;
  std::string name;
  std::string size;
  // Borrowed from the workspace's group map, null for a placement without a group. It must not
  // outlive that map entry.
  const std::string* group = nullptr;
  bool locked = false;
};

// The labels of one placement laid out in their own reading frame: u along the text from the centre of the
// placed rectangle, v across it (downwards for upright text).
struct LabelFit {
  std::string name;
  bool lock = false;
  std::vector<std::string> size_lines;
  // name_u, name_v and size_v are centres of their text blocks, while lock_u is the left edge of
  // the lock. The u of the size label is not stored because it is always 0.
  double name_u = 0.0, name_v = 0.0, size_v = 0.0, lock_u = 0.0;

  // How much of the labels is shown: letters of the name, then lines of the size.
  std::size_t shown() const { return text::code_point_count(name) * 4 + size_lines.size(); }
};

// The name label (with the lock of a locked placement after it) and the size label fitted into a room of
// `along` x `across` pixels. Where there is room and the two do not overlap, the name sits 5 pixels before the
// centre and the size label 12 after; else the two close up around the centre; what still finds no room is left out,
// the group line first, then the size, then the name.
LabelFit fit_labels(LabelMetrics& m, const PartLabels& labels, double along, double across, int name_size,
                    int size_size, bool clear_centre) {
  const double name_h = m.line_height(LabelFont::Name, name_size);
  const double size_h = m.line_height(LabelFont::Size, size_size);
  // The lock is sized from the name's line height: 20.8 pixels give a lock 13 high and 10 wide
  // with a gap of 6. add_labels repeats the first two formulas when it draws, so both places must
  // change together.
  const double lock_h = std::round(0.62 * name_h);
  const double lock_w = std::round(0.8 * lock_h);
  const double lock_gap = std::round(0.3 * name_h);
  LabelFit fit;
  const bool lock = labels.locked && lock_w <= along && lock_h <= across;
  // The room for the lock is taken off before the name is cut. If nothing is left for letters, the
  // name comes back empty and the lock stands alone.
  fit.name = elide_to_width(m, LabelFont::Name, name_size, labels.name, lock ? along - lock_w - lock_gap : along);
  // The size is shown whole or not at all, since a shortened dimension would read as another
  // number. The group line depends on it and is the only one of the two that may be elided.
  if (text_width(m, LabelFont::Size, size_size, labels.size) <= along) {
    fit.size_lines.push_back(labels.size);
    if (labels.group) {
      // The brackets are added after the cut, so their width has to be set aside beforehand.
      const double brackets = text_width(m, LabelFont::Size, size_size, "[]");
      std::string group = elide_to_width(m, LabelFont::Size, size_size, *labels.group, along - brackets);
      if (!group.empty()) fit.size_lines.push_back("[" + group + "]");
    }
  }

  // A lock without a name still takes up the name's line, so it counts in the height checks.
  bool name_line = !fit.name.empty() || lock;
  // Reads the positions in fit afresh at each call, so it judges whatever the loop has just set.
  // The small tolerance keeps blocks that touch exactly, as in the stacked arrangement below, from
  // failing on rounding.
  auto fits = [&] {
    const double lines_h = static_cast<double>(fit.size_lines.size()) * size_h;
    const double upper = name_line ? fit.name_v - name_h / 2.0 : fit.size_v - lines_h / 2.0;
    const double lower = fit.size_lines.empty() ? fit.name_v + name_h / 2.0 : fit.size_v + lines_h / 2.0;
    const bool apart =
        !name_line || fit.size_lines.empty() || fit.name_v + name_h / 2.0 <= fit.size_v - lines_h / 2.0 + 1e-9;
    return apart && upper >= -across / 2.0 - 1e-9 && lower <= across / 2.0 + 1e-9;
  };
  // Each round tries the arrangements from the most preferred to the tightest, and drops one piece
  // only when none fits. A failed round always removes something, so the loop ends, at worst with
  // no labels.
  while (name_line || !fit.size_lines.empty()) {
    const double lines_h0 = static_cast<double>(fit.size_lines.size()) * size_h;
    if (clear_centre) {
      // The grain arrow runs along the centre line: the name above it, the size below.
      fit.name_v = -name_h / 2.0 - 2.0;
      fit.size_v = lines_h0 / 2.0 + 2.0;
      if (fits()) break;
    }
    // With a name line of 20.8 and one size line of 12.8 the name ends at 5.4 and the size starts
    // at 5.6, so both fit once the room is 36.8 high. A second size line would start at -0.8 and
    // overlap, which leads to the stacked arrangement.
    fit.name_v = -5.0;
    fit.size_v = 12.0;
    if (fits()) break;
    const double lines_h = static_cast<double>(fit.size_lines.size()) * size_h;
    const double total = (name_line ? name_h : 0.0) + lines_h;
    // Stacks the blocks edge to edge and centres the whole. For heights 20.8 and 25.6 the total is
    // 46.4, the centres are -12.8 and 10.4, and the blocks meet at -2.4.
    fit.name_v = -total / 2.0 + name_h / 2.0;
    fit.size_v = total / 2.0 - lines_h / 2.0;
    if (fits()) break;
    // Removes the last size line, which is the group while two lines remain. The name goes only
    // after the size is gone; the final branch is for a lone size line that never had a name
    // beside it.
    if (fit.size_lines.size() > 1 || (name_line && !fit.size_lines.empty())) {
      fit.size_lines.pop_back();
    } else if (name_line) {
      name_line = false;
      fit.name.clear();
    } else {
      fit.size_lines.clear();
    }
  }
  // The lock shares the name's line and disappears with it.
  fit.lock = lock && name_line;
  if (fit.lock) {
    const double name_w = fit.name.empty() ? 0.0 : text_width(m, LabelFont::Name, name_size, fit.name);
    const double gap = fit.name.empty() ? 0.0 : lock_gap;
    // Centres name, gap and lock as one group. Widths of 40, 6 and 10 start at -28, which puts the
    // name's centre at -8 and the lock's left edge at 18.
    const double start = -(name_w + gap + lock_w) / 2.0;
    fit.name_u = start + name_w / 2.0;
    fit.lock_u = start + name_w + gap;
  }
  return fit;
}

// The labels of one placement in its placed rectangle of `box_w` x `box_h` canvas pixels around `centre`:
// upright, or turned to read upwards when the rectangle is taller than wide and shows more that way.
void add_labels(std::vector<SceneItem>& items, LabelMetrics& m, const PartLabels& labels, parts::Point centre,
                double box_w, double box_h, int name_size, int size_size, std::uint64_t placement) {
  namespace st = scene_style;
  // A box smaller than its padding gives a negative room, for which fit_labels ends with nothing
  // to show.
  const double room_w = box_w - 2.0 * st::LABEL_PADDING;
  const double room_h = box_h - 2.0 * st::LABEL_PADDING;
  // The centre line is kept clear only when the grain arrow runs in the reading direction: across
  // for upright text, up for turned text.
  LabelFit fit = fit_labels(m, labels, room_w, room_h, name_size, size_size, labels.arrow == Arrow::Across);
  bool turned = false;
  // Turning is tried only if the upright text lost part of its name or its size. A missing group
  // line alone does not cause it.
  if (room_h > room_w && (fit.name != labels.name || fit.size_lines.empty())) {
    LabelFit upwards = fit_labels(m, labels, room_h, room_w, name_size, size_size, labels.arrow == Arrow::Up);
    // A tie keeps the text upright.
    if (upwards.shown() > fit.shown()) {
      fit = std::move(upwards);
      turned = true;
    }
  }
  // From the reading frame to the canvas.
  auto at = [&](double u, double v) {
    // Canvas y grows downwards, so text that reads upwards runs towards smaller y, and its next
    // line lies to the right.
    return turned ? parts::Point{centre.x + v, centre.y - u} : parts::Point{centre.x + u, centre.y + v};
  };

  SceneItem text;
  text.kind = ItemKind::Text;
  text.fill = st::LABEL;
  text.angle = turned ? 90 : 0;
  text.placement = placement;
  // The name item is added even when its text is empty, as is the size item at the end, so a
  // placement always yields both.
  SceneItem name_item = text;
  const parts::Point name_at = at(fit.name_u, fit.name_v);
  name_item.coords = {name_at.x, name_at.y};
  name_item.text = std::move(fit.name);
  name_item.font = LabelFont::Name;
  name_item.font_size = name_size;
  items.push_back(std::move(name_item));

  if (fit.lock) {
    const double name_h = m.line_height(LabelFont::Name, name_size);
    const double lock_h = std::round(0.62 * name_h);
    const double lock_w = std::round(0.8 * lock_h);
    const double body_h = std::round(0.58 * lock_h);
    // The lock is centred on the name's line. A lock 13 high has a body of 8, which leaves 5 above
    // it for the shackle.
    const double bottom = fit.name_v + lock_h / 2.0;
    const double body_top = bottom - body_h;
    const parts::Point c1 = at(fit.lock_u, body_top), c2 = at(fit.lock_u + lock_w, bottom);
    SceneItem body;
    body.kind = ItemKind::Rectangle;
    // Turning the frame swaps which corner comes first, so the corners are sorted into left, top,
    // right, bottom.
    body.coords = {std::min(c1.x, c2.x), std::min(c1.y, c2.y), std::max(c1.x, c2.x), std::max(c1.y, c2.y)};
    body.fill = st::LOCK;
    body.outline = st::LOCK;
    body.placement = placement;
    items.push_back(std::move(body));
    // The shackle: out of the body, a half circle, back again.
    const double r = std::max(1.0, lock_w * 0.3);
    const double mid = fit.lock_u + lock_w / 2.0;
    // The straight legs take what the body and the arc leave: 13 - 8 - 3 gives 2 for a lock 10
    // wide with radius 3. A tiny lock gets no legs instead of negative ones.
    const double straight = std::max(0.0, lock_h - body_h - r);
    SceneItem shackle;
    shackle.kind = ItemKind::Line;
    shackle.outline = st::LOCK;
    shackle.width = std::max(1, static_cast<int>(std::lround(lock_w / 6.0)));
    shackle.placement = placement;
    auto add = [&](double u, double v) {
      const parts::Point p = at(u, v);
      shackle.coords.insert(shackle.coords.end(), {p.x, p.y});
    };
    add(mid - r, body_top);
    for (int k = 0; k <= 6; ++k) {
      // Seven points in steps of 30 degrees run from the left end of the arc over the top to the
      // right end. The sine is subtracted because v grows downwards.
      const double a = std::numbers::pi * (1.0 - k / 6.0);
      add(mid + r * std::cos(a), body_top - straight - r * std::sin(a));
    }
    add(mid + r, body_top);
    items.push_back(std::move(shackle));
  }

  SceneItem size_item = text;
  const parts::Point size_at = at(0.0, fit.size_v);
  size_item.coords = {size_at.x, size_at.y};
  for (std::size_t i = 0; i < fit.size_lines.size(); ++i) size_item.text += (i ? "\n" : "") + fit.size_lines[i];
  size_item.font = LabelFont::Size;
  size_item.font_size = size_size;
  items.push_back(std::move(size_item));
}

}  // namespace

SheetScene build_sheet_scene(const WorkspaceState& ws, const SettingsVars& vars, double canvas_w, double canvas_h,
                             LabelMetrics* metrics) {
  namespace st = scene_style;
  // Lives for the whole call, so the fallback pointer stays valid until the last label is
  // measured.
  EstimatedLabelMetrics estimated;
  if (metrics == nullptr) metrics = &estimated;
  SheetScene scene;
  const double sw = setting_number(vars, "sheet_w");
  const double sh = setting_number(vars, "sheet_h");
  const ViewTransform t = drawing_transform(sw, sh, canvas_w, canvas_h, ws.zoom, ws.pan_x, ws.pan_y);
  scene.transform = t;
  scene.zoom_text = zoom_text(ws.zoom);
  auto& items = scene.items;
  // Counts the sheet rectangle and the guides: a width of 2070 gives 2 + 17 = 19, which is one
  // sheet and 18 guides at 0 to 2040.
  std::size_t expected = 2 + static_cast<std::size_t>(std::min(sw / 120.0, double{MAX_GUIDE_LINES}));
  for (const PlacementPtr& p : ws.placements) {
    // Besides one item per contour, a placement can add seven more: selection ring, glow, name,
    // size, lock body, shackle and grain arrow.
    if (p->sheet == ws.current_sheet && p->part) expected += p->part->contours.size() + 7;
  }
  items.reserve(expected);

  SceneItem sheet;
  sheet.kind = ItemKind::Rectangle;
  sheet.coords = {t.ox, t.oy, t.ox + sw * t.scale, t.oy + sh * t.scale};
  sheet.fill = st::SHEET_FILL;
  sheet.outline = st::SHEET_OUTLINE;
  sheet.width = 2;
  items.push_back(std::move(sheet));

  // Guide lines every 120 mm from the left edge, below the whole-number part of the width.
  // A sheet width far beyond any stock sheet (a mistyped setting) stops the guides at a count that ends.
  const double whole_w = std::trunc(sw);
  // The comparison is strict, so a width of 2400 has its last guide at 2280 and none on the right
  // edge.
  for (int i = 0; i < MAX_GUIDE_LINES && i * 120.0 < whole_w; ++i) {
    const double x = i * 120.0;
    parts::Point a = world_to_canvas(t, x, 0.0);
    parts::Point b = world_to_canvas(t, x, sh);
    SceneItem line;
    line.kind = ItemKind::Line;
    line.coords = {a.x, a.y, b.x, b.y};
    line.outline = st::GUIDE;
    items.push_back(std::move(line));
  }

  const int name_size = name_font_size(ws.zoom);
  const int size_size = size_font_size(ws.zoom);
  for (const PlacementPtr& plp : ws.placements) {
    const Placement& pl = *plp;
    if (pl.sheet != ws.current_sheet || !pl.part) continue;
    const Part& part = *pl.part;
    const bool selected = is_selected(ws, pl);
    auto group_it = ws.part_group.find(pl.id());
    const int outline_width = selected ? 3 : 1;
    // When this is null, no contour matches it below and they are all drawn as open operation
    // lines.
    const Contour* ext = external_or_null(part);
    for (const Contour& c : part.contours) {
      const std::size_t n = c.points.size();
      // An outline needs three points to enclose an area; an operation line needs only two.
      if (n < 2 || (&c == ext && n < 3)) continue;
      std::vector<double> coords;
      coords.reserve(n * 2);
      for (const parts::Point& p : c.points) {
        // First from the part's own frame to the sheet, then to the canvas. Subtracting from t.sh
        // flips the axis, as sheet y grows upwards and canvas y downwards.
        parts::Point w = parts::transform_point(p, pl);
        coords.push_back(t.ox + w.x * t.scale);
        coords.push_back(t.oy + (t.sh - w.y) * t.scale);
      }
      if (&c == ext) {
        SceneItem poly;
        poly.kind = ItemKind::Polygon;
        poly.fill = selected ? st::SELECTED_FILL : st::PART_FILL;
        poly.outline = selected ? st::SELECTED_OUTLINE : st::PART_OUTLINE;
        poly.width = outline_width;
        poly.placement = pl.id();
        if (selected) {
          // The points are copied here because the ring needs them too; the ring then takes the
          // original. It follows the filled polygon in the list so that drawing in list order
          // leaves it visible.
          poly.coords = coords;
          items.push_back(std::move(poly));
          SceneItem ring;
          ring.kind = ItemKind::Polygon;
          ring.outline = st::SELECTION_RING;
          ring.width = 5;
          ring.placement = pl.id();
          ring.coords = std::move(coords);
          items.push_back(std::move(ring));
        } else {
          poly.coords = std::move(coords);
          items.push_back(std::move(poly));
        }
        continue;
      }
      // Both the placement and the contour must match. The contour's address alone would also
      // match other placements that share the same part.
      const bool current =
          ws.current_operation && ws.current_operation->placement.get() == &pl && ws.current_operation->contour == &c;
      if (current) {
        // Added before the operation line, so the narrower line comes on top of the wide glow when
        // drawn in order.
        SceneItem glow;
        glow.kind = ItemKind::Line;
        glow.coords = coords;
        glow.outline = st::CURRENT_GLOW;
        glow.width = 9;
        glow.placement = pl.id();
        items.push_back(std::move(glow));
      }
      SceneItem line;
      line.kind = ItemKind::Line;
      line.coords = std::move(coords);
      line.outline = current ? st::CURRENT_OPERATION : st::OPERATION;
      // An operation is one thinner than its outline but at least 1: 2 on a selected part, 1
      // otherwise.
      line.width = current ? 5 : std::max(1, outline_width - 1);
      line.placement = pl.id();
      items.push_back(std::move(line));
    }

    parts::Point centre = world_to_canvas(t, pl.x + pl.width / 2.0, pl.y + pl.height / 2.0);
    PartLabels labels;
    labels.name = display_part_id(part.name);
    // These are the part's own dimensions, which do not follow its rotation; the element tree
    // shows the placed rectangle instead.
    labels.size = whole_mm(part.width) + " × " + whole_mm(part.height);
    if (group_it != ws.part_group.end()) labels.group = &group_it->second;
    labels.locked = pl.is_locked();
    const bool grain = part_has_grain(ws, part);
    // Rotations of 0 and 180 leave the grain across the screen, 90 and 270 turn it upright.
    if (grain) labels.arrow = pl.rotation % 180 == 0 ? Arrow::Across : Arrow::Up;
    add_labels(items, *metrics, labels, centre, pl.width * t.scale, pl.height * t.scale, name_size, size_size, pl.id());

    if (grain) {
      const double x = pl.x, y = pl.y, w = pl.width, h = pl.height;
      parts::Point a, b;
      // The arrow covers 18 to 38 percent of the length, so on a part 1000 wide it runs from 180
      // to 380 and ends short of the centre. This test must agree with the one that set
      // labels.arrow, which decides how the labels make way.
      if (pl.rotation % 180 == 0) {
        a = world_to_canvas(t, x + 0.18 * w, y + h / 2.0);
        b = world_to_canvas(t, x + 0.38 * w, y + h / 2.0);
      } else {
        a = world_to_canvas(t, x + w / 2.0, y + 0.18 * h);
        b = world_to_canvas(t, x + w / 2.0, y + 0.38 * h);
      }
      SceneItem arrow;
      arrow.kind = ItemKind::Line;
      arrow.coords = {a.x, a.y, b.x, b.y};
      arrow.outline = st::GRAIN_ARROW;
      arrow.width = 2;
      arrow.arrow = true;
      arrow.placement = pl.id();
      items.push_back(std::move(arrow));
    }
  }
  scene.caption = sheet_caption(ws);
  return scene;
}

// ----------------------------------------------------------------------------------------------------------
// Element tree

const std::vector<std::string>& element_filter_texts() {
  // element_filter_from_text compares against these same literals, so a text changed only here
  // would fall back to All.
  static const std::vector<std::string> texts = {"Wszystkie", "Zaznaczone", "Grupy usłojenia", "Zablokowane"};
  return texts;
}

ElementFilter element_filter_from_text(std::string_view text) {
  if (text == "Zaznaczone") return ElementFilter::Selected;
  if (text == "Grupy usłojenia") return ElementFilter::GrainGroups;
  if (text == "Zablokowane") return ElementFilter::Locked;
  return ElementFilter::All;
}

std::string part_row_id(const Placement& pl) { return "p_" + std::to_string(pl.id()); }

// The index counts through all contours of the part, the external one included. Placement 12 gives
// "o_12_0" for its first contour.
std::string operation_row_id(const Placement& pl, std::size_t contour_index) {
  return "o_" + std::to_string(pl.id()) + "_" + std::to_string(contour_index);
}

// Compares addresses, so the contour must be an element of this very part; an equal copy gives
// false.
bool is_external_contour(const Part& part, const Contour& contour) { return external_or_null(part) == &contour; }

std::string operation_name(const Part& part, const Contour& contour, bool dialog_label) {
  // The order decides: a circular outline is still named as the outline, and a circle is named as
  // a pocket even if it carries an operation text.
  if (is_external_contour(part, contour)) return dialog_label ? "Obrys zewnętrzny" : "Obrys zewn.";
  if (contour.kind == "circle") return "Kieszeń";
  if (!contour.operation.empty()) return contour.operation;
  return "Frezowanie";
}

ElementTree build_element_tree(const WorkspaceState& ws, const SettingsVars& vars, ElementFilter filter,
                               const std::set<std::string>& open_rows) {
  ElementTree tree;
  std::vector<PlacementPtr> listed;
  for (const PlacementPtr& p : ws.placements) {
    if (p->sheet != ws.current_sheet) continue;
    bool pass = true;
    switch (filter) {
      case ElementFilter::Selected:
        pass = is_selected(ws, *p);
        break;
      case ElementFilter::GrainGroups:
        pass = ws.part_group.count(p->id()) > 0;
        break;
      case ElementFilter::Locked:
        pass = p->is_locked();
        break;
      case ElementFilter::All:
        break;
    }
    if (pass) listed.push_back(p);
  }
  std::size_t expected = 1;
  // A placement without a part still gets its own row, but no operation rows.
  for (const PlacementPtr& p : listed) expected += 1 + (p->part ? p->part->contours.size() : 0);
  tree.rows.reserve(expected);
  TreeRow material;
  material.kind = RowKind::Material;
  material.id = std::string(MATERIAL_ROW_ID);
  material.text = "MATERIAŁ / DEKOR: " + sheet_material(ws, ws.current_sheet);
  material.values = {text::integer(static_cast<long long>(listed.size())) + " elem.", "MATERIAŁ", "", ""};
  material.open = true;
  tree.rows.push_back(std::move(material));
  // The material row exists even when the filter leaves nothing, and then maps to an empty list.
  tree.material_rows[std::string(MATERIAL_ROW_ID)] = listed;

  std::optional<double> cut_depth, internal_depth;  // read when first needed
  for (const PlacementPtr& plp : listed) {
    const Placement& pl = *plp;
    TreeRow row;
    row.kind = RowKind::Part;
    row.id = part_row_id(pl);
    row.parent = std::string(MATERIAL_ROW_ID);
    row.text = pl.part ? display_part_id(pl.part->name) : std::string();
    auto g = ws.part_group.find(pl.id());
    if (g != ws.part_group.end()) row.text += "  [" + g->second + "]";
    row.values = {whole_mm(pl.width) + "×" + whole_mm(pl.height), "FORMATKA", "", ""};
    // Row ids are built from placement ids, so a row the user opened stays open when the tree is
    // built again.
    row.open = open_rows.count(row.id) > 0;
    // Copied before the row is moved into the tree, because the child rows and the selection still
    // need the id.
    const std::string part_id = row.id;
    tree.rows.push_back(std::move(row));
    if (pl.part) {
      const Part& part = *pl.part;
      const Contour* ext = external_or_null(part);
      for (std::size_t i = 0; i < part.contours.size(); ++i) {
        const Contour& c = part.contours[i];
        const bool is_ext = &c == ext;
        // The same choice as in operation_name with the short label, but with the outline looked
        // up once per part and not once per contour. The two must stay in step.
        std::string name = is_ext                 ? "Obrys zewn."
                           : c.kind == "circle"   ? "Kieszeń"
                           : !c.operation.empty() ? c.operation
                                                  : "Frezowanie";
        double depth;
        // A depth set on the contour wins; otherwise the outline takes cut_depth and the rest take
        // internal_depth.
        if (c.depth) {
          depth = *c.depth;
        } else if (is_ext) {
          if (!cut_depth) cut_depth = setting_number(vars, "cut_depth");
          depth = *cut_depth;
        } else {
          if (!internal_depth) internal_depth = setting_number(vars, "internal_depth");
          depth = *internal_depth;
        }
        TreeRow op;
        op.kind = RowKind::Operation;
        op.id = operation_row_id(pl, i);
        op.parent = part_id;
        // The row is titled by its layer if there is one, while the type column always keeps the
        // operation name.
        op.text = c.layer.empty() ? name : c.layer;
        std::string type = name;
        if (c.requested_diameter) type += " Ø" + text::general(*c.requested_diameter);
        op.values = {"", type, text::general(depth), c.tool_no ? "T" + text::integer(*c.tool_no) : "auto"};
        // The contour is kept as a raw address inside the part, so the tree has to be rebuilt
        // after the part's contour list changes.
        tree.operation_rows[op.id] = OperationRef{plp, &c};
        tree.rows.push_back(std::move(op));
      }
    }
    // Only listed placements reach this point, so a selected one hidden by the filter adds no
    // selected row.
    if (is_selected(ws, pl)) tree.selected_rows.push_back(part_id);
  }
  tree.unplaced.reserve(ws.unplaced.size());
  // A null entry becomes an empty text and is not skipped, so positions here match those in
  // ws.unplaced.
  for (const parts::PartPtr& p : ws.unplaced) tree.unplaced.push_back(p ? p->name : std::string());
  return tree;
}

// ----------------------------------------------------------------------------------------------------------
// Project panel and properties

ProjectPanel build_project_panel(const WorkspaceState& ws, std::string_view project_name) {
  ProjectPanel panel;
  std::string name = text::trim_unicode(project_name);
  panel.header = name.empty() ? "NOWY" : text::upper(name);

  std::vector<std::string> names;
  std::set<std::string> seen;
  auto add = [&](const std::string& m) {
    // The set removes duplicates while the vector keeps the order of first appearance, which the
    // stable sort below relies on.
    if (seen.insert(m).second) names.push_back(m);
  };
  for (const parts::PartPtr& p : ws.parts) {
    if (p) add(part_material(*p));
  }
  for (const auto& [number, record] : ws.empty_sheets) {
    std::string symbol;
    if (record->is_object()) {
      auto it = record->find("symbol");
      // A symbol that is not a string is shown as text; a missing, null or empty one falls back to
      // NO_MATERIAL.
      if (it != record->end() && !it->is_null()) symbol = it->is_string() ? it->get<std::string>() : json::py_str(*it);
    }
    add(symbol.empty() ? std::string(NO_MATERIAL) : symbol);
  }
  std::vector<std::pair<std::u32string, std::string>> keyed;
  keyed.reserve(names.size());
  for (const std::string& n : names) keyed.emplace_back(text::to_u32(text::casefold(n)), n);
  // Sorted by the case-folded name. Names that differ only in case compare equal and keep their
  // order of appearance.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (keyed.empty()) {
    panel.materials.push_back("  Brak wczytanego materiału");
  } else {
    for (const auto& [key, m] : keyed) {
      long long count = 0;
      // Only loaded parts are counted, so a material known just from an empty sheet is listed with
      // 0.
      for (const parts::PartPtr& p : ws.parts) {
        if (p && part_material(*p) == m) ++count;
      }
      panel.materials.push_back("  " + m + "   (" + text::integer(count) + ")");
    }
  }

  // The current sheet counts only once there are parts or placements. Without them, and with no
  // sheets, the panel says that no sheets were generated.
  const int floor = (!ws.parts.empty() || !ws.placements.empty()) ? ws.current_sheet : 0;
  const int n = std::max(sheet_count(ws), floor);
  if (n <= 0) {
    panel.sheets.push_back("  Brak wygenerowanych płyt");
  } else {
    // The material of every sheet in one pass over the layout.
    std::map<int, std::string> first_material;
    for (const PlacementPtr& p : ws.placements) {
      // Sheet numbers outside the listed range are skipped, so a damaged layout cannot fill the
      // map, and each sheet's material is looked up once.
      if (p->sheet < 1 || p->sheet > MAX_SHEET_LINES || first_material.count(p->sheet)) continue;
      first_material[p->sheet] = sheet_material(ws, p->sheet);
    }
    // A damaged layout may name sheet two billion; the list stops at a length a person can scroll, and the
    // sheets beyond stay reachable with the arrows.
    const int lines = std::min(n, MAX_SHEET_LINES);
    panel.sheets.reserve(static_cast<std::size_t>(lines));
    for (int k = 1; k <= lines; ++k) {
      auto it = first_material.find(k);
      // A sheet without placements takes its material from the empty sheet records.
      const std::string material = it != first_material.end() ? it->second : empty_sheet_material(ws, k);
      panel.sheets.push_back("  Płyta " + text::integer(k) + "   ·   " + material);
    }
    // Turns the sheet number, counted from 1, into a line counted from 0 and holds it within the
    // sheets. If that line lies beyond the shortened list, nothing is selected.
    const int line = std::min(std::max(ws.current_sheet - 1, 0), n - 1);
    if (line < lines) panel.selected_sheet_line = static_cast<std::size_t>(line);
  }
  panel.elements_text = "ELEMENTY" + std::string(38, ' ') + text::integer(static_cast<long long>(ws.parts.size()));
  panel.unplaced_text =
      "NIEPRZYDZIELONE" + std::string(25, ' ') + text::integer(static_cast<long long>(ws.unplaced.size()));
  return panel;
}

Properties build_properties(const WorkspaceState& ws) {
  Properties props;
  // The dashes are what remains when nothing is selected or the placement has no part. With
  // several selected, only the first is described.
  props.fill("—");
  if (ws.selected.empty() || !ws.selected.front()->part) return props;
  const Placement& pl = *ws.selected.front();
  const Part& part = *pl.part;
  const std::string material = part_material(part);
  std::size_t internal = 0;
  const Contour* ext = external_or_null(part);
  for (const Contour& c : part.contours) {
    // Ignored contours are left out of the count. A part without a closed outline has all its
    // other contours counted.
    if (&c != ext && c.operation != "ignore") ++internal;
  }
  auto side = part_side(part.name);
  props[0] = display_part_id(part.name);
  props[1] = side ? std::string(1, *side) : "—";
  props[2] = whole_mm(part.width) + " × " + whole_mm(part.height);
  props[3] = material;
  props[4] = text::integer(static_cast<long long>(internal)) + " wewnętrznych";
  props[5] = material_has_grain(ws, material) ? "TAK" : "NIE";
  props[6] = pl.is_locked() ? "TAK" : "NIE";
  return props;
}

}  // namespace zv::app
