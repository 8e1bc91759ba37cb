#pragma once
// Small functions under the vector edit actions: finding what an edit names, choosing and cutting point
// lists, placing points on segments and arcs, turning engine polygons back into point lists and renumbering
// the machining order. The maps and lists they return are live parts of the caller's working copy.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/cam/geos.h"
#include "zelvaro/cam/model.h"

namespace zv::cam::detail {

struct EditTarget {
  Value* plate = nullptr;
  Value* element = nullptr;
  Value* operation = nullptr;                    // null when no operation is selected
  std::vector<std::string>* made_ids = nullptr;  // where an edit notes the identifiers it makes with new_id()
};

// Finds the plate, refuses an approved one, then finds the element and (for a non-empty id) the operation.
EditTarget find_edit_target(Value& project, std::string_view plate_id, std::string_view element_id,
                            std::optional<std::string_view> operation_id = std::nullopt);

// The exterior ring of the geometry's largest polygon as a closed point list (no repeated first point),
// coordinates rounded to 5 decimals.
Value polygon_points(const geos::Geometry& geometry);

// Sequence 0, 1, 2, ... over all operations of the plate, in the order of their current sequence.
void renumber_sequence(Value& plate);

// The point list an edit works on (the outline, or the selected pocket or slot) and whether it is closed.
std::pair<Value*, bool> editable_points(Value& element, Value* operation, std::string_view target);

// The start and end of segment `index`; the last segment of a closed list runs back to the first point.
std::pair<geos::XY, geos::XY> segment_ends(const Value& points_list, long long index, bool closed);

// The point `distance` millimetres from `start` towards `end`, strictly inside the segment.
geos::XY point_on_segment(geos::XY start, geos::XY end, double distance);

// Points of the circular arc from `start` to `end` through the point `bulge` millimetres left of the chord's
// middle (right for a negative bulge); both ends included, 4 to 96 points.
std::vector<geos::XY> arc_points(geos::XY start, geos::XY end, double bulge);

// A coordinate rounded to 5 decimals, half to even on the exact value.
double round5(double value);

}  // namespace zv::cam::detail
