// The CAM server's limits, each figure beside its floor:
// - resident size over 300 analyses of the largest sample-kitchen plate from 1 and 8 clients (after the first,
//   after all);
// - 20 analyses of a plate near the segment limit through HTTP against the planning alone, with the peak size;
// - /api/health from a new client while 1 000 connections stay idle or trickle their heads;
// - GET /api/state from 4 and 20 clients against a bare cpp-httplib server answering the same bytes.
// Run one at a time (--benchmark_filter) when the peak resident size matters.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/cam/kitchen_plates.h"
#include "../cam/dense_plate.h"
#include "zelvaro/cam/analysis.h"
#include "zelvaro/cam/server/serve.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/sockets.h"

namespace {

using Value = zv::json::Value;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A line of a /proc file: the number after `key`, or 0.
double proc_number(const char* file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
  }
  return 0;
}
// CPU time of the whole process (every thread, user and system), in ms.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}
double rss_mb() { return proc_number("/proc/self/status", "VmRSS:") / 1024.0; }
double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}
// The system's count of connections dropped because a listen queue was full.
double listen_overflows() {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "ListenOverflows") return std::stod(value);
  }
  return 0;
}

struct Reply {
  int status = 0;
  std::string body;
};

// One request on a connection of its own. The body is read into one buffer of the announced length, as a
// browser keeps a reply, so the client's copies do not count against the server.
Reply exchange(int port, const std::string& request) {
  Reply r;
  zv::platform::Socket s = zv::platform::connect_loopback(port);
  const auto end = Clock::now() + std::chrono::seconds(120);
  if (!s.valid() || !zv::platform::send_all(s, {request}, end)) return r;
  std::string raw;
  char buf[65536];
  std::size_t head = std::string::npos;
  while (head == std::string::npos) {
    const long n = zv::platform::receive(s, buf, sizeof buf, end);
    if (n <= 0) return r;
    raw.append(buf, static_cast<std::size_t>(n));
    head = raw.find("\r\n\r\n");
  }
  if (raw.size() < 12) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::string lower = raw.substr(0, head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto field = lower.find("\r\ncontent-length:");
  r.body = raw.substr(head + 4);
  if (field == std::string::npos) {
    for (long n; (n = zv::platform::receive(s, buf, sizeof buf, end)) > 0;)
      r.body.append(buf, static_cast<std::size_t>(n));
    return r;
  }
  const std::size_t length = std::stoull(lower.substr(field + 17));
  std::size_t have = std::min(r.body.size(), length);
  r.body.resize(length);
  while (have < length) {
    const long n = zv::platform::receive(s, r.body.data() + have, length - have, end);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  r.body.resize(have);
  return r;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// A CAM server with the real planning over a temporary folder, its machine taking parts down to 30 mm.
class Server {
 public:
  explicit Server(const std::vector<Value>& plates) {
    dir_ = stdfs::temp_directory_path() / ("zv-bench-cam-limits-" + std::to_string(::getpid()));
    stdfs::remove_all(dir_);
    zv::cam::server::ServeOptions options;
    options.data_dir = dir_;
    options.static_dir = dir_;
    server_ = std::make_unique<zv::cam::server::CamServer>(options);
    auto& app = server_->application();
    Value machine = app.store().machine();
    machine["minimum_part_width"] = 30;
    machine["minimum_part_height"] = 30;
    app.save_machine(Value{{"machine", machine}, {"base_revision", app.store().project()["revision"]}});
    Value project = app.store().project();
    for (const auto& p : plates) project["plates"].push_back(p);
    app.update_project(Value{{"project", project}, {"base_revision", project["revision"]}});
    loop_ = std::thread([this] { server_->run(); });
    host_ = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    token_ = Value::parse(get("/api/state").body)["csrf"];
  }
  ~Server() {
    server_->stop();
    loop_.join();
    server_.reset();
    stdfs::remove_all(dir_);
  }
  int port() const { return server_->port(); }
  zv::cam::server::CamApplication& app() { return server_->application(); }
  std::string plate_id(std::size_t i) { return app().store().project()["plates"][i]["id"]; }
  // One request per connection, as the CAM page's requests are served (a bare server would keep it open).
  std::string get_request(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n";
  }
  Reply get(const std::string& target) const { return exchange(port(), get_request(target)); }
  Reply post(const std::string& target, const Value& body) const {
    const std::string text = body.dump();
    return exchange(port(), "POST " + target + " HTTP/1.1\r\n" + host_ +
                                "Origin: http://127.0.0.1:" + std::to_string(port()) + "\r\nX-Zelvaro-CSRF: " + token_ +
                                "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
  }

 private:
  stdfs::path dir_;
  std::unique_ptr<zv::cam::server::CamServer> server_;
  std::thread loop_;
  std::string host_;
  std::string token_;
};

const Value& machine30() {
  static const Value m = zv::cam::bench::bench_machine();
  return m;
}

// The sample kitchen's plate with the most elements.
const Value& kitchen_plate() {
  static const Value plate = [] {
    const auto plates = zv::cam::kitchen::plates(ZV_SAMPLES_DIR, machine30());
    Value best;
    for (const auto& p : plates)
      if (best.is_null() || p.plate["elements"].size() > best["elements"].size()) best = p.plate;
    return best;
  }();
  return plate;
}

void BM_AnalysisResidentSize(benchmark::State& state) {
  if (kitchen_plate().is_null()) return state.SkipWithError("sample job not present");
  const int total = static_cast<int>(state.range(0));
  const int client_count = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Server server(std::vector<Value>{kitchen_plate()});
    const Value request{{"plate_id", server.plate_id(0)}};
    const Reply first = server.post("/api/analyse", request);
    if (first.status != 200) return state.SkipWithError("analysis failed");
    const double after_first = rss_mb();
    std::atomic<int> next{1}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < client_count; ++c) {
      clients.emplace_back([&] {
        while (next.fetch_add(1) < total) failed += server.post("/api/analyse", request).status != 200;
      });
    }
    for (auto& t : clients) t.join();
    if (failed != 0) return state.SkipWithError("analyses failed");
    const double after_all = rss_mb();
    state.counters["reply_MB"] = static_cast<double>(first.body.size()) / 1e6;
    state.counters["rss_first_MB"] = after_first;
    state.counters["rss_after_MB"] = after_all;
    state.counters["rss_ratio"] = after_all / after_first;
  }
}
// Arguments: analyses, clients sending them at once.
BENCHMARK(BM_AnalysisResidentSize)
    ->Args({300, 1})
    ->Args({300, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_NearLimitAnalysisRoute(benchmark::State& state) {
  const Value plate = zv::cam::bench::dense_plate();
  for (auto _ : state) {
    Server server(std::vector<Value>{plate});
    const Value& stored = server.app().store().project()["plates"][0];
    const Value machine = server.app().store().machine();
    auto t0 = Clock::now();
    const auto planned = zv::cam::analyse_plate(stored, machine);
    const double planning_ms = ms_since(t0);
    const double segments = static_cast<double>(planned.segments.size());
    const double before = rss_mb();
    const Value request{{"plate_id", server.plate_id(0)}};
    std::vector<double> route_ms;
    std::size_t bytes = 0;
    double first_peak = 0;
    for (int i = 0; i < state.range(0); ++i) {
      t0 = Clock::now();
      const Reply r = server.post("/api/analyse", request);
      route_ms.push_back(ms_since(t0));
      if (r.status != 200) return state.SkipWithError("analysis failed");
      bytes = r.body.size();
      if (i == 0) first_peak = peak_rss_mb();
    }
    state.counters["segments"] = segments;
    state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["planning_ms"] = planning_ms;
    state.counters["route_ms_median"] = percentile(route_ms, 0.5);
    state.counters["route_over_planning"] = percentile(route_ms, 0.5) / planning_ms;
    // The client's copy of the reply counts in this process too.
    state.counters["first_peak_rise_MB"] = first_peak - before;
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["rss_after_MB"] = rss_mb();
  }
}
BENCHMARK(BM_NearLimitAnalysisRoute)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the route's time goes beyond the planning, each step timed on its own (medians): the planning, the
// direct writer over the planned segments, the application's whole reply text (planning and writing), and the
// route through HTTP.
void BM_NearLimitRouteParts(benchmark::State& state) {
  const Value plate = zv::cam::bench::dense_plate();
  for (auto _ : state) {
    Server server(std::vector<Value>{plate});
    const Value& stored = server.app().store().project()["plates"][0];
    const Value machine = server.app().store().machine();
    const Value request{{"plate_id", server.plate_id(0)}};
    std::vector<double> planning_ms, writer_ms, text_ms, route_ms;
    for (int i = 0; i < state.range(0); ++i) {
      auto t0 = Clock::now();
      const auto planned = zv::cam::analyse_plate(stored, machine);
      planning_ms.push_back(ms_since(t0));
      t0 = Clock::now();
      benchmark::DoNotOptimize(zv::cam::analysis_json(planned, zv::json::Layout::Compact).size());
      writer_ms.push_back(ms_since(t0));
      t0 = Clock::now();
      benchmark::DoNotOptimize(server.app().analyse_text(server.plate_id(0), Value{{"ok", true}}).size());
      text_ms.push_back(ms_since(t0));
      t0 = Clock::now();
      if (server.post("/api/analyse", request).status != 200) return state.SkipWithError("analysis failed");
      route_ms.push_back(ms_since(t0));
    }
    const double planning = percentile(planning_ms, 0.5);
    state.counters["planning_ms"] = planning;
    state.counters["writer_ms"] = percentile(writer_ms, 0.5);
    state.counters["reply_text_ms"] = percentile(text_ms, 0.5);
    state.counters["route_ms"] = percentile(route_ms, 0.5);
    state.counters["route_over_planning"] = percentile(route_ms, 0.5) / planning;
  }
}
BENCHMARK(BM_NearLimitRouteParts)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: open connections, and whether they trickle one byte of a head every second.
void BM_HealthUnderOpenConnections(benchmark::State& state) {
  const std::size_t limit = zv::platform::raise_open_files_limit();
  const auto count = static_cast<std::size_t>(state.range(0));
  if (limit < 2 * count + 64) return state.SkipWithError("too few open files allowed");
  const bool trickle = state.range(1) != 0;
  for (auto _ : state) {
    Server server(std::vector<Value>{});
    std::vector<zv::platform::Socket> open;
    for (std::size_t i = 0; i < count; ++i) open.push_back(zv::platform::connect_loopback(server.port()));
    std::atomic<bool> done{false};
    std::thread trickler([&] {
      const std::string head = "GET /api/health HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaa";
      for (std::size_t k = 0; trickle && k < head.size() && !done; ++k) {
        for (auto& s : open) zv::platform::send_all(s, {std::string_view(&head[k], 1)}, Clock::now());
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < 50; ++i) {
      const auto t0 = Clock::now();
      failed += server.get("/api/health").status != 200;
      ms.push_back(ms_since(t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    trickler.join();
    state.counters["health_p50_ms"] = percentile(ms, 0.5);
    state.counters["health_p99_ms"] = percentile(ms, 0.99);
    state.counters["health_max_ms"] = percentile(ms, 1.0);
    state.counters["failed"] = failed;
  }
}
BENCHMARK(BM_HealthUnderOpenConnections)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Requests of one server, gathered over several rounds.
struct LoadFigures {
  int requests = 0;
  int failed = 0;
  double seconds = 0;
  double cpu_ms = 0;  // process CPU, the clients' share included
  std::vector<double> ms;

  double per_second() const { return requests / seconds; }
  double median_ms() const { return percentile(ms, 0.5); }
  double cpu_us_per_request() const { return cpu_ms * 1000.0 / requests; }
};

// One round of `total` requests from `clients` clients at once.
void state_reads(int port, const std::string& request, int clients, int total, LoadFigures& out) {
  std::atomic<int> next{0}, failed{0};
  std::vector<std::vector<double>> ms(static_cast<std::size_t>(clients));
  const double cpu0 = process_cpu_ms();
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (next.fetch_add(1) < total) {
        const auto r0 = Clock::now();
        failed += exchange(port, request).status != 200;
        ms[static_cast<std::size_t>(c)].push_back(ms_since(r0));
      }
    });
  }
  for (auto& t : threads) t.join();
  out.seconds += ms_since(t0) / 1000.0;
  out.cpu_ms += process_cpu_ms() - cpu0;
  out.requests += total;
  out.failed += failed.load();
  for (const auto& v : ms) out.ms.insert(out.ms.end(), v.begin(), v.end());
}

// State reads of the kitchen project against a bare cpp-httplib server that answers the same status, headers and
// body from memory. The two take turns in rounds of 100 requests, so that a change of the machine's load falls on
// both. Also times the state's text alone (the part made under the application lock).
void BM_StateReadsAgainstBareServer(benchmark::State& state) {
  const auto plates = zv::cam::kitchen::plates(ZV_SAMPLES_DIR, machine30());
  std::vector<Value> values;
  for (const auto& p : plates) values.push_back(p.plate);
  const int clients = static_cast<int>(state.range(0));
  constexpr int kRequests = 1000;
  constexpr int kRound = 100;
  for (auto _ : state) {
    Server server(values);
    const std::string request = server.get_request("/api/state");
    const Reply sample = server.get("/api/state");
    if (sample.status != 200) return state.SkipWithError("state failed");

    httplib::Server bare;
    bare.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("X-Frame-Options", "DENY");
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_header("Cross-Origin-Opener-Policy", "same-origin");
      res.set_header("Content-Security-Policy", "default-src 'self'");
      res.set_content(sample.body, "application/json; charset=utf-8");
    });
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    LoadFigures floor, ours;
    double overflows = 0;
    for (int done = 0; done < kRequests; done += kRound) {
      state_reads(bare_port, request, clients, kRound, floor);
      const double overflows_before = listen_overflows();
      state_reads(server.port(), request, clients, kRound, ours);
      overflows += listen_overflows() - overflows_before;
    }
    bare.stop();
    bare_loop.join();

    std::vector<double> text_us;
    for (int i = 0; i < 200; ++i) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(server.app().state_reply().state.size());
      text_us.push_back(ms_since(t0) * 1000.0);
    }
    state.counters["state_KB"] = static_cast<double>(sample.body.size()) / 1e3;
    state.counters["bare_per_s"] = floor.per_second();
    state.counters["cam_per_s"] = ours.per_second();
    state.counters["throughput_ratio"] = ours.per_second() / floor.per_second();
    state.counters["bare_median_ms"] = floor.median_ms();
    state.counters["cam_median_ms"] = ours.median_ms();
    state.counters["median_ratio"] = ours.median_ms() / floor.median_ms();
    state.counters["bare_cpu_us_per_request"] = floor.cpu_us_per_request();
    state.counters["cam_cpu_us_per_request"] = ours.cpu_us_per_request();
    state.counters["state_text_under_lock_us"] = percentile(text_us, 0.5);
    state.counters["listen_overflows"] = overflows;
    state.counters["failed"] = floor.failed + ours.failed;
  }
}
BENCHMARK(BM_StateReadsAgainstBareServer)->Arg(4)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
