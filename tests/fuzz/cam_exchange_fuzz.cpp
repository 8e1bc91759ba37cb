// Fuzz target: one CAM server connection from its raw bytes to the bytes of its reply (head scanning and
// parsing, the handler, the reply), in process.
// Input: the bytes a client sends, as they are. They are answered once by the CAM handler (a POST from the page
// carries Host 127.0.0.1:8080 and the token "fuzz-token"; the application works on a throw-away store), and then
// fed again, whole, byte by byte and in cuts chosen from the input, to an answer that reads the body as the
// server does and writes back what it was given: every cut must give the same reply bytes.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zelvaro/cam/server/application.h"
#include "zelvaro/cam/server/exchange.h"
#include "zelvaro/cam/server/http.h"
#include "zelvaro/json/json.h"

namespace cam_exchange_fuzz {

using namespace zv::cam::server;

// The client's bytes handed out in the pieces given; the reply collected.
class MemoryTransport final : public Transport {
 public:
  MemoryTransport(std::string_view input, std::vector<std::size_t> cuts) : input_(input), cuts_(std::move(cuts)) {}

  long receive(char* data, std::size_t size, ExchangeClock::time_point) override {
    if (pos_ >= input_.size()) return 0;
    std::size_t piece_end = input_.size();
    while (next_cut_ < cuts_.size() && cuts_[next_cut_] <= pos_) ++next_cut_;
    if (next_cut_ < cuts_.size()) piece_end = cuts_[next_cut_];
    const std::size_t n = std::min(size, piece_end - pos_);
    input_.copy(data, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }
  bool send(std::span<const std::string_view> parts, ExchangeClock::time_point) override {
    if (ended_) std::abort();  // nothing goes out after the end of the reply
    for (auto p : parts) output += p;
    return true;
  }
  void end_sending() override { ended_ = true; }

  std::string output;

 private:
  std::string_view input_;
  std::vector<std::size_t> cuts_;
  std::size_t pos_ = 0;
  std::size_t next_cut_ = 0;
  bool ended_ = false;
};

std::filesystem::path exchange_data_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zv-fuzz-cam-exchange-" + std::to_string(::getpid()));
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("zv-fuzz-cam-exchange-" + std::to_string(::getpid())), ec);
    });
    return d;
  }();
  return dir;
}

const RequestHandler& cam_handler() {
  static CamApplication* app = [] {
    auto* a = new CamApplication(zv::cam::Store(exchange_data_dir()));
    a->set_folder_chooser(
        [](const std::filesystem::path&, const std::shared_ptr<zv::platform::RunStop>&) { return std::string(); });
    return a;
  }();
  static const RequestHandler h(*app, "fuzz-token", 8080, exchange_data_dir() / "static");
  return h;
}

// What the handler was given, as a reply: the request as parsed and the body as read the server's way.
Reply mirror(const Request& request, BodySource& body) {
  std::string text = request.method + "\n" + request.target + "\n";
  for (const auto& h : request.headers) text += h.name + ": " + h.value + "\n";
  const std::optional<long long> length = content_length(request);
  const bool sized = length && *length > 0 && static_cast<unsigned long long>(*length) <= MAX_BODY &&
                     request.values("Transfer-Encoding").empty();
  std::string bytes;
  if (request.method == "POST" && sized && body.read(static_cast<std::size_t>(*length), bytes)) {
    text += "body " + bytes;
  } else {
    if (sized) body.drain(static_cast<std::size_t>(*length));
    text += "no body";
  }
  Reply r;
  r.content_type = "text/plain";
  r.body = std::move(text);
  return r;
}

// The reply bytes without the Date line, the one part that depends on the clock.
std::string without_date(const std::string& reply) {
  const std::size_t at = reply.find("\r\nDate: ");
  if (at == std::string::npos) return reply;
  const std::size_t end = reply.find("\r\n", at + 2);
  return reply.substr(0, at) + reply.substr(end);
}

// Checks the form of a reply: a status line, "Connection: close", a Content-Length that is the body's (a reply to
// HEAD has none).
int check_reply(const std::string& reply, bool head_request) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) std::abort();
  const int status = std::atoi(reply.substr(9, 3).c_str());
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) std::abort();
  const std::string head = reply.substr(0, head_end + 2);
  if (head.find("\r\nConnection: close\r\n") == std::string::npos) std::abort();
  if (head.find("keep-alive") != std::string::npos) std::abort();
  const std::size_t cl = head.find("\r\nContent-Length: ");
  if (cl == std::string::npos) std::abort();
  const std::size_t length = std::strtoull(head.c_str() + cl + 18, nullptr, 10);
  if (length != reply.size() - head_end - 4 && !(head_request && reply.size() == head_end + 4)) std::abort();
  return status;
}

std::string run_exchange(std::string_view input, std::vector<std::size_t> cuts, const Answer& answer) {
  MemoryTransport transport(input, std::move(cuts));
  serve_exchange(transport, answer);
  return transport.output;
}

}  // namespace cam_exchange_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using cam_exchange_fuzz::check_reply;
  using cam_exchange_fuzz::mirror;
  using cam_exchange_fuzz::without_date;
  using zv::cam::server::BodySource;
  using zv::cam::server::HeadScanner;
  using zv::cam::server::Request;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // A head that never ends gets no reply; every other input gets exactly one.
  HeadScanner scanner;
  scanner.scan(input);
  const bool answered = scanner.head_size() != 0 || scanner.refusal() != 0;
  const std::string reply = cam_exchange_fuzz::run_exchange(
      input, {}, [](const Request& r, BodySource& b) { return cam_exchange_fuzz::cam_handler().handle(r, b); });
  if (answered != !reply.empty()) std::abort();
  const bool head_request = input.rfind("HEAD ", 0) == 0;
  if (answered) {
    const int status = check_reply(reply, head_request);
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    if (!head_request && (status != 200 || reply.find("\r\nContent-Type: application/json") != std::string::npos)) {
      const auto v = zv::json::try_parse(body);
      if (!v || !v->is_object() || !v->contains("ok")) std::abort();
    }
  }

  // The same bytes in other cuts give the same reply.
  const std::string whole = without_date(cam_exchange_fuzz::run_exchange(input, {}, mirror));
  std::vector<std::vector<std::size_t>> splits;
  std::vector<std::size_t> bytewise;
  for (std::size_t i = 1; i < size && i < 20000; ++i) bytewise.push_back(i);
  splits.push_back(std::move(bytewise));
  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < size;) {
      seed = seed * 1103515245u + 12345u;
      at += 1 + (seed >> 8) % (round == 0 ? 3 : round == 1 ? 97 : 8193);
      if (at < size) cuts.push_back(at);
    }
    splits.push_back(std::move(cuts));
  }
  for (auto& cuts : splits) {
    if (without_date(cam_exchange_fuzz::run_exchange(input, std::move(cuts), mirror)) != whole) std::abort();
  }
  if (!whole.empty()) check_reply(whole, head_request);
  return 0;
}
