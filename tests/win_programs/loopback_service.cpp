/*
 * Answers plain HTTP requests on a loopback port from a background thread that the constructor
 * starts and the destructor joins. The serving loop takes one connection, reads its header block,
 * logs the parsed request and sends what the handler returns before it accepts the next. The
 * caller's thread and the serving thread share the request log, guarded by the mutex, and an
 * atomic flag that ends the loop.
 */
#include "loopback_service.h"

#include <chrono>
#include <string_view>

#include "zelvaro/text/number_format.h"

namespace zv::testing {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

std::string LoopbackService::Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

LoopbackService::LoopbackService(Handler handler)
    : handler_(std::move(handler)), listener_(platform::listen_loopback(0)), port_(platform::local_port(listener_)) {
  // Started in the constructor body, once the listener, flag, mutex and log that the thread uses
  // are built.
  thread_ = std::thread([this] { serve(); });
}

LoopbackService::~LoopbackService() {
  ending_ = true;
  // The join comes before the members are destroyed, since the thread still uses them. An idle
  // loop sees the flag after about 200 ms at the latest, but an answer under way is finished
  // first.
  thread_.join();
}

std::string LoopbackService::url() const { return "http://127.0.0.1:" + text::integer(port_); }

std::vector<LoopbackService::Request> LoopbackService::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

void LoopbackService::clear_requests() {
  std::lock_guard guard(mutex_);
  requests_.clear();
}

void LoopbackService::serve() {
  while (!ending_) {
    platform::Accepted accepted = platform::accept_connection(listener_, std::chrono::milliseconds(200));
    if (accepted.socket.valid()) answer(std::move(accepted.socket));
  }
}

void LoopbackService::answer(platform::Socket socket) {
  // A slow client on a loaded machine still gets its answer; one that sends nothing is dropped in the end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const long n = platform::receive(socket, buffer, sizeof buffer, deadline);
    // No more bytes arrived before the header block was whole: the connection gets no reply and
    // leaves no log entry.
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  Request request;
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  request.method = first.substr(0, sp1);
  // For "GET /api/state HTTP/1.1" the spaces are at 3 and 14, so the target is the 10 characters
  // from position 4.
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  for (std::size_t at = line_end + 2; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) request.headers[lower(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    at = end + 2;
  }
  {
    std::lock_guard guard(mutex_);
    // Logged before the handler runs, so a client that has its reply finds its request in the log.
    // The lock is released before the handler is called, so a handler may itself call requests().
    requests_.push_back(request);
  }
  const Reply reply = handler_(request);
  const std::string status_line = "HTTP/1.1 " + text::integer(reply.status) + " " + reason(reply.status) + "\r\n";
  const std::string headers = "Content-Type: " + reply.content_type +
                              "\r\nContent-Length: " + text::integer(static_cast<long long>(reply.body.size())) +
                              "\r\nConnection: close\r\n\r\n";
  platform::send_all(socket, {status_line, headers, reply.body}, deadline);
  platform::shutdown_send(socket);
  // Whatever the client still sends is read before the socket closes, so the close never resets the reply.
  const auto linger = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (platform::receive(socket, buffer, sizeof buffer, linger) > 0) {
  }
}

}  // namespace zv::testing
