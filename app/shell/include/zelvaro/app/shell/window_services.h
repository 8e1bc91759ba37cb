#pragma once
// The services every part of the main window draws on: the Tk interpreter and the dialogs, the program's
// constants and the feature modules' entry points, the shared postprocessor and production clients, and the
// Tk resources whose life ends with the window (commands, timers, variable traces, fonts, the theme and the
// icon). Everything here runs on the Tk thread.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/app/model/constants.h"
#include "zelvaro/app/model/project_file.h"
#include "zelvaro/app/model/theme.h"
#include "zelvaro/app/shell/app_options.h"
#include "zelvaro/app/shell/dialogs.h"
#include "zelvaro/app/shell/window_ports.h"
#include "zelvaro/app/tk/tk_app.h"
#include "zelvaro/concurrency/concurrency.h"

namespace zv::post {
class PostprocessorManager;
}
namespace zv::production {
class ProductionClient;
}

namespace zv::app {

class WindowServices final : public WindowTimers {
 public:
  // Takes over Tk's background errors (reported through report_error) until it goes.
  WindowServices(tk::TkApp& tk, const AppOptions& options);
  ~WindowServices() override;
  WindowServices(const WindowServices&) = delete;
  WindowServices& operator=(const WindowServices&) = delete;

  tk::TkApp& tk() const { return tk_; }
  Dialogs& dialogs() const { return *dialogs_; }
  const AppConstants& constants() const { return constants_; }
  AppHooks& hooks() { return hooks_; }
  // Reads one part drawing (parse_dxf unless the options gave another reader).
  const DrawingReader& drawing_reader() const { return read_drawing_; }

  // Discovery, installation and runs of postprocessor packages (default folders until replaced).
  const std::shared_ptr<post::PostprocessorManager>& postprocessor_manager() const { return postprocessor_manager_; }
  void set_postprocessor_manager(std::shared_ptr<post::PostprocessorManager> manager) {
    postprocessor_manager_ = std::move(manager);
  }
  // The production service client, configured from the protected "production.json". Shared with the
  // background threads that use it, so it outlives the window while they run.
  const std::shared_ptr<production::ProductionClient>& production_client() const { return production_client_; }

  // A new unique child path of a widget.
  std::string child(const std::string& parent, std::string_view hint = "w");
  // A Tcl command of the main window (deleted with the window).
  std::string cmd(std::function<void()> fn, std::string_view hint = "cmd");
  std::string cmd_args(const tk::CommandFn& fn, std::string_view hint = "cmd");
  // A one-shot timer of the main window; cancelled when the window goes away.
  void schedule(int ms, std::function<void()> fn) override;
  // A call once Tk is idle; cancelled when the window goes away.
  void when_idle(std::function<void()> fn);
  // Takes one item from a worker's queue on the Tk thread: polls every `ms` milliseconds until an item
  // arrives, then hands it to `handler` and stops. Workers only push; they never touch Tk.
  template <typename T>
  void poll_queue(std::shared_ptr<concurrency::Queue<T>> queue, int ms, std::function<void(T)> handler) {
    app::poll_queue<T>(*this, std::move(queue), ms, std::move(handler));
  }
  // Calls fn with the new value after every write of a Tk variable, as long as the window lives.
  void watch_var(const std::string& name, std::function<void(const std::string&)> fn);

  // A named Tk font for a program font (families missing here fall back to DejaVu Sans).
  std::string font(const ProgramFont& wanted);
  // The ttk theme, the option database and the program's styles.
  void install_theme();
  // The program icon on the main window and every later top-level (the files beside the program, or the
  // generated one).
  void install_app_icon();
  const std::optional<std::string>& app_icon() const { return app_icon_; }  // Tk photo image name
  // A new top-level window in the program's look: background, icon and dark title bar.
  void prepare_toplevel(const std::string& window);
  // Dark title bar of `window` once it exists (Windows only; nothing elsewhere).
  void enable_dark_title_bar(const std::string& window);
  // The mouse wheel anywhere over `window` (a dialog) scrolls `canvas` as its scroll bar does; lists and text
  // fields under the pointer keep the wheel for themselves.
  void scroll_by_wheel(const std::string& window, const std::string& canvas);

  // Reports an error that escaped a callback: stderr, and one "Błąd" box at a time.
  void report_error(const std::string& message);

 private:
  void apply_window_icon(const std::string& window);

  tk::TkApp& tk_;
  AppConstants constants_;
  AppHooks hooks_;
  std::shared_ptr<Dialogs> dialogs_;
  DrawingReader read_drawing_;
  std::shared_ptr<post::PostprocessorManager> postprocessor_manager_;
  std::shared_ptr<production::ProductionClient> production_client_;
  std::optional<std::string> app_icon_;
  std::map<std::string, std::string> fonts_;
  std::vector<std::string> font_families_;
  unsigned long next_widget_ = 0;
  bool error_box_open_ = false;
  std::vector<tk::TkApp::TimerId> timers_;
  std::vector<tk::TkApp::TraceId> traces_;
  std::vector<std::string> commands_;
};

}  // namespace zv::app
