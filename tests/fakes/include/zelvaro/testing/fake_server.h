#pragma once
// A small HTTP(S) server on 127.0.0.1 (a port the system chooses) standing in for the production service
// in tests. Tests install a handler per method and path; every request is recorded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace zv::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // raw target with query
  std::string path;    // target cut at "?"
  std::string body;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // With `tls`, a certificate for 127.0.0.1 (one per test process) is written to a temporary folder of this
  // server; ca_file() names it. Where the build cannot serve TLS (tls_available() false), such a server listens
  // nowhere: a test that needs it skips through ZV_REQUIRE_FAKE_TLS.
  explicit FakeServer(bool tls = false);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Whether this build's fake server can serve HTTPS: not in the Windows build, which carries no OpenSSL (its
  // libcurl speaks TLS through Schannel, and no TLS server of the tests runs there).
  static constexpr bool tls_available() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    return true;
#else
    return false;
#endif
  }

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>" or "https://..."
  const std::filesystem::path& ca_file() const { return cert_file_; }

  // `path` is matched against the raw target up to "?"; unknown routes answer 404.
  void route(const std::string& method, const std::string& path, Handler handler);
  // A route for every path that begins with `prefix`, tried (longest prefix first) when no exact route fits.
  void route_prefix(const std::string& method, const std::string& prefix, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& method, const std::string& path) const;

  // For handlers that must stall: blocks until release() or the time limit.
  void hang(std::chrono::milliseconds limit);
  void release();

  void stop();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  std::filesystem::path dir_;
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;

  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, Handler, std::greater<>> prefix_routes_;  // "METHOD prefix", longest first
  std::vector<RecordedRequest> requests_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// Writes a self-signed certificate (also its own CA) for 127.0.0.1 and its key as PEM files.
void make_localhost_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);
#endif

}  // namespace zv::testing

// Skips a test that needs the HTTPS fake server where the build has none, naming why; a no-op elsewhere.
#define ZV_REQUIRE_FAKE_TLS()                                                                              \
  do {                                                                                                     \
    if (!::zv::testing::FakeServer::tls_available())                                                       \
      GTEST_SKIP() << "no HTTPS fake server in this build (no OpenSSL on Windows; libcurl uses Schannel)"; \
  } while (0)
