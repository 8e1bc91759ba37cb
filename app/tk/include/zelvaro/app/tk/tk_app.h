#pragma once
// The one wrapper around the Tcl interpreter and Tk. Everything else in the program drives Tk through it:
// commands are argument vectors of Tcl objects (never pasted script text), C++ callbacks are registered as Tcl
// commands whose exceptions stop at the C boundary, timers and idle callbacks can be cancelled, variables
// can be read, written and traced, and worker threads hand work to the Tk thread through `post`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace zv::tk {

// A failed Tcl evaluation; the message is the interpreter's result text.
class TkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reference-counted handle of one Tcl_Obj.
class TclObj {
 public:
  TclObj();                       // the empty string
  explicit TclObj(Tcl_Obj* obj);  // takes a new reference
  TclObj(const char* text);
  TclObj(std::string_view text);
  TclObj(const std::string& text);
  TclObj(int value);
  TclObj(long long value);
  TclObj(double value);
  TclObj(const TclObj& other);
  TclObj(TclObj&& other) noexcept;
  TclObj& operator=(TclObj other) noexcept;
  ~TclObj();

  static TclObj list(const std::vector<TclObj>& items);
  // A list of numbers, built without an intermediate object per element handle.
  static TclObj doubles(const double* values, std::size_t count);

  Tcl_Obj* get() const { return obj_; }
  std::string str() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

using Words = std::vector<TclObj>;
using CommandFn = std::function<std::string(const std::vector<std::string>& args)>;

class TkApp {
 public:
  // Creates the interpreter and initialises Tcl and Tk (needs a display). `argv0` helps Tcl find its
  // script library. Throws TkError when Tk cannot start.
  explicit TkApp(const char* argv0 = nullptr);
  ~TkApp();
  TkApp(const TkApp&) = delete;
  TkApp& operator=(const TkApp&) = delete;

  Tcl_Interp* interp() const { return interp_; }

  // Evaluates one command given as words; returns the result text. Throws TkError on a Tcl error.
  std::string call(const Words& words);
  std::string call(std::initializer_list<TclObj> words) { return call(Words(words)); }
  // The result as a Tcl list of strings.
  std::vector<std::string> call_list(const Words& words);
  // Like call, but a Tcl error is returned as false instead of thrown.
  bool try_call(const Words& words, std::string* result = nullptr);

  // Registers a C++ function as a new Tcl command and returns its unique name. Arguments after the command
  // name are passed as strings; the returned text becomes the Tcl result. Any exception becomes a Tcl error
  // whose message is the exception text.
  std::string command(const CommandFn& fn, std::string_view hint = "cmd");
  // The same for functions without arguments or result.
  std::string command0(const std::function<void()>& fn, std::string_view hint = "cmd");
  void delete_command(const std::string& name);

  // One-shot timer and idle callbacks on the Tk thread. Exceptions go to the background-error handler.
  using TimerId = std::uint64_t;
  TimerId after(int ms, std::function<void()> fn);
  TimerId after_idle(std::function<void()> fn);
  void cancel(TimerId id);

  // Global variables.
  void set_var(const std::string& name, std::string_view value);
  std::string get_var(const std::string& name) const;
  bool var_exists(const std::string& name) const;
  // Calls fn with the new value after every write of the variable (also a write of the same value).
  using TraceId = std::uint64_t;
  TraceId trace_write(const std::string& name, std::function<void(const std::string&)> fn);
  void remove_trace(TraceId id);
  // A fresh global variable name in the wrapper's namespace.
  std::string new_var_name(std::string_view hint = "v");

  // Receives every error that escapes a callback (Tcl background errors and failed timers).
  void set_background_error_handler(std::function<void(const std::string&)> fn);
  void report_background_error(const std::string& message);

  // Thread-safe: runs fn on the Tk thread at its next event-loop turn. The only call a worker thread makes.
  void post(std::function<void()> fn);

  // Runs the event loop until the main window is destroyed.
  void main_loop();
  // Processes pending events (all, or idle tasks only) without blocking.
  void update();
  void update_idletasks();
  // Processes only what redraws windows (window events and idle tasks) without blocking: timers, file
  // events and posted work wait. For a long task on the Tk thread while its window holds input off.
  void repaint();
  // True when the widget path names an existing window.
  bool window_exists(const std::string& path) const;
  // True once the main window "." has been destroyed.
  bool main_window_destroyed() const;
  // The native id of the wrapper window that the window manager decorates around a top-level widget;
  // nullopt when the widget is gone, is no top-level or has not been wrapped (mapped) yet.
  std::optional<std::uint64_t> toplevel_wrapper_id(const std::string& path);
  // The native id of a widget's own window (created when it does not exist yet); nullopt when the widget
  // is gone. Other programs' windows can be made its children.
  std::optional<std::uint64_t> native_window_id(const std::string& path);

  // Internals reached from C trampolines.
  struct Impl;

 private:
  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::tk

namespace zv::tk {

// A named global Tk string variable (an observable text that widgets can be bound to).
class StringVar {
 public:
  StringVar() = default;
  StringVar(TkApp& tk, std::string name, std::string_view initial) : tk_(&tk), name_(std::move(name)) {
    tk_->set_var(name_, initial);
  }
  const std::string& name() const { return name_; }
  std::string get() const { return tk_ ? tk_->get_var(name_) : std::string(); }
  void set(std::string_view value) {
    if (tk_) tk_->set_var(name_, value);
  }

 private:
  TkApp* tk_ = nullptr;
  std::string name_;
};

}  // namespace zv::tk
