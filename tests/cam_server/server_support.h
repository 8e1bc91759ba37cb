#pragma once
// Helpers of the CAM server tests: stand-in plate services, a running server and a raw HTTP client.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "zelvaro/cam/server/application.h"
#include "zelvaro/cam/server/serve.h"
#include "zelvaro/testing/testing.h"

namespace zv::cam::testing {

using Value = zv::json::Value;

// Plate services that make predictable plates and analyses:
// - import: content "" is refused; a plate 2800 x 2070 x 18 named after the file with one 600 x 400 element;
//   content holding "WARN" gives a warning twice.
// - analysis: a plate without elements has the one error of an empty plate; an element whose name begins with
//   "Błąd" gives six errors; otherwise two segments and a timing. `analysis_hook` runs inside each analysis.
struct FakeEngine {
  std::shared_ptr<std::function<void()>> analysis_hook = std::make_shared<std::function<void()>>();
  // Errors every analysis reports in addition (a machine change that breaks approved plates).
  std::shared_ptr<std::vector<std::string>> forced_errors = std::make_shared<std::vector<std::string>>();
  server::CamEngine engine() const;
};

// Small parsed HTTP reply.
struct HttpReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string raw;
  std::string header(const std::string& lower_name) const;
  Value json() const;
};

// A client connection of the tests to 127.0.0.1 (the system's socket, closed when destroyed). The calls below
// never raise a signal and never block past their wait.
class TestSocket {
 public:
  TestSocket() = default;
  explicit TestSocket(std::intptr_t handle) : handle_(handle) {}
  TestSocket(TestSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  TestSocket& operator=(TestSocket&& other) noexcept;
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;
  ~TestSocket() { close(); }

  bool valid() const { return handle_ >= 0; }
  std::intptr_t handle() const { return handle_; }
  void close();

 private:
  std::intptr_t handle_ = -1;
};

// A connected socket to 127.0.0.1:port (an empty one on failure); with `receive_buffer` > 0 its receive buffer is
// that small, so that a server's reply waits for the client to read; with `send_buffer` > 0 its send buffer is,
// so that what the client sends waits for the server to read.
TestSocket connect_local(int port, int receive_buffer = 0, int send_buffer = 0);
// Sends every byte, waiting while the buffers are full; stops at the first failure (the peer gone). The count sent.
std::size_t send_text(const TestSocket& socket, std::string_view bytes);
// Sends what the buffers take now; false when the peer is gone (a full buffer is not a failure).
bool send_now(const TestSocket& socket, std::string_view bytes);
// Whether bytes or the end of the stream can be read (`readable`), or bytes can be sent, within the wait.
bool wait_readable(const TestSocket& socket, std::chrono::milliseconds wait);
bool wait_writable(const TestSocket& socket, std::chrono::milliseconds wait);
// Receives up to `size` bytes waiting up to `wait`: the count, 0 at the end of the stream, -1 on an error or when
// nothing came.
long receive_some(const TestSocket& socket, char* data, std::size_t size, std::chrono::milliseconds wait);
// Whether the server has closed the connection (its end read, or a reset) within the wait; bytes that come
// first are read and dropped.
bool closed_by_server(const TestSocket& socket, std::chrono::milliseconds wait);

// Sends raw bytes to 127.0.0.1:port, reads the reply to its end (or the time-out) and parses it.
HttpReply raw_exchange(int port, const std::string& bytes,
                       std::chrono::milliseconds timeout = std::chrono::seconds(120));
// The same with the bytes sent in pieces, `pause` apart.
HttpReply raw_exchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause,
                       std::chrono::milliseconds timeout = std::chrono::seconds(120));
// Reads a reply from a connected socket to its end (or the time-out) and parses it; the socket stays open.
HttpReply read_reply(const TestSocket& socket, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A CAM server over a temporary data folder, served on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(server::ServeOptions options = {}, bool with_fake_engine = true);
  ~RunningServer();

  int port() const { return server_->port(); }
  server::CamApplication& app() { return server_->application(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  FakeEngine& fake() { return fake_; }

  std::string host() const;
  std::string origin() const;
  // The token from GET /api/state.
  std::string token();

  HttpReply get(const std::string& target);
  // A POST from the CAM page (Host, Origin, token right) with a JSON body text.
  HttpReply post(const std::string& target, const std::string& body);
  HttpReply post_json(const std::string& target, const Value& body) { return post(target, body.dump()); }
  // The current revision of the active project.
  long long revision();

 private:
  zv::testing::TempDir temp_;
  std::filesystem::path data_dir_;
  FakeEngine fake_;
  std::unique_ptr<server::CamServer> server_;
  std::thread loop_;
  std::string token_;
};

// The folder with the seven front-end files as the build assembles them (app.js joined from its sources).
std::filesystem::path source_static_dir();

}  // namespace zv::cam::testing
