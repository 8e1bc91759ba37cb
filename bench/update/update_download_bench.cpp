// Installer download over loopback TLS: the whole download (transfer, partial file, SHA-256, rename) beside
// its parts alone (the transfer into nothing, the checksum of the bytes in memory, the writes to disk), so
// that the figures show what limits it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include <zelvaro/crypto/crypto.h>
#include <zelvaro/net/http_client.h>
#include <zelvaro/testing/fake_server.h>
#include <zelvaro/update/update_client.h>

namespace {

namespace fsys = std::filesystem;

// The fixed seed makes the bytes depend on n alone, so benchmarks of equal size work on identical
// data.
std::string random_bytes(std::size_t n) {
  std::string data(n, '\0');
  std::mt19937_64 rng(7);
  for (auto& c : data) c = static_cast<char>(rng());
  return data;
}

// `body` is declared before `server`, so it is filled first and destroyed last, and the handler
// that reads it through `this` has it for the server's whole life.
struct Server {
  explicit Server(std::size_t size) : body(random_bytes(size)) {
    server.route("GET", "/Zelvaro.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    // The CA file is a process-wide setting that lets clients accept this server's certificate.
    // The destructor resets it, so requests must be made while the Server is alive, and two
    // Servers must not overlap.
    zv::net::set_test_ca_file(server.ca_file());
  }
  ~Server() { zv::net::set_test_ca_file(std::nullopt); }
  // Hashes the whole body on each call, so callers take the result once, outside the timed loop.
  // Hash and size come from the served bytes and therefore match the download.
  zv::update::UpdateInfo info() const {
    zv::update::UpdateInfo i;
    i.version = "9.9.9";
    i.download_url = server.url() + "/Zelvaro.exe";
    i.sha256 = zv::crypto::sha256_hex(body);
    i.size_bytes = body.size();
    return i;
  }
  std::string body;
  zv::testing::FakeServer server{true};
};

fsys::path scratch() {
  auto p = fsys::temp_directory_path() / "zv-bench-update";
  fsys::remove_all(p);
  fsys::create_directories(p);
  return p;
}

void BM_InstallerDownload(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Server s(size);
  const auto dir = scratch();
  zv::update::UpdateClient client("https://127.0.0.1/", "1.7.3.3", dir);
  const auto info = s.info();
  for (auto _ : state) benchmark::DoNotOptimize(client.download(info));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  fsys::remove_all(dir);
}
// Wall time is used because waiting for the server and the disk does not count as CPU time of the
// benchmark thread.
BENCHMARK(BM_InstallerDownload)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransferOnly(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Server s(size);
  for (auto _ : state) {
    // A client is built in every iteration, so its setup is part of the measured time.
    zv::net::HttpClient http;
    zv::net::Request req;
    req.url = s.server.url() + "/Zelvaro.exe";
    std::size_t got = 0;
    // The sink only adds up chunk sizes, which leaves hashing and file writing out of the figure.
    req.sink = [&](std::string_view chunk) { got += chunk.size(); };
    http.perform(req);
    // A short transfer would look like a high rate, so it is reported as an error.
    if (got != size) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_TransferOnly)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256InMemory(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string body = random_bytes(size);
  for (auto _ : state) {
    zv::crypto::Sha256 sha;
    // Feeds 1 MiB pieces, 64 of them for 64 MiB; `substr` cuts the last piece short when the size
    // is not a multiple.
    for (std::size_t at = 0; at < size; at += 1048576) sha.update(std::string_view(body).substr(at, 1048576));
    benchmark::DoNotOptimize(sha.hex_digest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Sha256InMemory)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_DiskWrite(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string body = random_bytes(size);
  const auto dir = scratch();
  const auto file = dir / "part";
  for (auto _ : state) {
    // O_TRUNC makes every iteration write the file from empty. There is no fsync, so data may
    // still sit in the page cache when the clock stops.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t at = 0; at < size; at += 1048576)
      if (::write(fd, body.data() + at, std::min<std::size_t>(1048576, size - at)) < 0) state.SkipWithError("write");
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  fsys::remove_all(dir);
}
BENCHMARK(BM_DiskWrite)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
