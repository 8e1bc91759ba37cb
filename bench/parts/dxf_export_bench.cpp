// Text of a full kitchen sheet: 40 parts, each with an outline, six holes and a groove.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "zelvaro/parts/dxf_export.h"

namespace {

using namespace zv::parts;

// Builds one sheet of 40 parts in memory and times only turning it into DXF text. Holes are passed
// as 96-point outlines that also carry their kind, diameter and centre, so the exporter receives
// both forms of the circle.
Contour hole(double cx, double cy, double d) {
  Contour c;
  for (int i = 0; i < 96; ++i) {
    const double a = 2 * std::numbers::pi * i / 96;
    c.points.push_back({cx + d / 2 * std::cos(a), cy + d / 2 * std::sin(a)});
  }
  c.kind = "circle";
  c.diameter = d;
  c.center = Point{cx, cy};
  return c;
}

void BM_SheetDxfText(benchmark::State& state) {
  std::vector<PlacementPtr> placements;
  for (int i = 0; i < 40; ++i) {
    const double w = 300 + 10 * (i % 7), h = 200 + 5 * (i % 5);
    Contour outline;
    outline.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    Contour groove;
    groove.points = {{20, 10}, {w - 20, 10}, {w - 20, 14}, {20, 14}};
    groove.operation = "slot";
    std::vector<Contour> contours{outline, groove};
    // Diameters alternate between 8 and 5, starting with 8. The last centre is at 37 + 40 * 5 =
    // 237, inside the narrowest part of 300.
    for (int k = 0; k < 6; ++k) contours.push_back(hole(37 + 40 * k, h / 2, k % 2 ? 5 : 8));
    auto part = std::make_shared<Part>("Bok szafki " + std::to_string(i), "", contours, w, h, 0.0, 0.0);
    // Five columns and eight rows: i = 39 lands at x = 1615, y = 2395, and with its height of 220
    // ends at 2615, within the 2800 sheet.
    placements.push_back(std::make_shared<Placement>(part, 1, 15 + (i % 5) * 400, 15 + (i / 5) * 340, 0, w, h));
  }
  for (auto _ : state) benchmark::DoNotOptimize(sheet_dxf_text(placements, 1, 2070, 2800, 6, 18, 16));
}
BENCHMARK(BM_SheetDxfText)->Unit(benchmark::kMillisecond);

}  // namespace
