// The embedded module host: web modules shown inside the main window in place of the workspace, each in
// a web-view worker whose window is taken over as a child of the host frame.
#include "zelvaro/app/shell/module_host.h"

#include <algorithm>

#include "zelvaro/platform/process.h"
#include "zelvaro/text/number_parse.h"

namespace zv::app {

namespace {

constexpr int kAttachIntervalMs = 80;
constexpr int kPrepareAfterAttachMs = 3000;
// An ended worker is collected this often; one still running after kReapPolls polls (5 s) gets SIGKILL.
constexpr int kReapIntervalMs = 100;
constexpr int kReapPolls = 50;

int whole_number(const std::string& text) { return static_cast<int>(text::parse_int(text).value_or(0)); }

bool still_running(const std::shared_ptr<platform::Process>& process) {
  return process && !process->poll().has_value();
}

void end_quietly(const std::shared_ptr<platform::Process>& process) {
  try {
    process->terminate();
  } catch (const std::exception&) {
  }
}

}  // namespace

ModuleHost::ModuleHost(WindowServices& services, WindowFrame& frame, std::shared_ptr<NativeWindows> native_windows,
                       bool prepare_web_view)
    : services_(services),
      tk_(services.tk()),
      frame_(frame),
      native_windows_(native_windows ? std::move(native_windows)
                                     : std::make_shared<WorkerWindows>(services.constants().user_data_dir / "logs")),
      prepare_web_view_(prepare_web_view) {}

void ModuleHost::show(const std::string& kind, const std::string& title, const std::string& url) {
  if (auto missing = native_windows_->missing_component()) {
    // Without the browser component the module's tab says so; the workspace and the other tabs work on.
    if (still_running(process_)) end_quietly(process_);
    process_.reset();
    window_.reset();
    url_.reset();
    kind_ = kind;
    show_loading(kind, "Brakuje składnika okna Zelvaro (" + *missing + ").");
    return;
  }
  std::shared_ptr<platform::Process> process = process_;
  // A running, attached view of the kind is shown again. A CAM view is reused only while it shows the
  // address asked for: a new hand-off starts a new server for the new layout, and the old view would go on
  // showing the old sheets.
  if (kind_ == kind && still_running(process) && window_ && (kind != "CAM" || url_ == url)) {
    // A loading screen shown for this request would cover the page.
    clear_loading();
    activate(kind);
    return;
  }
  reap_ended_workers();
  if (still_running(process)) end_worker(process);
  process_.reset();
  window_.reset();
  url_.reset();
  kind_ = kind;
  process = native_windows_->launch(title, url, 1660, 980);
  process_ = process;
  url_ = url;
  if (std::find(workers_.begin(), workers_.end(), process) == workers_.end()) workers_.push_back(process);
  frame_.status().set("Uruchamianie widoku " + kind + " w głównym oknie…");
  services_.schedule(kAttachIntervalMs, [this, process, kind, title] { attach(process, kind, title, 0); });
}

void ModuleHost::attach(std::shared_ptr<platform::Process> process, std::string kind, std::string title, int attempt) {
  // A worker that another start has replaced is no longer this step's business: it was ended on purpose,
  // and a replaced worker that has not died yet must not be attached over the new one.
  if (process != process_ || tk_.main_window_destroyed()) return;
  if (!still_running(process)) {
    frame_.show_nesting_view();
    frame_.status().set("Nie udało się uruchomić widoku " + kind + ".");
    services_.dialogs().show_error(title, "Moduł zakończył pracę przed osadzeniem w głównym oknie.");
    return;
  }
  ++attempt;
  const std::string& host = frame_.widgets().embedded_host;
  const int host_w = whole_number(tk_.call({"winfo", "width", host}));
  const int host_h = whole_number(tk_.call({"winfo", "height", host}));
  const std::uint64_t parent = tk_.native_window_id(host).value_or(0);
  std::optional<WindowId> window =
      native_windows_->embed(*process, parent, std::max(960, host_w), std::max(650, host_h - 78));
  if (!window) {
    if (attempt < attach_attempts_) {
      services_.schedule(kAttachIntervalMs,
                         [this, process, kind, title, attempt] { attach(process, kind, title, attempt); });
      return;
    }
    end_worker(process);
    frame_.show_nesting_view();
    frame_.status().set("Przekroczono czas uruchamiania widoku " + kind + ".");
    services_.dialogs().show_error(title, "Nie znaleziono okna modułu do osadzenia.");
    return;
  }
  clear_loading();
  window_ = *window;
  activate(kind);
  frame_.status().set("Widok " + kind + " jest aktywny w głównym oknie Zelvaro.");
  // The next view's worker starts once this page has had time to load.
  prepare_web_view(kPrepareAfterAttachMs);
}

void ModuleHost::prepare_web_view(int delay_ms) {
  if (!prepare_web_view_ || native_windows_->missing_component()) return;
  services_.schedule(delay_ms, [this] {
    if (tk_.main_window_destroyed()) return;
    std::shared_ptr<platform::Process> spare = native_windows_->prepare();
    if (spare && std::find(workers_.begin(), workers_.end(), spare) == workers_.end()) workers_.push_back(spare);
  });
}

void ModuleHost::activate(const std::string& kind) {
  frame_.show_module_body(kind);
  tk_.update_idletasks();
  resize();
}

void ModuleHost::resize() {
  const std::string& host = frame_.widgets().embedded_host;
  if (!window_ || host.empty() || !tk_.window_exists(host)) return;
  const int w = whole_number(tk_.call({"winfo", "width", host}));
  const int h = whole_number(tk_.call({"winfo", "height", host}));
  try {
    native_windows_->resize(static_cast<WindowId>(*window_), std::max(1, w), std::max(1, h));
  } catch (const EmbeddedWindowError&) {
    window_.reset();
  }
}

bool ModuleHost::showing(const std::string& kind) const { return kind_ == kind && still_running(process_) && window_; }

void ModuleHost::end(const std::string& kind) {
  if (kind_ != kind || !process_) return;
  end_worker(process_);
  process_.reset();
  window_.reset();
  url_.reset();
}

void ModuleHost::end_all_workers() {
  for (const auto& process : workers_) {
    if (!process) continue;
    try {
      if (!process->poll()) process->terminate();
    } catch (const std::exception&) {
      // A worker that cannot be ended does not keep the window open.
    }
  }
}

void ModuleHost::end_worker(const std::shared_ptr<platform::Process>& process) {
  end_quietly(process);
  reap_later(process, 1);
}

// An ended child stays in the process table until its status is collected: each replaced worker would
// otherwise be left behind until the program exits.
void ModuleHost::reap_later(std::shared_ptr<platform::Process> process, int poll) {
  services_.schedule(kReapIntervalMs, [this, process, poll] {
    try {
      if (process->poll()) {
        std::erase(workers_, process);
        return;
      }
      if (poll == kReapPolls) process->kill();  // it does not end on SIGTERM
    } catch (const std::exception&) {
      return;
    }
    if (poll < 2 * kReapPolls) reap_later(process, poll + 1);
  });
}

void ModuleHost::reap_ended_workers() {
  std::erase_if(workers_, [](const std::shared_ptr<platform::Process>& p) { return !p || p->poll().has_value(); });
}

void ModuleHost::clear_loading() {
  const std::string& host = frame_.widgets().embedded_host;
  if (host.empty() || !tk_.window_exists(host)) return;
  for (const std::string& w : tk_.call_list({"winfo", "children", host})) tk_.try_call({"destroy", w});
}

void ModuleHost::show_nesting_view() { frame_.show_nesting_view(); }

void ModuleHost::show_loading(const std::string& kind, const std::string& message) {
  clear_loading();
  frame_.show_module_body(kind);
  std::string panel = services_.child(frame_.widgets().embedded_host, "loading");
  tk_.call({"ttk::frame", panel, "-style", "Dark.TFrame", "-padding", 40});
  tk_.call({"pack", panel, "-fill", "both", "-expand", 1});
  std::string title = panel + ".title";
  tk_.call({"ttk::label", title, "-text", "ZELVARO  /  " + kind, "-style", "Dark.TLabel", "-font",
            services_.font({"Segoe UI Semibold", 18})});
  tk_.call({"pack", title, "-expand", 1, "-pady", "0 8"});
  std::string text = panel + ".message";
  tk_.call({"ttk::label", text, "-text", message, "-style", "Dark.TLabel", "-font", services_.font({"Segoe UI", 11})});
  tk_.call({"pack", text, "-expand", 1, "-pady", "0 120"});
  frame_.status().set(message);
  tk_.update_idletasks();
}

}  // namespace zv::app
