// Label PDFs of a large kitchen: 500 and 1000 part labels (500 beside the peer, reportlab + qrcode drawing the
// same labels), and the working labels of laminated sets.
#include <benchmark/benchmark.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "zelvaro/labels/label_layout.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/labels/production_labels.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/process.h"

namespace {

using zv::json::Value;

// Times three label jobs on generated data: the part label PDF, the working labels of laminated
// parts, and the binding of programs to existing label data. Each benchmark sets the label font
// and builds its input before the timed loop, and the two that use the temporary folder remove
// their output afterwards. The part label run also measures its own CPU time, so that for 500
// labels it can be set against a peer run in a separate process.
std::vector<Value> kitchen_labels(int n) {
  std::vector<Value> out;
  for (int i = 0; i < n; ++i) {
    Value l = Value::parse(R"({
      "order_no": "Kuchnia Łódź 2026/118", "name": "Szafka dolna Bok lewy", "quantity": 2, "instance_no": 1,
      "side": "W", "decor": "Dąb Sonoma", "thickness": 18, "cabinet": "S4", "notes": "Uwaga na słoje",
      "banded_edges": ["L", "P"], "additional_side": "Z", "machined_edges": "L, P, D"})");
    // The running number goes into the code, the QR text and the program name, so no two labels
    // carry the same QR content.
    const std::string code = std::to_string(i + 1);
    l["code"] = code;
    l["qr"] = "ZV1|Kuchnia%20%C5%81%C3%B3d%C5%BA%202026%2F118|" + code + "|W|1";
    l["cnc_filename"] = code + "_w.nc";
    // The steps of 37 and 53 spread the sizes without a random generator: widths run from 300 to
    // 2299 and heights from 100 to 799. For i = 60 the width is 300 + 2220 % 2000 = 520.
    l["width"] = 300 + (i * 37) % 2000;
    l["height"] = 100 + (i * 53) % 700;
    out.push_back(std::move(l));
  }
  return out;
}

// CPU seconds of the peer (reportlab + qrcode, labels_peer.py) on the same labels, best of `runs`; 0 when
// the system Python lacks the peer's packages.
double peer_seconds(int labels, int runs) {
  zv::platform::SpawnSpec spec;
  // The label count and the number of runs travel as text arguments after the script and the font,
  // so the peer draws with the same font file.
  spec.argv = {"/usr/bin/python3", ZV_LABELS_PEER, ZV_LABEL_FONT, std::to_string(labels), std::to_string(runs)};
  const auto r = zv::platform::run(spec, std::chrono::minutes(10));
  const auto at = r.out.find("labels: ");
  // Zero stands for "no figure": the caller then leaves the peer's counters out and the benchmark
  // itself still succeeds.
  if (r.exit_code != 0 || at == std::string::npos) return 0;
  // The marker "labels: " is 8 characters long, so the number starts at at + 8. stod stops at the
  // first character that cannot belong to the number, and throws if no number follows the marker.
  return std::stod(r.out.substr(at + 8));
}

// The label PDF beside its peer: our CPU seconds per document, the peer's (best of one run) and the ratio.
void BM_labels_pdf(benchmark::State& state) {
  zv::labels::set_label_font_path(ZV_LABEL_FONT);
  const int count = static_cast<int>(state.range(0));
  const auto labels = kitchen_labels(count);
  std::size_t bytes = 0;
  // Started after the labels exist, so building them is not charged to the PDF. clock() counts the
  // CPU time of this process, which is what the peer's figure is compared with.
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    const std::string pdf = zv::labels::labels_pdf(labels);
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  // The clock ran over the whole loop, so the total is divided by the iterations to give seconds
  // per document.
  const double ours =
      static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / static_cast<double>(state.iterations());
  state.counters["pdf_kB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["cpu_s"] = ours;
  // Only the 500-label row has a peer. The check for a positive figure below also keeps the ratio
  // from dividing by zero.
  if (count == 500) {
    const double peer = peer_seconds(count, 1);  // after the timed loop
    if (peer > 0) {
      state.counters["peer_cpu_s"] = peer;
      state.counters["ratio_to_peer"] = ours / peer;
    }
  }
}
BENCHMARK(BM_labels_pdf)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_working_labels(benchmark::State& state) {
  zv::labels::set_label_font_path(ZV_LABEL_FONT);
  std::vector<zv::parts::PartPtr> parts;
  // The key must equal the material given to the parts below. The recipe's layers add up to the
  // thickness: 18 + 3 + 18 = 39.
  Value settings =
      Value::parse(R"({"Dąb": {"thickness": 39, "lamination": {"enabled": true, "recipe": "18 + 3 HDF + 18"}}})");
  for (int i = 0; i < 50; ++i) {
    auto p = std::make_shared<zv::parts::Part>(std::to_string(i) + " Blat", "/x/" + std::to_string(i) + ".dxf",
                                               std::vector<zv::parts::Contour>{}, 600.0 + i, 720.0, 0.0, 0.0);
    p->attrs.material = "Dąb";
    parts.push_back(p);
  }
  // Has to come before the manifest, which is taken from the same vector of parts. Both steps stay
  // outside the loop, so only the writing of the PDF is timed.
  zv::labels::expand_laminated_parts(parts, settings);
  const Value manifest = zv::labels::lamination_manifest(parts);
  const auto path = std::filesystem::temp_directory_path() / "zv_bench_working_labels.pdf";
  for (auto _ : state) zv::labels::working_labels_pdf(manifest, path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_working_labels)->Unit(benchmark::kMillisecond);

// Binding a postprocessor run to the labels of a large kitchen: 250 elements of two units each (500 label
// pages in two PDFs), one program per element and the sorter's element list.
void BM_update_program_labels(benchmark::State& state) {
  zv::labels::set_label_font_path(ZV_LABEL_FONT);
  const auto project = std::filesystem::temp_directory_path() / "zv_bench_program_labels";
  // Clears what an interrupted run may have left, so the project holds only the files made below.
  std::filesystem::remove_all(project);
  std::filesystem::create_directories(project / "PROGRAMY");
  Value data = Value::object();
  data["jobName"] = "Kuchnia Łódź 2026/118";
  data["labels"] = Value::array();
  Value elements = Value::object();
  elements["elements"] = Value::array();
  Value result = Value::object();
  result["files"] = Value::array();
  const int count = static_cast<int>(state.range(0));
  for (int i = 1; i <= count; ++i) {
    // One code ties an element together: it is the label's part number, the code in the element
    // list and the start of the program's file name.
    const std::string code = std::to_string(i);
    Value label = Value::parse(R"({
      "part": {"objectName": "Szafka dolna Bok lewy", "quantity": 2, "material": "Dąb Sonoma",
               "thicknessMm": 18, "cabinetNumber": "S4", "notes": "Uwaga na słoje", "bandedEdges": ["L", "P"]},
      "info": {"files": {}, "operations": {"nesting": "W", "additionalSide": "Z", "machinedEdges": "L, P"}}})");
    label["part"]["number"] = code;
    label["part"]["dimensionsMm"] = Value::array({300 + (i * 37) % 2000, 100 + (i * 53) % 700});
    // Odd codes go to the first PDF and even ones to the second, so 250 elements split into 125
    // and 125.
    label["info"]["files"]["labels"] = i % 2 ? "ETYKIETY\\ETYKIETY_80X80.pdf" : "ETYKIETY\\ETYKIETY_FRONTY.pdf";
    data["labels"].push_back(std::move(label));
    Value element = Value::object();
    element["code"] = code;
    element["name"] = "Bok lewy";
    elements["elements"].push_back(std::move(element));
    const auto program = project / "PROGRAMY" / (code + "_w.nc");
    zv::fs::write_file(program, "G0 X0 Y0\n");
    result["files"].push_back(program.string());
  }
  // Both files must be on disk before the loop, because the call receives only the project folder
  // and the list of programs.
  zv::fs::write_file(project / "ETYKIETY_DANE.json", zv::json::write(data));
  zv::fs::write_file(project / "ELEMENTY_PRODUKCJA.json", zv::json::write(elements));
  // The project is not rebuilt between iterations, so a later pass starts from the files as the
  // pass before left them.
  for (auto _ : state) zv::labels::update_program_labels(project, result, "bench");
  std::filesystem::remove_all(project);
}
BENCHMARK(BM_update_program_labels)->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
