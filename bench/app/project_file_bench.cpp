// Project save and load for jobs of 50, 200 and 1000 placed parts (outline of 64 points, two holes).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "zelvaro/app/model/project_file.h"

namespace {

// The fixed seed gives the same job on each run, so timings can be compared.
zv::app::ProjectData make_job(int count) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> size(80.0, 900.0);
  zv::app::ProjectData d;
  d.project_name = "Benchmark";
  d.vars = {{"sheet_w", "2070"}, {"sheet_h", "2800"}};
  for (int i = 0; i < count; ++i) {
    double w = size(rng), h = size(rng);
    zv::parts::Contour outline;
    for (int k = 0; k < 64; ++k) {
      // The points lie on an ellipse that fills the w by h box: k = 0 gives (w, h/2) and k = 16
      // gives (w/2, h).
      double a = 2 * M_PI * k / 64;
      outline.points.push_back({w / 2 + w / 2 * std::cos(a), h / 2 + h / 2 * std::sin(a)});
    }
    std::vector<zv::parts::Contour> contours{outline};
    for (int k = 0; k < 2; ++k) {
      zv::parts::Contour hole;
      hole.kind = "circle";
      hole.diameter = 5.0;
      hole.center = zv::parts::Point{20.0 + k * 30, 20.0};
      // For k = 1 the centre is (50, 20) and x runs from 47.5 to 52.5, a radius of 2.5.
      hole.points = {{17.5 + k * 30, 20}, {20.0 + k * 30, 22.5}, {22.5 + k * 30, 20}};
      contours.push_back(hole);
    }
    auto part =
        std::make_shared<zv::parts::Part>("Element_" + std::to_string(i), "/job/e.dxf", contours, w, h, 0.0, 0.0);
    part->attrs.material = "BIAŁY_18";
    part->attrs.relative_source = "BIAŁY_18/e.dxf";
    part->attrs.final_width = w;
    d.final_parts.push_back(part);
    // Twenty parts in a row share one value of 1 + i / 20. As 5 and 4 have no common factor, those
    // twenty get different positions; i = 7 gives (815, 1815).
    d.placements.push_back(
        std::make_shared<zv::parts::Placement>(part, 1 + i / 20, 15.0 + i % 5 * 400, 15.0 + i % 4 * 600, 0, w, h));
  }
  return d;
}

void BM_SaveProject(benchmark::State& state) {
  zv::app::ProjectData d = make_job(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = zv::app::project_file_text(d);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// The text is made once before the loop, so building and writing the job are not timed.
void BM_LoadProject(benchmark::State& state) {
  std::string text = zv::app::project_file_text(make_job(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto d = zv::app::parse_project(text, nullptr);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

BENCHMARK(BM_SaveProject)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProject)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
