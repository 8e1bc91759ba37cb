#pragma once
// Small builders of parts and placements for the nesting, sheet DXF and small-part tests.
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::parts::testbuild {

inline Contour rect_contour(double x, double y, double w, double h, std::string operation = "auto") {
  Contour c;
  c.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  c.operation = std::move(operation);
  return c;
}

inline Contour circle_contour(double cx, double cy, double diameter, int segments = 96) {
  Contour c;
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * std::numbers::pi * i / segments;
    c.points.push_back({cx + diameter / 2 * std::cos(a), cy + diameter / 2 * std::sin(a)});
  }
  c.kind = "circle";
  c.diameter = diameter;
  c.center = Point{cx, cy};
  return c;
}

inline Contour path_contour(std::vector<Point> points, bool closed, std::string operation = "auto") {
  Contour c;
  c.points = std::move(points);
  c.closed = closed;
  c.operation = std::move(operation);
  return c;
}

// A part whose bounding box is computed from its contours.
inline PartPtr part_of(std::string name, std::vector<Contour> contours) {
  double lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
  bool first = true;
  for (const auto& c : contours)
    for (const auto& p : c.points) {
      if (first) {
        lo_x = hi_x = p.x;
        lo_y = hi_y = p.y;
        first = false;
      }
      lo_x = std::min(lo_x, p.x);
      hi_x = std::max(hi_x, p.x);
      lo_y = std::min(lo_y, p.y);
      hi_y = std::max(hi_y, p.y);
    }
  return std::make_shared<Part>(std::move(name), "/job/" + std::string("part.dxf"), std::move(contours), hi_x - lo_x,
                                hi_y - lo_y, lo_x, lo_y);
}

// A plain rectangular part w x h with its corner at (x, y).
inline PartPtr rect_part(std::string name, double w, double h, double x = 0.0, double y = 0.0) {
  return part_of(std::move(name), {rect_contour(x, y, w, h)});
}

inline PlacementPtr place(const PartPtr& part, int sheet, double x, double y, int rotation = 0) {
  const double w = rotation == 90 ? part->height : part->width;
  const double h = rotation == 90 ? part->width : part->height;
  return std::make_shared<Placement>(part, sheet, x, y, rotation, w, h);
}

// A bare box for the snap tests (the part is only a size).
inline PlacementPtr box(int sheet, double x, double y, double w, double h) {
  return std::make_shared<Placement>(std::make_shared<Part>("p", "", std::vector<Contour>{}, w, h, 0.0, 0.0), sheet, x,
                                     y, 0, w, h);
}

}  // namespace zv::parts::testbuild
