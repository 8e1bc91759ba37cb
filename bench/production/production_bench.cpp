// SHA-256 throughput of order files and the discovery of an order's files.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <zelvaro/crypto/crypto.h>
#include <zelvaro/production/production_client.h>

namespace {

namespace fsys = std::filesystem;

fsys::path scratch(const std::string& name) {
  auto p = fsys::temp_directory_path() / ("zv-bench-" + name);
  fsys::remove_all(p);
  fsys::create_directories(p);
  return p;
}

// Creates the parent folders itself, so callers can name a nested path directly. The seed fixes
// the content: the same n and seed give the same bytes.
void write_bytes(const fsys::path& p, std::size_t n, unsigned seed) {
  fsys::create_directories(p.parent_path());
  std::string data(n, '\0');
  std::mt19937 rng(seed);
  // The cast keeps the low byte of each 32-bit draw.
  for (auto& c : data) c = static_cast<char>(rng());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

void BM_Sha256File(benchmark::State& state) {
  const auto dir = scratch("sha");
  const auto file = dir / "plik.bin";
  write_bytes(file, static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(zv::crypto::sha256_file_hex(file));
  // Bytes per iteration are the file size, which makes the reported rate the hashing throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  fsys::remove_all(dir);
}
BENCHMARK(BM_Sha256File)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// An order folder with `elements` elements: sheet DXFs, one program per element in two machine folders,
// labels, plans and the lamination package.
void BM_DiscoverOrderFiles(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const auto job = scratch("discover-" + std::to_string(elements));
  zv::json::Value list = zv::json::Value::array();
  for (int i = 0; i < elements; ++i) {
    const std::string code = std::string("E").append(std::to_string(i));
    list.push_back({{"code", code}, {"name", "Element " + std::to_string(i)}});
    // Ten elements share a sheet folder, so 50 elements fill arkusz_0 to arkusz_4. The index is
    // also the seed, which varies the content between elements.
    write_bytes(job / "NESTING" / ("arkusz_" + std::to_string(i / 10)) / (code + "_W.dxf"), 64, i);
    // Odd elements go to router_a and even ones to router_b, half of the programs each for 50 or
    // 500.
    write_bytes(job / "PROGRAMY_CNC" / (i % 2 ? "router_a" : "router_b") / (code + ".nc"), 64, i);
    write_bytes(job / "ETYKIETY" / (code + ".pdf"), 64, i);
  }
  // These two files belong to the whole order. With three files per element, 50 elements make 152
  // files on disk and 500 make 1502.
  write_bytes(job / "SPECYFIKACJA_PRODUKCYJNA.pdf", 64, 0);
  write_bytes(job / "PLAN_ROZKROJU" / "PLAN_ROZKROJU.pdf", 64, 0);
  std::size_t found = 0;
  for (auto _ : state) {
    // The result lives inside the loop, so freeing it is timed along with the search.
    auto files = zv::production::discover_project_files(job, list);
    found = files.size();
    benchmark::DoNotOptimize(files);
  }
  // The count from the last pass is reported beside the time, so a change in what is discovered
  // shows up with a change in speed.
  state.counters["files"] = static_cast<double>(found);
  fsys::remove_all(job);
}
BENCHMARK(BM_DiscoverOrderFiles)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
