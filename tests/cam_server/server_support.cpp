/*
 * Gives the tests a fake engine, a raw TCP client and a server running on its own thread.
 * RunningServer fills in the options it was not given, hands the fake's callbacks to CamServer and
 * runs the loop on a thread. Its get and post write requests by hand and send them through
 * raw_exchange, which connects, sends the bytes and lets read_reply gather whatever comes back. A
 * reply counts as finished when the server ends the stream, not when a length is reached, so a
 * connection left open costs the full time-out.
 */
#include "server_support.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <thread>

#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/text/number_parse.h"

namespace zv::cam::testing {

// Starts from the default engine and replaces only the import and the analysis, so other callbacks
// keep their default behaviour.
server::CamEngine FakeEngine::engine() const {
  server::CamEngine e = server::default_engine();
  e.import_sheet = [](const std::string& text, const std::string& filename, const Value& machine) {
    if (text.empty()) throw CamError("Plik DXF jest pusty.");
    std::string name = filename;
    // Cuts at the last separator of either kind, then at the last dot: "a/b\\Bok.v2.dxf" gives
    // "Bok.v2". A name without a dot stays whole, and ".dxf" gives an empty name.
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(0, dot);
    Value plate = {{"id", new_id()},  {"name", name},        {"width", 2800},      {"height", 2070},
                   {"thickness", 18}, {"material", "Biały"}, {"source", filename}, {"elements", Value::array()}};
    plate["elements"].push_back(manual_element("Bok", 600, 400, 10, 10, 18));
    server::CamEngine::ImportedSheet out;
    out.plate = plate;
    if (text.find("WARN") != std::string::npos) out.warnings = {"Pominięto tekst.", "Pominięto tekst."};
    return out;
  };
  // Copies the shared pointers, not what they point to. The callback therefore sees a hook or
  // errors set after this call, and stays valid once the FakeEngine is gone.
  auto hook = analysis_hook;
  auto forced = forced_errors;
  e.plan_plate = nullptr;  // the analysis below is the one written into replies
  e.analyse_plate = [hook, forced](const Value& plate, const Value&) {
    // An empty function tests false and is skipped. The hook runs before the errors are gathered,
    // so forced errors it sets already count in this analysis.
    if (*hook) (*hook)();
    Value errors = Value::array();
    for (const auto& f : *forced) errors.push_back(f);
    if (plate["elements"].empty()) errors.push_back("Brak aktywnych obróbek nestingu do symulacji.");
    for (const auto& el : plate["elements"]) {
      // rfind with position 0 is a prefix test: "Błąd 3" matches, "Bok Błąd" does not. The break
      // keeps the count at six however many elements match.
      if (el["name"].get<std::string>().rfind("Błąd", 0) == 0) {
        for (int i = 1; i <= 6; ++i) errors.push_back("Błąd " + std::to_string(i));
        break;
      }
    }
    Value segments = Value::array();
    // Any error leaves the segments empty, while the timing below stays fixed. On success the two
    // agree: 2 segments of 0.5 s make the 1.0 s of rapid moves, which with 1.5 s of milling gives
    // the total of 2.5 s.
    if (errors.empty()) {
      for (int i = 0; i < 2; ++i)
        segments.push_back(Value{{"from", {{"x", 0}, {"y", 0}, {"z", 20}}},
                                 {"to", {{"x", 10}, {"y", 10}, {"z", 20}}},
                                 {"mode", "rapid"},
                                 {"seconds", 0.5}});
    }
    return Value{
        {"errors", errors},
        {"warnings", Value::array({"Uwaga próbna"})},
        {"groups", operation_groups(plate)},
        {"segments", segments},
        {"timing", {{"drilling", 0.0}, {"milling", 1.5}, {"rapid", 1.0}, {"tool_change", 0.0}, {"total", 2.5}}},
        {"estimated", true},
        {"machine_ready", false},
        {"scope",
         "Podgląd ścieżek 3-osiowych z symulacją ubytku materiału 2,5D; bez pełnego modelu "
         "kinematyki i mocowania."},
        {"material_removal",
         {{"enabled", true}, {"mode", "heightmap_2_5d"}, {"max_cells", 12600}, {"holding_aids", Value::array()}}}};
  };
  return e;
}

// The name must be passed in lower case, as read_reply stores it. A missing header and an empty
// one both give an empty string; for a repeated header, go through `headers` to see each value.
std::string HttpReply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

Value HttpReply::json() const { return Value::parse(body); }

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr int kNoSignal = 0;
NativeSocket native(const TestSocket& s) { return static_cast<SOCKET>(s.handle()); }
bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }
int poll_one(NativeSocket s, short events, int wait_ms) {
  WSAPOLLFD p{s, events, 0};
  return WSAPoll(&p, 1, wait_ms);
}
void start_sockets() {
  // The static's initialiser runs once per process, even when several threads connect first at the
  // same time.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using NativeSocket = int;
// Makes a send to a closed peer fail with an error instead of raising SIGPIPE, which would end the
// test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
NativeSocket native(const TestSocket& s) { return static_cast<int>(s.handle()); }
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }
int poll_one(NativeSocket s, short events, int wait_ms) {
  pollfd p{s, events, 0};
  return ::poll(&p, 1, wait_ms);
}
void start_sockets() {}
#endif

// Clamps at zero because poll takes a negative time-out as "wait for ever": -5 ms becomes 0, a
// plain check.
int wait_ms(std::chrono::milliseconds wait) { return static_cast<int>(std::max<long long>(0, wait.count())); }

// Sends without waiting: the bytes taken (>= 0), or -1 when the peer is gone.
long send_some(const TestSocket& socket, std::string_view bytes) {
  if (!socket.valid()) return -1;
  // No room yet counts as zero bytes taken, not as a lost peer.
  if (poll_one(native(socket), POLLOUT, 0) <= 0) return 0;
  // At most 1 MiB goes per call, which keeps the size within the int that Winsock takes. A caller
  // with more has to loop, as send_text does.
  const auto n =
      ::send(native(socket), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), kNoSignal);
  if (n >= 0) return static_cast<long>(n);
  return would_block() ? 0 : -1;
}

}  // namespace

// Closes the socket already held before taking the other's, which would otherwise leak. Without
// the self check, assigning a socket to itself would close it and leave it empty.
TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

void TestSocket::close() {
  if (handle_ < 0) return;
#ifdef _WIN32
  ::closesocket(static_cast<SOCKET>(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
  // Makes a second close, such as the destructor's, do nothing. A stale number could by then
  // belong to a socket opened elsewhere in the process.
  handle_ = -1;
}

TestSocket connect_local(int port, int receive_buffer, int send_buffer) {
  start_sockets();
#ifdef _WIN32
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return TestSocket();
  TestSocket socket(static_cast<std::intptr_t>(s));
#else
  // Close-on-exec keeps child processes from inheriting the socket; a copy held there would keep
  // the connection open after the test closed its own.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return TestSocket();
  TestSocket socket(s);
#endif
  // Both sizes are set before connecting, since TCP settles the scale of the receive window during
  // the handshake.
  if (receive_buffer > 0)
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer), sizeof receive_buffer);
  if (send_buffer > 0)
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send_buffer), sizeof send_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the local TestSocket closes the descriptor as it goes out of scope.
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return TestSocket();
  return socket;
}

std::size_t send_text(const TestSocket& socket, std::string_view bytes) {
  std::size_t sent = 0;
  while (!bytes.empty()) {
    // The 60 s apply to each round, not to the whole text. A peer that stops reading ends the
    // loop, and the caller sees it only as a count below the text's size.
    if (!wait_writable(socket, std::chrono::seconds(60))) break;
    const long n = send_some(socket, bytes);
    if (n < 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

// The number of bytes taken is dropped, so true may also mean that none or only some of them went
// out.
bool send_now(const TestSocket& socket, std::string_view bytes) { return send_some(socket, bytes) >= 0; }

// poll also reports a hang-up or an error as an event, so a closed connection ends the wait early
// and the next recv tells which it was.
bool wait_readable(const TestSocket& socket, std::chrono::milliseconds wait) {
  return socket.valid() && poll_one(native(socket), POLLIN, wait_ms(wait)) > 0;
}

bool wait_writable(const TestSocket& socket, std::chrono::milliseconds wait) {
  return socket.valid() && poll_one(native(socket), POLLOUT, wait_ms(wait)) > 0;
}

long receive_some(const TestSocket& socket, char* data, std::size_t size, std::chrono::milliseconds wait) {
  if (!wait_readable(socket, wait)) return -1;
  const auto n = ::recv(native(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
  return n < 0 ? -1 : static_cast<long>(n);
}

// Waits in steps of 50 ms, so the answer may come up to that much late. With a wait of zero the
// loop never runs and the result is false.
bool closed_by_server(const TestSocket& socket, std::chrono::milliseconds wait) {
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (!wait_readable(socket, std::chrono::milliseconds(50))) continue;
    if (::recv(native(socket), buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

HttpReply raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  return raw_exchange(port, std::vector<std::string>{bytes}, std::chrono::milliseconds(0), timeout);
}

HttpReply raw_exchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause,
                       std::chrono::milliseconds timeout) {
  const TestSocket socket = connect_local(port);
  if (!socket.valid()) return HttpReply();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The pause falls between pieces only: three pieces at 100 ms sleep 200 ms in all.
    if (i > 0) std::this_thread::sleep_for(pause);
    // The count is ignored because a server may refuse a request and close before it has read
    // everything; its reply is still worth reading.
    send_text(socket, pieces[i]);
  }
  return read_reply(socket, timeout);
}

HttpReply read_reply(const TestSocket& socket, std::chrono::milliseconds timeout) {
  HttpReply reply;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    // Each receive gets only what is left of one fixed deadline, so a reply that trickles in
    // cannot extend the time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const long n = receive_some(socket, buf, sizeof buf, left);
    if (n <= 0) break;
    reply.raw.append(buf, static_cast<std::size_t>(n));
  }
  const auto head_end = reply.raw.find("\r\n\r\n");
  // Without a complete head the status stays 0, and `raw` holds whatever arrived.
  if (head_end == std::string::npos) return reply;
  const std::string head = reply.raw.substr(0, head_end);
  reply.body = reply.raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code sits at positions 9 to 11, hence the 12 characters needed. Text
  // that is no number gives 0.
  if (status_line.size() >= 12)
    reply.status = static_cast<int>(zv::text::parse_int(status_line.substr(9, 3)).value_or(0));
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace(name, value);
  }
  return reply;
}

std::filesystem::path source_static_dir() { return ZV_CAM_STATIC_DIR; }

RunningServer::RunningServer(server::ServeOptions options, bool with_fake_engine) {
  data_dir_ = temp_ / "cam-data";
  // A folder given by the caller wins over the temporary one, and data_dir_ ends up naming the one
  // in use.
  if (!options.data_dir)
    options.data_dir = data_dir_;
  else
    data_dir_ = *options.data_dir;
  if (with_fake_engine) options.engine = fake_.engine();
  if (!options.static_dir) options.static_dir = source_static_dir();
  server_ = std::make_unique<server::CamServer>(std::move(options));
  // Started last, because the thread uses server_ as soon as it runs.
  loop_ = std::thread([this] { server_->run(); });
}

// The loop must have returned before server_ is destroyed, and destroying a thread not yet joined
// would end the process. temp_ is declared first and so goes last, after the server that may use
// its folder.
RunningServer::~RunningServer() {
  server_->stop();
  loop_.join();
}

std::string RunningServer::host() const { return "127.0.0.1:" + std::to_string(port()); }
std::string RunningServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string RunningServer::token() {
  // Fetched by the first call and kept for the life of this object, so a later change of the
  // server's token would not be noticed.
  if (token_.empty()) token_ = get("/api/state").json()["csrf"].get<std::string>();
  return token_;
}

HttpReply RunningServer::get(const std::string& target) {
  return raw_exchange(port(), "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
}

HttpReply RunningServer::post(const std::string& target, const std::string& body) {
  // Taken before the request is built, as the first call makes a GET exchange of its own.
  // Content-Length below counts bytes, not letters: "ł" counts as two in UTF-8.
  const std::string t = token();
  return raw_exchange(
      port(),
      "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() + "\r\nX-Zelvaro-CSRF: " + t +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

long long RunningServer::revision() { return get("/api/state").json()["project"]["revision"].get<long long>(); }

}  // namespace zv::cam::testing
