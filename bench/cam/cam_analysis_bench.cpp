// Plate analysis: every sample kitchen plate (imported from written sheets) and a plate close to the
// 200 000-segment limit.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "../../tests/cam/kitchen_plates.h"
#include "zelvaro/cam/analysis.h"
#include "zelvaro/cam/machine.h"

namespace {

using zv::cam::Value;

Value bench_machine() {
  Value m = zv::cam::default_machine();
  m["minimum_part_width"] = 30.0;
  m["minimum_part_height"] = 30.0;
  return zv::cam::normalize_machine(m);
}

// A grid of square elements, each with a deep pocket cleared by the 3 mm mill in dense rows and a contour
// with corner slow-down and tabs: close to, and below, the segment limit.
Value dense_plate() {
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

void run(benchmark::State& state, const Value& plate, const Value& machine) {
  std::size_t segments = 0;
  for (auto _ : state) {
    const auto a = zv::cam::analyse_plate(plate, machine);
    if (!a.errors.empty()) {
      state.SkipWithError(a.errors.front().c_str());
      return;
    }
    segments = a.segments.size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = static_cast<double>(segments);
}

void checks_only(benchmark::State& state, const Value& plate, const Value& machine) {
  for (auto _ : state) benchmark::DoNotOptimize(zv::cam::analyse_plate(plate, machine, false).errors.size());
}

void json_text(benchmark::State& state, const Value& plate, const Value& machine) {
  const auto a = zv::cam::analyse_plate(plate, machine);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = zv::cam::analysis_json(a).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

const int registered = [] {
  static const Value machine = bench_machine();
  static const auto kitchen = zv::cam::kitchen::plates(ZV_SAMPLES_DIR, machine);
  for (const auto& p : kitchen) {
    benchmark::RegisterBenchmark(("analyse_kitchen/" + p.name).c_str(), run, p.plate, machine)
        ->Unit(benchmark::kMillisecond);
  }
  static const Value dense = dense_plate();
  benchmark::RegisterBenchmark("analyse_near_segment_limit", run, dense, machine)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("checks_only_near_segment_limit", checks_only, dense, machine)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("analysis_json_near_segment_limit", json_text, dense, machine)
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
