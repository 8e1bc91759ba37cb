/*
 * Builds parts and layouts directly in a WorkspaceState and plays the user interface, so that a
 * test can drive a Workspace without a window. Contours go into make_part, the part goes into
 * place, and place writes straight to the state with no collision check and no undo step.
 * ScriptedView hands out the answers a test has queued, in order, and keeps what it was shown for
 * later checks. cx and cy turn sheet millimetres into canvas pixels, which holds while the view
 * has the size ONE_TO_ONE.
 */
#pragma once
// Small builders for workspace tests: rectangular parts with holes, placements, and a scripted view that
// records what the workspace shows and answers its questions.
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvaro/app/model/workspace.h"

namespace zv::app::fixture {

// A closed rectangle w x h from (0, 0) as the outline.
inline parts::Contour rectangle(double w, double h) {
  parts::Contour c;
  c.points = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
  c.closed = true;
  c.layer = "KONTUR";
  return c;
}

// A circle polygon of `n` points around (cx, cy).
inline parts::Contour circle(double cx, double cy, double r, int n = 16) {
  parts::Contour c;
  c.kind = "circle";
  c.closed = true;
  c.diameter = 2 * r;
  c.center = parts::Point{cx, cy};
  c.layer = "OTWOR";
  // Points start at angle 0 and advance by 360 / n degrees, 22.5 for the default 16. Unlike in
  // rectangle(), the first point is not repeated at the end, so the closed flag alone carries the
  // joining edge.
  for (int i = 0; i < n; ++i) {
    double a = 2 * 3.14159265358979 * i / n;
    c.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return c;
}

inline parts::PartPtr make_part(const std::string& name, double w, double h, const std::string& material = "MDF",
                                std::vector<parts::Contour> inner = {}) {
  // The outline must be contours[0], with the inner paths from index 1 on; the tests address
  // operations by these indexes.
  std::vector<parts::Contour> contours{rectangle(w, h)};
  for (auto& c : inner) contours.push_back(std::move(c));
  auto part = std::make_shared<parts::Part>(name, "", std::move(contours), w, h, 0.0, 0.0);
  if (!material.empty()) part->attrs.material = material;
  return part;
}

inline parts::PlacementPtr place(WorkspaceState& ws, const parts::PartPtr& part, int sheet, double x, double y,
                                 int rotation = 0) {
  // Only a rotation of exactly 90 swaps the sides: a 300 x 600 part then takes 600 x 300 on the
  // sheet.
  double w = rotation == 90 ? part->height : part->width;
  double h = rotation == 90 ? part->width : part->height;
  auto p = std::make_shared<parts::Placement>(part, sheet, x, y, rotation, w, h);
  ws.placements.push_back(p);
  // A part placed several times is still listed once.
  if (std::find(ws.parts.begin(), ws.parts.end(), part) == ws.parts.end()) ws.parts.push_back(part);
  return p;
}

// Materials without grain, so parts may turn.
inline void no_grain(WorkspaceState& ws, const std::string& material) {
  (*ws.material_settings)[material] = zv::json::Value{{"thickness", 18}, {"grain", false}};
}

class ScriptedView : public WorkspaceView {
 public:
  std::pair<double, double> size{1.0, 1.0};
  std::vector<std::string> statuses;
  std::vector<std::string> messages;  // "title|text"
  // Answers are used up from the front. An empty queue answers "no" or "cancelled", so an
  // unexpected question does not stop a test but still shows up in `questions`.
  std::deque<bool> yes_no;
  std::deque<std::optional<long long>> integers;
  std::deque<std::optional<std::string>> texts;
  std::vector<std::string> questions;
  std::vector<OperationRef> dialogs;
  std::set<std::string> open_rows;
  int scenes = 0;
  int trees = 0;
  int panels = 0;
  ProjectPanel panel;
  Properties properties{};

  std::pair<double, double> canvas_size() override { return size; }
  void show_scene(const SheetScene&) override { ++scenes; }
  void show_tree(const ElementTree&) override { ++trees; }
  std::set<std::string> open_tree_rows() override { return open_rows; }
  bool tree_row_open(const std::string& id) override { return open_rows.count(id) > 0; }
  void set_tree_row_open(const std::string& id, bool open) override {
    if (open) {
      open_rows.insert(id);
    } else {
      open_rows.erase(id);
    }
  }
  void show_project_panel(const ProjectPanel& p) override {
    ++panels;
    panel = p;
  }
  void show_properties(const Properties& p) override { properties = p; }
  void show_status(const std::string& s) override { statuses.push_back(s); }
  void message(MessageKind, const std::string& title, const std::string& text) override {
    messages.push_back(title + "|" + text);
  }
  bool ask_yes_no(const std::string& title, const std::string&) override {
    questions.push_back(title);
    if (yes_no.empty()) return false;
    bool a = yes_no.front();
    yes_no.pop_front();
    return a;
  }
  std::optional<long long> ask_integer(const std::string& title, const std::string&, long long, long long) override {
    questions.push_back(title);
    if (integers.empty()) return std::nullopt;
    auto a = integers.front();
    integers.pop_front();
    return a;
  }
  std::optional<std::string> ask_text(const std::string& title, const std::string&,
                                      const std::string& initial) override {
    // The suggested text is kept with the title, as in "Kierunek=poziomy", so a test can check the
    // default on offer. A queued nullopt cancels just as an empty queue does.
    questions.push_back(title + "=" + initial);
    if (texts.empty()) return std::nullopt;
    auto a = texts.front();
    texts.pop_front();
    return a;
  }
  void open_operation_dialog(const OperationRef& op) override { dialogs.push_back(op); }

  std::string last_status() const { return statuses.empty() ? std::string() : statuses.back(); }
  std::string last_message() const { return messages.empty() ? std::string() : messages.back(); }
};

// A canvas on which the default sheet (2070 x 2800) is drawn at one pixel per millimetre with its lower-left
// corner at canvas (30, 2830): sheet (x, y) is canvas (30 + x, 2830 - y).
inline constexpr std::pair<double, double> ONE_TO_ONE{2130.0, 2860.0};
// The 2070 x 2800 sheet with 30 px on each side gives the 2130 x 2860 canvas. Canvas y grows
// downwards, so sheet (150, 150) is canvas (180, 2680).
inline double cx(double x) { return 30.0 + x; }
inline double cy(double y) { return 2830.0 - y; }

}  // namespace zv::app::fixture
