// "GENERUJ PLIKI" on the sample kitchen and on the kitchen repeated to about 200 sheets, with an installed
// package that writes one program per part and the label binding; one run each, with the time of every
// step as a counter (seconds). Run from the release build; uses samples/kuchnia.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app_outputs/kitchen_job.h"
#include "zelvaro/app/outputs/order_outputs.h"
#include "zelvaro/app/documents/preview.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/platform/files.h"
#include "zelvaro/post/postprocessor_manager.h"

namespace {

namespace stdfs = std::filesystem;

// Runs the whole output step of an order on a temporary workspace, and separately the writer of
// the blank cards. The order run loads the sample kitchen, writes it as an import folder, installs
// a small postprocessor package and only then builds the manager and the request that point at
// these folders. Step times reach the counters through a callback on the request. Both benchmarks
// put the process id in their temporary names, so parallel runs do not share files.
stdfs::path source_dir() { return ZV_BENCH_SOURCE_DIR; }

void install_package(const stdfs::path& root) {
  const std::string entry = zv::fs::read_file(source_dir() / "tests/fixtures/postprocessors/order_programs.py");
  zv::json::Value m = zv::json::Value::object();
  m["schema_version"] = 1;
  m["id"] = "frezarka";
  m["name"] = "Frezarka";
  m["version"] = "1.0";
  m["entrypoint"] = "main.py";
  // Hashed from the same string that is written as main.py below, so the manifest and the script
  // agree. A change to one without the other would break that match.
  m["entrypoint_sha256"] = zv::crypto::sha256_hex(entry);
  stdfs::create_directories(root / "frezarka");
  zv::fs::write_file(root / "frezarka" / "manifest.json", zv::json::write(m));
  zv::fs::write_file(root / "frezarka" / "main.py", entry);
}

void BM_GenerateOrder(benchmark::State& state) {
  const stdfs::path job = source_dir() / "samples" / "kuchnia";
  if (!stdfs::is_directory(job)) {
    // SkipWithError only marks the run as failed and does not leave the function, hence the return
    // after it.
    state.SkipWithError("sample job not present");
    return;
  }
  zv::labels::set_label_font_path(source_dir() / "assets" / "fonts" / "label-font.ttf");
  const stdfs::path dir = stdfs::temp_directory_path() / ("zv-bench-outputs-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  zv::app::WorkspaceState ws;
  zv::testing::load_kitchen(ws, job, static_cast<int>(state.range(0)));
  zv::testing::write_kitchen_workspace(ws, dir / "Import" / "Kuchnia");
  install_package(dir / "postprocessors");
  // Created after install_package has filled the folder, so the package is there from the
  // manager's start.
  zv::post::PostprocessorManager manager(dir / "postprocessors");

  std::map<std::string, double> steps;
  zv::app::OrderOutputRequest request;
  request.ws = &ws;
  request.project_name = "Kuchnia Kowalskich — Łódź";
  request.workspace = dir / "Import" / "Kuchnia";
  request.orders_root = dir / "Zlecenia";
  request.postprocessor_id = "frezarka";
  request.manager = &manager;
  // Adds up by name, so a step reported several times gives one total. The name is copied into a
  // string because the view need not outlive the call, and steps is held by reference, so it must
  // live as long as the request is used.
  request.on_step = [&steps](std::string_view step, double seconds) { steps[std::string(step)] += seconds; };
  int sheets = 0;
  for (auto _ : state) {
    sheets = zv::app::generate_order_outputs(request).sheets;
  }
  // The sums cover all iterations, so the division gives seconds per run.
  for (const auto& [step, seconds] : steps)
    state.counters["s_" + step] = seconds / static_cast<double>(state.iterations());
  state.counters["sheets"] = sheets;
  state.counters["parts"] = static_cast<double>(ws.placements.size());
  stdfs::remove_all(dir);
}
// 1 kitchen; 54 kitchens fill about 200 sheets.
BENCHMARK(BM_GenerateOrder)->Arg(1)->Arg(54)->Iterations(1)->Unit(benchmark::kMillisecond);

// The technological-blank cards of a large order; run alone (--benchmark_filter=BlankCards) so that the
// process's peak resident size is the writer's.
void BM_BlankCards(benchmark::State& state) {
  std::vector<zv::parts::PlacementPtr> placements;
  for (int i = 0; i < state.range(0); ++i) {
    auto part = std::make_shared<zv::parts::Part>();
    part->name = "Listwa_" + std::to_string(i);
    part->source = "/import/NESTING/BIAŁY_18/Listwa.dxf";
    part->width = 200;
    part->height = 80;
    part->attrs.technology_note = "Dociąć ręcznie do 60 × 300 mm";
    // Forty cards to a sheet: i = 39 is still on sheet 1, i = 40 opens sheet 2, and 1000 parts end
    // on sheet 25. The positions may coincide, since no layout is packed here.
    placements.push_back(std::make_shared<zv::parts::Placement>(part, 1 + i / 40, 15, 15, 0, 200, 80));
  }
  const stdfs::path file = stdfs::temp_directory_path() / ("zv-bench-cards-" + std::to_string(::getpid()) + ".pdf");
  for (auto _ : state) zv::app::export_labels_pdf(placements, file);
  // Read before the file is removed; the unit is a million bytes.
  state.counters["MB"] = static_cast<double>(stdfs::file_size(file)) / 1e6;
  stdfs::remove(file);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives megabytes. The value is a peak
  // that never falls, so earlier work in the same process would show in it.
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_BlankCards)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
