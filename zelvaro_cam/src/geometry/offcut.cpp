/*
 * Finds a rectangular strip of a plate that its elements leave free, either to the right of them
 * all or above them all. Each element is reduced to the right and top limits of its polygon, and
 * only the largest of each counts, so gaps between elements are not considered. regular_remainder
 * works these limits out itself, while regular_remainder_within takes them ready-made.
 */
#include "zelvaro/cam/offcut.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/model_internal.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/cam/layout.h"

namespace zv::cam {

using detail::field;

namespace {

struct Strip {
  double x;
  double y;
  double width;
  double height;
};

Value strip_value(const Strip& s) {
  Value out = detail::object_with_capacity(5);
  out["x"] = s.x;
  out["y"] = s.y;
  out["width"] = s.width;
  out["height"] = s.height;
  out["requires_trim"] = false;
  return out;
}

}  // namespace

ElementReach element_reach(const Value& element) {
  const geos::Bounds b = element_polygon(element).bounds();
  return {b.maxx, b.maxy};
}

Value regular_remainder_within(const Value& plate, const std::vector<ElementReach>& reaches, double minimum_width,
                               double minimum_height) {
  const double width = field(plate, "width").get<double>();
  const double height = field(plate, "height").get<double>();
  // An empty plate is returned whole, without a test against the minimum sizes.
  if (reaches.empty()) return strip_value({0.0, 0.0, width, height});

  double max_right = 0;
  double max_top = 0;
  bool first = true;
  for (const auto& r : reaches) {
    // The first element sets the maximum outright, so limits below zero are not hidden by the
    // starting 0.
    max_right = first ? r.right : std::max(max_right, r.right);
    max_top = first ? r.top : std::max(max_top, r.top);
    first = false;
  }
  const Strip candidates[] = {{max_right, 0.0, width - max_right, height}, {0.0, max_top, width, height - max_top}};
  std::vector<Strip> qualifying;
  for (const auto& c : candidates) {
    if (c.width >= minimum_width && c.height >= minimum_height) qualifying.push_back(c);
  }
  // A strip starting at the left edge wins whatever its area. On a 1000 by 600 plate filled to 700
  // and 400, with minimums 200 and 150, the upper strip (1000 by 200) is chosen. Filled to 500 in
  // height, it is only 100 high and drops out, so the right strip (300 by 600) is returned.
  for (const auto& c : qualifying) {
    if (std::fabs(c.x) <= LAYOUT_EPSILON) return strip_value(c);
  }
  const Strip* best = nullptr;
  for (const auto& c : qualifying) {
    if (best == nullptr || c.width * c.height > best->width * best->height) best = &c;
  }
  // A null value tells the caller that neither strip is large enough.
  return best != nullptr ? strip_value(*best) : Value();
}

Value regular_remainder(const Value& plate, double minimum_width, double minimum_height) {
  const Value& elements = field(plate, "elements");
  std::vector<ElementReach> reaches;
  if (elements.is_array()) {
    reaches.reserve(elements.size());
    for (const auto& element : elements) reaches.push_back(element_reach(element));
  }
  return regular_remainder_within(plate, reaches, minimum_width, minimum_height);
}

}  // namespace zv::cam
