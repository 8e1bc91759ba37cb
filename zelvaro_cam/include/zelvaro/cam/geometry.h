#pragma once
// Plate geometry of elements and operations. Elements keep their outline and their operations' points in
// element-local coordinates; `x`, `y` and `rotation` place them on the plate.

#include <vector>

#include "zelvaro/cam/geos.h"
#include "zelvaro/cam/model.h"

namespace zv::cam {

// The points of a JSON point list ([[x, y], ...]) as coordinates.
std::vector<geos::XY> to_xy(const Value& points);

// The polygon of the element's local outline (not placed).
geos::Geometry outline_polygon(const Value& element);

// Local geometry placed on the plate: rotated about (0, 0) by the element's rotation, then moved so that the
// rotated outline's bounding box starts at the element's (x, y).
geos::Geometry transform_geometry(const geos::Geometry& local, const Value& element);

// The element's footprint on the plate.
geos::Geometry element_polygon(const Value& element);

// The outline clipped to its bounding box reduced by the edge banding; local (not placed).
// Throws CamError when that leaves no single, non-empty, valid polygon.
geos::Geometry machining_outline_polygon(const Value& element);

// The operation's geometry on the plate: a point (drills), the machining outline (contour), a polygon
// (pocket) or a line string (slot). Note the argument order: the operation first, then its element.
geos::Geometry operation_geometry(const Value& operation, const Value& element);

}  // namespace zv::cam
