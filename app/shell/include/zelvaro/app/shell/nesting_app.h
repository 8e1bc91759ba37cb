#pragma once
// The main window of the desktop program. It owns the window's parts, each of one concern, builds them in
// order and wires them together:
//   services        Tk resources, dialogs, constants, hooks, shared clients, theme and icon
//   frame           header with tabs, body panes, footer, status line
//   workspace       the job's state, project name, editing model and its widgets
//   settings        the settings model bound to Tk, the settings file, the page "Ustawienia"
//   module host     web modules embedded in the window, their workers and loading screen
//   utility dialog  the modal page dialog and its pages (updates, postprocessors)
//   project, order outputs, CAM and production entries: the commands of the header and footer
// It hands out narrow faces of itself instead of itself: the job (JobPort), the status line, the module tabs,
// the order's folders, and to the feature modules the windows they use (IntakeWindow, ProductionWindow).
// The window's close request saves or keeps unsaved work, lets the feature modules end theirs and ends the
// module workers. Everything here runs on the Tk thread.
#include <memory>

#include "zelvaro/app/shell/app_options.h"
#include "zelvaro/app/shell/cam_entry.h"
#include "zelvaro/app/shell/module_host.h"
#include "zelvaro/app/shell/order_outputs_command.h"
#include "zelvaro/app/shell/postprocessor_page.h"
#include "zelvaro/app/shell/production_entry.h"
#include "zelvaro/app/shell/project_commands.h"
#include "zelvaro/app/shell/settings_page.h"
#include "zelvaro/app/shell/updates_page.h"
#include "zelvaro/app/shell/utility_dialog.h"
#include "zelvaro/app/shell/window_frame.h"
#include "zelvaro/app/shell/window_ports.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/shell/workspace_area.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {

class NestingApp final : public IntakeWindow, public ProductionWindow {
 public:
  explicit NestingApp(tk::TkApp& tk, AppOptions options = {});
  ~NestingApp() override;
  NestingApp(const NestingApp&) = delete;
  NestingApp& operator=(const NestingApp&) = delete;

  WindowServices& services() { return *services_; }
  WindowFrame& frame() { return *frame_; }
  WorkspaceArea& workspace() { return *workspace_; }
  SettingsPage& settings() { return *settings_; }
  ModuleHost& module_host() { return *module_host_; }
  UtilityDialog& utility_dialog() { return *utility_dialog_; }
  UpdatesPage& updates_page() { return *updates_page_; }
  ProjectCommands& project() { return *project_; }
  OrderOutputsCommand& order_outputs() { return *order_outputs_; }

  // The faces of the window.
  WindowServices& ui() override { return *services_; }
  tk::TkApp& tk() override;
  Dialogs& dialogs() override;
  JobPort& job() override;
  StatusLine& status_line() override { return *frame_; }
  std::string setting_var(const std::string& key) override;
  ModuleTabs& module_tabs() override { return *module_host_; }
  OrderFolders& order_folders() override;
  std::string project_name_var() override;
  const std::shared_ptr<production::ProductionClient>& production_client() override;
  std::string production_url() override;
  void show_manager_panel() override;

 private:
  class Job;
  class Folders;

  void install_default_hooks();
  WorkspaceArea::Commands workspace_commands();
  FrameActions frame_actions();
  void bind_application_keys();
  void close();

  std::unique_ptr<Job> job_;
  std::unique_ptr<Folders> folders_;
  // Declared in the order they are built; the services go last, with every Tcl command, timer and trace.
  std::unique_ptr<WindowServices> services_;
  std::unique_ptr<WindowFrame> frame_;
  std::unique_ptr<WorkspaceArea> workspace_;
  std::unique_ptr<SettingsPage> settings_;
  std::unique_ptr<UtilityDialog> utility_dialog_;
  std::unique_ptr<UpdatesPage> updates_page_;
  std::unique_ptr<PostprocessorPage> postprocessor_page_;
  std::unique_ptr<ModuleHost> module_host_;
  std::unique_ptr<ProjectCommands> project_;
  std::unique_ptr<TkOutputsScreen> outputs_screen_;
  std::unique_ptr<OrderOutputsCommand> order_outputs_;
  std::unique_ptr<CamEntry> cam_;
  std::unique_ptr<ProductionEntry> production_;
};

}  // namespace zv::app
