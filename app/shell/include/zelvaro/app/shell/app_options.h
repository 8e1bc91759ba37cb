#pragma once
// What the program hands the main window at its start: the entry points of the feature modules and the
// ports that tests replace.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/app/model/cam_handoff.h"
#include "zelvaro/app/model/constants.h"
#include "zelvaro/app/model/embedded_webview.h"
#include "zelvaro/app/model/project_file.h"
#include "zelvaro/app/shell/dialogs.h"
#include "zelvaro/app/shell/window_ports.h"

namespace zv::app {

class UtilityDialog;
class WindowServices;

// Entry points that the feature modules of the workspace, job intake, CAM and production provide, each given the
// face of the window it uses. A header button whose command is not provided is shown disabled; a missing
// refresher or key handler does nothing.
struct AppHooks {
  std::function<void(IntakeWindow&)> open_palettecad_import_dialog;  // "IMPORT"
  std::function<void(ModuleTabs&)> open_cam_module;                  // "CAM"
  std::function<void(ProductionWindow&)> open_manager_panel;         // "PRODUKCJA"
  std::function<void(ProductionWindow&)> open_production_module;     // "DODAJ NA PRODUKCJĘ"
  std::function<void(JobPort&)> undo_project;                        // Ctrl+Z
  std::function<void(JobPort&)> redo_project;                        // Ctrl+Y, Ctrl+Shift+Z
  std::function<void(WindowServices&, const std::string& parent)> build_left_panel;
  std::function<void(WindowServices&, const std::string& parent)> build_center;
  std::function<void(WindowServices&, const std::string& parent)> build_right_panel;
  std::function<void(WindowServices&)> build_footer_actions;  // the footer's workflow buttons
  std::function<void(IntakeWindow&)> add_empty_sheet;         // "DODAJ PUSTĄ PŁYTĘ"
  // Services of the order outputs that the CAM hand-off uses. Without them there is no import workspace,
  // and the order folder is the orders root joined with the cleaned project name.
  std::function<std::optional<std::filesystem::path>(JobPort&)> active_project_directory;
  std::function<std::filesystem::path(const std::filesystem::path& orders_root, const std::string& project_name)>
      order_folder;
  std::vector<std::function<void(JobPort&)>> refreshers;  // run by refresh_all, in order
  std::vector<std::function<void()>> closing;             // run when the window closes, before it goes
  // The workspace of the import finished in this program run, while it exists (job intake).
  std::function<std::optional<std::filesystem::path>(const WorkspaceState&)> last_import_directory;
  // Utility page builders by method name ("category_ustawienia", ...); each draws into the dialog's body.
  std::map<std::string, std::function<void(UtilityDialog&)>> page_builders;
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

}  // namespace zv::app
