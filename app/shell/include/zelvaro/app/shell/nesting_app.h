#pragma once
// The main window of the desktop program: it owns the workspace state, the default settings and the
// window's widgets, builds the header, theme and status bar, opens the utility dialogs, saves and loads
// project files and closes the program. Everything here runs on the Tk thread.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/app/model/cam_handoff.h"
#include "zelvaro/app/model/constants.h"
#include "zelvaro/app/model/embedded_webview.h"
#include "zelvaro/app/model/project_file.h"
#include "zelvaro/app/model/settings.h"
#include "zelvaro/app/model/theme.h"
#include "zelvaro/app/model/update_page.h"
#include "zelvaro/app/model/workspace.h"
#include "zelvaro/app/model/workspace_state.h"
#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::platform {
class Process;
}
namespace zv::post {
class PostprocessorManager;
struct InstalledPostprocessor;
}  // namespace zv::post
namespace zv::production {
class ProductionClient;
}

namespace zv::app {

struct FileType {
  std::string label;
  std::string pattern;
};

// The file type of the project file in the save dialog.
extern const std::vector<FileType> kProjectFileTypes;

// Message boxes and file choosers. The program uses Tk's own; tests script the answers.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // nullopt when the operator cancels.
  virtual std::optional<std::filesystem::path> ask_save_file(const std::string& title,
                                                             const std::string& default_extension,
                                                             const std::vector<FileType>& types) = 0;
  virtual std::optional<std::filesystem::path> ask_open_file(const std::string& title,
                                                             const std::vector<FileType>& types) = 0;
  virtual void show_error(const std::string& title, const std::string& message) = 0;
  // Message boxes of the other kinds ("info", "warning") and the yes/no question.
  virtual void show_message(const std::string& icon, const std::string& title, const std::string& message) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;
  // A yes/no/cancel question: true for yes, false for no, nullopt for cancel (or a closed box).
  virtual std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message) {
    return ask_yes_no(title, message);
  }
  // The question over another window than the main one (a utility dialog).
  virtual bool ask_yes_no_over(const std::string& parent, const std::string& title, const std::string& message) {
    (void)parent;
    return ask_yes_no(title, message);
  }
  // A folder chooser that does not demand an existing folder; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> ask_directory(const std::string& title, const std::string& initial,
                                                             const std::string& parent) = 0;
};

class TkDialogs : public Dialogs {
 public:
  explicit TkDialogs(tk::TkApp& tk) : tk_(tk) {}
  std::optional<std::filesystem::path> ask_save_file(const std::string& title, const std::string& default_extension,
                                                     const std::vector<FileType>& types) override;
  std::optional<std::filesystem::path> ask_open_file(const std::string& title,
                                                     const std::vector<FileType>& types) override;
  void show_error(const std::string& title, const std::string& message) override;
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  bool ask_yes_no_over(const std::string& parent, const std::string& title, const std::string& message) override;
  std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message) override;
  std::optional<std::filesystem::path> ask_directory(const std::string& title, const std::string& initial,
                                                     const std::string& parent) override;

 private:
  tk::TkApp& tk_;
};

class NestingApp;
class WorkspaceScreen;

// The settings page "Ustawienia": the working folders and the numeric defaults, bound to the settings
// variables, with "ZAPISZ USTAWIENIA".
void category_ustawienia(NestingApp& app);
// The page "Postprocesory": the installed packages and "ZAINSTALUJ PACZKĘ ZIP", which runs
// install_postprocessor_package (file dialog, installation, status line, message and the page again).
void category_postprocesory(NestingApp& app);
// The page "Aktualizacje": the installed version, the check for a newer one and its download and start.
void category_aktualizacje(NestingApp& app);
void install_postprocessor_package(NestingApp& app);

// Entry points that the feature modules of the workspace, job intake, CAM and production provide. A header
// button whose command is not provided is shown disabled; a missing refresher or key handler does nothing.
struct AppHooks {
  std::function<void(NestingApp&)> open_palettecad_import_dialog;  // "IMPORT"
  std::function<void(NestingApp&)> open_cam_module;                // "CAM"
  std::function<void(NestingApp&)> open_manager_panel;             // "PRODUKCJA"
  std::function<void(NestingApp&)> open_production_module;         // "DODAJ NA PRODUKCJĘ"
  std::function<void(NestingApp&)> undo_project;                   // Ctrl+Z
  std::function<void(NestingApp&)> redo_project;                   // Ctrl+Y, Ctrl+Shift+Z
  std::function<void(NestingApp&, const std::string& parent)> build_left_panel;
  std::function<void(NestingApp&, const std::string& parent)> build_center;
  std::function<void(NestingApp&, const std::string& parent)> build_right_panel;
  std::function<void(NestingApp&)> build_footer_actions;  // the footer's workflow buttons
  std::function<void(NestingApp&)> add_empty_sheet;       // "DODAJ PUSTĄ PŁYTĘ"
  // Services of the order outputs that the CAM hand-off uses. Without them there is no import workspace,
  // and the order folder is the orders root joined with the cleaned project name.
  std::function<std::optional<std::filesystem::path>(NestingApp&)> active_project_directory;
  std::function<std::filesystem::path(NestingApp&, const std::filesystem::path& orders_root,
                                      const std::string& project_name)>
      order_folder;
  std::vector<std::function<void(NestingApp&)>> refreshers;  // run by refresh_all, in order
  std::vector<std::function<void(NestingApp&)>> closing;     // run by on_app_close before the window goes
  // The workspace of the import finished in this program run, while it exists (job intake).
  std::function<std::optional<std::filesystem::path>(NestingApp&)> last_import_directory;
  // Utility page builders by method name ("category_ustawienia", ...).
  std::map<std::string, std::function<void(NestingApp&)>> page_builders;
};

struct AppOptions {
  std::shared_ptr<Dialogs> dialogs;       // Tk's own when empty
  std::optional<AppConstants> constants;  // the process's when empty
  AppHooks hooks;
  DrawingReader read_drawing;                     // parse_dxf when empty
  std::shared_ptr<NativeWindows> native_windows;  // real web-view workers when empty
  std::shared_ptr<CamLauncher> cam_launcher;      // the CAM module's launch adapter; unavailable when empty
  // Starts a downloaded update installer; the update client's own start when empty.
  std::function<void(const std::filesystem::path&)> start_update_installer;
  // Keeps one web-view worker started ahead of the module tabs, so that a tab shows its page sooner.
  bool prepare_web_view = false;
};

class NestingApp {
 public:
  explicit NestingApp(tk::TkApp& tk, AppOptions options = {});
  ~NestingApp();
  NestingApp(const NestingApp&) = delete;
  NestingApp& operator=(const NestingApp&) = delete;

  tk::TkApp& tk;
  AppConstants constants;
  AppHooks hooks;
  std::shared_ptr<Dialogs> dialogs;

  // Workspace state and settings.
  WorkspaceState ws;
  tk::StringVar project_name;
  tk::StringVar status;
  SettingsVars vars;
  // Discovery, installation and runs of postprocessor packages (default folders).
  std::shared_ptr<post::PostprocessorManager> postprocessor_manager;
  // The production service client, configured from the protected "production.json". Shared with the
  // background threads that use it, so it outlives the window object while they run.
  std::shared_ptr<production::ProductionClient> production_client;
  std::string update_manifest_url;  // the address the update client is built with
  std::string update_channel;
  // The program's one update client, built at construction; the updates page's threads share it.
  std::shared_ptr<update::UpdateClient> update_client;
  // The updates page: its workflow (which keeps the last shown check result) and the variables and buttons of
  // the page built last.
  std::unique_ptr<UpdatePagePort> update_port;
  std::unique_ptr<UpdateWorkflow> updates;
  tk::StringVar update_title_var, update_notes_var, update_status_var;
  std::string update_check_button, update_install_button;
  const std::optional<update::UpdateInfo>& _latest_update_info() const { return updates->latest_update_info(); }
  std::vector<std::shared_ptr<platform::Process>> _native_windows;
  std::shared_ptr<platform::Process> _embedded_process;
  std::optional<unsigned long> _embedded_hwnd;
  std::optional<std::string> _embedded_kind;
  std::optional<std::string> _embedded_url;  // the address the current worker was started with
  std::shared_ptr<NativeWindows> native_windows;
  std::shared_ptr<CamLauncher> cam_launcher;
  // Searches for a new worker's window, 80 ms apart, before the start counts as failed (about 8 s).
  int embedded_attach_attempts = 100;
  std::string _active_main_tab = "ZELVARO";
  std::optional<std::string> _app_icon;          // Tk photo image name
  std::optional<std::string> _brand_logo_image;  // Tk photo image name

  // Widgets (Tk path names; empty until built).
  std::string header;
  std::map<std::string, std::string> module_tab_buttons;
  std::vector<std::string> header_buttons;  // every header button in creation order
  std::string embedded_host;
  std::string nesting_middle;
  std::string workspace_panes;
  std::string left_shell, center, right;
  std::string left_content;
  std::string footer, statusbar;
  std::optional<std::string> _utility_dialog;
  std::optional<std::string> _utility_dialog_name;
  std::optional<std::string> _utility_dialog_body;

  // Settings.
  double f(std::string_view key) const { return setting_number(vars, key); }
  void load_default_settings();
  void save_default_settings();
  // The Tk variable bound to a setting (created with the key's current text).
  std::string settings_var_name(const std::string& key);

  // Project file.
  void save_project();
  void load_project();
  // Without dialogs: the same work for a chosen path.
  void save_project_to(const std::filesystem::path& path);
  void load_project_from(const std::filesystem::path& path);
  ProjectData project_data() const;
  // Whether the layout differs from the one last saved or loaded (or the empty start).
  bool layout_unsaved() const;
  void mark_layout_saved();

  // Header, tabs and loading screen.
  void _build_header();
  std::string _draw_brand_logo(const std::string& parent);
  void _set_main_tab(const std::string& label);
  void _show_module_loading(const std::string& kind, const std::string& message);
  void _clear_module_loading();
  void show_nesting_view();

  // Embedded module host: web modules ("CAM", "PRODUKCJA") shown inside the main window. A running,
  // attached module of the same kind is shown again; otherwise the current worker is ended and a new one
  // started, whose window a timer attaches. For "CAM" a running view is reused only for the same address.
  // Throws EmbeddedWindowError when the worker cannot be started.
  void _show_embedded_module(const std::string& kind, const std::string& title, const std::string& url);
  void _activate_embedded_shell(const std::string& kind);
  void _resize_embedded_view();
  // With AppOptions::prepare_web_view: a worker started ahead of the next module view, after `delay_ms`
  // (the main window's start or a page that is still loading comes first).
  bool prepare_web_view = false;
  void _prepare_web_view(int delay_ms);

  // CAM hand-off (the tab "CAM"): writes the layout's sheets into the hand-off folder, starts the CAM
  // module with them and shows it in the host once its server reports its address.
  void open_cam_module();

  // Theme, icons, dialogs.
  void _setup_style();
  void _install_app_icon();
  void _apply_window_icon(const std::string& window);
  static void _enable_windows_dark_titlebar(tk::TkApp& tk, const std::string& window);
  void _prepare_toplevel(const std::string& window);
  // A named Tk font for a program font (families missing here fall back to DejaVu Sans).
  std::string font(const ProgramFont& wanted);

  // Utility dialog framework.
  void open_utility_dialog(const std::string& name);
  void _render_utility_dialog(const std::string& name);
  void section(const std::string& title);
  std::string field(const std::string& label, const std::string& key, const std::string& default_text);

  // Reads one part drawing (parse_dxf unless the options gave another reader).
  const DrawingReader& drawing_reader() const { return read_drawing_; }

  // Workspace: the editing model and its widgets. The window forwards events to the model.
  std::unique_ptr<WorkspaceScreen> screen;
  std::unique_ptr<Workspace> workspace;
  void refresh_all();
  void refresh_project_panel();
  // Returns the workspace to its nesting category (the job intake calls it with "Nesting").
  void show_category(const std::string& name);
  void undo_project();
  void redo_project();

  // "DODAJ NA PRODUKCJĘ": the production module's dialog (hooks.open_production_module); without the module
  // it says that the step is not available.
  void open_production_module();
  // "DODAJ PUSTĄ PŁYTĘ" of the project panel: the job intake's dialog (hooks.add_empty_sheet).
  void add_empty_sheet();

  // Calls fn with the new value after every write of a Tk variable, as long as the window object lives.
  void watch_var(const std::string& name, std::function<void(const std::string&)> fn);

  // Warms the production client's manager-session cache on a daemon thread when a key is set.
  void _prefetch_manager_session();

  // "GENERUJ PLIKI": the order outputs of the current layout, with their checks and messages.
  void generate_project_outputs();
  // Settles selected_postprocessor_id; false when the operator cancelled the choice.
  bool _prepare_edge_postprocessor_for_export();
  bool _choose_edge_postprocessor(const std::vector<post::InstalledPostprocessor>& candidates);
  // The import workspace of the current job, or nullopt.
  std::optional<std::filesystem::path> _active_project_directory();

  // Closing.
  void on_app_close();

  // Reports an error that escaped a callback: stderr, and one "Błąd" box at a time.
  void report_error(const std::string& message);

  // A new unique child path of a widget.
  std::string child(const std::string& parent, std::string_view hint = "w");
  // A one-shot timer of the main window; cancelled when the window object goes away.
  void schedule(int ms, std::function<void()> fn);
  // Takes one item from a worker's queue on the Tk thread: polls every `ms` milliseconds until an item
  // arrives, then hands it to `handler` and stops. Workers only push; they never touch Tk.
  template <typename T>
  void poll_queue(std::shared_ptr<concurrency::Queue<T>> queue, int ms, std::function<void(T)> handler) {
    schedule(ms, [this, queue, ms, handler = std::move(handler)]() mutable {
      if (auto item = queue->try_pop()) {
        handler(std::move(*item));
      } else {
        poll_queue(queue, ms, std::move(handler));
      }
    });
  }
  // The mouse wheel anywhere over `window` (a dialog) scrolls `canvas` as its scroll bar does; lists and text
  // fields under the pointer keep the wheel for themselves.
  void scroll_by_wheel(const std::string& window, const std::string& canvas);
  // A Tcl command of the main window (deleted with the window object).
  std::string cmd(std::function<void()> fn, std::string_view hint = "cmd");
  std::string cmd_args(const tk::CommandFn& fn, std::string_view hint = "cmd");

 private:
  void _build_ui();
  void _build_statusbar();
  void _install_update_page(std::function<void(const std::filesystem::path&)> start_installer);
  void bind_setting(const std::string& key, const std::string& value);
  void close_utility_dialog(const std::string& window);
  void attach_embedded(std::shared_ptr<platform::Process> process, std::string kind, std::string title, int attempt);

  DrawingReader read_drawing_;
  std::string saved_layout_;                         // layout_fingerprint at the last save or load
  std::map<std::string, std::string> setting_vars_;  // key -> Tk variable
  bool updating_setting_ = false;
  std::map<std::string, std::string> fonts_;
  std::vector<std::string> font_families_;
  unsigned long next_widget_ = 0;
  bool error_box_open_ = false;
  std::vector<tk::TkApp::TimerId> timers_;
  std::vector<tk::TkApp::TraceId> traces_;
  std::vector<std::string> commands_;
};

}  // namespace zv::app
