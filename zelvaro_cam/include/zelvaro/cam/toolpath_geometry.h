#pragma once
// Basic geometry of the toolpath planner: polygonal regions, closed boundary paths, tool-radius offsets, the
// area a round tool sweeps along paths, and path lengths. Plate coordinates, millimetres.

#include <vector>

#include "zelvaro/cam/geos.h"

namespace zv::cam::toolpaths {

// Length tolerance of the planner, mm.
inline constexpr double EPS = 0.000001;
// Segments per quarter circle of tool offsets, pocket insets and tool footprints.
inline constexpr int TOOL_QUADRANT_SEGMENTS = 12;

using XY = geos::XY;
// Points in machining order; a closed path repeats its first point as its last.
using Path = std::vector<XY>;

struct XYZ {
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const XYZ&, const XYZ&) = default;
};
using Path3 = std::vector<XYZ>;

// The polygons of a geometry: none for an empty or non-polygonal geometry, the polygon itself, or the members
// of a multipolygon in the engine's order.
std::vector<geos::Geometry> regions(const geos::Geometry& geometry);

// The exterior ring of every region as a closed path, exactly as the engine stores it (start, sense); holes
// are dropped.
std::vector<Path> closed_paths(const geos::Geometry& geometry);

// Tool-radius compensation: the polygon buffered by `distance` (round joins; the polygon itself when
// |distance| < EPS) as closed paths. Throws CamError when nothing polygonal is left.
std::vector<Path> offset_paths(const geos::Geometry& polygon, double distance);

// The union of the areas a round tool of `radius` sweeps along every path (a disc for a one-point path).
// An empty geometry when there are no shapes.
geos::Geometry paths_footprint(const std::vector<Path>& paths, double radius);

// Sum of the distances between consecutive points.
double length(const Path& path);
double length(const Path3& path);

}  // namespace zv::cam::toolpaths
