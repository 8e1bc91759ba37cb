#pragma once
// One HTTP(S) client over libcurl for the whole project.
// Rules: only the schemes a request allows (never libcurl's default list), redirects followed only when
// asked and then by our own loop (so secret headers can be held back from other origins), time-outs per
// wait, exact Content-Length for uploads, cancellation through a callback, peer verification always on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::net {

// A failure of the exchange itself (no reply to judge). `kind` tells callers what happened.
class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    transport,      // name resolution, connection, TLS, time-out, reset, protocol
    bad_address,    // not a usable absolute address, or a scheme the request does not allow
    bad_header,     // a header value with control characters (never sent)
    cancelled,      // the cancel callback asked to stop
    source_failed,  // the upload source failed (read error, file changed); see source_error()
    too_large       // the reply's body in memory passed Request::max_body
  };
  HttpError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Supplies an upload body piece by piece: fills up to `size` bytes, returns how many (0 = end).
// Throwing aborts the transfer; the exception is rethrown from perform().
using BodySource = std::function<std::size_t(char* buffer, std::size_t size)>;

// Receives the body of a successful (2xx) reply as it arrives. Throwing aborts the transfer and the
// exception is rethrown from perform().
using BodySink = std::function<void(std::string_view chunk)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Headers sent only while the request stays on the origin (scheme, host, port) of `url`.
  Headers origin_headers;
  std::optional<std::string> body;  // in-memory body
  BodySource body_source;           // streamed body of exactly `body_size` bytes
  std::uint64_t body_size = 0;
  std::vector<std::string> schemes = {"https"};  // allowed schemes, also for redirect targets
  int max_redirects = 0;                         // 0: a 3xx reply is returned as it is
  std::chrono::seconds timeout{45};              // for connecting and for each wait on the connection
  BodySink sink;                                 // when set, a 2xx body goes here instead of Response::body
  // With a sink: asked once with the status of a 2xx reply before its first body byte; false closes the
  // reply unread and perform() returns it (status and headers, no body).
  std::function<bool(long status)> accept_body;
  std::size_t max_body = 0;  // when set, a longer body in memory aborts with Kind::too_large
};

struct Response {
  long status = 0;
  std::string body;  // whole body (for a request with a sink: only a non-2xx body)
  Headers headers;   // header lines of the final reply, names as sent
  std::string url;   // address of the final reply
};

struct ClientOptions {
  std::optional<std::filesystem::path> ca_file;  // tests only: trust this CA file instead of the system's
  std::function<bool()> cancel;                  // polled during transfers; true = stop now
};

class HttpClient {
 public:
  HttpClient() = default;
  explicit HttpClient(ClientOptions options);

  // Runs once per process before any thread starts; perform() calls it too.
  static void global_init();

  Response perform(const Request& request) const;

  const ClientOptions& options() const noexcept { return options_; }

 private:
  ClientOptions options_;
};

// Scheme, host and port of an absolute address (scheme and host lower-cased, default ports filled in).
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(const std::string& url);

// True when the value can go into a header line: no character below U+0020 and no U+007F.
bool header_value_ok(std::string_view value) noexcept;

// Process-wide test hook: when set (tests only), every HttpClient trusts this CA file.
void set_test_ca_file(std::optional<std::filesystem::path> file);

}  // namespace zv::net
