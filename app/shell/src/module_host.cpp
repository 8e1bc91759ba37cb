// The embedded module host: web modules shown inside the main window in place of the workspace, each in
// a web-view worker whose window is taken over as a child of the host frame.
#include <algorithm>

#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/text/number_parse.h"

namespace zv::app {

namespace {

constexpr int kAttachIntervalMs = 80;
constexpr int kPrepareAfterAttachMs = 3000;

int number(const std::string& text) { return static_cast<int>(text::parse_int(text).value_or(0)); }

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

void NestingApp::_show_embedded_module(const std::string& kind, const std::string& title, const std::string& url) {
  std::shared_ptr<platform::Process> process = _embedded_process;
  // A running, attached view of the kind is shown again. A CAM view is reused only while it shows the
  // address asked for: a new hand-off starts a new server for the new layout, and the old view would go on
  // showing the old sheets.
  if (_embedded_kind == kind && still_running(process) && _embedded_hwnd && (kind != "CAM" || _embedded_url == url)) {
    // A loading screen shown for this request would cover the page.
    _clear_module_loading();
    _activate_embedded_shell(kind);
    return;
  }
  if (still_running(process)) end_quietly(process);
  _embedded_process.reset();
  _embedded_hwnd.reset();
  _embedded_url.reset();
  _embedded_kind = kind;
  process = native_windows->launch(title, url, 1660, 980);
  _embedded_process = process;
  _embedded_url = url;
  if (std::find(_native_windows.begin(), _native_windows.end(), process) == _native_windows.end()) {
    _native_windows.push_back(process);
  }
  status.set("Uruchamianie widoku " + kind + " w głównym oknie…");
  schedule(kAttachIntervalMs, [this, process, kind, title] { attach_embedded(process, kind, title, 0); });
}

void NestingApp::attach_embedded(std::shared_ptr<platform::Process> process, std::string kind, std::string title,
                                 int attempt) {
  // A worker that another start has replaced is no longer this step's business: it was ended on purpose,
  // and a replaced worker that has not died yet must not be attached over the new one.
  if (process != _embedded_process || tk.main_window_destroyed()) return;
  if (!still_running(process)) {
    show_nesting_view();
    status.set("Nie udało się uruchomić widoku " + kind + ".");
    dialogs->show_error(title, "Moduł zakończył pracę przed osadzeniem w głównym oknie.");
    return;
  }
  ++attempt;
  const int host_w = number(tk.call({"winfo", "width", embedded_host}));
  const int host_h = number(tk.call({"winfo", "height", embedded_host}));
  const std::uint64_t parent = tk.native_window_id(embedded_host).value_or(0);
  std::optional<WindowId> window =
      native_windows->embed(*process, parent, std::max(960, host_w), std::max(650, host_h - 78));
  if (!window) {
    if (attempt < embedded_attach_attempts) {
      schedule(kAttachIntervalMs,
               [this, process, kind, title, attempt] { attach_embedded(process, kind, title, attempt); });
      return;
    }
    end_quietly(process);
    show_nesting_view();
    status.set("Przekroczono czas uruchamiania widoku " + kind + ".");
    dialogs->show_error(title, "Nie znaleziono okna modułu do osadzenia.");
    return;
  }
  _clear_module_loading();
  _embedded_hwnd = *window;
  _activate_embedded_shell(kind);
  status.set("Widok " + kind + " jest aktywny w głównym oknie Zelvaro.");
  // The next view's worker starts once this page has had time to load.
  _prepare_web_view(kPrepareAfterAttachMs);
}

void NestingApp::_prepare_web_view(int delay_ms) {
  if (!prepare_web_view) return;
  schedule(delay_ms, [this] {
    if (tk.main_window_destroyed()) return;
    std::shared_ptr<platform::Process> spare = native_windows->prepare();
    if (spare && std::find(_native_windows.begin(), _native_windows.end(), spare) == _native_windows.end()) {
      _native_windows.push_back(spare);
    }
  });
}

void NestingApp::_activate_embedded_shell(const std::string& kind) {
  for (const std::string* w : {&nesting_middle, &footer, &statusbar}) {
    if (!w->empty() && tk.window_exists(*w)) tk.call({"pack", "forget", *w});
  }
  tk.call({"pack", embedded_host, "-fill", "both", "-expand", 1});
  _set_main_tab(kind);
  tk.update_idletasks();
  _resize_embedded_view();
}

void NestingApp::_resize_embedded_view() {
  if (!_embedded_hwnd || embedded_host.empty() || !tk.window_exists(embedded_host)) return;
  const int w = number(tk.call({"winfo", "width", embedded_host}));
  const int h = number(tk.call({"winfo", "height", embedded_host}));
  try {
    native_windows->resize(static_cast<WindowId>(*_embedded_hwnd), std::max(1, w), std::max(1, h));
  } catch (const EmbeddedWindowError&) {
    _embedded_hwnd.reset();
  }
}

}  // namespace zv::app
