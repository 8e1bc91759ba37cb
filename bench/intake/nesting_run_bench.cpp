// The nesting run of a large job: 1000 cabinet parts in three materials (two with grain, one without), on
// the default sheet of 2070 x 2800 mm, as the Tk thread runs it after the material settings.
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/nesting_run.h"
#include "zelvaro/json/json.h"
#include "zelvaro/text/number_format.h"

namespace {

using namespace zv;

std::vector<parts::PartPtr> job(int count) {
  std::mt19937 rng(15);
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<parts::PartPtr> out;
  const char* materials[] = {"BIAŁY_18", "DĄB_SONOMA_18", "HDF_3"};
  for (int i = 0; i < count; ++i) {
    double w, h;
    switch (kind(rng)) {
      case 0:
      case 1:
        w = 560;
        h = 720 + 40 * (i % 5);
        break;  // sides
      case 2:
      case 3:
        w = 564 + 2 * (i % 7);
        h = 560;
        break;  // tops and bottoms
      case 4:
      case 5:
        w = 562;
        h = 500 + 10 * (i % 4);
        break;  // shelves
      case 6:
        w = 596;
        h = 716 + 4 * (i % 9);
        break;  // fronts
      case 7:
        w = 100;
        h = 80 + 10 * (i % 3);
        break;  // small blanks
      case 8:
        w = 1200 + 20 * (i % 8);
        h = 600;
        break;  // worktop pieces
      default:
        w = 574;
        h = 700 + 10 * (i % 6);
        break;  // backs
    }
    parts::Contour c;
    c.points = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    auto p = std::make_shared<parts::Part>(std::string("E").append(text::integer(i)), "",
                                           std::vector<parts::Contour>{c}, w, h, 0.0, 0.0);
    p->attrs.material = materials[i % 3];
    out.push_back(p);
  }
  return out;
}

double setting(std::string_view key) {
  static const std::map<std::string_view, double> values = {
      {"sheet_w", 2070}, {"sheet_h", 2800}, {"margin", 15}, {"spacing", 10}};
  return values.at(key);
}

void BM_NestingRun(benchmark::State& state) {
  const auto parts = job(static_cast<int>(state.range(0)));
  const auto settings = json::parse(R"({"HDF_3": {"grain": false}})");
  std::size_t sheets = 0;
  for (auto _ : state) {
    auto result = app::nest_materials(parts, settings, setting);
    int n = 0;
    for (const auto& p : result.placements) n = std::max(n, p->sheet);
    sheets = static_cast<std::size_t>(n);
    benchmark::DoNotOptimize(result);
  }
  state.counters["sheets"] = static_cast<double>(sheets);
}
BENCHMARK(BM_NestingRun)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
