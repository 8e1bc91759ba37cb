#pragma once
// Normalised plates and machines for the toolpath planner tests, and geometric helpers.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cam_fixtures.h"
#include "zelvaro/cam/geos.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/cam/toolpath_geometry.h"

namespace zv::cam::fixtures {

using toolpaths::Path;
using toolpaths::XY;

// The built-in machine profile (T1 mill D6, T2 mill D3, T3 drill D5, T4 drill D8, T5 V-bit 90 deg D12),
// with changes applied before normalisation.
inline Value machine(const Value& changes = Value::object()) {
  Value m = default_machine();
  for (auto it = changes.begin(); it != changes.end(); ++it) m[it.key()] = it.value();
  return normalize_machine(m);
}

// An element at (x, y) with a w x h outline and the given operations (raw).
inline Value placed_element(const std::string& id, double x, double y, double w, double h, Value ops = Value::array()) {
  return Value{{"id", id}, {"name", "El " + id},    {"x", x},
               {"y", y},   {"outline", rect(w, h)}, {"operations", std::move(ops)}};
}

inline Value op(const std::string& id, const std::string& kind, const std::string& tool, double depth,
                Value extra = Value::object()) {
  Value o{{"id", id}, {"kind", kind}, {"layer", "L_" + id}, {"depth", depth}, {"tool_id", tool}};
  for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
  return o;
}

// The normalised plate (through the project gate) of the given elements.
inline Value normalized_plate(Value elements, Value changes = Value::object(), double width = 2800,
                              double height = 2070) {
  Value p = plate("P", std::move(elements));
  p["width"] = width;
  p["height"] = height;
  for (auto it = changes.begin(); it != changes.end(); ++it) p[it.key()] = it.value();
  return normalize_project(project(Value::array({p})))["plates"][0];
}

inline geos::Geometry rect_polygon(double x0, double y0, double x1, double y1) { return geos::box({x0, y0, x1, y1}); }

inline double distance(XY a, XY b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace zv::cam::fixtures
