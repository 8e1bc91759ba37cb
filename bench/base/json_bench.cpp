// JSON writer and float text on a document shaped like a CAM project.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "zelvaro/json/json.h"
#include "zelvaro/text/number_format.h"

namespace {

zv::json::Value make_doc(int plates, int elements) {
  zv::json::Value doc = zv::json::Value::object();
  doc["name"] = "Kuchnia Łódź";
  auto& ps = doc["plates"] = zv::json::Value::array();
  double v = 0.1;
  for (int p = 0; p < plates; ++p) {
    zv::json::Value plate = {{"id", "plate-" + std::to_string(p)}, {"width", 2070.0}, {"height", 2800.0}};
    auto& es = plate["elements"] = zv::json::Value::array();
    for (int e = 0; e < elements; ++e) {
      zv::json::Value el = {{"name", "Bok lewy \"A\""}, {"x", v * 17.3}, {"y", v * 3.1}, {"rotation", 90}};
      auto& pts = el["outline"] = zv::json::Value::array();
      for (int k = 0; k < 8; ++k) pts.push_back(zv::json::Value::array({v * k, v + k}));
      es.push_back(std::move(el));
      v += 0.37;
    }
    ps.push_back(std::move(plate));
  }
  return doc;
}

void BM_WritePretty(benchmark::State& state) {
  auto doc = make_doc(10, 200);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = zv::json::write(doc, zv::json::Layout::Pretty);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

void BM_WriteCanonical(benchmark::State& state) {
  auto doc = make_doc(10, 200);
  for (auto _ : state) benchmark::DoNotOptimize(zv::json::write(doc, zv::json::Layout::Canonical));
}
BENCHMARK(BM_WriteCanonical)->Unit(benchmark::kMillisecond);

void BM_FloatRepr(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv::text::py_float_repr(v));
    v += 1.37;
  }
}
BENCHMARK(BM_FloatRepr);

}  // namespace
