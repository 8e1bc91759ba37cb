// Package discovery reads every manifest and hashes every entry file on each call; `get` and every
// generator call pay for one discovery.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/json/json.h"
#include "zelvaro/post/postprocessor_manager.h"

namespace stdfs = std::filesystem;

namespace {

void write(const stdfs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `count` packages whose entry files are `entry_bytes` long.
stdfs::path make_root(int count, std::size_t entry_bytes) {
  stdfs::path root = stdfs::temp_directory_path() / ("zv-post-bench-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(count) + "-" + std::to_string(entry_bytes));
  // The name holds the process id, count and size, so the three runs get separate roots; anything
  // left under the same name is cleared before the packages are written.
  stdfs::remove_all(root);
  // A fixed seed gives the same sources, and so the same hashes, in every run.
  std::mt19937 rng(42);
  for (int i = 0; i < count; ++i) {
    stdfs::path dir = root / ("pkg-" + std::to_string(i));
    stdfs::create_directories(dir);
    // Whole lines are appended until the size is reached. A line has at most 17 bytes, so the file
    // ends 0 to 16 bytes past `entry_bytes`.
    std::string source = "# pakiet\n";
    while (source.size() < entry_bytes) source += "X_" + std::to_string(rng()) + " = 1\n";
    write(dir / "main.py", source);
    // The hash is taken from the same string that went to main.py, so manifest and entry file
    // agree.
    zv::json::Value m = {{"schema_version", 1},     {"id", "pkg-" + std::to_string(i)},
                         {"name", "Pakiet"},        {"version", "1"},
                         {"entrypoint", "main.py"}, {"entrypoint_sha256", zv::crypto::sha256_hex(source)}};
    write(dir / "manifest.json", zv::json::write(m));
  }
  return root;
}

void BM_Discover(benchmark::State& state) {
  stdfs::path root = make_root(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  zv::post::PostprocessorManager manager(root);
  for (auto _ : state) benchmark::DoNotOptimize(manager.discover());
  // An item is one package: 20 packages over 100 iterations count as 2000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  stdfs::remove_all(root);
}

}  // namespace

BENCHMARK(BM_Discover)->Args({5, 20000})->Args({20, 20000})->Args({20, 1 << 20})->Unit(benchmark::kMillisecond);
