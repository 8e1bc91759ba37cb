// Plate analysis: every sample kitchen plate (imported from written sheets) and a plate close to the
// 200 000-segment limit.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "../../tests/cam/kitchen_plates.h"
#include "dense_plate.h"
#include "zelvaro/cam/analysis.h"
#include "zelvaro/cam/machine.h"

namespace {

using zv::cam::Value;

using zv::cam::bench::bench_machine;
using zv::cam::bench::dense_plate;

// A plate with errors ends the benchmark with the first error as its message, so a rejected plate
// cannot pass for a fast one. The segment count is that of the last run.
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

// Passes false as the third argument, unlike run(), and does not stop on errors; their count is
// kept so that the call is not optimised away.
void checks_only(benchmark::State& state, const Value& plate, const Value& machine) {
  for (auto _ : state) benchmark::DoNotOptimize(zv::cam::analyse_plate(plate, machine, false).errors.size());
}

// The analysis is made once outside the loop, so the time is that of the JSON text alone.
void json_text(benchmark::State& state, const Value& plate, const Value& machine) {
  const auto a = zv::cam::analyse_plate(plate, machine);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = zv::cam::analysis_json(a).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Runs during static initialisation, before main() starts the benchmarks. The kitchen names are
// known only once the samples are read, so they cannot use the BENCHMARK macro; the returned 0
// just gives the constant a value.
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
