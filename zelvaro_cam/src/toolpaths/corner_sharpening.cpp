/*
 * Finds the convex corners of a pocket outline and gives each usable one a short rising move for
 * an angled cutter, reaching material that a round mill leaves behind. One depth is derived from
 * the cutter's shape and the leftover radius; the ring is then walked once, and a corner yields a
 * start on its bisector at that depth and an end at the corner itself at height 0.
 */
#include "zelvaro/cam/corner_sharpening.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolpaths_internal.h"
#include "zelvaro/cam/errors.h"

namespace zv::cam::toolpaths {

std::vector<Path3> sharpen_paths(const geos::Geometry& polygon, double residual_radius, const Value& tool,
                                 double depth) {
  const double half_angle = detail::num(tool, "angle", 90.0) / 2 * std::numbers::pi / 180.0;
  const double tip_radius = detail::num(tool, "tip_diameter", 0.2) / 2;
  const double diameter = detail::num(tool, "diameter");
  const double slope = std::max(std::tan(half_angle), EPS);
  const double maximum_depth = (diameter / 2 - tip_radius) / slope;
  // With angle 90, tip_diameter 0.2, diameter 10, residual_radius 3 and depth 5, slope is 1 and
  // this gives min(5, 4.9, 2.9) = 2.9.
  const double sharpening_depth =
      std::min({depth, maximum_depth, std::max(0.1, (residual_radius - tip_radius) / slope)});
  const double run = std::max(1.5 * residual_radius, diameter / 2);

  const geos::Geometry oriented = geos::oriented_polygon(polygon, true);
  const geos::Geometry grown = geos::buffer(oriented, EPS, detail::grow_style());
  const geos::Prepared grown_prepared(grown);
  Path ring = oriented.coordinates();
  // The repeated closing point must go, or the wrap-around neighbour of the first corner would be
  // that corner itself.
  if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
  const std::size_t n = ring.size();

  std::vector<Path3> out;
  for (std::size_t i = 0; i < n; ++i) {
    const XY& corner = ring[i];
    const XY& previous = ring[(i + n - 1) % n];
    const XY& following = ring[(i + 1) % n];
    const double px = previous.x - corner.x;
    const double py = previous.y - corner.y;
    const double nx = following.x - corner.x;
    const double ny = following.y - corner.y;
    const double lp = std::hypot(px, py);
    const double ln = std::hypot(nx, ny);
    if (lp < EPS || ln < EPS) continue;
    // On a counter-clockwise ring this is positive at a convex corner; straight and reflex corners
    // are skipped.
    const double cross = nx * py - ny * px;
    if (cross <= EPS) continue;
    const double bx = px / lp + nx / ln;
    const double by = py / lp + ny / ln;
    const double b = std::hypot(bx, by);
    if (b < EPS) continue;
    // At most 0.4 of either edge, so the starts of two corners sharing a short edge cannot pass
    // each other.
    const double travel = std::min({run, 0.4 * lp, 0.4 * ln});
    const XY start{corner.x + bx / b * travel, corner.y + by / b * travel};
    if (!grown_prepared.covers(geos::point(start.x, start.y))) continue;
    out.push_back({{start.x, start.y, -sharpening_depth}, {corner.x, corner.y, 0.0}});
  }
  if (out.empty()) throw CamError("Nie znaleziono narożników możliwych do wyostrzenia frezem kątowym.");
  return out;
}

}  // namespace zv::cam::toolpaths
