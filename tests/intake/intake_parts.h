/*
 * Builds a shared part with a rectangular outline from its name, size and optional material, with
 * the corner at the origin.
 */
#pragma once
// Rectangular parts for the job-intake tests.
#include <memory>
#include <optional>
#include <string>

#include "zelvaro/parts/core.h"

namespace zv::testing {

inline parts::PartPtr rect_part(const std::string& name, double w, double h,
                                std::optional<std::string> material = std::nullopt) {
  parts::Contour outline;
  // The first corner is repeated to close the contour, so four corners take five points.
  outline.points = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
  auto p = std::make_shared<parts::Part>(name, name + ".dxf", std::vector<parts::Contour>{outline}, w, h, 0.0, 0.0);
  p->attrs.material = std::move(material);
  return p;
}

}  // namespace zv::testing
