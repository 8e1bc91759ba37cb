/*
 * Wraps one Tcl interpreter with Tk loaded, so that C++ can run Tcl commands and get callbacks
 * from them. Calls go in as lists of words and come back as text or a TkError. In the other
 * direction each C++ function sits in a heap record whose address Tcl hands to a static procedure,
 * which runs it and keeps exceptions out of Tcl's C code. The interpreter belongs to the thread
 * that made it; other threads hand in work through post().
 */
#include "zelvaro/app/tk/tk_app.h"

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/native_windows.h"
#include "zelvaro/platform/paths.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <cstdio>
#include <map>
#include <mutex>

namespace zv::tk {

// ---------------------------------------------------------------------------------------------------------
// TclObj

TclObj::TclObj() : obj_(Tcl_NewObj()) { Tcl_IncrRefCount(obj_); }
// A new Tcl object has a reference count of zero, so the increment makes this wrapper its owner;
// an object already in use gains one more reference. Null gives an empty object.
TclObj::TclObj(Tcl_Obj* obj) : obj_(obj ? obj : Tcl_NewObj()) { Tcl_IncrRefCount(obj_); }
TclObj::TclObj(const char* text) : TclObj(std::string_view(text ? text : "")) {}
TclObj::TclObj(std::string_view text) : obj_(Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))) {
  Tcl_IncrRefCount(obj_);
}
TclObj::TclObj(const std::string& text) : TclObj(std::string_view(text)) {}
TclObj::TclObj(int value) : obj_(Tcl_NewIntObj(value)) { Tcl_IncrRefCount(obj_); }
TclObj::TclObj(long long value) : obj_(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) { Tcl_IncrRefCount(obj_); }
TclObj::TclObj(double value) : obj_(Tcl_NewDoubleObj(value)) { Tcl_IncrRefCount(obj_); }
TclObj::TclObj(const TclObj& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
TclObj::TclObj(TclObj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
// The parameter is already a copy or a moved value, so the old object leaves with it and
// self-assignment is harmless.
TclObj& TclObj::operator=(TclObj other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
TclObj::~TclObj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

TclObj TclObj::list(const std::vector<TclObj>& items) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  for (const auto& item : items) raw.push_back(item.get());
  return TclObj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

TclObj TclObj::doubles(const double* values, std::size_t count) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (std::size_t i = 0; i < count; ++i) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(values[i]));
  return TclObj(list);
}

std::string TclObj::str() const {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return std::string(s, static_cast<std::size_t>(len));
}

// ---------------------------------------------------------------------------------------------------------
// Impl

namespace {

struct CommandRecord {
  TkApp::Impl* impl;
  CommandFn fn;
};

// Owned through Impl::timers until it fires, is cancelled or the TkApp is destroyed. An idle call
// has no token, so idle tells which Tcl function can withdraw it.
struct TimerRecord {
  TkApp::Impl* impl;
  TkApp::TimerId id;
  bool idle;
  Tcl_TimerToken token = nullptr;
  std::function<void()> fn;
};

struct TraceRecord {
  TkApp::Impl* impl;
  std::string name;
  std::function<void(const std::string&)> fn;
  TkApp::TraceId id = 0;
};

struct Liveness {
  std::mutex mutex;
  TkApp::Impl* impl = nullptr;  // null once the wrapper is gone
};

// header must stay first, because Tcl passes back a Tcl_Event pointer that is cast to this type.
// Tcl frees the block without running destructors, so the C++ members are raw pointers that
// post_event_proc deletes.
struct PostEvent {
  Tcl_Event header;
  std::function<void()>* fn;
  std::shared_ptr<Liveness>* alive;
};

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "Nieznany błąd.";
  }
}

}  // namespace

struct TkApp::Impl {
  TkApp* owner = nullptr;
  Tcl_Interp* interp = nullptr;
  Tcl_ThreadId thread = nullptr;
  std::uint64_t next_name = 0;
  TimerId next_timer = 0;
  TraceId next_trace = 0;
  std::map<TimerId, TimerRecord*> timers;
  // Tcl keeps each record's address, so records are allocated singly and stay put when the vector
  // grows.
  std::vector<std::unique_ptr<TraceRecord>> traces;
  std::function<void(const std::string&)> bgerror;
  std::shared_ptr<Liveness> alive = std::make_shared<Liveness>();
  bool reporting = false;
  // While repaint() runs, work posted by other threads waits in the queue.
  bool repainting = false;

  // An error raised while the handler runs goes to stderr, which stops a failing handler from
  // calling itself without end.
  void report(const std::string& message) {
    if (bgerror && !reporting) {
      reporting = true;
      try {
        bgerror(message);
      } catch (...) {
        std::fprintf(stderr, "%s\n", message.c_str());
      }
      reporting = false;
    } else {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  }
};

namespace {

// Word 0 is the command's own name and is left out: for "name a b" objc is 3 and args holds "a"
// and "b". An exception becomes a Tcl error with its text as the result.
int command_trampoline(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* rec = static_cast<CommandRecord*>(data);
  try {
    std::vector<std::string> args;
    args.reserve(objc > 0 ? static_cast<std::size_t>(objc - 1) : 0);
    for (int i = 1; i < objc; ++i) {
      int len = 0;
      const char* s = Tcl_GetStringFromObj(objv[i], &len);
      args.emplace_back(s, static_cast<std::size_t>(len));
    }
    std::string result = rec->fn(args);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
    return TCL_OK;
  } catch (...) {
    std::string text = exception_text(std::current_exception());
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    return TCL_ERROR;
  }
}

// Tcl runs this when the command is deleted, alone or with the interpreter, so no other code may
// free the record.
void command_deleter(ClientData data) { delete static_cast<CommandRecord*>(data); }

// The record leaves the map and is freed before the function runs, so a callback that cancels its
// own id finds nothing to free twice.
void run_timer(TimerRecord* rec) {
  TkApp::Impl* impl = rec->impl;
  std::function<void()> fn = std::move(rec->fn);
  impl->timers.erase(rec->id);
  delete rec;
  try {
    fn();
  } catch (...) {
    impl->report(exception_text(std::current_exception()));
  }
}

void timer_proc(ClientData data) { run_timer(static_cast<TimerRecord*>(data)); }

// Tcl passes the variable's name and not its value, so the value is read back. Returning null
// means success to Tcl: a failing callback is reported, but the write stands.
char* trace_proc(ClientData data, Tcl_Interp* interp, const char* name1, const char* name2, int flags) {
  auto* rec = static_cast<TraceRecord*>(data);
  if (flags & TCL_INTERP_DESTROYED) return nullptr;
  const char* value = Tcl_GetVar2(interp, name1, name2, TCL_GLOBAL_ONLY);
  try {
    rec->fn(value ? value : "");
  } catch (...) {
    rec->impl->report(exception_text(std::current_exception()));
  }
  return nullptr;
}

// Returning 1 tells Tcl that the event is done and can be freed; 0 keeps it queued. The
// unique_ptrs take over the heap members, so the paths that return 1 free them.
int post_event_proc(Tcl_Event* ev, int /*flags*/) {
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  std::unique_ptr<std::function<void()>> fn(pe->fn);
  std::unique_ptr<std::shared_ptr<Liveness>> alive(pe->alive);
  TkApp::Impl* impl = nullptr;
  {
    std::lock_guard<std::mutex> lock((*alive)->mutex);
    impl = (*alive)->impl;
  }
  if (!impl) return 1;
  if (impl->repainting) {
    // Not now: the event stays queued and runs at a later turn of the event loop.
    fn.release();
    // The event owns both objects again, for when Tcl next offers it.
    alive.release();
    return 0;
  }
  try {
    (*fn)();
  } catch (...) {
    impl->report(exception_text(std::current_exception()));
  }
  return 1;
}

std::once_flag g_find_executable;

// A program that carries Tcl's and Tk's script libraries in "lib" beside itself (the Windows build) uses those;
// elsewhere the system's installation has them.
void use_script_libraries_beside_program(Tcl_Interp* interp) {
  const std::filesystem::path lib = platform::executable_dir() / "lib";
  std::error_code ec;
  for (const char* name : {"tcl", "tk"}) {
    // For "tcl" this tries lib/tcl8.6 and, if that is a folder, sets tcl_library to it. A missing
    // folder is skipped and the variable is left alone.
    const std::filesystem::path folder = lib / (std::string(name) + "8.6");
    if (!std::filesystem::is_directory(folder, ec)) continue;
    std::string text = fs::to_utf8(folder);
    std::replace(text.begin(), text.end(), '\\', '/');
    Tcl_SetVar(interp, (std::string(name) + "_library").c_str(), text.c_str(), TCL_GLOBAL_ONLY);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TkApp

TkApp::TkApp(const char* argv0) : impl_(std::make_unique<Impl>()) {
  std::call_once(g_find_executable, [argv0] { Tcl_FindExecutable(argv0); });
  impl_->owner = this;
  impl_->thread = Tcl_GetCurrentThread();
  interp_ = Tcl_CreateInterp();
  impl_->interp = interp_;
  {
    std::lock_guard<std::mutex> lock(impl_->alive->mutex);
    impl_->alive->impl = impl_.get();
  }
  // Has to come before Tcl_Init and Tk_Init, which find their script libraries through these
  // variables.
  use_script_libraries_beside_program(interp_);
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(interp_);
    {
      // A constructor that throws gets no destructor call, so the pointer is cleared and the
      // interpreter deleted here.
      std::lock_guard<std::mutex> lock(impl_->alive->mutex);
      impl_->alive->impl = nullptr;
    }
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TkError("Nie udało się uruchomić Tk: " + msg);
  }
  // Names from new_var_name() lie in this namespace, and setting a variable does not create a
  // missing one.
  call({"namespace", "eval", "::zv", ""});
  // Tcl passes the message and then an options dictionary; the message alone is used. This first
  // name becomes ::zv::bgerror1.
  std::string handler = command(
      [this](const std::vector<std::string>& args) {
        report_background_error(args.empty() ? std::string() : args[0]);
        return std::string();
      },
      "bgerror");
  call({"interp", "bgerror", "", handler});
}

// The order matters: posted work is disarmed first, then the timers. The main window goes while
// the commands its bindings may call still exist, and deleting the interpreter last frees their
// records.
TkApp::~TkApp() {
  {
    std::lock_guard<std::mutex> lock(impl_->alive->mutex);
    impl_->alive->impl = nullptr;
  }
  for (auto& [id, rec] : impl_->timers) {
    if (rec->idle) {
      Tcl_CancelIdleCall(timer_proc, rec);
    } else {
      Tcl_DeleteTimerHandler(rec->token);
    }
    delete rec;
  }
  impl_->timers.clear();
  if (interp_) {
    if (Tk_MainWindow(interp_) != nullptr) {
      Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
      for (auto* w : words) Tcl_IncrRefCount(w);
      Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
      for (auto* w : words) Tcl_DecrRefCount(w);
    }
    Tcl_DeleteInterp(interp_);
  }
}

std::string TkApp::call(const Words& words) {
  std::string result;
  if (!try_call(words, &result)) throw TkError(result);
  return result;
}

// The words are not parsed or substituted on the way to the command, so spaces, brackets and
// dollar signs need no quoting. On failure result receives the error message, copied before the
// reset clears it.
bool TkApp::try_call(const Words& words, std::string* result) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.get());
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  if (result) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(Tcl_GetObjResult(interp_), &len);
    result->assign(s, static_cast<std::size_t>(len));
  }
  Tcl_ResetResult(interp_);
  return rc == TCL_OK;
}

// Like call(), but splits the result as a Tcl list: "a {b c}" gives "a" and "b c". A malformed
// list throws.
std::vector<std::string> TkApp::call_list(const Words& words) {
  std::vector<Tcl_Obj*> objv;
  for (const auto& w : words) objv.push_back(w.get());
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  // This reference keeps the result alive past the reset, and with it elems, which points into the
  // list's storage.
  TclObj res(Tcl_GetObjResult(interp_));
  Tcl_ResetResult(interp_);
  if (rc != TCL_OK) throw TkError(res.str());
  int n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp_, res.get(), &n, &elems) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_ResetResult(interp_);
    throw TkError(msg);
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(elems[i], &len);
    out.emplace_back(s, static_cast<std::size_t>(len));
  }
  return out;
}

// The counter is shared with new_var_name(), so one hint gives a new name each time. The
// interpreter owns the record from here.
std::string TkApp::command(const CommandFn& fn, std::string_view hint) {
  std::string name = "::zv::" + std::string(hint) + std::to_string(++impl_->next_name);
  auto* rec = new CommandRecord{impl_.get(), fn};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_trampoline, rec, command_deleter);
  return name;
}

std::string TkApp::command0(const std::function<void()>& fn, std::string_view hint) {
  return command(
      [fn](const std::vector<std::string>&) {
        fn();
        return std::string();
      },
      hint);
}

void TkApp::delete_command(const std::string& name) { Tcl_DeleteCommand(interp_, name.c_str()); }

// Ids start at 1, so 0 names no timer. Tcl fires handlers from the event loop, so the record can
// enter the map after its handler is created.
TkApp::TimerId TkApp::after(int ms, std::function<void()> fn) {
  auto* rec = new TimerRecord{impl_.get(), ++impl_->next_timer, false, nullptr, std::move(fn)};
  rec->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_proc, rec);
  impl_->timers[rec->id] = rec;
  return rec->id;
}

TkApp::TimerId TkApp::after_idle(std::function<void()> fn) {
  auto* rec = new TimerRecord{impl_.get(), ++impl_->next_timer, true, nullptr, std::move(fn)};
  Tcl_DoWhenIdle(timer_proc, rec);
  impl_->timers[rec->id] = rec;
  return rec->id;
}

// An unknown id, or one that has fired, is ignored. Tcl must drop the handler before the record it
// points to is freed.
void TkApp::cancel(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  TimerRecord* rec = it->second;
  if (rec->idle) {
    Tcl_CancelIdleCall(timer_proc, rec);
  } else {
    Tcl_DeleteTimerHandler(rec->token);
  }
  impl_->timers.erase(it);
  delete rec;
}

void TkApp::set_var(const std::string& name, std::string_view value) {
  TclObj v(value);
  if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, v.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_ResetResult(interp_);
    throw TkError(msg);
  }
}

// A missing variable reads as an empty string; var_exists() tells it from one that is empty.
std::string TkApp::get_var(const std::string& name) const {
  Tcl_Obj* v = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  if (!v) return std::string();
  int len = 0;
  const char* s = Tcl_GetStringFromObj(v, &len);
  return std::string(s, static_cast<std::size_t>(len));
}

bool TkApp::var_exists(const std::string& name) const {
  return Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr;
}

TkApp::TraceId TkApp::trace_write(const std::string& name, std::function<void(const std::string&)> fn) {
  auto rec = std::make_unique<TraceRecord>(TraceRecord{impl_.get(), name, std::move(fn), ++impl_->next_trace});
  Tcl_TraceVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_proc, rec.get());
  TraceId id = rec->id;
  impl_->traces.push_back(std::move(rec));
  return id;
}

void TkApp::remove_trace(TraceId id) {
  auto& traces = impl_->traces;
  for (auto it = traces.begin(); it != traces.end(); ++it) {
    if ((*it)->id != id) continue;
    // Tcl finds the trace by name, flags, procedure and data, so these must match trace_write().
    Tcl_UntraceVar2(interp_, (*it)->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_proc, it->get());
    traces.erase(it);
    return;
  }
}

std::string TkApp::new_var_name(std::string_view hint) {
  return "::zv::" + std::string(hint) + std::to_string(++impl_->next_name);
}

void TkApp::set_background_error_handler(std::function<void(const std::string&)> fn) { impl_->bgerror = std::move(fn); }

void TkApp::report_background_error(const std::string& message) { impl_->report(message); }

// Leaves the interpreter alone and queues the work for its thread, so another thread can call this
// while the TkApp exists.
void TkApp::post(std::function<void()> fn) {
  // Tcl frees a handled event itself, so the block must come from Tcl_Alloc and not new.
  auto* ev = static_cast<PostEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(PostEvent))));
  ev->header.proc = post_event_proc;
  ev->header.nextPtr = nullptr;
  ev->fn = new std::function<void()>(std::move(fn));
  ev->alive = new std::shared_ptr<Liveness>(impl_->alive);
  Tcl_ThreadQueueEvent(impl_->thread, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(impl_->thread);
}

void TkApp::main_loop() { Tk_MainLoop(); }

void TkApp::update() {
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

// Timers are left out by the flags, but Tcl still offers posted events to their procedure, so
// repainting is what holds them back. Functions from after_idle() can run here.
void TkApp::repaint() {
  if (main_window_destroyed()) return;
  impl_->repainting = true;
  while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
  }
  impl_->repainting = false;
}

void TkApp::update_idletasks() {
  if (!main_window_destroyed()) try_call({"update", "idletasks"});
}

bool TkApp::window_exists(const std::string& path) const {
  if (main_window_destroyed()) return false;
  bool found = Tk_NameToWindow(interp_, path.c_str(), Tk_MainWindow(interp_)) != nullptr;
  Tcl_ResetResult(interp_);
  return found;
}

bool TkApp::main_window_destroyed() const { return interp_ == nullptr || Tk_MainWindow(interp_) == nullptr; }

std::optional<std::uint64_t> TkApp::toplevel_wrapper_id(const std::string& path) {
  if (main_window_destroyed()) return std::nullopt;
  Tk_Window window = Tk_NameToWindow(interp_, path.c_str(), Tk_MainWindow(interp_));
  Tcl_ResetResult(interp_);
  // Checked before native_window_id(), which would create the missing window instead of reporting
  // that there is none.
  if (window == nullptr || !Tk_IsTopLevel(window) || Tk_WindowId(window) == None) return std::nullopt;
  // Tk keeps a top-level's own window inside a wrapper of its making; the wrapper is its parent.
  const auto own = native_window_id(path);
  return own ? platform::parent_window(*own) : std::nullopt;
}

std::optional<std::uint64_t> TkApp::native_window_id(const std::string& path) {
  if (main_window_destroyed()) return std::nullopt;
  Tk_Window window = Tk_NameToWindow(interp_, path.c_str(), Tk_MainWindow(interp_));
  Tcl_ResetResult(interp_);
  if (window == nullptr) return std::nullopt;
  Tk_MakeWindowExist(window);
  if (Tk_WindowId(window) == None) return std::nullopt;
#ifdef _WIN32
  // On Windows Tk's window id is a drawable of its own making; `winfo id` gives the system's window handle
  // ("0x" and hexadecimal digits), which embedding and the title bar need.
  std::string text;
  if (!try_call({"winfo", "id", path}, &text)) return std::nullopt;
  std::string_view digits(text);
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  std::uint64_t handle = 0;
  // The whole text must be hexadecimal: "0x1a2b" is cut to "1a2b" and gives 6699, while trailing
  // characters, overflow or zero give nullopt.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), handle, 16);
  if (error != std::errc() || end != digits.data() + digits.size() || handle == 0) return std::nullopt;
  return handle;
#else
  return static_cast<std::uint64_t>(Tk_WindowId(window));
#endif
}

}  // namespace zv::tk
