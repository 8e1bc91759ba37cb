/*
 * Provides TCP connections over IPv4 loopback and a way to watch many of them at once.
 * listen_loopback() and accept_connection() form the server side, connect_loopback() the client
 * side, and receive(), receive_now() and send_all() move the bytes. These transfers use
 * MSG_DONTWAIT and leave any waiting to poll() with a deadline, so it does not matter whether the
 * socket itself blocks. SocketPoller reports ready sockets by the tag they were added with.
 */
#include "zelvaro/platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace zv::platform {

namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

// Milliseconds left until the deadline for poll(), at least 0.
int poll_wait(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Less than a full millisecond gives 0, with which poll() still looks once without waiting.
  // Above that the cut-off fraction is made up for: 5.7 ms become 5 and then 6, so the wait does
  // not end early.
  if (left.count() <= 0) return 0;
  return left.count() > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                        : static_cast<int>(left.count()) + 1;
}

// Waits for the events on the socket until the deadline; false when it passed or the wait failed.
bool wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, poll_wait(deadline));
    // Also true for POLLERR and POLLHUP; the caller's next call on the socket then gets the actual
    // error.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads errno, so it must come directly after the failed call.
std::system_error socket_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // Closes the handle held so far; without the self check an assignment to itself would close
    // the socket it is meant to keep.
    close();
    handle_ = other.release();
  }
  return *this;
}

void Socket::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Socket listen_loopback(int port) {
  // Not blocking: accept_connection() takes a waiting connection at once and waits only when there is none.
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) throw socket_error("socket");
  // Here the option only lets a port in TIME_WAIT be bound again; a second listener on the port is still
  // refused by the system.
  int yes = 1;
  ::setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which local_port() then tells.
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (::bind(fd_of(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) throw socket_error(where);
  // The system cuts a larger queue length down to its own maximum.
  if (::listen(fd_of(s), std::numeric_limits<int>::max()) != 0) throw socket_error(where);
  return s;
}

int local_port(const Socket& socket) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

Accepted accept_connection(const Socket& listener, std::chrono::milliseconds wait) {
  Accepted result;
  int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    if (!wait_for(fd_of(listener), POLLIN, std::chrono::steady_clock::now() + wait)) return result;
    // Can fail again if the client has gone or another thread took the connection; the result is
    // then empty, without a second wait.
    fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (fd < 0) {
    // On such a shortage the connection stays in the queue and the listener stays readable, so a
    // caller that retries at once would spin.
    result.out_of_descriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    return result;
  }
  // Small writes go out at once and do not wait for the acknowledgement of earlier ones.
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  result.socket = Socket(fd);
  return result;
}

// A failure gives an invalid socket, where listen_loopback() throws.
Socket connect_loopback(int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_of(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Socket();
  return s;
}

long receive(const Socket& socket, char* data, std::size_t size, Deadline deadline) {
  // Bytes already there are taken without a wait.
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket), data, size, MSG_DONTWAIT);
    // 0 means that the other side has finished sending. An error and a passed deadline both give
    // -1.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait_for(fd_of(socket), POLLIN, deadline)) return -1;
  }
}

long receive_now(const Socket& socket, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket), data, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // Unlike in receive(), the caller can tell an open connection without data from a broken one.
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : -1;
  }
}

bool send_all(const Socket& socket, std::initializer_list<std::string_view> parts, Deadline deadline) {
  return send_all(socket, std::span<const std::string_view>(parts.begin(), parts.size()), deadline);
}

// The deadline limits only the waiting: what the system takes at once is sent even after it. After
// false, part of the data may already be on its way.
bool send_all(const Socket& socket, std::span<const std::string_view> parts, Deadline deadline) {
  std::vector<iovec> iov;
  iov.reserve(parts.size());
  for (auto p : parts)
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  std::size_t first = 0;
  while (first < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    // sendmsg refuses more than IOV_MAX entries; the rest follows in later passes.
    msg.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
    // MSG_NOSIGNAL turns a closed connection into EPIPE instead of a SIGPIPE.
    const ssize_t n = ::sendmsg(fd_of(socket), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait_for(fd_of(socket), POLLOUT, deadline)) return false;
      continue;
    }
    // A send may stop in the middle of a part. With parts of 5 and 10 bytes and 8 sent, the first
    // is passed, 3 are left over, and the second continues 3 bytes further on with 7 to go.
    auto left = static_cast<std::size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

// The other side reads end of file after the data already sent; receiving still works.
void shutdown_send(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_WR); }

// Wakes a thread that waits on the socket but leaves the descriptor open. The handle must not have
// been closed yet, or its number may stand for something else.
void shutdown_both(std::intptr_t handle) { ::shutdown(static_cast<int>(handle), SHUT_RDWR); }

// The event buffer is reused from call to call, so only one thread at a time may be in wait().
struct SocketPoller::State {
  int epoll = -1;
  std::vector<epoll_event> events;
};

SocketPoller::SocketPoller() : state_(std::make_unique<State>()) {
  state_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (state_->epoll < 0) throw socket_error("epoll_create1");
}

SocketPoller::~SocketPoller() { ::close(state_->epoll); }

void SocketPoller::add(const Socket& socket, void* tag) {
  epoll_event e{};
  // Level-triggered: a socket with unread data is reported again by the next wait(). The tag comes
  // back as it was given.
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.ptr = tag;
  if (::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, fd_of(socket), &e) != 0) throw socket_error("epoll_ctl");
}

// Must come before the socket is closed, since its descriptor names the entry.
void SocketPoller::remove(const Socket& socket) {
  epoll_event e{};
  ::epoll_ctl(state_->epoll, EPOLL_CTL_DEL, fd_of(socket), &e);
}

std::size_t SocketPoller::wait(std::span<void*> ready, std::chrono::milliseconds wait) {
  if (ready.empty()) return 0;
  state_->events.resize(std::min<std::size_t>(ready.size(), std::numeric_limits<int>::max()));
  // A negative time would make epoll_wait() wait without limit; here it becomes 0.
  const long long ms = std::clamp<long long>(wait.count(), 0, std::numeric_limits<int>::max());
  const int n =
      ::epoll_wait(state_->epoll, state_->events.data(), static_cast<int>(state_->events.size()), static_cast<int>(ms));
  // An interrupted or failed wait looks the same to the caller as one that ran out.
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) ready[static_cast<std::size_t>(i)] = state_->events[static_cast<std::size_t>(i)].data.ptr;
  return static_cast<std::size_t>(n);
}

std::size_t open_files_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::numeric_limits<int>::max();
  return static_cast<std::size_t>(r.rlim_cur);
}

// A process may raise its soft limit up to the hard one without privileges. If that fails the old
// limit stays, and the value returned is the one in force.
std::size_t raise_open_files_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  return open_files_limit();
}

}  // namespace zv::platform
