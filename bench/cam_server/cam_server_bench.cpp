// The CAM server under load: 20 clients send 1000 requests (half state reads, three in ten edits that reload
// on a stale revision, two in ten plate analyses). Latency percentiles per kind are reported as counters (ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "zelvaro/cam/server/serve.h"
#include "zelvaro/json/json.h"

namespace {

using Value = zv::json::Value;

// A status of 0 means that no usable reply came: the connection failed or the head was incomplete.
struct Reply {
  int status = 0;
  std::string body;
};

// Sends one request on a connection of its own and reads until the other side closes it. It relies
// on the server closing after each reply, as it doesn't look at Content-Length.
Reply exchange(int port, const std::string& request) {
  Reply r;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return r;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const auto head = raw.find("\r\n\r\n");
  // The status digits follow the nine characters of "HTTP/1.1 ", so at least 12 bytes are needed
  // before they can be read.
  if (raw.size() < 12 || head == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  r.body = raw.substr(head + 4);
  return r;
}

void BM_CamServerMixedLoad(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("zv-bench-cam-" + std::to_string(::getpid()));
  std::map<std::string, std::vector<double>> latency;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    zv::cam::server::ServeOptions options;
    options.data_dir = dir;
    options.static_dir = dir;
    zv::cam::server::CamServer server(options);
    std::thread loop([&] { server.run(); });
    const std::string p = std::to_string(server.port());
    const std::string host = "Host: 127.0.0.1:" + p + "\r\n";
    auto get = [&](const std::string& t) {
      return exchange(server.port(), "GET " + t + " HTTP/1.1\r\n" + host + "\r\n");
    };
    // Every POST below carries this token in a header, so the state has to be read first.
    const std::string token = Value::parse(get("/api/state").body)["csrf"];
    auto post = [&](const std::string& t, const Value& body) {
      const std::string text = body.dump();
      return exchange(server.port(), "POST " + t + " HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + p +
                                         "\r\nX-Zelvaro-CSRF: " + token +
                                         "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
    };
    // One plate with a few elements, so that the analyses plan real toolpaths.
    post("/api/add-plate", Value{{"base_revision", 0},
                                 {"width", 2800},
                                 {"height", 2070},
                                 {"name", "P"},
                                 {"thickness", 18},
                                 {"material", "Biały"}});
    Value st = Value::parse(get("/api/state").body);
    const std::string plate_id = st["project"]["plates"][0]["id"];
    for (int i = 0; i < 6; ++i) {
      // The base revisions count on the plate having made revision 1 and on each element adding
      // one. The grid has four columns: element 5 goes to x = 620, y = 520.
      post("/api/add-element", Value{{"base_revision", 1 + i},
                                     {"plate_id", plate_id},
                                     {"name", "E"},
                                     {"width", 500},
                                     {"height", 400},
                                     {"x", 20 + 600 * (i % 4)},
                                     {"y", 20 + 500 * (i / 4)}});
    }
    std::mutex mu;
    std::atomic<int> lost{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 20; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < 50; ++i) {
          // Fifty requests in a row pass through each kind five times, so a client sends 25 reads,
          // 15 edits and 10 analyses. The client number shifts the start, which mixes the kinds at
          // any moment.
          const int kind = (c + i) % 10;
          const auto t0 = std::chrono::steady_clock::now();
          std::string name = "state";
          if (kind < 5) {
            if (get("/api/state").status != 200) ++lost;
          } else if (kind < 8) {
            name = "edit";
            // A 409 means that another client saved in between; the project is then read again and
            // the edit retried without a limit. The measured time covers all the tries.
            for (;;) {
              Value project = Value::parse(get("/api/state").body)["project"];
              const long long revision = project["revision"];
              project["name"] = std::string("E").append(std::to_string(c)).append("_").append(std::to_string(i));
              const int status = post("/api/project", Value{{"project", project}, {"base_revision", revision}}).status;
              if (status == 200) break;
              if (status != 409) {
                ++lost;
                break;
              }
            }
          } else {
            name = "analyse";
            if (post("/api/analyse", Value{{"plate_id", plate_id}}).status != 200) ++lost;
          }
          const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
          // The time is taken before the lock, so waiting for other clients to store theirs isn't
          // measured.
          std::lock_guard guard(mu);
          latency[name].push_back(ms);
          latency["all"].push_back(ms);
        }
      });
    }
    // All clients must have ended before the server stops and before `latency` is read without the
    // lock.
    for (auto& t : clients) t.join();
    // A failure only marks the result; the server must still be stopped and its thread joined.
    if (lost.load() != 0) state.SkipWithError("requests failed");
    server.stop();
    loop.join();
  }
  std::filesystem::remove_all(dir);
  for (auto& [name, ms] : latency) {
    std::sort(ms.begin(), ms.end());
    // Needs the sorted list. Of the 1000 values under "all", 0.99 picks index 990. A list exists
    // only once a value was added, so the size is at least 1.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    state.counters[name + "_p50_ms"] = at(0.5);
    state.counters[name + "_p90_ms"] = at(0.9);
    state.counters[name + "_p99_ms"] = at(0.99);
    state.counters[name + "_max_ms"] = ms.back();
  }
}
BENCHMARK(BM_CamServerMixedLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
