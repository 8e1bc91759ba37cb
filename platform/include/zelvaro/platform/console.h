#pragma once
// Console services for command-line programs: Ctrl+C handling that interrupts prompts, waits and
// transfers, prompts without echo, and UTF-8 output.

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace zv::platform::console {

// Thrown by the waiting calls below once Ctrl+C was pressed.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "przerwano (Ctrl+C)"; }
};

// Installs the Ctrl+C handler (idempotent). Until then, Ctrl+C keeps its default effect.
void install_interrupt_handler();

// True once Ctrl+C was pressed after install_interrupt_handler().
bool interrupted() noexcept;

// Marks the process as interrupted, as Ctrl+C would (for tests and for other stop requests).
void request_interrupt() noexcept;

// Forgets an earlier Ctrl+C (for tests that run several stops in one process).
void clear_interrupt() noexcept;

// Sleeps for `duration`; throws Interrupted as soon as Ctrl+C is pressed.
void sleep_interruptible(std::chrono::milliseconds duration);

// Reads one line from standard input, without its line end. Returns nothing at end of input.
// With `hide_echo` and a terminal on standard input, the typed characters are not shown and a line
// feed is written after the answer. Throws Interrupted on Ctrl+C.
std::optional<std::string> read_line(bool hide_echo = false);

// True when standard input is a terminal.
bool stdin_is_terminal() noexcept;

// Prepares the console for UTF-8 text on both streams (no-op where UTF-8 is the default).
void use_utf8_output() noexcept;

}  // namespace zv::platform::console
