#pragma once
// The embedded module host: web modules ("CAM", "PRODUKCJA") shown inside the main window in place of the
// workspace, each in a web-view worker whose window is taken over as a child of the host frame; the loading
// screen shown meanwhile; and the worker started ahead for the next view.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/app/model/embedded_webview.h"
#include "zelvaro/app/shell/window_frame.h"
#include "zelvaro/app/shell/window_services.h"

namespace zv::platform {
class Process;
}

namespace zv::app {

class ModuleHost final : public ModuleTabs {
 public:
  // `prepare_web_view`: keep one worker started ahead of the next module view.
  ModuleHost(WindowServices& services, WindowFrame& frame, std::shared_ptr<NativeWindows> native_windows,
             bool prepare_web_view);

  // A running, attached module of the same kind is shown again; otherwise the current worker is ended and a
  // new one started, whose window a timer attaches. For "CAM" a running view is reused only for the same
  // address. Throws EmbeddedWindowError when the worker cannot be started.
  void show(const std::string& kind, const std::string& title, const std::string& url) override;
  // The host in view with its attached module, sized to the host.
  void activate(const std::string& kind) override;
  // The attached module's window to the host's size.
  void resize();
  // Whether a running worker of `kind` is attached.
  bool showing(const std::string& kind) const override;
  // Ends the worker of `kind` when it is the current one; the host then has none.
  void end(const std::string& kind) override;
  // Ends every worker started in this run (the window is closing); failures are ignored.
  void end_all_workers();

  // The loading screen of a module in the host, with `kind` as the active tab and `message` on the
  // status line.
  void show_loading(const std::string& kind, const std::string& message) override;
  void clear_loading();
  // The workspace in view again, the host hidden.
  void show_nesting_view() override;

  // A worker started ahead of the next module view, after `delay_ms` (the main window's start or a page that
  // is still loading comes first). Nothing without the option.
  void prepare_web_view(int delay_ms);

  // The current worker, its window once attached, its kind and the address it was started with.
  const std::shared_ptr<platform::Process>& process() const { return process_; }
  const std::optional<unsigned long>& window() const { return window_; }
  const std::optional<std::string>& kind() const { return kind_; }
  const std::optional<std::string>& url() const { return url_; }
  // The workers of this run that may still run, the prepared ones included; ended ones are collected.
  const std::vector<std::shared_ptr<platform::Process>>& workers() const { return workers_; }

  // Searches for a new worker's window, 80 ms apart, before the start counts as failed (about 8 s).
  void set_attach_attempts(int attempts) { attach_attempts_ = attempts; }
  void set_prepare_web_view(bool prepare) { prepare_web_view_ = prepare; }
  void set_workers(std::vector<std::shared_ptr<platform::Process>> workers) { workers_ = std::move(workers); }

 private:
  void attach(std::shared_ptr<platform::Process> process, std::string kind, std::string title, int attempt);
  // Ends a worker and collects its exit status once it has gone.
  void end_worker(const std::shared_ptr<platform::Process>& process);
  void reap_later(std::shared_ptr<platform::Process> process, int poll);
  // Collects the workers that have ended by themselves.
  void reap_ended_workers();

  WindowServices& services_;
  tk::TkApp& tk_;
  WindowFrame& frame_;
  std::shared_ptr<NativeWindows> native_windows_;
  bool prepare_web_view_ = false;
  int attach_attempts_ = 100;
  std::vector<std::shared_ptr<platform::Process>> workers_;
  std::shared_ptr<platform::Process> process_;
  std::optional<unsigned long> window_;
  std::optional<std::string> kind_;
  std::optional<std::string> url_;
};

}  // namespace zv::app
