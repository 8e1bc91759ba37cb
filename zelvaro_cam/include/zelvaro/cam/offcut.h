#pragma once
// The usable offcut of a plate as one regular strip: above the highest element edge across the whole plate
// width, or, when that is too small, right of the rightmost element edge over the whole plate height.

#include <vector>

#include "zelvaro/cam/model.h"

namespace zv::cam {

// {"x", "y", "width", "height", "requires_trim": false}, or null when no strip reaches the minimums. A plate
// without elements is offered whole. Reads the plate only.
Value regular_remainder(const Value& plate, double minimum_width = 100.0, double minimum_height = 100.0);

// How far an element's polygon reaches: the right and top edges of its bounds.
struct ElementReach {
  double right = 0;
  double top = 0;
};
ElementReach element_reach(const Value& element);
// The same strip for a caller that keeps the reach of each element: `reaches` holds element_reach of each of
// the plate's elements in order (none for a plate without elements); the plate is read for its size only.
Value regular_remainder_within(const Value& plate, const std::vector<ElementReach>& reaches,
                               double minimum_width = 100.0, double minimum_height = 100.0);

}  // namespace zv::cam
