// Finding the engine's summary in its standard output: 1 MB of log lines that each open a "{" without
// closing it (the scan meets a failing start on every line), with and without a summary at the end, and
// output with many nested objects whose outer parts fail.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/palettecad_import.h"

namespace {

std::string unmatched_lines(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += "[silnik] arkusz " + std::to_string(i) + " {niezamknięty opis\n";
  return out;
}

void BM_SummaryUnmatchedBraces(benchmark::State& state) {
  std::string text = unmatched_lines(static_cast<std::size_t>(state.range(0)));
  if (state.range(1) != 0) text += R"({"output": 12, "additionalOutput": 3, "labels": 40})";
  for (auto _ : state) benchmark::DoNotOptimize(zv::app::summary_from_stdout(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SummaryUnmatchedBraces)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({4 << 20, 0})
    ->Unit(benchmark::kMillisecond);

// Lines of `{"k": [1, {"a": ` that never close: every start reads on to the end of the output.
void BM_SummaryOpenValues(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "{\"k\": [1, {\"a\": \"x\", \"b\": ";
  for (auto _ : state) benchmark::DoNotOptimize(zv::app::summary_from_stdout(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SummaryOpenValues)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
