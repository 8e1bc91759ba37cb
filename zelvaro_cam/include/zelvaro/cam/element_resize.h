#pragma once
// Changing the size of an element on a plate: a new rectangular outline (optionally a new name, rotation and
// edge banding), a check that the enabled operations still lie on it, then the re-layout of its material group.

#include <string_view>

#include "zelvaro/cam/model.h"

namespace zv::cam {

// `updates` is null or a map with any of "name", "rotation" and "edge_banding". Works on a copy and returns the
// normalised new project; `project` is not changed. A rotation that is no whole number fails with
// std::runtime_error (not a CamError).
Value resize_element_and_repack(const Value& project, std::string_view plate_id, std::string_view element_id,
                                double width, double height, double spacing, const Value& updates);
Value resize_element_and_repack(const Value& project, std::string_view plate_id, std::string_view element_id,
                                double width, double height, double spacing = 10.0);

}  // namespace zv::cam
