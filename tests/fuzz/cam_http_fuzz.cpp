// Fuzz target: the CAM HTTP interface's request checks and routing over arbitrary requests.
// Input: "METHOD TARGET" on the first line, header lines "Name: value", an empty line, then the body.
// A POST from the page carries the token "fuzz-token"; the application works on a throw-away store.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zelvaro/cam/server/application.h"
#include "zelvaro/cam/server/http.h"
#include "zelvaro/json/json.h"

namespace {

using namespace zv::cam::server;

// A request body held in memory that can be taken once: after a successful read or a drain,
// further reads fail.
class Body final : public BodySource {
 public:
  explicit Body(std::string bytes) : bytes_(std::move(bytes)) {}
  bool read(std::size_t length, std::string& out) override {
    // Asking for more bytes than there are fails, as with a body cut short, and leaves the body
    // unread.
    if (used_ || length > bytes_.size()) return false;
    used_ = true;
    out = bytes_.substr(0, length);
    return true;
  }
  void drain(std::size_t) override { used_ = true; }

 private:
  std::string bytes_;
  bool used_ = false;
};

// The process id keeps fuzzers running side by side in separate directories.
std::filesystem::path data_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zv-fuzz-cam-http-" + std::to_string(::getpid()));
    // The path is built again because atexit takes a plain function, which can capture nothing,
    // and because dir, finished after this registration, is destroyed before the handler runs.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("zv-fuzz-cam-http-" + std::to_string(::getpid())), ec);
    });
    return d;
  }();
  return dir;
}

// Built once and kept for the whole process, so what one input stores is still there for the next.
const RequestHandler& handler() {
  static CamApplication* app = [] {
    auto* a = new CamApplication(zv::cam::Store(data_dir()));
    a->set_folder_chooser(
        [](const std::filesystem::path&, const std::shared_ptr<zv::platform::RunStop>&) { return std::string(); });
    return a;
  }();
  static const RequestHandler h(*app, "fuzz-token", 8080, data_dir() / "static");
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Request request;
  std::size_t pos = input.find('\n');
  // Without a newline the whole input is the first line, and there are no headers and no body.
  const std::string first = input.substr(0, pos);
  const auto space = first.find(' ');
  request.method = first.substr(0, space);
  request.target = space == std::string::npos ? std::string() : first.substr(space + 1);
  std::string body;
  // "POST /x\nA: 1\n\nhi" gives one header, A with value "1", then the empty line, then the body
  // "hi". Lines end at '\n' alone, so a '\r' stays in the header value and a line holding only
  // '\r' does not end the headers.
  while (pos != std::string::npos) {
    const std::size_t start = pos + 1;
    pos = input.find('\n', start);
    const std::string line = input.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (line.empty()) {
      body = pos == std::string::npos ? std::string() : input.substr(pos + 1);
      break;
    }
    const auto colon = line.find(':');
    // A line without a colon is dropped and reading goes on, so a malformed header does not hide
    // the ones after it.
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.push_back({line.substr(0, colon), value});
  }
  Body source(body);
  const Reply reply = handler().handle(request, source);

  // The closed list of statuses the handler may return; a new one has to be added here or the
  // target aborts.
  switch (reply.status) {
    case 200:
    case 400:
    case 403:
    case 404:
    case 409:
    case 500:
    case 501:
      break;
    default:
      std::abort();
  }
  if (reply.content_type.rfind("application/json", 0) == 0) {
    const auto v = zv::json::try_parse(reply.bytes());
    if (!v || !v->is_object() || !v->contains("ok")) std::abort();
    // A JSON reply other than 200 must say "ok": false and carry its error as a string.
    if (reply.status != 200 && ((*v)["ok"] != false || !(*v)["error"].is_string())) std::abort();
  }
  // Nothing is carried out for a POST that lacks the page's Host, Origin and token.
  if (request.method == "POST" && reply.status != 403) {
    // Exactly one of each is required, so a repeated header fails even when both copies hold the
    // right value.
    const auto tokens = request.values("X-Zelvaro-CSRF");
    const auto origins = request.values("Origin");
    if (tokens.size() != 1 || tokens[0] != "fuzz-token" || origins.size() != 1 || origins[0] != "http://127.0.0.1:8080")
      std::abort();
  }
  // A successful GET must answer in JSON here; a 200 with another content type aborts.
  if (request.method == "GET" && reply.status == 200 && reply.content_type.rfind("application/json", 0) != 0)
    std::abort();
  return 0;
}
