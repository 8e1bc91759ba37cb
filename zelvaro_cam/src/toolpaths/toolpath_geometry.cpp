/*
 * Geometry helpers that turn polygons into closed tool paths, offset them for the cutter, and
 * measure the area and length of paths. Offsetting goes through the region splitting, so one
 * polygon may give several paths.
 */
#include "zelvaro/cam/toolpath_geometry.h"

#include <cmath>

#include "toolpaths_internal.h"
#include "zelvaro/cam/errors.h"

namespace zv::cam::toolpaths {

// Returns independent polygons, and an empty list for null, empty or non-polygonal input, so lines
// and points are silently ignored. The null test must come before the call to empty.
std::vector<geos::Geometry> regions(const geos::Geometry& geometry) {
  std::vector<geos::Geometry> out;
  if (!geometry || geometry.empty()) return out;
  if (geometry.type() == geos::Type::Polygon) {
    out.push_back(geometry.clone());
  } else if (geometry.type() == geos::Type::MultiPolygon) {
    const std::size_t n = geometry.num_parts();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(geometry.part(i));
  }
  return out;
}

std::vector<Path> closed_paths(const geos::Geometry& geometry) {
  std::vector<Path> out;
  for (const auto& region : regions(geometry)) out.push_back(region.coordinates());
  return out;
}

// A positive distance grows the outline and a negative one shrinks it. Shrinking can split the
// shape into several paths or remove it entirely; the latter throws, so a returned list is never
// empty.
std::vector<Path> offset_paths(const geos::Geometry& polygon, double distance) {
  std::vector<Path> paths;
  // A practically zero distance bypasses buffering, which keeps the original vertices.
  if (std::abs(distance) < EPS) {
    paths = closed_paths(polygon);
  } else {
    paths = closed_paths(geos::buffer(polygon, distance, detail::tool_style()));
  }
  if (paths.empty()) {
    throw CamError("Kompensacja frezu usuwa cały obrys. Wybierz mniejszy frez lub inną stronę obróbki.");
  }
  return paths;
}

// Union of the areas swept by a tool of this radius: a stadium-like shape along a line, a disc at
// a single point. Overlapping passes count once, empty paths are ignored, and no shapes at all
// give an empty polygon.
geos::Geometry paths_footprint(const std::vector<Path>& paths, double radius) {
  std::vector<geos::Geometry> shapes;
  const geos::BufferStyle style = detail::tool_style();
  for (const auto& p : paths) {
    if (p.size() >= 2) shapes.push_back(geos::buffer(geos::line_string(p), radius, style));
  }
  for (const auto& p : paths) {
    if (p.size() == 1) shapes.push_back(geos::buffer(geos::point(p[0].x, p[0].y), radius, style));
  }
  if (shapes.empty()) return geos::empty_polygon();
  return geos::unary_union(geos::collection(std::move(shapes)));
}

// Sums the straight segments; a path with fewer than two points has length 0.
double length(const Path& path) {
  double total = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    total += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
  }
  return total;
}

// Includes the Z travel, so a move of 3, 4 and 12 along the axes measures 13 rather than 5.
double length(const Path3& path) {
  double total = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const double dx = path[i].x - path[i - 1].x;
    const double dy = path[i].y - path[i - 1].y;
    const double dz = path[i].z - path[i - 1].z;
    total += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return total;
}

}  // namespace zv::cam::toolpaths
