/*
 * Carries out the operator's edits to parts laid out on sheets: viewing, picking, dragging,
 * rotating, approving, grouping, and moving parts on and off sheets. The methods change the shared
 * WorkspaceState and then show it through the view; draw rebuilds the scene and stores its
 * transform, which hit testing and pointer conversion use. A pointer edit runs press, drag,
 * release, and between those calls the start positions wait in drag_snapshot and the undo state in
 * pending_history. Edits that can be undone capture the history before the change and push it only
 * once the change is kept.
 */
#include "zelvaro/app/model/workspace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "zelvaro/parts/nesting.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

using parts::Contour;
using parts::Part;
using parts::Placement;
using parts::PlacementPtr;

namespace {

// Lower limit for the scale wherever it is a divisor, so that pixel tolerances stay finite.
constexpr double MIN_SCALE = 0.000001;

// A comma is a decimal separator, not a thousands separator: "1,500" is read as 1.5.
std::string replace_commas(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), ',', '.');
  return out;
}

// The number grammar of typed values: ASCII blanks around, optional sign, digits, point, exponent.
std::optional<double> read_number(std::string_view text) {
  text::NumberGrammar g;
  g.unicode_space = false;
  return text::parse_finite(replace_commas(text), g);
}

}  // namespace

// All or nothing: one unreadable value gives nullopt. An empty text or "auto" leaves allowance or
// tool unset, as does "globalny" for the allowance; the depth has no such word and must be a
// number.
std::optional<OperationValues> parse_operation_values(const std::string& depth_text, const std::string& allowance_text,
                                                      const std::string& tool_text) {
  OperationValues v;
  v.depth = read_number(depth_text);
  if (!v.depth) return std::nullopt;
  std::string allowance = text::lower(text::trim_unicode(allowance_text));
  if (!(allowance.empty() || allowance == "auto" || allowance == "globalny")) {
    v.stock_allowance = read_number(allowance);
    if (!v.stock_allowance) return std::nullopt;
  }
  std::string tool = text::lower(text::trim_unicode(tool_text));
  if (!(tool.empty() || tool == "auto")) {
    // The tool may be typed with its letter: "T12" is lowered to "t12" and read from the "1" on,
    // giving 12. A text made only of that letter has no number and is refused.
    std::size_t start = tool.find_first_not_of('t');
    if (start == std::string::npos) return std::nullopt;
    auto number = text::parse_int(std::string_view(tool).substr(start), true, false);
    // The range is checked before the cast, which would otherwise store a different tool number.
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    v.tool_no = static_cast<int>(*number);
  }
  return v;
}

// Vertical needs both a leading "p" and "pion" somewhere in the text, in any case, such as
// "Pionowy". Everything else, including "poziomy" and an empty answer, means horizontal.
GrainDirection grain_direction_from_answer(const std::string& answer) {
  std::string low = text::lower(answer);
  if (!low.empty() && low[0] == 'p' && low.find("pion") != std::string::npos) return GrainDirection::Vertical;
  return GrainDirection::Horizontal;
}

Workspace::Workspace(WorkspaceState& ws, const SettingsVars& vars, WorkspaceView& view)
    : ws_(ws), vars_(vars), view_(view) {}

// ----------------------------------------------------------------------------------------------------------
// View

ViewTransform Workspace::compute_transform() {
  auto [w, h] = view_.canvas_size();
  ViewTransform t = drawing_transform(setting_number(vars_, "sheet_w"), setting_number(vars_, "sheet_h"), w, h,
                                      ws_.zoom, ws_.pan_x, ws_.pan_y);
  // Kept so that later conversions reuse it until rebuild_scene replaces it.
  ws_.view_transform = t;
  return t;
}

// Prefers the transform of the last scene, so points convert the way the sheet was last drawn,
// even if the settings or the canvas size have changed since.
parts::Point Workspace::world_to_canvas(double x, double y) {
  const ViewTransform t = ws_.view_transform ? *ws_.view_transform : compute_transform();
  return app::world_to_canvas(t, x, y);
}

parts::Point Workspace::canvas_to_world(double cx, double cy) {
  const ViewTransform t = ws_.view_transform ? *ws_.view_transform : compute_transform();
  return app::canvas_to_world(t, cx, cy);
}

void Workspace::pan_start(double x, double y) {
  ws_.drag_mode = DragMode::Pan;
  // Here the origin is in canvas units together with the pan at the start; press stores world
  // units in the same field, so drag_mode decides how it is read.
  ws_.drag_origin = DragOrigin{x, y, ws_.pan_x, ws_.pan_y};
}

void Workspace::pan_move(double x, double y) {
  if (ws_.drag_mode != DragMode::Pan || !ws_.drag_origin) return;
  const DragOrigin& o = *ws_.drag_origin;
  // Computed from the start of the gesture, not from the previous event, so nothing accumulates.
  // With a pan of 10 and a pointer going from 100 to 130, the pan becomes 40.
  ws_.pan_x = o.pan_x + x - o.x;
  ws_.pan_y = o.pan_y + y - o.y;
  draw();
}

void Workspace::reset_view() {
  ws_.zoom = 1.0;
  ws_.pan_x = 0.0;
  ws_.pan_y = 0.0;
  draw();
}

// Leaves the pan alone, unlike zoom_at, which corrects it for the pointer position.
void Workspace::zoom_by(double factor) {
  ws_.zoom = clamp_zoom(ws_.zoom * factor);
  draw();
}

void Workspace::zoom_at(double factor, double x, double y) {
  const double old = ws_.zoom;
  ws_.zoom = clamp_zoom(ws_.zoom * factor);
  // Taken from the clamped zoom, not from factor. At a zoom limit the ratio is 1 and the pan stays
  // put instead of drifting.
  const double ratio = ws_.zoom / old;
  // Solves for the pan that scales the distance from the pointer by the same ratio. With x 300,
  // pan 100 and ratio 2, the distance of 200 becomes 400, so the new pan is -100.
  ws_.pan_x = x - (x - ws_.pan_x) * ratio;
  ws_.pan_y = y - (y - ws_.pan_y) * ratio;
  draw();
}

// One event is one step whatever the size of delta, and a delta of zero zooms out. The two factors
// are inverses, so a step in and a step out cancel unless the zoom was clamped.
void Workspace::on_mousewheel(double delta, double x, double y) {
  zoom_at(delta > 0 ? WHEEL_STEP : 1.0 / WHEEL_STEP, x, y);
}

void Workspace::change_sheet(int delta) {
  // The current sheet may lie beyond the counted ones, and this bound keeps it reachable. With a
  // count of 3 and current sheet 5, going forward stays at 5 and going back gives 4.
  const long long upper = std::max(sheet_count(ws_), ws_.current_sheet);
  // Added in long long so that a large delta cannot overflow before the clamp.
  long long next = static_cast<long long>(ws_.current_sheet) + delta;
  next = std::min(upper, std::max(1LL, next));
  ws_.current_sheet = static_cast<int>(next);
  ws_.selected.clear();
  reset_view();
  refresh_all();
}

void Workspace::select_sheet_line(std::size_t line) {
  // Lines count from 0 and sheets from 1, so the largest int is refused to keep the addition below
  // from overflowing.
  if (line >= static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
  const int sheet = static_cast<int>(line) + 1;
  // Choosing the sheet already shown keeps the selection, zoom and pan.
  if (sheet == ws_.current_sheet) return;
  ws_.current_sheet = sheet;
  ws_.selected.clear();
  reset_view();
  refresh_all();
}

// ----------------------------------------------------------------------------------------------------------
// Showing

SheetScene& Workspace::rebuild_scene() {
  auto [w, h] = view_.canvas_size();
  scene_ = build_sheet_scene(ws_, vars_, w, h, view_.label_metrics());
  // The stored transform must be the one the scene was built with, or picks would miss what is on
  // the canvas after a zoom or resize.
  ws_.view_transform = scene_.transform;
  return scene_;
}

void Workspace::draw() {
  view_.show_scene(rebuild_scene());
  refresh_properties();
}

// refresh_element_list can change the selection through list_select, so the properties are shown
// again at the end, from the final selection.
void Workspace::refresh_all() {
  draw();
  refresh_element_list();
  refresh_project_panel();
  refresh_properties();
}

void Workspace::refresh_element_list() {
  // The open rows are read from the view before show_tree replaces the tree. tree_ must be set
  // before list_select runs, since that looks the rows up in it. A refresh can therefore also
  // replace current_operation.
  tree_ = build_element_tree(ws_, vars_, filter_, view_.open_tree_rows());
  view_.show_tree(tree_);
  // Selecting rows in the widget is a selection like the operator's: it resolves to the workspace
  // selection at once (the widget's own event for it is not passed on).
  if (!tree_.selected_rows.empty()) list_select(tree_.selected_rows);
}

void Workspace::refresh_project_panel() { view_.show_project_panel(build_project_panel(ws_, view_.project_name())); }

void Workspace::refresh_properties() { view_.show_properties(build_properties(ws_)); }

void Workspace::set_filter(ElementFilter filter) {
  filter_ = filter;
  refresh_element_list();
}

// ----------------------------------------------------------------------------------------------------------
// Hit testing

PlacementPtr Workspace::placement_at(double cx, double cy) {
  const parts::Point w = canvas_to_world(cx, cy);
  PlacementPtr hit;
  // The loop does not stop at the first match: where placements overlap or share an edge, the
  // later one in the list wins. Returns null when nothing on the current sheet lies under the
  // point.
  for (const PlacementPtr& p : ws_.placements) {
    if (p->sheet == ws_.current_sheet && p->x <= w.x && w.x <= p->x + p->width && p->y <= w.y &&
        w.y <= p->y + p->height) {
      hit = p;
    }
  }
  return hit;
}

// Finds the operation with a contour point nearest to the pointer. The distance is measured to
// sampled points, not to the lines between them. The result points into the part's own contour
// list, so it is valid only while that list stays unchanged.
const Contour* Workspace::operation_at(double cx, double cy, const PlacementPtr& pl) {
  if (!pl || !pl->part) return nullptr;
  const parts::Point w = canvas_to_world(cx, cy);
  const double scale = ws_.view_transform ? ws_.view_transform->scale : compute_transform().scale;
  // 16 canvas pixels turned into world units, so the reach looks the same at every zoom: 32 units
  // at scale 0.5, 8 at scale 2.
  const double tolerance = 16.0 / std::max(scale, MIN_SCALE);
  const Part& part = *pl->part;
  const Contour* ext = nullptr;
  try {
    // If this throws invalid_argument, ext stays null and no contour is left out as the outline.
    ext = &part.external_contour();
  } catch (const std::invalid_argument&) {
  }
  const Contour* best = nullptr;
  double best_d = 0.0;
  for (const Contour& c : part.contours) {
    if (&c == ext || c.operation == "ignore") continue;
    const std::size_t n = c.points.size();
    // Thins out long contours: 90 points are tested in steps of 3, while fewer than 60 are all
    // tested. The minimum of 1 matters, as a step of 0 would never end the loop.
    const std::size_t step = std::max<std::size_t>(1, n / 30);
    for (std::size_t i = 0; i < n; i += step) {
      const parts::Point t = parts::transform_point(c.points[i], *pl);
      const double d = std::hypot(t.x - w.x, t.y - w.y);
      // The strict comparison lets the earlier contour win a tie.
      if (d <= tolerance && (!best || d < best_d)) {
        best = &c;
        best_d = d;
      }
    }
  }
  return best;
}

// ----------------------------------------------------------------------------------------------------------
// Pointer editing

void Workspace::press(double cx, double cy, bool ctrl) {
  PlacementPtr pl = placement_at(cx, cy);
  if (!pl) {
    // With Ctrl held, a click on empty space keeps the selection being built up.
    if (!ctrl) ws_.selected.clear();
    ws_.drag_mode = DragMode::Idle;
  } else {
    if (const Contour* op = operation_at(cx, cy, pl)) select_operation(pl, op);
    // Selection membership is by equal fields, as the drawing decides what counts as selected.
    auto it = std::find_if(ws_.selected.begin(), ws_.selected.end(),
                           [&](const PlacementPtr& q) { return q == pl || *q == *pl; });
    // Ctrl toggles the placement. A plain click on one already selected changes nothing, so a
    // selection of several can be dragged by any of its members.
    if (ctrl) {
      if (it != ws_.selected.end()) {
        ws_.selected.erase(it);
      } else {
        ws_.selected.push_back(pl);
      }
    } else if (it == ws_.selected.end()) {
      ws_.selected = {pl};
    }
    // Without manual_edit, or on a locked placement, the press only selects and drag returns at
    // once.
    ws_.drag_mode = manual_edit && !pl->is_locked() ? DragMode::Move : DragMode::Idle;
    const parts::Point w = canvas_to_world(cx, cy);
    ws_.drag_origin = DragOrigin{w.x, w.y, 0.0, 0.0};
    ws_.drag_snapshot.clear();
    // The moving set and its start positions are fixed here; drag and release work from this list
    // and not from the selection.
    for (const PlacementPtr& p : expand_selected_groups(ws_)) ws_.drag_snapshot.push_back({p, p->x, p->y});
    if (ws_.drag_mode == DragMode::Move) {
      // Captured before anything moves, so it holds the layout that undo must bring back. release
      // pushes it only if the move is kept.
      ws_.pending_history = capture_history(ws_);
    } else {
      ws_.pending_history.reset();
    }
  }
  refresh_element_list();
  draw();
}

void Workspace::drag(double cx, double cy) {
  if (ws_.drag_mode != DragMode::Move || !ws_.drag_origin) return;
  const parts::Point w = canvas_to_world(cx, cy);
  const double dx = w.x - ws_.drag_origin->x;
  const double dy = w.y - ws_.drag_origin->y;
  std::vector<PlacementPtr> moving;
  moving.reserve(ws_.drag_snapshot.size());
  for (const DragStart& s : ws_.drag_snapshot) {
    // Start position plus total offset, which discards the snap of the previous event. A placement
    // from 100, with the pointer moved from 40 to 55, is at 115 before snapping, however many
    // events came between.
    s.placement->x = s.x + dx;
    s.placement->y = s.y + dy;
    moving.push_back(s.placement);
  }
  // Moving placements are told apart by address, so that they do not snap to themselves or to each
  // other.
  std::unordered_set<const Placement*> moving_set;
  for (const PlacementPtr& p : moving) moving_set.insert(p.get());
  std::vector<PlacementPtr> stationary;
  stationary.reserve(ws_.placements.size());
  for (const PlacementPtr& p : ws_.placements) {
    if (!moving_set.count(p.get())) stationary.push_back(p);
  }
  const double scale = std::max(ws_.view_transform ? ws_.view_transform->scale : compute_transform().scale, MIN_SCALE);
  // 14 canvas pixels in world units, but at least 1: scale 0.5 gives 28, while scale 20 gives 0.7
  // and is raised to 1.
  const double threshold = std::max(1.0, 14.0 / scale);
  auto [sx, sy] = parts::calculate_snap_offset(moving, stationary, setting_number(vars_, "spacing"), threshold);
  if (sx != 0.0 || sy != 0.0) {
    // One common offset for the whole set, so the distances between the moving placements stay the
    // same.
    for (const PlacementPtr& p : moving) {
      p->x += sx;
      p->y += sy;
    }
  }
  // Remembered for release, which words its status message by it.
  ws_.snap_active = sx != 0.0 || sy != 0.0;
  draw();
}

void Workspace::release() {
  if (ws_.drag_mode == DragMode::Move) {
    const bool snapped = ws_.snap_active;
    std::vector<PlacementPtr> moved;
    moved.reserve(ws_.drag_snapshot.size());
    for (const DragStart& s : ws_.drag_snapshot) moved.push_back(s.placement);
    std::optional<std::string> problem;
    try {
      // The placements already hold their new positions, so the check sees the layout as it would
      // remain. A returned text means refusal; an exception means no verdict was reached.
      problem = validate_manual_positions(ws_, moved, rules());
    } catch (...) {
      // Settings that cannot be read: nothing may stay moved.
      for (const DragStart& s : ws_.drag_snapshot) {
        s.placement->x = s.x;
        s.placement->y = s.y;
      }
      ws_.drag_mode = DragMode::Idle;
      ws_.drag_origin.reset();
      ws_.drag_snapshot.clear();
      ws_.pending_history.reset();
      ws_.snap_active = false;
      throw;
    }
    if (problem) {
      // A refused move goes back to the start as a whole. Its pending history is dropped below, so
      // no undo step appears.
      for (const DragStart& s : ws_.drag_snapshot) {
        s.placement->x = s.x;
        s.placement->y = s.y;
      }
      status(*problem);
    } else {
      bool moved_any = false;
      for (const DragStart& s : ws_.drag_snapshot) {
        // A press without real movement must not leave an undo step, so shifts up to 0.001 do not
        // count as a move.
        if (std::fabs(s.placement->x - s.x) > 0.001 || std::fabs(s.placement->y - s.y) > 0.001) moved_any = true;
      }
      if (moved_any && ws_.pending_history) push_history(ws_, std::move(*ws_.pending_history));
      if (snapped) {
        status("Dociągnięto elementy z odstępem " + text::general(setting_number(vars_, "spacing")) + " mm");
      } else {
        status("Zapisano ręczne położenie elementów");
      }
    }
    ws_.snap_active = false;
    ws_.drag_mode = DragMode::Idle;
    ws_.drag_origin.reset();
    ws_.drag_snapshot.clear();
    ws_.pending_history.reset();
    refresh_all();
    return;
  }
  // Panning and plain clicks end here: there is nothing to check or record, only the gesture state
  // to clear.
  ws_.drag_mode = DragMode::Idle;
  ws_.drag_origin.reset();
  ws_.drag_snapshot.clear();
  ws_.pending_history.reset();
  ws_.snap_active = false;
}

// ----------------------------------------------------------------------------------------------------------
// Commands

void Workspace::rotate_selected() {
  if (ws_.selected.empty()) return;
  std::vector<PlacementPtr> s = expand_selected_groups(ws_);
  // One part with grain refuses the whole rotation, and it does so before anything has been
  // changed.
  for (const PlacementPtr& p : s) {
    if (p->part && part_has_grain(ws_, *p->part)) {
      view_.message(MessageKind::Warning, "Kierunek usłojenia",
                    "Nie można obrócić elementu z usłojeniem o 90°. Jego długość musi pozostać zgodna z kierunkiem "
                    "usłojenia płyty.");
      return;
    }
  }
  // Holds what a rotation changes, in the same order as s, so that entry i restores placement i.
  struct Before {
    int rotation;
    double width, height;
  };
  std::vector<Before> before;
  before.reserve(s.size());
  for (const PlacementPtr& p : s) before.push_back({p->rotation, p->width, p->height});
  LayoutSnapshot snapshot = capture_history(ws_);
  for (const PlacementPtr& p : s) {
    // Rotation switches between 0 and 90 only. Width and height are sizes on the sheet, so they
    // swap with it; x and y stay, so the placement keeps its lower corner.
    p->rotation = (p->rotation + 90) % 180;
    std::swap(p->width, p->height);
  }
  std::optional<std::string> problem;
  try {
    problem = validate_manual_positions(ws_, s, rules());
  } catch (...) {
    // The same rollback as for a refusal below, but here the exception goes on to the caller and
    // the view is not refreshed.
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i]->rotation = before[i].rotation;
      s[i]->width = before[i].width;
      s[i]->height = before[i].height;
    }
    throw;
  }
  if (problem) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i]->rotation = before[i].rotation;
      s[i]->width = before[i].width;
      s[i]->height = before[i].height;
    }
    view_.message(MessageKind::Warning, "Nie można obrócić", *problem);
  } else {
    push_history(ws_, std::move(snapshot));
  }
  refresh_all();
}

// Works on every placement of the current sheet, not on the selection, and only locks. A sheet
// without placements does nothing, and one already locked throughout only gets a message.
void Workspace::toggle_lock_selected() {
  std::vector<PlacementPtr> on_sheet;
  for (const PlacementPtr& p : ws_.placements) {
    if (p->sheet == ws_.current_sheet) on_sheet.push_back(p);
  }
  if (on_sheet.empty()) return;
  if (std::all_of(on_sheet.begin(), on_sheet.end(), [](const PlacementPtr& p) { return p->is_locked(); })) {
    view_.message(MessageKind::Info, "Arkusz zatwierdzony",
                  "Ten arkusz jest już zatwierdzony i nie można go odblokować.");
    return;
  }
  // A sheet is approved for good, so it must be sound first: each placement checked as the outputs will.
  const SheetRules r = rules();
  for (const PlacementPtr& p : on_sheet) {
    if (auto problem = validate_manual_positions(ws_, {p}, r)) {
      view_.message(MessageKind::Warning, "Nie można zatwierdzić arkusza", *problem);
      return;
    }
  }
  // Asked only after every placement has passed, so the operator never confirms a sheet that would
  // then be refused.
  if (!view_.ask_yes_no("Zatwierdzić arkusz?",
                        "Po zatwierdzeniu elementy na tym arkuszu będą niezmienne, a Cofnij nie odblokuje arkusza.")) {
    return;
  }
  // No history is captured here, in keeping with the question above: approval is not an undo step.
  for (const PlacementPtr& p : on_sheet) p->locked = true;
  status("Zatwierdzono arkusz " + text::integer(ws_.current_sheet) + ". Dalsza optymalizacja go nie zmieni.");
  refresh_all();
}

void Workspace::create_grain_group() {
  if (ws_.selected.size() < 2) {
    view_.message(MessageKind::Info, "Grupa usłojenia", "Zaznacz co najmniej dwie formatki, używając Ctrl.");
    return;
  }
  std::string initial = "G";
  // Proposes the next number: with two groups present the name offered is "G3". The operator may
  // change it.
  initial += text::integer(static_cast<long long>(ws_.grain_groups.size()) + 1);
  auto name = view_.ask_text("Grupa usłojenia", "Nazwa grupy:", initial);
  if (!name || name->empty()) return;
  auto answer = view_.ask_text("Kierunek", "Kierunek ciągłości: poziomy lub pionowy", "poziomy");
  if (!answer || answer->empty()) return;
  const GrainDirection direction = grain_direction_from_answer(*answer);
  // A copy, so that sorting for the group does not reorder the selection itself.
  std::vector<PlacementPtr> ordered = ws_.selected;
  // The group lists its parts along the chosen direction, by y for vertical and by x for
  // horizontal. Equal positions keep the order of selection.
  std::stable_sort(ordered.begin(), ordered.end(), [direction](const PlacementPtr& a, const PlacementPtr& b) {
    return direction == GrainDirection::Vertical ? a->y < b->y : a->x < b->x;
  });
  GrainGroup group;
  group.direction = direction;
  for (const PlacementPtr& p : ordered) group.parts.push_back(p->id());
  auto existing = std::find_if(ws_.grain_groups.begin(), ws_.grain_groups.end(),
                               [&](const auto& entry) { return entry.first == *name; });
  // A name already in use replaces that group in its place in the list; a new name goes to the
  // end.
  if (existing != ws_.grain_groups.end()) {
    existing->second = std::move(group);
  } else {
    ws_.grain_groups.emplace_back(*name, std::move(group));
  }
  for (const PlacementPtr& p : ordered) ws_.part_group[p->id()] = *name;
  status("Utworzono grupę ciągłości usłojenia " + *name);
  refresh_all();
}

void Workspace::move_to_sheet_dialog() {
  if (ws_.selected.empty()) return;
  auto target = view_.ask_integer("Przenieś na płytę", "Numer płyty:", ws_.current_sheet, 1);
  // Tested against int before the casts below. A cancelled question ends here too, with nothing
  // changed.
  if (!target || *target < 1 || *target > std::numeric_limits<int>::max()) return;
  LayoutSnapshot snapshot = capture_history(ws_);
  const double margin = setting_number(vars_, "margin");
  const std::vector<PlacementPtr> s = expand_selected_groups(ws_);
  for (std::size_t i = 0; i < s.size(); ++i) {
    Placement& p = *s[i];
    const double spacing = setting_number(vars_, "spacing");
    p.sheet = static_cast<int>(*target);
    // Lays the placements out in rows of four from the margin, each step using the placement's own
    // size. With margin 10, spacing 5 and size 100 by 50, the sixth (i = 5) is in column 1, row 1,
    // at x 115 and y 65.
    p.x = margin + static_cast<double>(i % 4) * (p.width + spacing);
    p.y = margin + static_cast<double>(i / 4) * (p.height + spacing);
  }
  ws_.current_sheet = static_cast<int>(*target);
  push_history(ws_, std::move(snapshot));
  refresh_all();
}

void Workspace::unplace_selected() {
  LayoutSnapshot snapshot = capture_history(ws_);
  bool changed = false;
  const std::vector<PlacementPtr> selection = ws_.selected;
  for (const PlacementPtr& p : selection) {
    auto it = std::find(ws_.placements.begin(), ws_.placements.end(), p);
    // Locked placements stay on their sheet, and a selected one that is no longer in the list is
    // passed over. The search is by pointer, not by equal fields as in press.
    if (it == ws_.placements.end() || p->is_locked()) continue;
    ws_.placements.erase(it);
    ws_.unplaced.push_back(p->part);
    changed = true;
  }
  // If nothing was removed, the snapshot is dropped, so undo gets no empty step.
  if (changed) push_history(ws_, std::move(snapshot));
  ws_.selected.clear();
  refresh_all();
}

void Workspace::place_unplaced(std::optional<std::size_t> row) {
  if (!row || *row >= ws_.unplaced.size()) return;
  // Copied out of the list because the row is erased further down.
  const parts::PartPtr part = ws_.unplaced[*row];
  if (!part) return;
  LayoutSnapshot snapshot = capture_history(ws_);
  const double margin = setting_number(vars_, "margin");
  PlacementPtr pl;
  if (part_has_grain(ws_, *part)) {
    // A part with grain goes in turned by 90, with its sides swapped to match: a part 800 wide and
    // 300 high takes up 300 by 800 on the sheet.
    pl = std::make_shared<Placement>(part, ws_.current_sheet, margin, margin, 90, part->height, part->width);
  } else {
    pl = std::make_shared<Placement>(part, ws_.current_sheet, margin, margin, 0, part->width, part->height);
  }
  pl->locked = false;
  // Checked before the placement joins the layout, so a refusal needs no rollback and the part
  // stays in the unplaced list.
  if (validate_manual_positions(ws_, {pl}, rules())) {
    view_.message(MessageKind::Warning, "Brak miejsca",
                  "Nie można wstawić elementu w domyślnej pozycji. Przesuń inne formatki lub wybierz pustą płytę.");
    return;
  }
  ws_.placements.push_back(pl);
  ws_.unplaced.erase(ws_.unplaced.begin() + static_cast<std::ptrdiff_t>(*row));
  ws_.selected = {pl};
  push_history(ws_, std::move(snapshot));
  refresh_all();
}

// ----------------------------------------------------------------------------------------------------------
// Element tree

void Workspace::list_select(const std::vector<std::string>& rows) {
  // Rows come in three kinds: a material row stands for all its placements, a "p_" row carries a
  // part id, and an operation row brings its placement along with the operation.
  std::vector<PlacementPtr> chosen;
  std::optional<OperationRef> operation;
  for (const std::string& id : rows) {
    if (auto m = tree_.material_rows.find(id); m != tree_.material_rows.end()) {
      chosen.insert(chosen.end(), m->second.begin(), m->second.end());
    } else if (id.rfind("p_", 0) == 0) {
      auto number = text::parse_int(std::string_view(id).substr(2), false, false);
      // An id without a readable number after the prefix is skipped; the other rows still count.
      if (!number) continue;
      for (const PlacementPtr& p : ws_.placements) {
        if (static_cast<long long>(p->id()) == *number) chosen.push_back(p);
      }
    } else if (auto o = tree_.operation_rows.find(id); o != tree_.operation_rows.end()) {
      chosen.push_back(o->second.placement);
      operation = o->second;
      // Opens the part's row so that the chosen operation beneath it can be seen.
      view_.set_tree_row_open(part_row_id(*o->second.placement), true);
    }
  }
  // The same part can arrive through its material row and through its own, so each id is kept
  // once, in order of first appearance.
  std::vector<PlacementPtr> unique;
  std::unordered_set<std::uint64_t> ids;
  for (const PlacementPtr& p : chosen) {
    if (ids.insert(p->id()).second) unique.push_back(p);
  }
  ws_.selected = std::move(unique);
  // The last operation row wins; a selection without one clears the current operation.
  ws_.current_operation = operation;
  draw();
  refresh_properties();
}

// An operation row opens its dialog, a part row folds or unfolds, and other rows are left alone.
void Workspace::element_tree_double_click(const std::optional<std::string>& row) {
  if (!row) return;
  if (auto o = tree_.operation_rows.find(*row); o != tree_.operation_rows.end()) {
    view_.open_operation_dialog(o->second);
    return;
  }
  if (row->rfind("p_", 0) == 0) view_.set_tree_row_open(*row, !view_.tree_row_open(*row));
}

void Workspace::select_operation(const PlacementPtr& pl, const Contour* contour) {
  // The contour pointer leads into the part's contour list, so the reference holds only while that
  // list is not rebuilt.
  ws_.current_operation = OperationRef{pl, contour};
  view_.open_operation_dialog(*ws_.current_operation);
}

// ----------------------------------------------------------------------------------------------------------
// Operation parameters

OperationDialog Workspace::operation_dialog(const OperationRef& op) {
  // The placement, its part and the contour must all be set; they are used without a test.
  const Part& part = *op.placement->part;
  const Contour& c = *op.contour;
  const std::string label = operation_name(part, c, true);
  // Outline and inner contours have separate default depths, shown when the contour has none of
  // its own.
  const double default_depth = setting_number(vars_, is_external_contour(part, c) ? "cut_depth" : "internal_depth");
  OperationDialog d;
  d.title = part.name + " — " + label;
  d.part_name = part.name;
  d.info = label + "  |  Warstwa: " + c.layer;
  d.depth = text::general(c.depth ? *c.depth : default_depth);
  // "globalny" here and "auto" for the tool are words that parse_operation_values reads back as
  // unset, so a field left untouched stays without a value of its own.
  d.allowance = c.stock_allowance ? text::general(*c.stock_allowance) : "globalny";
  d.tool = c.tool_no ? text::integer(*c.tool_no) : "auto";
  return d;
}

// Returns nullopt on success and the message for the operator on refusal.
std::optional<std::string> Workspace::save_operation(const OperationRef& op, const std::string& depth,
                                                     const std::string& allowance, const std::string& tool,
                                                     bool same_type) {
  // All three values are read before any is stored, so a refused save changes nothing.
  auto values = parse_operation_values(depth, allowance, tool);
  if (!values) return std::string("Sprawdź głębokość, naddatek i numer narzędzia.");
  Part& part = *op.placement->part;
  Contour* edited = nullptr;
  // The contour is looked up again by address in the part. This gives access for writing and
  // refuses a reference whose contour is no longer in the list.
  for (Contour& c : part.contours) {
    if (&c == op.contour) edited = &c;
  }
  if (!edited) return std::string("Sprawdź głębokość, naddatek i numer narzędzia.");
  const std::string label = operation_name(part, *edited, true);
  edited->depth = values->depth;
  edited->stock_allowance = values->stock_allowance;
  edited->tool_no = values->tool_no;
  if (same_type) {
    // The type is the operation, the kind and whether the contour is its part's outline: outlines match
    // only outlines, inner contours only inner contours.
    const bool edited_outer = is_external_contour(part, *edited);
    const std::string operation = edited->operation;
    const std::string kind = edited->kind;
    // Goes through all parts of the job, not only those on sheets, so parts still waiting to be
    // placed get the same values.
    for (const parts::PartPtr& other : ws_.parts) {
      if (!other) continue;
      for (Contour& c : other->contours) {
        if (c.operation != operation || c.kind != kind || is_external_contour(*other, c) != edited_outer) continue;
        c.depth = values->depth;
        c.stock_allowance = values->stock_allowance;
        c.tool_no = values->tool_no;
      }
    }
  }
  status("Zapisano operację: " + part.name + " / " + label);
  refresh_element_list();
  draw();
  return std::nullopt;
}

// ----------------------------------------------------------------------------------------------------------
// History

void Workspace::undo_project() {
  // With nothing to undo, only the status changes; the layout and the view are not touched.
  if (!undo_step(ws_)) {
    status("Brak zmian do cofnięcia.");
    return;
  }
  refresh_all();
  status("Cofnięto zmianę. Zatwierdzone arkusze pozostały bez zmian.");
}

void Workspace::redo_project() {
  if (!redo_step(ws_)) {
    status("Brak zmian do ponowienia.");
    return;
  }
  refresh_all();
  status("Ponowiono zmianę. Zatwierdzone arkusze pozostały bez zmian.");
}

void Workspace::job_replaced() {
  // The selection, the current operation and the drag snapshot point at placements of the old job,
  // so they go first. An unfinished drag is dropped without putting anything back.
  ws_.selected.clear();
  ws_.current_operation.reset();
  ws_.drag_mode = DragMode::Idle;
  ws_.drag_origin.reset();
  ws_.drag_snapshot.clear();
  ws_.pending_history.reset();
  ws_.snap_active = false;
  // The stored steps describe the old layout, and an undo would bring it back into the new job.
  ws_.undo_stack.clear();
  ws_.redo_stack.clear();
  ws_.current_sheet = 1;
  ws_.zoom = 1.0;
  ws_.pan_x = 0.0;
  ws_.pan_y = 0.0;
  // Makes the next conversion compute a new transform. Nothing is drawn here, so the caller has to
  // refresh the view.
  ws_.view_transform.reset();
}

}  // namespace zv::app
