// The engine's share of a vector edit at the document limits: edit_geometry_in_place on a project that lives on
// between edits, as the CAM store keeps it and with the limit counts it keeps, without the store's checks and
// files.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cam_limits.h"
#include "zelvaro/cam/vector_edit.h"
#include "zelvaro/platform/memory.h"

namespace {

using zv::cam::Value;
namespace bench = zv::cam::bench;

std::optional<std::string_view> operation_of(const bench::EditCase& c) {
  return c.operation ? std::optional<std::string_view>(c.operation) : std::nullopt;
}

// The limit counts of a project, as the CAM store keeps them for the engine.
zv::cam::LimitCounts counts_of(const Value& project) {
  zv::cam::LimitCounts counts;
  for (const auto& plate : project["plates"]) {
    const zv::cam::LimitCounts c = zv::cam::plate_counts(plate);
    counts.operations += c.operations;
    counts.points += c.points;
  }
  return counts;
}

// One edit after another on the same project: each is taken back (outside the timing) before the next.
void BM_EngineEditAtLimits(benchmark::State& state) {
  const bench::EditCase& c = bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  const Value data = Value::parse(c.data);
  Value project = bench::edit_source(c);
  const zv::cam::LimitCounts counts = counts_of(project);
  for (auto _ : state) {
    zv::cam::EditUndo undo =
        zv::cam::edit_geometry_in_place(project, "p0", "e", operation_of(c), c.action, data, counts);
    state.PauseTiming();
    undo();
    undo = nullptr;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EngineEditAtLimits)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

// The edit right after the whole project was replaced and the previous one freed (outside the timing), as
// when the operator's next edit follows a whole-project update; with the second argument 1, the freed memory
// is merged where it was freed (merge_freed_memory), else the edit's first large allocation pays for that.
void BM_EngineEditAfterProjectFreedAtLimits(benchmark::State& state) {
  const bench::EditCase& c = bench::kEdits[state.range(0)];
  state.SetLabel(std::string(c.action) + (state.range(1) != 0 ? " merged" : ""));
  const Value data = Value::parse(c.data);
  const Value source = bench::edit_source(c);
  const zv::cam::LimitCounts counts = counts_of(source);
  auto project = std::make_unique<Value>(source);
  for (auto _ : state) {
    state.PauseTiming();
    project = std::make_unique<Value>(source);
    if (state.range(1) != 0) zv::platform::merge_freed_memory();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        zv::cam::edit_geometry_in_place(*project, "p0", "e", operation_of(c), c.action, data, counts));
  }
}
BENCHMARK(BM_EngineEditAfterProjectFreedAtLimits)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
