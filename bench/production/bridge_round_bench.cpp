// A bridge round over a list of 10 000 programs: the first round fetches them all, later rounds skip them.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include <zelvaro/bridge/bridge.h>
#include <zelvaro/crypto/crypto.h>
#include <zelvaro/fs/fs.h>
#include <zelvaro/testing/fake_server.h>

namespace {

namespace fsys = std::filesystem;
using zv::json::Value;

// "P<i>.nc", built by appending (GCC 12 warns falsely about `"P" + std::to_string(i)` in optimised builds).
std::string program_name(int i) {
  std::string name = "P";
  name += std::to_string(i);
  name += ".nc";
  return name;
}

// The list handler captures `this` and reads `list` at each request, so a benchmark may edit the
// list after construction and the next round sees the edit. For the same reason a Service must
// stay where it was built.
struct Service {
  explicit Service(int n) {
    Value files = Value::array();
    const std::string body = "G0 X0 Y0\n";
    const std::string sha = zv::crypto::sha256_hex(body);
    for (int i = 0; i < n; ++i) {
      // All programs share one body, one hash and one URL, so only ids, names and orders differ.
      // An order takes 100 programs: with n = 10000 the orders run from Z-0 to Z-99.
      files.push_back({{"asset_id", i},
                       {"order_no", "Z-" + std::to_string(i / 100)},
                       {"name", program_name(i)},
                       {"version", 1},
                       {"sha256", sha},
                       {"download_url", server.url() + "/p"}});
    }
    list = zv::json::write(Value{{"files", files}}, zv::json::Layout::Compact);
    server.route("GET", "/api/bridge/files", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(list, "application/json");
    });
    // `body` is captured by copy because the constructor's local is gone by the time requests
    // arrive.
    server.route("GET", "/p", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }
  zv::testing::FakeServer server;
  std::string list;
};

void BM_BridgeRound(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool unchanged = state.range(1) != 0;
  Service service(n);
  const fsys::path out = fsys::temp_directory_path() / "zv-bench-bridge";
  std::ostringstream lines, errors;
  Value config{{"api_url", service.server.url()}, {"bridge_key", "k"}, {"output_directory", out.string()}};
  for (auto _ : state) {
    state.PauseTiming();
    // Without the output directory there is no manifest, so the timed round is a first round
    // again.
    if (!unchanged) fsys::remove_all(out);
    zv::bridge::Bridge bridge(config, lines, errors);
    // The first unchanged iteration finds no manifest and fills the directory with the clock
    // stopped. Later iterations find that manifest and go straight to the timed round.
    if (unchanged && !fsys::exists(out / zv::bridge::MANIFEST_NAME)) bridge.sync_once();
    // The log text is dropped so that it does not pile up from one iteration to the next.
    lines.str("");
    state.ResumeTiming();
    benchmark::DoNotOptimize(bridge.sync_once());
  }
  fsys::remove_all(out);
}
// The iteration count is fixed at 3, which bounds the run: the second case fetches all 10 000
// programs each time.
BENCHMARK(BM_BridgeRound)->Args({10000, 1})->Args({10000, 0})->Unit(benchmark::kMillisecond)->Iterations(3);

// A round of 100 unchanged programs whose list also carries 80 000 keys: range(0) = 0 as one object,
// 1 as an array of the same bytes. The object must cost no more than about twice the array.
void BM_BridgeRoundWideList(benchmark::State& state) {
  const bool as_array = state.range(0) != 0;
  Service service(100);
  std::string extra(as_array ? "[" : "{");
  for (int i = 0; i < 80000; ++i) {
    if (i) extra += ',';
    // Both forms differ only in the brackets and one separator. For i = 1 the object gets
    // "key-1":"v1" and the array "key-1","v1", so the lengths are equal, while the array holds 160
    // 000 strings in place of 80 000 pairs.
    extra += "\"key-" + std::to_string(i) + (as_array ? "\",\"" : "\":\"") + "v" + std::to_string(i) + '"';
  }
  extra += as_array ? ']' : '}';
  // The text goes in just before the closing brace, turning {"files":[...]} into
  // {"files":[...],"extra":...}. This relies on the compact layout ending in that brace and on
  // "files" being there for the comma to follow.
  service.list.insert(service.list.size() - 1, ",\"extra\":" + extra);
  const fsys::path out = fsys::temp_directory_path() / "zv-bench-bridge-wide";
  fsys::remove_all(out);
  std::ostringstream lines, errors;
  Value config{{"api_url", service.server.url()}, {"bridge_key", "k"}, {"output_directory", out.string()}};
  zv::bridge::Bridge bridge(config, lines, errors);
  // This untimed round fetches the 100 programs; the timed ones then meet an unchanged list.
  bridge.sync_once();
  for (auto _ : state) benchmark::DoNotOptimize(bridge.sync_once());
  state.counters["list_MB"] = static_cast<double>(service.list.size()) / 1e6;
  fsys::remove_all(out);
}
BENCHMARK(BM_BridgeRoundWideList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Withdrawing 40 000 recorded programs that the list no longer names (their files are already gone).
void BM_BridgeWithdraw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // With n = 0 the served list is empty, so every program recorded below is missing from it.
  Service service(0);
  const fsys::path out = fsys::temp_directory_path() / "zv-bench-bridge-withdraw";
  Value files = Value::object();
  for (int i = 0; i < n; ++i) {
    // The "missing" folder is never created, so no recorded path exists and no file deletion
    // enters the time.
    files[std::to_string(i)] = {{"order_no", "Z"},
                                {"name", "P.nc"},
                                {"version", 1},
                                {"sha256", ""},
                                {"path", (out / "missing" / program_name(i)).string()},
                                {"synced_at", 0}};
  }
  const std::string manifest = zv::json::write(Value{{"files", files}});
  std::ostringstream lines, errors;
  Value config{{"api_url", service.server.url()}, {"bridge_key", "k"}, {"output_directory", out.string()}};
  for (auto _ : state) {
    state.PauseTiming();
    fsys::remove_all(out);
    fsys::create_directories(out);
    // The full manifest is put back before every round, and before the bridge is built, so each
    // iteration has all n records to withdraw.
    zv::fs::write_file(out / zv::bridge::MANIFEST_NAME, manifest);
    zv::bridge::Bridge bridge(config, lines, errors);
    state.ResumeTiming();
    benchmark::DoNotOptimize(bridge.sync_once());
  }
  fsys::remove_all(out);
}
// Two sizes, one double the other, show whether the time grows in step with the number of records.
BENCHMARK(BM_BridgeWithdraw)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
