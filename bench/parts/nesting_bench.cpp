// Nesting run and snap offset on kitchen-like jobs (sheet 2070 x 2800, margin 15, spacing 10).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "zelvaro/parts/nesting.h"
#include "zelvaro/parts/nesting_detail.h"

namespace {

using zv::parts::Part;
using zv::parts::PartPtr;
using zv::parts::Placement;
using zv::parts::PlacementPtr;

constexpr double kSheetW = 2070, kSheetH = 2800, kMargin = 15, kSpacing = 10;

PartPtr rect(double w, double h) {
  zv::parts::Contour c;
  c.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  return std::make_shared<Part>("P", "", std::vector<zv::parts::Contour>{c}, w, h, 0.0, 0.0);
}

// Carcass sides, bottoms and tops, shelves, fronts, backs, drawer parts and strips of cabinets 300 to 900
// wide, with the repeats a kitchen has.
// With grain every part is turned a quarter, so the parts are drawn with their long side along x and end
// up with it along the sheet's 2800 mm side.
std::vector<PartPtr> kitchen_job(int count, unsigned seed, bool grain = false) {
  std::mt19937 rng(seed);
  std::vector<PartPtr> parts;
  auto width = [&] { return 300.0 + 50.0 * static_cast<int>(rng() % 13); };
  while (static_cast<int>(parts.size()) < count) {
    const double w = width();
    const bool tall = rng() % 6 == 0;
    const double side_h = tall ? 2100 : (rng() % 3 == 0 ? 720 : 820);
    const double depth = rng() % 4 == 0 ? 320 : 560;
    const std::vector<std::pair<double, double>> cabinet = {
        {side_h, depth},      {side_h, depth},                 // sides
        {w - 36, depth},      {w - 36, 100},   {w - 36, 100},  // bottom and two rails
        {w - 38, depth - 30},                                  // shelf
        {w - 4, side_h - 4},                                   // front
        {w - 2, side_h - 2},                                   // back
        {w - 76, 140},        {450, 140},      {450, 140},     // drawer front, sides
        {w - 36, 80}};                                         // strip
    for (const auto& [a, b] : cabinet) {
      if (static_cast<int>(parts.size()) >= count) break;
      parts.push_back(grain ? rect(std::max(a, b), std::min(a, b)) : rect(a, b));
    }
  }
  std::shuffle(parts.begin(), parts.end(), rng);
  return parts;
}

// The whole twenty-pass call, with one single pass of the same engine (largest area first, shortest leftover
// side: what a single-pass rectangle packer runs) timed right after it on the same parts, so both see the same
// machine load. The row's time is the whole call; "one_pass_ms" is the single pass (sorting, packing and the
// placements) and "ratio" the whole call over it. range(2): threads for the twenty passes (0: one per core,
// 1: one after the other).
void BM_NestParts(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int count = static_cast<int>(state.range(0));
  const bool grain = state.range(1) != 0;
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto parts = kitchen_job(count, 42, grain);
  const std::optional<int> rotation = grain ? std::optional<int>(90) : std::nullopt;
  zv::parts::NestingResult result;
  double whole = 0, one = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    result = zv::parts::detail::nest_parts_on(threads, parts, kSheetW, kSheetH, kMargin, kSpacing, !grain, rotation);
    benchmark::DoNotOptimize(result);
    const auto t1 = Clock::now();
    const auto sorted = zv::parts::detail::sorted_for_order(parts, 1);
    auto pass =
        zv::parts::detail::pack_once(sorted, kSheetW, kSheetH, kMargin, kSpacing, !grain, rotation, "short_side");
    benchmark::DoNotOptimize(pass);
    const auto t2 = Clock::now();
    const double call = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(call);
    whole += call;
    one += std::chrono::duration<double>(t2 - t1).count();
  }
  int sheets = 0;
  for (const auto& p : result.placements) sheets = std::max(sheets, p->sheet);
  double area = 0;
  for (const auto& p : parts) area += p->width * p->height;
  state.counters["sheets"] = sheets;
  state.counters["area_bound"] = std::ceil(area / ((kSheetW - 2 * kMargin) * (kSheetH - 2 * kMargin)));
  state.counters["unplaced"] = static_cast<double>(result.unplaced.size());
  state.counters["one_pass_ms"] = one * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio"] = one > 0 ? whole / one : 0.0;
}
BENCHMARK(BM_NestParts)
    ->ArgsProduct({{50, 200, 1000, 5000}, {0, 1}, {1, 0}})
    ->ArgNames({"parts", "grain", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 50 dragged parts against 2000 placed ones. range(0) = 0: a nested kitchen layout of 2050 parts (about 90
// sheets), the 50 placements of its first sheets dragged. range(0) = 1: a stress case with all 2000 placed
// boxes on the dragged parts' sheet (overlapping; no real sheet holds that many), so every pair is near.
void BM_SnapOffset(benchmark::State& state) {
  const bool same_sheet = state.range(0) != 0;
  std::vector<PlacementPtr> stationary, moving;
  if (same_sheet) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(15, 2400), size(80, 900);
    auto placement = [&] {
      const double w = size(rng), h = size(rng);
      return std::make_shared<Placement>(rect(w, h), 1, pos(rng), pos(rng), 0, w, h);
    };
    for (int i = 0; i < 2000; ++i) stationary.push_back(placement());
    for (int i = 0; i < 50; ++i) moving.push_back(placement());
  } else {
    const auto layout = zv::parts::nest_parts(kitchen_job(2050, 11), kSheetW, kSheetH, kMargin, kSpacing, true);
    for (const auto& p : layout.placements) (moving.size() < 50 ? moving : stationary).push_back(p);
    for (const auto& p : moving) p->x += 3.5;  // dragged a little to the right
  }
  for (auto _ : state) benchmark::DoNotOptimize(zv::parts::calculate_snap_offset(moving, stationary, kSpacing, 14.0));
  state.counters["stationary"] = static_cast<double>(stationary.size());
}
BENCHMARK(BM_SnapOffset)->Arg(0)->Arg(1)->ArgName("all_on_one_sheet")->Unit(benchmark::kMicrosecond);

}  // namespace
