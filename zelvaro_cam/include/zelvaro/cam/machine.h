#pragma once
// The machine profile: table, origin, park position, tool library and layer templates.

#include "zelvaro/cam/model.h"

namespace zv::cam {

// A new copy of the built-in profile ("machine-default" with five tools and no templates).
Value default_machine();
// The validated and completed profile; throws CamError with the first failing rule.
Value normalize_machine(const Value& raw);

}  // namespace zv::cam
