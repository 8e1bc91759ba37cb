#pragma once
// The twelve vector edit actions on an element's outline, pockets, slots and drills. Each call works all or
// nothing on a copy of the project.

#include <optional>
#include <string_view>

#include "zelvaro/cam/model.h"

namespace zv::cam {

// Applies `action` ("update_points", "insert_point", "move_point", "arc_between", "scissors_union", "offset",
// "mirror", "reverse", "close", "join", "split" or "trim") with the members of `data` (a map or null) to the
// element `element_id` of the unapproved plate `plate_id`, with the operation `operation_id` selected (none
// when absent or empty). Returns the normalised new project; `project` is never changed. Every refusal is a
// CamError.
Value edit_geometry(const Value& project, std::string_view plate_id, std::string_view element_id,
                    std::optional<std::string_view> operation_id, std::string_view action, const Value& data);

}  // namespace zv::cam
