#pragma once
// V-bit moves that cut away the radius a cylindrical mill leaves in the convex corners of a pocket.

#include <vector>

#include "zelvaro/cam/model.h"
#include "zelvaro/cam/toolpath_geometry.h"

namespace zv::cam::toolpaths {

// One path [start inside the pocket on the bisector at -depth, the corner at z 0] per convex corner of the
// outer boundary, counter-clockwise. `tool` is the V-bit ("angle", "tip_diameter", "diameter"), `depth` the
// pocket depth. Throws CamError when no corner qualifies.
std::vector<Path3> sharpen_paths(const geos::Geometry& polygon, double residual_radius, const Value& tool,
                                 double depth);

}  // namespace zv::cam::toolpaths
