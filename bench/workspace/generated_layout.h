/*
 * Builds parts and their placements in pairs and appends both to the workspace state, row by row
 * from the origin corner. Nothing already there is cleared, so a second call adds another grid,
 * also on sheet 1, which the caller can then move. `columns` must be at least 1.
 */
#pragma once
// A generated sheet for the workspace benchmarks: `count` parts in a grid on sheet 1 at the spacing, each
// with a rectangular outline, two drilled holes of 24 points and a groove.
#include <cmath>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "zelvaro/app/model/workspace_state.h"

namespace zv::bench {

inline void fill_grid(app::WorkspaceState& ws, int count, int columns) {
  // Rounds up: 300 parts in 10 columns give 30 rows.
  const int rows = (count + columns - 1) / columns;
  // What the gaps leave is shared out: (2040 - 90) / 10 = 195 wide for 10 columns.
  const double w = (2040.0 - (columns - 1) * 10.0) / columns;
  const double h = (2770.0 - (rows - 1) * 10.0) / rows;
  (*ws.material_settings)["BIAŁY_18"] = zv::json::Value{{"grain", false}};
  for (int i = 0; i < count; ++i) {
    std::vector<parts::Contour> contours;
    parts::Contour outline;
    outline.points = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    outline.layer = "KONTUR";
    contours.push_back(outline);
    for (int k = 0; k < 2; ++k) {
      parts::Contour hole;
      hole.kind = "circle";
      hole.layer = "OTWOR_5";
      // Centres lie at a quarter and three quarters of the width.
      const double cx = w * (0.25 + 0.5 * k), cy = h / 2, r = std::min(w, h) / 8;
      for (int j = 0; j < 24; ++j) {
        const double a = 2 * M_PI * j / 24;
        hole.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
      }
      contours.push_back(hole);
    }
    parts::Contour groove;
    groove.closed = false;
    groove.layer = "ROWEK";
    groove.points = {{w * 0.1, h * 0.2}, {w * 0.9, h * 0.2}};
    contours.push_back(groove);
    auto part = std::make_shared<parts::Part>("Element_" + std::to_string(i + 1) + "_W", "", contours, w, h, 0.0, 0.0);
    part->attrs.material = "BIAŁY_18";
    ws.parts.push_back(part);
    const int col = i % columns, row = i / columns;
    ws.placements.push_back(
        std::make_shared<parts::Placement>(part, 1, 15.0 + col * (w + 10.0), 15.0 + row * (h + 10.0), 0, w, h));
  }
}

}  // namespace zv::bench
