// Sheet import at the drawing limits and on kitchen sheets, every vector edit action and the resize with
// re-layout on a project at the document limits.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cam_limits.h"
#include "zelvaro/cam/dxf_import.h"
#include "zelvaro/cam/dxf_reader.h"
#include "zelvaro/cam/element_resize.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/cam/offcut.h"
#include "zelvaro/cam/vector_edit.h"
#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/text/number_format.h"

namespace {

using zv::cam::Value;

std::string num(double v) { return zv::text::fixed(v, 4); }

struct Writer {
  std::string text;
  std::size_t pairs = 0;
  void pair(int code, const std::string& value) {
    text += std::to_string(code);
    text += '\n';
    text += value;
    text += '\n';
    ++pairs;
  }
};

// The header and the 4 000 x 2 000 sheet outline that every drawing here starts with.
Writer sheet_opening() {
  Writer w;
  w.pair(0, "SECTION");
  w.pair(2, "HEADER");
  w.pair(9, "$INSUNITS");
  w.pair(70, "4");
  w.pair(0, "ENDSEC");
  w.pair(0, "SECTION");
  w.pair(2, "ENTITIES");
  w.pair(0, "LWPOLYLINE");
  w.pair(8, "PLYTA");
  w.pair(70, "1");
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {4000, 0}, {4000, 2000}, {0, 2000}}) {
    w.pair(10, num(x));
    w.pair(20, num(y));
  }
  return w;
}

// The worst drawing the limits allow: 500 outlines of 100 vertices with their names, 4 500 holes, skipped
// texts up to about 250 000 pairs, and one long note that brings the text to about 10 MiB.
const std::string& worst_drawing() {
  static const std::string text = [] {
    Writer w = sheet_opening();
    for (int i = 0; i < 500; ++i) {
      const double x0 = 10 + (i % 50) * 79.0;
      const double y0 = 10 + (i / 50) * 199.0;
      w.pair(0, "LWPOLYLINE");
      w.pair(8, "KONTUR_D6_Z18");
      w.pair(70, "1");
      for (int k = 0; k < 100; ++k) {  // a 70 x 190 rectangle with 25 nodes on each side
        const int side = k / 25;
        const double t = (k % 25) / 25.0;
        const double x = side == 0 ? 70 * t : side == 1 ? 70 : side == 2 ? 70 * (1 - t) : 0;
        const double y = side == 0 ? 0 : side == 1 ? 190 * t : side == 2 ? 190 : 190 * (1 - t);
        w.pair(10, num(x0 + x));
        w.pair(20, num(y0 + y));
      }
      w.pair(0, "TEXT");
      w.pair(8, "NAZWY_FORMATEK");
      w.pair(10, num(x0 + 35));
      w.pair(20, num(y0 + 180));
      w.pair(1, "Element " + std::to_string(i));
      for (int k = 0; k < 9; ++k) {
        w.pair(0, "CIRCLE");
        w.pair(8, "OTWOR_D5_Z12");
        w.pair(10, num(x0 + 10 + (k % 3) * 25));
        w.pair(20, num(y0 + 20 + (k / 3) * 50));
        w.pair(40, "2.5");
      }
    }
    while (w.pairs + 5 <= zv::cam::MAX_DXF_PAIRS - 5) {
      w.pair(0, "TEXT");
      w.pair(8, "WYMIARY");
      w.pair(10, "1");
      w.pair(20, "1");
      w.pair(1, "700");
    }
    // A long note on a skipped layer fills the text up to the size limit.
    const std::size_t frame = std::string("0\nTEXT\n8\nUWAGI\n1\n\n0\nENDSEC\n0\nEOF\n").size();
    w.pair(0, "TEXT");
    w.pair(8, "UWAGI");
    w.pair(1, std::string(zv::cam::MAX_DXF_BYTES - w.text.size() - frame, 'x'));
    w.pair(0, "ENDSEC");
    w.pair(0, "EOF");
    return w.text;
  }();
  return text;
}

void BM_ImportWorstDrawing(benchmark::State& state) {
  const std::string& text = worst_drawing();
  const Value machine = zv::cam::default_machine();
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["pairs"] = static_cast<double>(std::count(text.begin(), text.end(), '\n') / 2);
  for (auto _ : state) {
    auto result = zv::cam::import_sheet(text, "worst.dxf", machine);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ImportWorstDrawing)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Dense parts whose boxes all overlap: 500 thin diagonal strips across the whole sheet with 9 holes each, so the
// box filter of the owner search passes every outline for every hole.
const std::string& diagonal_strips() {
  static const std::string text = [] {
    Writer w = sheet_opening();
    for (int i = 0; i < 500; ++i) {
      // A band 3 mm wide from (4 i, 0) to (4 i + 2000, 2000).
      const double x0 = 4.0 * i;
      w.pair(0, "LWPOLYLINE");
      w.pair(8, "KONTUR_D6_Z18");
      w.pair(70, "1");
      for (const auto& [x, y] :
           std::vector<std::pair<double, double>>{{x0, 0}, {x0 + 3, 0}, {x0 + 2003, 2000}, {x0 + 2000, 2000}}) {
        w.pair(10, num(x));
        w.pair(20, num(y));
      }
      for (int k = 0; k < 9; ++k) {
        const double t = 100 + 200 * k;
        w.pair(0, "CIRCLE");
        w.pair(8, "OTWOR_D1_Z5");
        w.pair(10, num(x0 + 1.5 + t));
        w.pair(20, num(t));
        w.pair(40, "0.5");
      }
    }
    w.pair(0, "ENDSEC");
    w.pair(0, "EOF");
    return w.text;
  }();
  return text;
}

void BM_ImportDiagonalStrips(benchmark::State& state) {
  const std::string& text = diagonal_strips();
  const Value machine = zv::cam::default_machine();
  for (auto _ : state) benchmark::DoNotOptimize(zv::cam::import_sheet(text, "strips.dxf", machine));
}
BENCHMARK(BM_ImportDiagonalStrips)->Unit(benchmark::kMillisecond);

void BM_ReadWorstDrawing(benchmark::State& state) {
  const std::string& text = worst_drawing();
  for (auto _ : state) benchmark::DoNotOptimize(zv::cam::detail::read_entities(text));
}
BENCHMARK(BM_ReadWorstDrawing)->Unit(benchmark::kMillisecond);

// The sample kitchen's sheets as the desktop program writes them.
const std::vector<std::string>& kitchen_sheets() {
  static const std::vector<std::string> sheets = [] {
    std::vector<std::string> out;
    const std::filesystem::path root = std::filesystem::path(ZV_BENCH_SOURCE_DIR) / "samples/kuchnia";
    if (!std::filesystem::is_directory(root)) return out;
    std::vector<std::filesystem::path> folders;
    for (const auto& e : std::filesystem::directory_iterator(root)) {
      if (e.is_directory()) folders.push_back(e.path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
      std::vector<zv::parts::PartPtr> parts;
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() != ".dxf") continue;
        try {
          parts.push_back(std::make_shared<zv::parts::Part>(zv::parts::parse_dxf(e.path())));
        } catch (const std::exception&) {
        }
      }
      const auto layout = zv::parts::nest_parts(parts, 2070, 2800, 15, 10, false, 90);
      int last = 0;
      for (const auto& p : layout.placements) last = std::max(last, p->sheet);
      for (int s = 1; s <= last; ++s)
        out.push_back(zv::parts::sheet_dxf_text(layout.placements, s, 2070, 2800, 6, 18, 16));
    }
    return out;
  }();
  return sheets;
}

void BM_ImportKitchenSheet(benchmark::State& state) {
  const auto& sheets = kitchen_sheets();
  if (sheets.empty()) {
    state.SkipWithError("sample kitchen not found");
    return;
  }
  // The fullest sheet of the job.
  const std::string& text =
      *std::max_element(sheets.begin(), sheets.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  const Value machine = zv::cam::default_machine();
  state.counters["bytes"] = static_cast<double>(text.size());
  for (auto _ : state) benchmark::DoNotOptimize(zv::cam::import_sheet(text, "kuchnia.dxf", machine));
}
BENCHMARK(BM_ImportKitchenSheet)->Unit(benchmark::kMillisecond);

void BM_EditAtLimits(benchmark::State& state) {
  const zv::cam::bench::EditCase& c = zv::cam::bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  const Value data = Value::parse(c.data);
  const Value source = zv::cam::bench::edit_source(c);
  const std::optional<std::string_view> op = c.operation ? std::optional<std::string_view>(c.operation) : std::nullopt;
  // The edit works on the project itself, as the CAM server's store holds it; a fresh copy per iteration is
  // made and dropped outside the timing.
  for (auto _ : state) {
    state.PauseTiming();
    auto work = std::make_unique<Value>(source);
    state.ResumeTiming();
    zv::cam::edit_geometry_in_place(*work, "p0", "e", op, c.action, data);
    state.PauseTiming();
    work.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EditAtLimits)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

// The same edits through the copying form, which pays for a copy of the whole project.
void BM_EditCopyAtLimits(benchmark::State& state) {
  const zv::cam::bench::EditCase& c = zv::cam::bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  const Value data = Value::parse(c.data);
  const std::optional<std::string_view> op = c.operation ? std::optional<std::string_view>(c.operation) : std::nullopt;
  for (auto _ : state)
    benchmark::DoNotOptimize(zv::cam::edit_geometry(zv::cam::bench::limit_project(), "p0", "e", op, c.action, data));
}
BENCHMARK(BM_EditCopyAtLimits)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_CopyAtLimits(benchmark::State& state) {
  const Value& project = zv::cam::bench::limit_project();
  for (auto _ : state) {
    Value copy = project;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyAtLimits)->Unit(benchmark::kMillisecond);

void BM_NormalizeAtLimits(benchmark::State& state) {
  const Value& project = zv::cam::bench::limit_project();
  for (auto _ : state) benchmark::DoNotOptimize(zv::cam::normalize_project(project));
}
BENCHMARK(BM_NormalizeAtLimits)->Unit(benchmark::kMillisecond);

void BM_ResizeAtLimits(benchmark::State& state) {
  const Value& project = zv::cam::bench::limit_project();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv::cam::resize_element_and_repack(project, "p1", "p1e0", 80, 80, 10, Value()));
  }
}
BENCHMARK(BM_ResizeAtLimits)->Unit(benchmark::kMillisecond);

void BM_RemainderOfEveryPlate(benchmark::State& state) {
  const Value& project = zv::cam::bench::limit_project();
  for (auto _ : state) {
    for (const auto& plate : project["plates"]) benchmark::DoNotOptimize(zv::cam::regular_remainder(plate));
  }
}
BENCHMARK(BM_RemainderOfEveryPlate)->Unit(benchmark::kMillisecond);

}  // namespace
