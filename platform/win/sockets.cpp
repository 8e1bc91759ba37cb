// Loopback sockets on Windows (Winsock 2). The listening socket takes its address exclusively: with the
// ordinary address reuse option another process could bind the same port and take the connections.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "zelvaro/platform/sockets.h"

namespace zv::platform {

namespace {

SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

// Both functions that create a socket call this first, since Winsock calls fail until WSAStartup
// has run. call_once makes concurrent first callers wait until the one startup call has returned.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Turns a deadline into WSAPoll's millisecond timeout. The cast drops fractions, so 2.7 ms left
// becomes 2 and the added 1 makes it 3, which keeps the poll from ending early. A passed deadline
// gives 0, which still checks the socket once without blocking.
int poll_wait(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                        : static_cast<int>(left.count()) + 1;
}

// True also for a hangup or socket error, because WSAPoll counts those as events; the recv, send
// or accept that follows then reports the failure. A timeout and a failed poll both give false.
bool wait_for(SOCKET s, short events, Deadline deadline) {
  WSAPOLLFD p{s, events, 0};
  return WSAPoll(&p, 1, poll_wait(deadline)) > 0;
}

// Call this straight after the failing call, before another Winsock call can replace the thread's
// last error.
std::system_error socket_error(const std::string& what) {
  return std::system_error(WSAGetLastError(), std::system_category(), what);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the very socket it is meant to keep.
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

void Socket::close() {
  // Any negative handle means no socket, and INVALID_SOCKET becomes -1 when cast to intptr_t.
  // Resetting to -1 makes a second close() harmless.
  if (handle_ >= 0) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = -1;
}

// Throws std::system_error on failure. Port 0 lets the system choose a free port, which local_port
// then reports.
Socket listen_loopback(int port) {
  start_winsock();
  // A child process that inherited this handle would keep the port in use after the parent closed
  // it.
  const SOCKET raw = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) throw socket_error("socket");
  // From here s owns the handle, so the throws below also close it. The error code is read while
  // the exception is built, before that close.
  Socket s(static_cast<std::intptr_t>(raw));
  // The option has to be set before bind to govern how the port is claimed.
  BOOL yes = TRUE;
  ::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (::bind(raw, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) throw socket_error(where);
  if (::listen(raw, SOMAXCONN) != 0) throw socket_error(where);
  return s;
}

int local_port(const Socket& socket) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

// An empty result means a timeout or a failed accept; out_of_descriptors singles out the case
// where the system ran short of sockets or buffers.
Accepted accept_connection(const Socket& listener, std::chrono::milliseconds wait) {
  Accepted result;
  if (!wait_for(handle_of(listener), POLLRDNORM, std::chrono::steady_clock::now() + wait)) return result;
  const SOCKET s = ::accept(handle_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    result.out_of_descriptors = WSAGetLastError() == WSAEMFILE || WSAGetLastError() == WSAENOBUFS;
    return result;
  }
  // Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
  // acknowledged.
  BOOL yes = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  result.socket = Socket(static_cast<std::intptr_t>(s));
  return result;
}

// Unlike listen_loopback this does not throw: each failure returns an empty Socket, and s closes a
// handle whose connect failed.
Socket connect_loopback(int port) {
  start_winsock();
  const SOCKET raw = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (raw == INVALID_SOCKET) return Socket();
  Socket s(static_cast<std::intptr_t>(raw));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(raw, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Socket();
  return s;
}

// Returns the bytes read, 0 once the peer has ended its sending side, or -1 for a timeout or an
// error.
long receive(const Socket& socket, char* data, std::size_t size, Deadline deadline) {
  if (!wait_for(handle_of(socket), POLLRDNORM, deadline)) return -1;
  // recv takes an int length: 3 GiB would turn negative in the cast, so one call reads at most 1
  // GiB.
  const int n = ::recv(handle_of(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n < 0 ? -1 : n;
}

// Never waits for data. kNothingYet keeps "no data so far" apart from 0, the peer's orderly end,
// and from -1, a failure.
long receive_now(const Socket& socket, char* data, std::size_t size) {
  WSAPOLLFD p{handle_of(socket), POLLRDNORM, 0};
  const int ready = WSAPoll(&p, 1, 0);
  if (ready < 0) return -1;
  if (ready == 0) return kNothingYet;
  const int n = ::recv(handle_of(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n < 0 ? -1 : n;
}

bool send_all(const Socket& socket, std::initializer_list<std::string_view> parts, Deadline deadline) {
  return send_all(socket, std::span<const std::string_view>(parts.begin(), parts.size()), deadline);
}

// One deadline covers all parts together. On false some bytes may already be sent, so repeating
// the call on the same connection could duplicate data.
bool send_all(const Socket& socket, std::span<const std::string_view> parts, Deadline deadline) {
  for (auto part : parts) {
    while (!part.empty()) {
      if (!wait_for(handle_of(socket), POLLWRNORM, deadline)) return false;
      const int n =
          ::send(handle_of(socket), part.data(), static_cast<int>(std::min<std::size_t>(part.size(), 1 << 30)), 0);
      if (n <= 0) return false;
      // send may take less than it was offered: if 60 of 100 bytes go out, the loop comes back
      // with the remaining 40.
      part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return true;
}

// Ends only the sending side: the peer reads end of stream, while this side can still receive its
// reply.
void shutdown_send(const Socket& socket) { ::shutdown(handle_of(socket), SD_SEND); }

// Does not close the handle; its owner still has to.
void shutdown_both(std::intptr_t handle) { ::shutdown(static_cast<SOCKET>(handle), SD_BOTH); }

// WSAPoll over the sockets added; the CAM server on Windows serves one operator's page, not thousands of clients.
struct SocketPoller::State {
  // fds[i] and tags[i] describe the same socket, so each insertion or removal must change both
  // vectors at the same index.
  std::vector<WSAPOLLFD> fds;
  std::vector<void*> tags;
};

SocketPoller::SocketPoller() : state_(std::make_unique<State>()) {}
SocketPoller::~SocketPoller() = default;

void SocketPoller::add(const Socket& socket, void* tag) {
  state_->fds.push_back(WSAPOLLFD{handle_of(socket), POLLRDNORM, 0});
  state_->tags.push_back(tag);
}

// Finds the entry by handle value, so call it before closing the socket: close() sets the handle
// to -1, which no longer matches. An unknown socket is ignored.
void SocketPoller::remove(const Socket& socket) {
  for (std::size_t i = 0; i < state_->fds.size(); ++i) {
    if (state_->fds[i].fd != handle_of(socket)) continue;
    state_->fds.erase(state_->fds.begin() + static_cast<std::ptrdiff_t>(i));
    state_->tags.erase(state_->tags.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

std::size_t SocketPoller::wait(std::span<void*> ready, std::chrono::milliseconds wait) {
  // WSAPoll rejects an empty set at once; sleeping instead keeps a caller's loop from spinning.
  if (state_->fds.empty() || ready.empty()) {
    ::Sleep(static_cast<DWORD>(std::max<long long>(0, wait.count())));
    return 0;
  }
  // A negative timeout would make WSAPoll block indefinitely, so it is clamped to 0.
  const int n = WSAPoll(state_->fds.data(), static_cast<ULONG>(state_->fds.size()),
                        static_cast<INT>(std::clamp<long long>(wait.count(), 0, std::numeric_limits<int>::max())));
  if (n <= 0) return 0;
  std::size_t count = 0;
  // Fills ready from the front and stops when it is full. Sockets left out still have their event
  // pending, so a later wait can report them. Errors and hangups count as ready too.
  for (std::size_t i = 0; i < state_->fds.size() && count < ready.size(); ++i)
    if (state_->fds[i].revents != 0) ready[count++] = state_->tags[i];
  return count;
}

// Sockets are not bounded by a per-process file limit on Windows.
std::size_t open_files_limit() { return std::numeric_limits<int>::max(); }
std::size_t raise_open_files_limit() { return open_files_limit(); }

}  // namespace zv::platform
