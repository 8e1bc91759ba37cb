#pragma once
// The machine of the analysis benchmarks (parts down to 30 mm) and a plate close to the 200 000-segment limit.
#include <nlohmann/json.hpp>

#include <string>

#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/model.h"

namespace zv::cam::bench {

inline Value bench_machine() {
  Value m = zv::cam::default_machine();
  m["minimum_part_width"] = 30.0;
  m["minimum_part_height"] = 30.0;
  return zv::cam::normalize_machine(m);
}

// A grid of square elements, each with a deep pocket cleared by the 3 mm mill in dense rows and a contour
// with corner slow-down and tabs: close to, and below, the segment limit.
inline Value dense_plate() {
  Value elements = Value::array();
  int n = 0;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 6; ++j) {
      const std::string id = std::to_string(++n);
      Value pocket{{"id", "p" + id},
                   {"kind", "pocket"},
                   {"layer", "KIESZEN"},
                   {"depth", 12},
                   {"tool_id", "T2"},
                   {"stepover_percent", 62},
                   {"points", Value::array({{20, 20}, {280, 20}, {280, 280}, {20, 280}})}};
      Value contour{{"id", "c" + id},  {"kind", "contour"},       {"layer", "KONTUR"},    {"depth", 18},
                    {"tool_id", "T1"}, {"corner_slowdown", true}, {"tabs_enabled", true}, {"finish_pass", true}};
      elements.push_back(Value{{"id", "e" + id},
                               {"name", "Element " + id},
                               {"x", 20 + i * 330},
                               {"y", 20 + j * 330},
                               {"outline", Value::array({{0, 0}, {300, 0}, {300, 300}, {0, 300}})},
                               {"operations", Value::array({pocket, contour})}});
    }
  }
  Value project{{"schema_version", 1},
                {"id", "bench"},
                {"name", "bench"},
                {"revision", 0},
                {"machine_id", "machine-default"},
                {"plates", Value::array({Value{{"id", "P"},
                                               {"name", "P"},
                                               {"width", 2800},
                                               {"height", 2070},
                                               {"thickness", 18},
                                               {"material", "B"},
                                               {"elements", elements}}})}};
  return zv::cam::normalize_project(project)["plates"][0];
}

}  // namespace zv::cam::bench
