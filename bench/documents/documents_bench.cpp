// Order documents over generated layouts: the cutting plan and the offcut labels of many sheets, and the
// text escaping of the plain PDF writer.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zelvaro/app/documents/cutting_plan.h"
#include "zelvaro/app/documents/preview.h"
#include "zelvaro/pdf/plain_pdf.h"

namespace {

// Placements come from a fixed seed, so repeated runs work on the same part sizes, and they feed
// both the cutting plan and the offcut labels. Each layout is built before its timed loop, which
// leaves only the document code in the measurement. The offcut path goes from placements to
// labels, then to one page string per label, then to one assembled PDF. Escaping is timed by
// itself on a fixed string.
std::vector<zv::parts::PlacementPtr> layout(int sheets, int per_sheet) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> size(80, 900);
  std::vector<zv::parts::PlacementPtr> out;
  for (int s = 1; s <= sheets; ++s) {
    for (int i = 0; i < per_sheet; ++i) {
      auto part = std::make_shared<zv::parts::Part>();
      part->name = "Szafka" + std::to_string(s) + "_Półka_" + std::to_string(i) + (i % 3 ? "_W" : "");
      part->width = size(rng);
      part->height = size(rng);
      part->attrs.material = "Dąb sonoma";
      part->attrs.material_thickness = 18.0;
      if (i % 5 == 0) part->attrs.technology_note = "okleina 2mm";
      // Five columns and as many rows as needed, 400 apart: i = 7 gives x = 15 + 2 * 400 = 815 and
      // y = 15 + 1 * 400 = 415. The boxes of 380 leave 20 between neighbours.
      const double x = 15 + (i % 5) * 400.0, y = 15 + (i / 5) * 400.0;
      out.push_back(std::make_shared<zv::parts::Placement>(part, s, x, y, 0, 380, 380));
    }
  }
  return out;
}

void BM_CuttingPlan(benchmark::State& state) {
  const auto placements = layout(static_cast<int>(state.range(0)), 30);
  const zv::app::AdditionalOperations ops = {{"Szafka1_Półka_1", {"L", "P"}}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv::app::cutting_plan_document(placements, 2070, 2800, "Kuchnia", ops));
  }
  // An item is a sheet, not a part, so the rate compares directly between the arguments.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CuttingPlan)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_WasteLabels(benchmark::State& state) {
  const auto placements = layout(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {
    const auto labels = zv::app::waste_labels(placements, 2070, 2800);
    // Collected afresh in every iteration, so drawing the pages counts towards the time as well as
    // finding the labels.
    std::vector<std::string> pages;
    for (const auto& l : labels) pages.push_back(zv::app::waste_label_page(l, "Kuchnia", "2026-12-16"));
    benchmark::DoNotOptimize(zv::pdf::assemble_document(pages, "396.0 280.0"));
  }
}
BENCHMARK(BM_WasteLabels)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_Escape(benchmark::State& state) {
  const std::string text = "Strony / krawędzie (Dąb sonoma) \\ Półka × 600 — zażółć gęślą jaźń ";
  for (auto _ : state) benchmark::DoNotOptimize(zv::pdf::pdf_escape(text));
  // size() counts UTF-8 bytes, so each Polish letter adds two to the throughput figure.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Escape);

}  // namespace
