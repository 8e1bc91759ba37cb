#pragma once
// TCP sockets on the loopback interface for the program's local servers: listening, accepting, reading and
// writing with deadlines. Every call that can wait takes a deadline or a wait time; none raises a signal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

namespace zv::platform {

using Deadline = std::chrono::steady_clock::time_point;

// An owned socket; closed when destroyed. An empty one holds nothing.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const { return handle_ >= 0; }
  std::intptr_t handle() const { return handle_; }
  std::intptr_t release() {
    const std::intptr_t h = handle_;
    handle_ = -1;
    return h;
  }
  void close();

 private:
  std::intptr_t handle_ = -1;
};

// A socket listening on 127.0.0.1:port (0: a free port of the system's choice) with the largest listen queue
// the system allows. The address is held exclusively: no other socket can bind the same port while it is open,
// and a port left in TIME_WAIT by an earlier run may be bound again. Throws std::system_error.
Socket listen_loopback(int port);
// The local port a socket is bound to, or -1.
int local_port(const Socket& socket);

// The result of waiting for a connection.
struct Accepted {
  Socket socket;                    // empty when nothing came within the wait or accepting failed
  bool out_of_descriptors = false;  // the process or the system has no file descriptor left
};
// Waits up to `wait` for the next connection on a listening socket.
Accepted accept_connection(const Socket& listener, std::chrono::milliseconds wait);

// A connected socket to 127.0.0.1:port, or an empty one.
Socket connect_loopback(int port);

// Receives up to `size` bytes, waiting until the deadline at most. Returns the number of bytes (> 0), 0 when
// the peer closed its side, or -1 on an error or when the deadline passed.
long receive(const Socket& socket, char* data, std::size_t size, Deadline deadline);
// What receive_now() returns when nothing has come.
inline constexpr long kNothingYet = -2;
// Receives up to `size` bytes that have already come, without waiting: the number of bytes (> 0), 0 when the
// peer closed its side, kNothingYet when nothing is there, or -1 on an error.
long receive_now(const Socket& socket, char* data, std::size_t size);
// Sends every byte of the parts in order, waiting until the deadline at most; false when the peer is gone or the
// deadline passed.
bool send_all(const Socket& socket, std::span<const std::string_view> parts, Deadline deadline);
bool send_all(const Socket& socket, std::initializer_list<std::string_view> parts, Deadline deadline);
// Ends the sending side; the peer then reads the end of the stream.
void shutdown_send(const Socket& socket);
// Ends both sides of a socket that another thread may be waiting on; that thread's wait ends at once.
void shutdown_both(std::intptr_t handle);

// Waits on many sockets at once: those that have bytes to read, a closed peer or an error, and listening
// sockets with connections to take. Each socket is added with a tag, which wait() hands back; a socket must be
// removed before it is closed. Used from one thread.
class SocketPoller {
 public:
  SocketPoller();
  ~SocketPoller();
  SocketPoller(const SocketPoller&) = delete;
  SocketPoller& operator=(const SocketPoller&) = delete;

  void add(const Socket& socket, void* tag);
  void remove(const Socket& socket);
  // Waits up to `wait` and fills `ready` with the tags of ready sockets; returns how many (0 when none).
  std::size_t wait(std::span<void*> ready, std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process's soft limit on open files (a large number where there is none).
std::size_t open_files_limit();
// Raises the soft limit on open files to the hard limit; returns the new soft limit. For test and bench programs
// that open many connections to a server in their own process.
std::size_t raise_open_files_limit();

}  // namespace zv::platform
