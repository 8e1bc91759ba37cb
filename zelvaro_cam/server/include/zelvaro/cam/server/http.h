#pragma once
// The CAM HTTP interface: request checks, routing and replies, independent of the socket layer.
//
// GET serves the CamState, a health answer and seven fixed front-end files after a Host check; every POST must
// come from the CAM page itself (Host, Origin and the per-start CSRF token) and carry a JSON object body of
// 1 to MAX_BODY bytes. Paths are routed on the raw request target and never decoded.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::cam::server {

class CamApplication;
class ReplyBuffers;

inline constexpr std::size_t MAX_BODY = 12582912;  // 12 MiB
inline constexpr std::string_view SERVER_VERSION = "ZelvaroCAM/0.1";
inline constexpr std::array<std::string_view, 7> STATIC_FILES = {
    "index.html", "app.js", "webgl.js", "styles.css", "theme.css", "editor.css", "strategies.css"};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string target;  // the raw request target
  std::vector<Header> headers;

  // Values of the header (name compared without regard to case), in order.
  std::vector<std::string_view> values(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  // A body in pieces shared with whoever keeps them (the state's text), sent in place of `body` when not empty.
  std::vector<std::shared_ptr<const std::string>> shared_body;
  std::vector<Header> extra;  // Content-Disposition of a download

  // The body's pieces in order, and its length.
  std::vector<std::string_view> parts() const;
  std::size_t size() const;
  // The whole body in one text.
  std::string bytes() const;
};

// The request body as the connection delivers it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads exactly `length` bytes; false when the connection ends or stalls first.
  virtual bool read(std::size_t length, std::string& out) = 0;
  // Reads and discards an announced body of at most `limit` bytes, so that an early reply is not lost.
  virtual void drain(std::size_t limit) = 0;
};

// The route of a target: up to the first "?" or "#", no percent-decoding; "" for a target that does not start
// with "/" (no route).
std::string_view route_path(std::string_view target);

// The front-end file a GET path names, or nullopt.
std::optional<std::string_view> static_file_for(std::string_view path);

// Content type of a front-end file by its extension.
std::string_view static_content_type(std::string_view name);

// Content-Length of a POST. Missing counts as 0; a value that is not [blanks][sign]digits[blanks], or several
// values that differ, gives nullopt.
std::optional<long long> content_length(const Request& request);

// Compares two texts in time that does not depend on where they first differ.
bool same_secret(std::string_view a, std::string_view b);

// The header block of a reply, status line to the blank line: Server, Date and Connection, then Content-Type,
// Content-Length, the six security headers in their fixed order and the reply's extra headers.
std::string reply_head(const Reply& reply);

// An error reply {"ok": false, "error": text}. Bytes of the text that are not UTF-8 (a parser's message that
// quotes a cut character) are replaced, so the reply is always valid UTF-8.
Reply error_reply(int status, std::string_view text);
// The reply to a request refused before it reaches the handler (400, 414, 431, 501, 503).
Reply refusal_reply(int status);

// Bounds of a request head: the request line, each header line and the whole head with its blank line.
inline constexpr std::size_t MAX_REQUEST_LINE = 8192;
inline constexpr std::size_t MAX_HEADER_LINE = 8192;
inline constexpr std::size_t MAX_HEAD = 65536;

// Follows a request head as its bytes arrive. Each call looks at the bytes not yet seen, so a head that
// trickles in costs no more than one that arrives at once.
class HeadScanner {
 public:
  // `received` is every byte of the connection so far (earlier bytes unchanged).
  void scan(std::string_view received);
  // The length of the head with its blank line once it is complete, else 0.
  std::size_t head_size() const { return end_; }
  // 414 or 431 once a bound is passed, else 0.
  int refusal() const { return refusal_; }

 private:
  std::size_t pos_ = 0;         // bytes looked at
  std::size_t line_start_ = 0;  // start of the line being received
  bool first_line_ = true;
  std::size_t end_ = 0;
  int refusal_ = 0;
};

// A complete request head parsed, or the status of its refusal (400 for a malformed head); header values are
// kept byte for byte as sent, without their surrounding blanks, and nothing is decoded.
struct ParsedHead {
  Request request;
  int refusal = 0;
};
ParsedHead parse_head(std::string_view head);

class RequestHandler {
 public:
  RequestHandler(CamApplication& app, std::string token, int port, std::filesystem::path static_dir);
  ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  const std::string& expected_host() const { return host_; }
  const std::string& expected_origin() const { return origin_; }

  // One request to its reply. Never throws for anything the client sends.
  Reply handle(const Request& request, BodySource& body) const;
  // The origin check of a POST: Host, Origin and the token each equal to the expected bytes.
  bool request_ok(const Request& request) const;

 private:
  Reply get(const Request& request) const;
  Reply post(const Request& request, BodySource& body) const;

  CamApplication& app_;
  // The analysis replies' text buffers, one kept for the next reply once sent.
  std::shared_ptr<ReplyBuffers> buffers_;
  std::string token_;
  std::string host_;
  std::string origin_;
  std::filesystem::path static_dir_;
};

}  // namespace zv::cam::server
