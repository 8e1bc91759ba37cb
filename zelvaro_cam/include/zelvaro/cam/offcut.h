#pragma once
// The usable offcut of a plate as one regular strip: above the highest element edge across the whole plate
// width, or, when that is too small, right of the rightmost element edge over the whole plate height.

#include "zelvaro/cam/model.h"

namespace zv::cam {

// {"x", "y", "width", "height", "requires_trim": false}, or null when no strip reaches the minimums. A plate
// without elements is offered whole. Reads the plate only.
Value regular_remainder(const Value& plate, double minimum_width = 100.0, double minimum_height = 100.0);

}  // namespace zv::cam
