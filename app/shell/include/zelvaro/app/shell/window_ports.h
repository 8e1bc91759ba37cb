#pragma once
// The narrow faces of the main window: what each of its parts and each feature module reads of the window and
// what it asks the window to do. The window builds them over its own parts; tests give fakes. None of them
// needs Tk, except the dialogs' drawing toolkit (WindowServices), which only the feature windows hand out.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zelvaro/app/model/settings.h"
#include "zelvaro/app/model/workspace_state.h"
#include "zelvaro/concurrency/concurrency.h"

namespace zv::tk {
class TkApp;
}
namespace zv::production {
class ProductionClient;
}

namespace zv::app {

class Dialogs;
class WindowServices;

// The status line under the window's body.
class StatusLine {
 public:
  virtual ~StatusLine() = default;
  virtual void set_status(const std::string& text) = 0;
};

// The job on the window: its state, name and settings, and the views that show it.
class JobPort {
 public:
  virtual ~JobPort() = default;
  virtual WorkspaceState& state() = 0;
  virtual std::string project_name() const = 0;
  virtual void set_project_name(const std::string& name) = 0;
  virtual SettingsVars& settings() = 0;
  // The number a setting holds (app::setting_number of the model).
  double setting_number(std::string_view key) { return app::setting_number(settings(), key); }
  // Every view of the job again, then the feature modules' refreshers in order.
  virtual void refresh_all() = 0;
  // The job was replaced as a whole: no history, selection or drag, the first sheet in the fitted view.
  virtual void job_replaced() = 0;
  // The sheet view fitted again (after a new nesting).
  virtual void reset_view() = 0;
};

// One-shot calls on the window's thread, cancelled when the window goes away.
class WindowTimers {
 public:
  virtual ~WindowTimers() = default;
  virtual void schedule(int ms, std::function<void()> fn) = 0;
};

// Takes one item from a worker's queue on the window's thread: looks every `ms` milliseconds until an item
// arrives, then hands it to `handler` and stops. Workers only push; they never touch the window.
template <typename T>
void poll_queue(WindowTimers& timers, std::shared_ptr<concurrency::Queue<T>> queue, int ms,
                std::function<void(T)> handler) {
  timers.schedule(ms, [&timers, queue, ms, handler = std::move(handler)]() mutable {
    if (auto item = queue->try_pop()) {
      handler(std::move(*item));
    } else {
      poll_queue(timers, queue, ms, std::move(handler));
    }
  });
}

// The web modules ("CAM", "PRODUKCJA") shown in the window's body in place of the nesting view.
class ModuleTabs {
 public:
  virtual ~ModuleTabs() = default;
  // A loading screen for the module `kind` (its tab marked, the message on the status line).
  virtual void show_loading(const std::string& kind, const std::string& message) = 0;
  // The page at `url` in the body; throws EmbeddedWindowError when it cannot be shown.
  virtual void show(const std::string& kind, const std::string& title, const std::string& url) = 0;
  virtual bool showing(const std::string& kind) const = 0;
  virtual void activate(const std::string& kind) = 0;
  // Ends the module's view and its worker.
  virtual void end(const std::string& kind) = 0;
  // Back to the sheets.
  virtual void show_nesting_view() = 0;
};

// The folders of the order: the import workspace of the job and the order folder under the orders root.
class OrderFolders {
 public:
  virtual ~OrderFolders() = default;
  virtual std::optional<std::filesystem::path> active_project_directory() = 0;
  virtual std::filesystem::path order_folder(const std::filesystem::path& orders_root,
                                             const std::string& project_name) = 0;
};

// What the dialogs of the job intake use of the window: the toolkit they draw with, the job, the status line
// and the Tk variables their fields are bound to.
class IntakeWindow {
 public:
  virtual ~IntakeWindow() = default;
  virtual WindowServices& ui() = 0;
  virtual tk::TkApp& tk() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual JobPort& job() = 0;
  virtual StatusLine& status_line() = 0;
  // The Tk variable bound to a setting (created with the key's current text).
  virtual std::string setting_var(const std::string& key) = 0;
};

// What the production module uses of the window: the toolkit, the job, the status line, the module tabs, the
// order's folders, the production service's client and the manager panel's command.
class ProductionWindow {
 public:
  virtual ~ProductionWindow() = default;
  virtual WindowServices& ui() = 0;
  virtual tk::TkApp& tk() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual JobPort& job() = 0;
  virtual StatusLine& status_line() = 0;
  virtual ModuleTabs& module_tabs() = 0;
  virtual OrderFolders& order_folders() = 0;
  // The Tk variable holding the project name.
  virtual std::string project_name_var() = 0;
  virtual const std::shared_ptr<production::ProductionClient>& production_client() = 0;
  // The production service's manager page address.
  virtual std::string production_url() = 0;
  // "PRODUKCJA" as its tab opens it (nothing when no module provides it).
  virtual void show_manager_panel() = 0;
};

}  // namespace zv::app
