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

// Reading a project-shaped document: many small objects, the common case.
void BM_ParseProjectShaped(benchmark::State& state) {
  const std::string text = zv::json::write(make_doc(10, 2000), zv::json::Layout::Pretty);
  for (auto _ : state) benchmark::DoNotOptimize(zv::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseProjectShaped)->Unit(benchmark::kMillisecond);

void BM_FloatRepr(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv::text::py_float_repr(v));
    v += 1.37;
  }
}
BENCHMARK(BM_FloatRepr);

}  // namespace

namespace {

// A flat object of n members ("<i>": i; 1 000 000 members make 14.9 MB) and an array of the same bytes
// (keys and values alternating), for the parse cost per byte.
std::string wide_object(int n, bool as_array) {
  std::string text(1, as_array ? '[' : '{');
  for (int i = 0; i < n; ++i) {
    if (i) text += ',';
    text += '"' + std::to_string(i) + (as_array ? "\"," : "\":") + std::to_string(i);
  }
  text += as_array ? ']' : '}';
  return text;
}

// range(0): members; range(1) = 1: the same text as an array of keys and values.
void BM_ParseWideObject(benchmark::State& state) {
  const std::string text = wide_object(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(zv::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseWideObject)
    ->ArgsProduct({{80000, 1000000}, {0, 1}})
    ->ArgNames({"keys", "array"})
    ->Unit(benchmark::kMillisecond);

// Looking up and erasing every member of a wide object one by one.
void BM_EraseEveryMember(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const zv::json::Value doc = zv::json::parse(wide_object(n, false));
  for (auto _ : state) {
    state.PauseTiming();
    zv::json::Value copy = doc;
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) copy.erase(std::to_string(i));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_EraseEveryMember)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
