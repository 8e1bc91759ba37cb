/*
 * Builds raw CAM documents as JSON values that nest from the inside out: operations go into an
 * element, elements into a plate, plates into a project. Containers take their children by value,
 * and a test can still change any field of the result. Nothing is checked or normalised here, so
 * fields such as the tool stay absent until a test or the model code sets them.
 */
#pragma once
// Small builders of raw CAM documents for the tests.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/testing/testing.h"

namespace zv::cam::fixtures {

using Value = zv::json::Value;

inline Value rect(double w, double h) { return Value::array({{0, 0}, {w, 0}, {w, h}, {0, h}}); }

inline Value drill(const std::string& id, double x, double y, double diameter = 5) {
  return Value{{"id", id}, {"kind", "drill"}, {"depth", 12}, {"x", x}, {"y", y}, {"diameter", diameter}};
}

// Depth 18 equals the thickness in plate(), so the contour cuts through, while the drill at 12
// stays blind.
inline Value contour(const std::string& id) { return Value{{"id", id}, {"kind", "contour"}, {"depth", 18}}; }

// Elements share the position (10, 20), so several on one plate overlap unless the test moves
// them.
inline Value element(const std::string& id, double w = 600, double h = 400, Value ops = Value::array()) {
  return Value{{"id", id}, {"name", "Bok " + id},   {"x", 10},
               {"y", 20},  {"outline", rect(w, h)}, {"operations", std::move(ops)}};
}

inline Value plate(const std::string& id, Value elements = Value::array()) {
  return Value{
      {"id", id},          {"name", "Arkusz " + id},         {"width", 2800}, {"height", 2070}, {"thickness", 18},
      {"material", "Dąb"}, {"elements", std::move(elements)}};
}

inline Value project(Value plates = Value::array()) {
  return Value{{"schema_version", 1},
               {"id", "proj"},
               {"name", "Kuchnia"},
               {"revision", 0},
               {"machine_id", "machine-default"},
               {"plates", std::move(plates)}};
}

// The CamError message of `fn`, or "" when it does not throw.
inline std::string error_of(const std::function<void()>& fn) { return zv::testing::error_text<CamError>(fn, ""); }

}  // namespace zv::cam::fixtures
