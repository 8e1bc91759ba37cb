#pragma once
// The twelve vector edit actions on an element's outline, pockets, slots and drills. Each call works all or
// nothing.

#include <functional>
#include <optional>
#include <string_view>

#include "zelvaro/cam/model.h"

namespace zv::cam {

// Takes back an edit made in place: the element as it was returns and the plate's other operations get their
// previous machining order. Valid while the project is otherwise unchanged; never throws; a second call does
// nothing.
using EditUndo = std::function<void()>;

// Applies `action` ("update_points", "insert_point", "move_point", "arc_between", "scissors_union", "offset",
// "mirror", "reverse", "close", "join", "split" or "trim") with the members of `data` (a map or null) to the
// element `element_id` of the unapproved plate `plate_id` of the normalised `project`, with the operation
// `operation_id` selected (none when absent or empty). Only the edited element is copied and checked, and the
// machining order of its plate renumbered, so an edit costs what it changes. All or nothing: every refusal is a
// CamError and leaves `project` as it was. Returns how to take the edit back. `counts`, when given, are those
// of `project` as it is (as a caller that keeps them knows them): an edit that adds points or operations then
// checks the document limits from them instead of counting the whole project.
EditUndo edit_geometry_in_place(Value& project, std::string_view plate_id, std::string_view element_id,
                                std::optional<std::string_view> operation_id, std::string_view action,
                                const Value& data, std::optional<LimitCounts> counts = std::nullopt);

// The same edit on a copy: returns the new normalised project; `project` is never changed.
Value edit_geometry(const Value& project, std::string_view plate_id, std::string_view element_id,
                    std::optional<std::string_view> operation_id, std::string_view action, const Value& data);

}  // namespace zv::cam
