// The sheet canvas with real Tk (run under xvfb-run): a full redraw of a sheet with 300 parts (every item
// deleted and created), a change between two sheets of 300 parts (every item moved and restyled), a redraw
// after a change of selection, and one drag motion event (model step plus redraw), each until Tk has drawn it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "generated_layout.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/app/shell/workspace_screen.h"
#include "zelvaro/app/tk/tk_app.h"

namespace {

using namespace zv;

struct Window {
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<app::NestingApp> app;
  Window() {
    // Private user folders: nothing of the real ones is read or written.
    char pattern[] = "/tmp/zv_bench_XXXXXX";
    const char* dir = mkdtemp(pattern);
    setenv("LOCALAPPDATA", dir, 1);
    setenv("HOME", dir, 1);
    tk = std::make_unique<tk::TkApp>();
    app = std::make_unique<app::NestingApp>(*tk);
    bench::fill_grid(app->workspace().state(), 300, 10);
    // A second sheet of 300 parts in another grid.
    const std::size_t first = app->workspace().state().placements.size();
    bench::fill_grid(app->workspace().state(), 300, 12);
    for (std::size_t i = first; i < app->workspace().state().placements.size(); ++i)
      app->workspace().state().placements[i]->sheet = 2;
    app->workspace().refresh_all();
    tk->update();
  }
};

Window& window() {
  static Window w;
  return w;
}

void BM_FullRedraw300(benchmark::State& state) {
  Window& w = window();
  w.app->workspace().screen().set_incremental(false);
  for (auto _ : state) {
    w.app->workspace().model().draw();
    w.tk->update_idletasks();
  }
  w.app->workspace().screen().set_incremental(true);
}
BENCHMARK(BM_FullRedraw300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SheetSwitch300(benchmark::State& state) {
  Window& w = window();
  for (auto _ : state) {
    w.app->workspace().state().current_sheet = 3 - w.app->workspace().state().current_sheet;
    w.app->workspace().model().draw();
    w.tk->update_idletasks();
  }
  w.app->workspace().state().current_sheet = 1;
  w.app->workspace().model().draw();
}
BENCHMARK(BM_SheetSwitch300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedrawNewSelection300(benchmark::State& state) {
  Window& w = window();
  std::size_t i = 0;
  for (auto _ : state) {
    w.app->workspace().state().selected = {w.app->workspace().state().placements[i++ % 300]};
    w.app->workspace().model().draw();
    w.tk->update_idletasks();
  }
}
BENCHMARK(BM_RedrawNewSelection300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DragMotion300(benchmark::State& state) {
  Window& w = window();
  auto& ws = w.app->workspace().model();
  const auto& p = w.app->workspace().state().placements[155];
  const auto c = ws.world_to_canvas(p->x + p->width * 0.9, p->y + p->height * 0.9);
  ws.press(c.x, c.y, false);
  w.tk->update_idletasks();
  double step = 0;
  for (auto _ : state) {
    step = step > 30 ? 0 : step + 1;
    ws.drag(c.x + step, c.y + step / 2);
    w.tk->update_idletasks();
  }
  ws.release();
}
BENCHMARK(BM_DragMotion300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
