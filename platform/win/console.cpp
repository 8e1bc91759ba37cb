// Console services on Windows: the console control handler sets a flag and signals an event; waits and prompts
// wait on that event, so Ctrl+C ends them at once.
#include "zelvaro/platform/console.h"

#include <atomic>
#include <mutex>

#include "win_util.h"

namespace zv::platform::console {

namespace {

// The flag is what decides whether an interrupt is pending; the event only wakes waits. It is
// atomic because the system runs the control handler on a thread of its own.
std::atomic<bool> g_interrupted{false};
HANDLE g_event = nullptr;
std::once_flag g_once;

// Manual reset: once set, the event stays set until clear_interrupt, so a wait that begins after
// Ctrl+C returns at once.
void make_event() { g_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// Null when the event could not be created, which is why callers test it.
HANDLE interrupt_event() {
  std::call_once(g_once, make_event);
  return g_event;
}

BOOL WINAPI on_control(DWORD type) {
  // FALSE hands other events, such as closing the console, to the next handler; TRUE below keeps
  // the default one from ending the process.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  request_interrupt();
  return TRUE;
}

HANDLE stdin_handle() { return ::GetStdHandle(STD_INPUT_HANDLE); }

// Hides typing for one read and restores the saved mode on every way out, exceptions included. The
// destructor prints the line break that the hidden Enter did not show.
class EchoOff {
 public:
  explicit EchoOff(bool active) {
    if (active && ::GetConsoleMode(stdin_handle(), &saved_))
      active_ = ::SetConsoleMode(stdin_handle(), saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != FALSE;
  }
  ~EchoOff() {
    if (active_) {
      ::SetConsoleMode(stdin_handle(), saved_);
      DWORD done = 0;
      ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), L"\n", 1, &done, nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  DWORD saved_ = 0;
  bool active_ = false;
};

// Tells end of input from an empty line: nothing read at the end gives nullopt, a bare Enter gives
// "". A last line without a newline is still returned, and "abc\r" becomes "abc".
std::optional<std::string> finish(std::string& line, bool at_end) {
  if (at_end && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

void install_interrupt_handler() {
  // Creates the event before the handler can run.
  interrupt_event();
  ::SetConsoleCtrlHandler(on_control, TRUE);
}

bool interrupted() noexcept { return g_interrupted.load(); }

void request_interrupt() noexcept {
  // Flag first, then event: a woken sleeper checks the flag and would otherwise go back to
  // waiting.
  g_interrupted.store(true);
  if (HANDLE e = interrupt_event()) ::SetEvent(e);
}

void clear_interrupt() noexcept {
  g_interrupted.store(false);
  if (HANDLE e = interrupt_event()) ::ResetEvent(e);
}

void sleep_interruptible(std::chrono::milliseconds duration) {
  if (g_interrupted.load()) throw Interrupted();
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
    if (left <= 0) break;
    // Long waits go in slices that fit a DWORD: 2,500,000 ms takes slices of 1,000,000, 1,000,000
    // and about 500,000.
    const DWORD ms = left > 1000000 ? 1000000 : static_cast<DWORD>(left);
    if (HANDLE e = interrupt_event())
      ::WaitForSingleObject(e, ms);
    else
      ::Sleep(ms);
    if (g_interrupted.load()) throw Interrupted();
  }
  if (g_interrupted.load()) throw Interrupted();
}

std::optional<std::string> read_line(bool hide_echo) {
  if (g_interrupted.load()) throw Interrupted();
  if (stdin_is_terminal()) {
    EchoOff echo(hide_echo);
    // The console delivers whole lines in UTF-16; Ctrl+C ends the read with nothing and raises the flag.
    std::wstring line;
    // A line longer than 256 units takes several passes. Conversion waits for the whole line,
    // since a surrogate pair may be split between two reads.
    for (;;) {
      wchar_t buf[256];
      DWORD got = 0;
      const BOOL ok = ::ReadConsoleW(stdin_handle(), buf, 256, &got, nullptr);
      if (g_interrupted.load()) throw Interrupted();
      if (!ok || got == 0) {
        std::string text = win::narrow(line);
        return finish(text, true);
      }
      line.append(buf, got);
      if (const auto nl = line.find(L'\n'); nl != std::wstring::npos) {
        std::string text = win::narrow(line.substr(0, nl));
        return finish(text, false);
      }
    }
  }
  std::string line;
  // One byte at a time, so nothing after the newline is taken from a pipe and the next call starts
  // at the next line.
  for (;;) {
    char c = 0;
    DWORD got = 0;
    const BOOL ok = ::ReadFile(stdin_handle(), &c, 1, &got, nullptr);
    if (g_interrupted.load()) throw Interrupted();
    if (!ok || got == 0) return finish(line, true);
    if (c == '\n') return finish(line, false);
    line += c;
  }
}

bool stdin_is_terminal() noexcept {
  DWORD mode = 0;
  // The call succeeds only on a console handle, so a redirected file or pipe gives false.
  return ::GetConsoleMode(stdin_handle(), &mode) != FALSE;
}

void use_utf8_output() noexcept {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

}  // namespace zv::platform::console
