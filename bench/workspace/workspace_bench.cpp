// The sheet workspace's hot paths: the scene of a sheet with 300 parts, the element tree of that sheet, and
// one drag step (snap plus validation) of a small selection against 2000 placements on the sheet.
#include <benchmark/benchmark.h>

#include "generated_layout.h"
#include "zelvaro/app/model/workspace.h"
#include "zelvaro/parts/nesting.h"

namespace {

using namespace zv;

class SizedView : public app::WorkspaceView {
 public:
  std::pair<double, double> canvas_size() override { return {1100.0, 800.0}; }
};

void BM_SheetScene300(benchmark::State& state) {
  app::WorkspaceState ws;
  bench::fill_grid(ws, 300, 10);
  ws.selected = {ws.placements[5], ws.placements[6]};
  ws.part_group[ws.placements[7]->id()] = "G1";
  app::SettingsVars vars;
  for (auto _ : state) {
    auto scene = app::build_sheet_scene(ws, vars, 1100, 800);
    benchmark::DoNotOptimize(scene.items.data());
  }
}
BENCHMARK(BM_SheetScene300)->Unit(benchmark::kMillisecond);

void BM_ElementTree300(benchmark::State& state) {
  app::WorkspaceState ws;
  bench::fill_grid(ws, 300, 10);
  app::SettingsVars vars;
  for (auto _ : state) {
    auto tree = app::build_element_tree(ws, vars, app::ElementFilter::All, {});
    benchmark::DoNotOptimize(tree.rows.data());
  }
}
BENCHMARK(BM_ElementTree300)->Unit(benchmark::kMillisecond);

// What one motion and its drop ask of the rules: the snap correction of the moved parts against every other
// placement, then the validation of the moved parts.
void BM_DragStepSnapAndValidation2000(benchmark::State& state) {
  app::WorkspaceState ws;
  bench::fill_grid(ws, 2000, 40);
  std::vector<parts::PlacementPtr> moving{ws.placements[1000], ws.placements[1001], ws.placements[1002]};
  std::vector<parts::PlacementPtr> stationary;
  for (const auto& p : ws.placements)
    if (p != moving[0] && p != moving[1] && p != moving[2]) stationary.push_back(p);
  const app::SheetRules rules;
  for (auto _ : state) {
    auto offset = parts::calculate_snap_offset(moving, stationary, 10.0, 14.0);
    auto problem = app::validate_manual_positions(ws, moving, rules);
    benchmark::DoNotOptimize(offset);
    benchmark::DoNotOptimize(problem);
  }
}
BENCHMARK(BM_DragStepSnapAndValidation2000)->Unit(benchmark::kMicrosecond);

// The whole model side of one motion event on that sheet: positions, stationary list, snap and the scene.
void BM_DragMotionWithScene2000(benchmark::State& state) {
  app::WorkspaceState ws;
  bench::fill_grid(ws, 2000, 40);
  app::SettingsVars vars;
  SizedView view;
  app::Workspace w(ws, vars, view);
  w.draw();
  const auto& p = ws.placements[1000];
  const auto c = w.world_to_canvas(p->x + 5, p->y + 5);
  w.press(c.x, c.y, false);
  double step = 0;
  for (auto _ : state) {
    step = step > 20 ? 0 : step + 1;
    w.drag(c.x + step, c.y);
  }
  w.release();
}
BENCHMARK(BM_DragMotionWithScene2000)->Unit(benchmark::kMillisecond);

}  // namespace
