// The CAM server's limits, each figure beside its floor:
// - resident size over 300 analyses of the largest sample-kitchen plate from 1 and 8 clients (after the first,
//   after all);
// - 20 analyses of a plate near the segment limit through HTTP against the planning alone, with the peak size;
// - /api/health from a new client while 1 000 connections stay idle or trickle their heads;
// - GET /api/state from 4 and 20 clients against a bare cpp-httplib server answering the same bytes, with the
//   library's listen queue and with the system's longest;
// - an operator's vector edits at the document limits through HTTP, to the last byte of their state replies.
// Run one at a time (--benchmark_filter) when the peak resident size matters.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/cam/kitchen_plates.h"
#include "../cam/cam_limits.h"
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
  std::string head;  // status line and header lines, without the blank line
  std::string body;
};

// When the parts of one exchange ended, in ms from its start: the connection made (the server's listen queue
// and the system's connection set-up), the first bytes of the reply in (the server's work on the request and
// its reply head), the last byte in (the rest of the reply).
struct Steps {
  double connected = 0;
  double first_byte = 0;
  double last_byte = 0;
};

// One request on a connection of its own. The body is read into one buffer of the announced length, as a
// browser keeps a reply, so the client's copies do not count against the server.
Reply exchange(int port, const std::string& request, Steps* steps = nullptr) {
  Reply r;
  const auto t0 = Clock::now();
  zv::platform::Socket s = zv::platform::connect_loopback(port);
  if (steps) steps->connected = ms_since(t0);
  const auto end = Clock::now() + std::chrono::seconds(120);
  if (!s.valid() || !zv::platform::send_all(s, {request}, end)) return r;
  std::string raw;
  char buf[65536];
  std::size_t head = std::string::npos;
  while (head == std::string::npos) {
    const long n = zv::platform::receive(s, buf, sizeof buf, end);
    if (n <= 0) return r;
    if (steps && raw.empty()) steps->first_byte = ms_since(t0);
    raw.append(buf, static_cast<std::size_t>(n));
    head = raw.find("\r\n\r\n");
  }
  if (raw.size() < 12) return r;
  r.status = std::stoi(raw.substr(9, 3));
  r.head = raw.substr(0, head);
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
  if (steps) steps->last_byte = ms_since(t0);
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
  Reply post(const std::string& target, const Value& body, Steps* steps = nullptr) const {
    const std::string text = body.dump();
    return exchange(port(),
                    "POST " + target + " HTTP/1.1\r\n" + host_ + "Origin: http://127.0.0.1:" + std::to_string(port()) +
                        "\r\nX-Zelvaro-CSRF: " + token_ + "\r\nContent-Length: " + std::to_string(text.size()) +
                        "\r\n\r\n" + text,
                    steps);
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
    state.counters["rss_before_MB"] = before;
    state.counters["rss_after_MB"] = rss_mb();
    state.counters["rss_after_over_reply"] = rss_mb() * 1024.0 * 1024.0 / static_cast<double>(bytes);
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

// One vector edit of each kind at the document limits as the CAM page sends it: from the request to the last
// byte of the state reply read. Between the edits the project is put back and its saves are let finish, as
// between an operator's edits.
void BM_EditThroughHttpAtLimits(benchmark::State& state) {
  const zv::cam::bench::EditCase& c = zv::cam::bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  Server server(std::vector<Value>{});
  zv::cam::server::CamApplication& app = server.app();
  Value source = zv::cam::bench::edit_source(c);
  source["id"] = app.store().project()["id"];
  source["machine_id"] = app.store().project()["machine_id"];
  Value request = {{"plate_id", "p0"},
                   {"element_id", "e"},
                   {"operation_id", c.operation ? c.operation : ""},
                   {"action", c.action},
                   {"data", Value::parse(c.data)}};
  std::vector<double> edit_ms, first_byte_ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Through the server too, so that the project is replaced on the thread that does its work, as it is.
    if (server.post("/api/project", Value{{"project", source}, {"base_revision", app.store().project()["revision"]}})
            .status != 200)
      return state.SkipWithError("project refused");
    request["base_revision"] = app.store().project()["revision"];
    app.store().wait_for_writes();
    state.ResumeTiming();
    Steps steps;
    const Reply r = server.post("/api/edit-geometry", request, &steps);
    edit_ms.push_back(steps.last_byte);
    first_byte_ms.push_back(steps.first_byte);
    if (r.status != 200) return state.SkipWithError(("edit refused: " + r.body.substr(0, 200)).c_str());
    bytes = r.body.size();
  }
  state.counters["median_ms"] = percentile(edit_ms, 0.5);
  state.counters["p90_ms"] = percentile(edit_ms, 0.9);
  state.counters["max_ms"] = percentile(edit_ms, 1.0);
  state.counters["first_byte_ms"] = percentile(first_byte_ms, 0.5);
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EditThroughHttpAtLimits)->DenseRange(0, 11)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The page's requests (health, state, a front-end file, an edit) while more connections than the bound are held by
// clients that do not finish: POSTs from outside announcing a body they do not send, state reads whose reply is
// never read, connections that send nothing or trickle their heads, and a flood of new connections that close at
// once. Argument: held connections (twice the server's bound of 1 024 when the open-files limit allows). The first
// request, sent right after the held connections, is reported on its own.
void BM_PageUnderHeldConnections(benchmark::State& state) {
  const std::size_t limit = zv::platform::raise_open_files_limit();
  const auto count = static_cast<std::size_t>(state.range(0));
  if (limit < 2 * count + 256) return state.SkipWithError("too few open files allowed");
  for (auto _ : state) {
    Server server(std::vector<Value>{});
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    std::vector<zv::platform::Socket> held;
    for (std::size_t i = 0; i < count; ++i) {
      held.push_back(zv::platform::connect_loopback(server.port()));
      std::string bytes;
      switch (i % 4) {
        case 0:
          bytes = "POST /api/project HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n{";
          break;
        case 1:
          bytes = "GET /api/state HTTP/1.1\r\n" + host + "\r\n";
          break;
        case 2:
          bytes = "GET /api/health HTTP/1.1\r\nX-Slow: a";
          break;
        default:
          break;
      }
      if (!bytes.empty()) zv::platform::send_all(held.back(), {bytes}, Clock::now() + std::chrono::seconds(1));
    }
    std::atomic<bool> done{false};
    std::thread flood([&] {
      while (!done) {
        zv::platform::Socket s = zv::platform::connect_loopback(server.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // The first request waits in the listen queue behind the held connections, which the server takes one by one;
    // the others come once it has.
    const auto first0 = Clock::now();
    const int first_status = server.get("/api/health").status;
    state.counters["page_first_ms"] = ms_since(first0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> ms;
    int failed = first_status != 200;
    int refused = first_status == 503;
    for (int i = 0; i < 100; ++i) {
      const auto t0 = Clock::now();
      Reply r;
      switch (i % 4) {
        case 0:
          r = server.get("/api/health");
          break;
        case 1:
          r = server.get("/api/state");
          break;
        case 2:
          r = server.get("/index.html");
          break;
        default:
          r = server.post("/api/project", Value{{"base_revision", -1}, {"project", Value::object()}});
          break;
      }
      ms.push_back(ms_since(t0));
      refused += r.status == 503;
      // The edit is stale on purpose (409): it is answered without changing the project.
      failed += r.status == 0 || r.status == 503;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    flood.join();
    state.counters["page_p50_ms"] = percentile(ms, 0.5);
    state.counters["page_p99_ms"] = percentile(ms, 0.99);
    state.counters["page_max_ms"] = percentile(ms, 1.0);
    state.counters["failed"] = failed;
    state.counters["refused"] = refused;
  }
}
BENCHMARK(BM_PageUnderHeldConnections)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Requests of one server, gathered over several rounds.
struct LoadFigures {
  int requests = 0;
  int failed = 0;
  double seconds = 0;
  double cpu_ms = 0;  // process CPU, the clients' share included
  double overflows = 0;
  std::vector<double> ms;
  std::vector<double> connected_ms;
  std::vector<double> first_byte_ms;

  double per_second() const { return requests / seconds; }
  double median_ms() const { return percentile(ms, 0.5); }
  double p90_ms() const { return percentile(ms, 0.9); }
  double cpu_us_per_request() const { return cpu_ms * 1000.0 / requests; }
};

// One round of `total` requests from `clients` clients at once.
void state_reads(int port, const std::string& request, int clients, int total, LoadFigures& out) {
  std::atomic<int> next{0}, failed{0};
  std::vector<std::vector<Steps>> steps(static_cast<std::size_t>(clients));
  const double overflows0 = listen_overflows();
  const double cpu0 = process_cpu_ms();
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (next.fetch_add(1) < total) {
        Steps one;
        failed += exchange(port, request, &one).status != 200;
        steps[static_cast<std::size_t>(c)].push_back(one);
      }
    });
  }
  for (auto& t : threads) t.join();
  out.seconds += ms_since(t0) / 1000.0;
  out.cpu_ms += process_cpu_ms() - cpu0;
  out.overflows += listen_overflows() - overflows0;
  out.requests += total;
  out.failed += failed.load();
  for (const auto& v : steps) {
    for (const Steps& one : v) {
      out.ms.push_back(one.last_byte);
      out.connected_ms.push_back(one.connected);
      out.first_byte_ms.push_back(one.first_byte);
    }
  }
}

// The listening socket of this process bound to 127.0.0.1:port, or -1.
int listening_socket(int port) {
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in addr{};
    socklen_t addr_size = sizeof addr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_size) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) == port) return fd;
  }
  return -1;
}

// A bare cpp-httplib server on a free loopback port that answers GET /api/state with `body` and the header
// lines of `head` (a reply head of the CAM server: its Server, Date and security headers; the library writes
// Content-Type, Content-Length and Connection itself). With `wide_queue` its listen queue is made as long as
// the system allows, as the CAM server's is; otherwise it keeps the library's (5).
class BareServer {
 public:
  BareServer(const std::string& head, const std::string& body, bool wide_queue) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);  // the status line
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == "content-type" || lower == "content-length" || lower == "connection") continue;
      headers.emplace_back(std::move(name), line.substr(line.find_first_not_of(' ', colon + 1)));
    }
    server_.Get("/api/state", [headers, body](const httplib::Request&, httplib::Response& res) {
      for (const auto& [name, value] : headers) res.set_header(name.c_str(), value);
      res.set_content(body, "application/json; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (wide_queue) {
      // Linux takes a second listen() on a listening socket as a new queue length.
      const int fd = listening_socket(port_);
      if (fd < 0 || ::listen(fd, SOMAXCONN) != 0) throw std::runtime_error("listen queue not widened");
    }
    loop_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BareServer() {
    server_.stop();
    loop_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread loop_;
};

void report(benchmark::State& state, const std::string& name, const LoadFigures& f) {
  state.counters[name + "_per_s"] = f.per_second();
  state.counters[name + "_median_ms"] = f.median_ms();
  state.counters[name + "_p90_ms"] = f.p90_ms();
  state.counters[name + "_connect_median_ms"] = percentile(f.connected_ms, 0.5);
  state.counters[name + "_first_byte_median_ms"] = percentile(f.first_byte_ms, 0.5);
  state.counters[name + "_cpu_us_per_request"] = f.cpu_us_per_request();
  state.counters[name + "_listen_overflows"] = f.overflows;
}

// State reads of the kitchen project against a bare cpp-httplib server that answers the same status, headers and
// body from memory, once with the library's listen queue of 5 ("bare") and once with the system's longest, as
// the CAM server has ("bare_wide"). With more clients than the short queue holds, connections that find it full
// wait a second or more for the system to try again, so fewer requests are in flight at the bare server: its
// median is that of a server serving a few clients at a time, and its throughput falls. The servers take turns
// in rounds of 100 requests, so that a change of the machine's load falls on each. Every request is timed by the
// same client from its connect to the last byte of the reply. Also times the state's text alone (made under the
// application lock after a change).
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
    BareServer bare(sample.head, sample.body, false);
    BareServer bare_wide(sample.head, sample.body, true);

    LoadFigures floor, floor_wide, ours;
    for (int done = 0; done < kRequests; done += kRound) {
      state_reads(bare.port(), request, clients, kRound, floor);
      state_reads(bare_wide.port(), request, clients, kRound, floor_wide);
      state_reads(server.port(), request, clients, kRound, ours);
    }

    std::vector<double> text_us;
    for (int i = 0; i < 200; ++i) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(server.app().state_reply().state.size());
      text_us.push_back(ms_since(t0) * 1000.0);
    }
    state.counters["state_KB"] = static_cast<double>(sample.body.size()) / 1e3;
    report(state, "bare", floor);
    report(state, "bare_wide", floor_wide);
    report(state, "cam", ours);
    state.counters["throughput_ratio"] = ours.per_second() / floor.per_second();
    state.counters["median_ratio"] = ours.median_ms() / floor.median_ms();
    state.counters["p90_ratio"] = ours.p90_ms() / floor.p90_ms();
    state.counters["wide_throughput_ratio"] = ours.per_second() / floor_wide.per_second();
    state.counters["wide_median_ratio"] = ours.median_ms() / floor_wide.median_ms();
    state.counters["wide_p90_ratio"] = ours.p90_ms() / floor_wide.p90_ms();
    state.counters["state_text_under_lock_us"] = percentile(text_us, 0.5);
    state.counters["failed"] = floor.failed + floor_wide.failed + ours.failed;
  }
}
BENCHMARK(BM_StateReadsAgainstBareServer)->Arg(4)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
