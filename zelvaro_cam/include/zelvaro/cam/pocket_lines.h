#pragma once
// The line pattern that clears a pocket: per reachable region a boundary pass and horizontal rows of
// alternating direction, or a single centre-line pass for a rectangular pocket exactly one tool wide.

#include <vector>

#include "zelvaro/cam/model.h"
#include "zelvaro/cam/toolpath_geometry.h"

namespace zv::cam::toolpaths {

// Most row intervals of one region.
inline constexpr double MAX_POCKET_ROWS = 10000;

// Tool-centre paths clearing `polygon` with `tool` (its "diameter"); neighbouring rows overlap by
// `overlap_percent` of the diameter and `allowance` is left on the walls. Throws CamError when the tool does
// not fit or a region needs too many rows.
std::vector<Path> pocket_lines(const geos::Geometry& polygon, const Value& tool, double overlap_percent,
                               double allowance = 0.0);

}  // namespace zv::cam::toolpaths
