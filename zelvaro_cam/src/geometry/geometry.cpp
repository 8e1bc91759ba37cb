/*
 * Converts point lists of elements and operations into geometry and places it on the plate. Shapes
 * are first built in the element's local coordinates, then rotated and shifted by a placement
 * computed from the element's outline. Outline and operations go through the same placement, which
 * keeps them aligned with each other.
 */
#include "zelvaro/cam/geometry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "model/model_internal.h"

namespace zv::cam {

using detail::field;

namespace {

// A missing or non-numeric member counts as 0, so an element without a rotation is left unrotated.
double member_number(const Value& map, std::string_view key) {
  const Value& v = field(map, key);
  return v.is_number() ? v.get<double>() : 0.0;
}

struct Placement {
  double angle = 0;
  double dx = 0;
  double dy = 0;
};

// After rotation the outline can extend below zero, so the shift moves its lowest x and y onto the
// element's position. If the rotated outline starts at x = -50 and the element's x is 10, dx is
// 60.
Placement placement_of(const Value& element) {
  Placement p;
  p.angle = member_number(element, "rotation");
  const auto outline = to_xy(field(element, "outline"));
  if (outline.empty()) throw std::invalid_argument("element without an outline");
  double minx = 0;
  double miny = 0;
  bool first = true;
  for (const auto& pt : outline) {
    const geos::XY r = geos::rotate_point(pt, p.angle);
    if (first || r.x < minx) minx = r.x;
    if (first || r.y < miny) miny = r.y;
    first = false;
  }
  p.dx = member_number(element, "x") - minx;
  p.dy = member_number(element, "y") - miny;
  return p;
}

}  // namespace

// Anything but an array gives an empty list, while an entry with fewer than two coordinates
// throws.
std::vector<geos::XY> to_xy(const Value& points) {
  std::vector<geos::XY> out;
  if (!points.is_array()) return out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back({p.at(0).get<double>(), p.at(1).get<double>()});
  return out;
}

geos::Geometry outline_polygon(const Value& element) { return geos::polygon(to_xy(field(element, "outline"))); }

// The shift comes from the element's full outline, not from the bounds of the given geometry; a
// hole would otherwise be moved to the element's corner.
geos::Geometry transform_geometry(const geos::Geometry& local, const Value& element) {
  const Placement p = placement_of(element);
  return geos::map_coordinates(local, [&p](geos::XY pt) {
    const geos::XY r = geos::rotate_point(pt, p.angle);
    return geos::XY{r.x + p.dx, r.y + p.dy};
  });
}

geos::Geometry element_polygon(const Value& element) { return transform_geometry(outline_polygon(element), element); }

// Cuts the edge banding off each side of the outline's bounds: 600 wide with 2 on the left and 1
// on the right leaves x from 2 to 599. Intersecting with the outline keeps slanted or curved edges
// and can never enlarge the shape.
geos::Geometry machining_outline_polygon(const Value& element) {
  const geos::Geometry outline = outline_polygon(element);
  const geos::Bounds b = outline.bounds();
  const Value& banding = field(element, "edge_banding");
  const geos::Bounds reduced{b.minx + member_number(banding, "left"), b.miny + member_number(banding, "bottom"),
                             b.maxx - member_number(banding, "right"), b.maxy - member_number(banding, "top")};
  geos::Geometry result = geos::intersection(outline, geos::box(reduced));
  // Banding that uses up the shape or splits it into several parts is reported as an error.
  if (result.type() != geos::Type::Polygon || result.empty() || !result.valid()) {
    throw CamError("Pomniejszenie pod obrzeże tworzy nieprawidłowy obrys.");
  }
  return result;
}

// A drilling is returned as a bare point without its diameter, and kinds not named here become an
// open line through their points.
geos::Geometry operation_geometry(const Value& operation, const Value& element) {
  // An operation never has an outline and an element never has a kind: catch swapped arguments early.
  if (!operation.contains("kind") && operation.contains("outline")) {
    throw std::logic_error("operation_geometry: the operation comes first, then its element");
  }
  const Value& kind = field(operation, "kind");
  geos::Geometry local;
  if (kind == "drill" || kind == "edge_drill") {
    local = geos::point(member_number(operation, "x"), member_number(operation, "y"));
  } else if (kind == "contour") {
    // The contour follows the outline reduced by the banding, yet is placed by the full outline,
    // so it stays inset from the element's edges.
    local = machining_outline_polygon(element);
  } else if (kind == "pocket") {
    local = geos::polygon(to_xy(field(operation, "points")));
  } else {
    local = geos::line_string(to_xy(field(operation, "points")));
  }
  return transform_geometry(local, element);
}

}  // namespace zv::cam
