#pragma once
// Rectangle nesting of the parts of one material onto equal stock sheets, and the snap correction of
// dragged groups. The packer's internals are in nesting_detail.h.
#include <utility>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::parts {

// Lays the parts out on sheets of sheet_w x sheet_h: twenty packing passes (five part orders times four
// fit-score modes), the best by rank. `required_rotation` is absent, 0 or 90. Throws std::invalid_argument
// with the operator's message for a margin that leaves no usable area, a negative spacing or another
// rotation. Reads only the parts' width and height; the placements refer to the parts handed in.
NestingResult nest_parts(const std::vector<PartPtr>& parts, double sheet_w, double sheet_h, double margin,
                         double spacing, bool allow_rotate, std::optional<int> required_rotation = std::nullopt);

// Correction (dx, dy) of a dragged group that puts it at exactly `spacing` from the nearest facing
// neighbour on each axis, or 0 on an axis without a move within `threshold`.
std::pair<double, double> calculate_snap_offset(const std::vector<PlacementPtr>& moving,
                                                const std::vector<PlacementPtr>& stationary, double spacing,
                                                double threshold);

}  // namespace zv::parts
