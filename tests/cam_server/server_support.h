#pragma once
// Helpers of the CAM server tests: stand-in plate services, a running server and a raw HTTP client.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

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

// Sends raw bytes to 127.0.0.1:port, reads the reply to its end (or the time-out) and parses it.
HttpReply raw_exchange(int port, const std::string& bytes,
                       std::chrono::milliseconds timeout = std::chrono::seconds(120));
// The same with the bytes sent in pieces, `pause` apart.
HttpReply raw_exchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause,
                       std::chrono::milliseconds timeout = std::chrono::seconds(120));
// Reads a reply from a connected socket to its end (or the time-out) and parses it; the socket stays open.
HttpReply read_reply(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(120));
// A connected socket to 127.0.0.1:port (for slow clients); -1 on failure.
int connect_local(int port);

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
