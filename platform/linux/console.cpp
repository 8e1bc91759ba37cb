// Console services on Linux: SIGINT sets a flag and writes one byte to a self-pipe; waits and prompts
// poll that pipe, so Ctrl+C ends them at once.

#include "zelvaro/platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zv::platform::console {
namespace {

// The flag is the lasting record of an interrupt; the byte in the pipe only wakes a poll. Both
// stay set until clear_interrupt().
std::atomic<bool> g_interrupted{false};
int g_pipe[2] = {-1, -1};
std::once_flag g_once;

// Runs as a signal handler, so it keeps to an atomic store and write(2) and restores errno for the
// code it interrupted. The flag is set before the byte goes out, so a poll woken by the byte finds
// it set.
void on_sigint(int) {
  int saved = errno;
  g_interrupted.store(true);
  if (g_pipe[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t r = ::write(g_pipe[1], &c, 1);
  }
  errno = saved;
}

void make_pipe() {
  // Non-blocking at both ends: the handler cannot hang on a full pipe, and the draining loop in
  // clear_interrupt() stops once the pipe is empty.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
  }
}

// Waits until `fd` is readable (fd < 0: only for the time-out) or Ctrl+C; returns false on time-out.
bool wait_readable(int fd, int timeout_ms) {
  std::call_once(g_once, make_pipe);
  for (;;) {
    if (g_interrupted.load()) throw Interrupted();
    pollfd fds[2];
    nfds_t n = 0;
    if (g_pipe[0] >= 0) fds[n++] = {g_pipe[0], POLLIN, 0};
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    int r = ::poll(fds, n, timeout_ms);
    // Checked again after the poll, because Ctrl+C may have come after the first check. The pipe
    // byte or EINTR ends the poll in that case.
    if (g_interrupted.load()) throw Interrupted();
    if (r < 0) {
      if (errno == EINTR) continue;
      return true;  // let the caller's read report the problem
    }
    if (r == 0) return false;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == fd && fds[i].revents != 0) return true;
    }
  }
}

class EchoOff {
 public:
  explicit EchoOff(bool active) {
    if (active && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios t = saved_;
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // Restored by the destructor only if this call succeeded. TCSAFLUSH also discards input
      // typed but not yet read.
      active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0;
    }
  }
  ~EchoOff() {
    if (active_) {
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
      // The user's Enter was not echoed, so the cursor is moved to a new line here.
      [[maybe_unused]] ssize_t r = ::write(STDOUT_FILENO, "\n", 1);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

void install_interrupt_handler() {
  // The pipe must exist before the handler can run, or the first signal would have nothing to
  // write to.
  std::call_once(g_once, make_pipe);
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocking calls return with EINTR
  ::sigaction(SIGINT, &sa, nullptr);
}

bool interrupted() noexcept { return g_interrupted.load(); }

void request_interrupt() noexcept { on_sigint(SIGINT); }

void clear_interrupt() noexcept {
  // Cleared before the pipe is drained: an interrupt arriving in between may lose its byte but
  // keeps its flag, which the next wait checks first.
  g_interrupted.store(false);
  if (g_pipe[0] >= 0) {
    char buf[64];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
  }
}

void sleep_interruptible(std::chrono::milliseconds duration) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + duration;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
    if (left <= 0) {
      if (g_interrupted.load()) throw Interrupted();
      return;
    }
    // Long sleeps are cut into slices that fit poll's int: 2500000 ms becomes about 1000000,
    // 1000000 and 500000.
    int ms = left > 1000000 ? 1000000 : static_cast<int>(left);
    if (!wait_readable(-1, ms) && clock::now() >= end) return;
  }
}

std::optional<std::string> read_line(bool hide_echo) {
  EchoOff echo(hide_echo && stdin_is_terminal());
  std::string line;
  for (;;) {
    wait_readable(STDIN_FILENO, -1);
    char c;
    // One byte at a time, so nothing after the newline is taken from whoever reads standard input
    // next.
    ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    }
    // At the end of input an unfinished last line is still returned; nullopt means there was
    // nothing left, unlike an empty line.
    if (r == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line += c;
  }
}

bool stdin_is_terminal() noexcept { return ::isatty(STDIN_FILENO) == 1; }

void use_utf8_output() noexcept {}

}  // namespace zv::platform::console
