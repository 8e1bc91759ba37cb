#include "zelvaro/app/shell/nesting_app.h"

#include <utility>

#include "zelvaro/app/model/file_names.h"
#include "zelvaro/app/outputs/export_workflow.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/production/production_client.h"

namespace zv::app {

// The job as the window's parts and the feature modules see it: the workspace's state and name, the settings,
// and the workspace's views.
class NestingApp::Job final : public JobPort {
 public:
  explicit Job(NestingApp& app) : app_(app) {}
  WorkspaceState& state() override { return app_.workspace_->state(); }
  std::string project_name() const override { return app_.workspace_->project_name().get(); }
  void set_project_name(const std::string& name) override { app_.workspace_->project_name().set(name); }
  SettingsVars& settings() override { return app_.settings_->vars(); }
  void refresh_all() override { app_.workspace_->refresh_all(); }
  void job_replaced() override { app_.workspace_->model().job_replaced(); }
  void reset_view() override { app_.workspace_->model().reset_view(); }

 private:
  NestingApp& app_;
};

// The order's folders as the feature modules give them: the import workspace through the hook (the order
// outputs' own by default), the order folder through the hook, else the orders root joined with the cleaned
// project name.
class NestingApp::Folders final : public OrderFolders {
 public:
  explicit Folders(NestingApp& app) : app_(app) {}
  std::optional<std::filesystem::path> active_project_directory() override {
    const AppHooks& hooks = app_.services_->hooks();
    return hooks.active_project_directory ? hooks.active_project_directory(*app_.job_) : std::nullopt;
  }
  std::filesystem::path order_folder(const std::filesystem::path& orders_root,
                                     const std::string& project_name) override {
    const AppHooks& hooks = app_.services_->hooks();
    return hooks.order_folder ? hooks.order_folder(orders_root, project_name)
                              : platform::expand_home(orders_root) / safe_filename(project_name);
  }

 private:
  NestingApp& app_;
};

NestingApp::NestingApp(tk::TkApp& tk, AppOptions options)
    : job_(std::make_unique<Job>(*this)), folders_(std::make_unique<Folders>(*this)) {
  services_ = std::make_unique<WindowServices>(tk, options);
  install_default_hooks();
  const AppHooks& hooks = services_->hooks();

  // The root window, the job's name and the status line.
  frame_ = std::make_unique<WindowFrame>(*services_);
  workspace_ = std::make_unique<WorkspaceArea>(*services_, *frame_, workspace_commands());
  StatusLine& status = *frame_;

  // Default settings; saving them sets the job's working folders.
  settings_ = std::make_unique<SettingsPage>(*services_, status, [this](const SettingsVars& vars) {
    WorkspaceState& ws = workspace_->state();
    if (const std::string* t = vars.find("import_root")) ws.import_root = folder_from_setting(*t);
    if (const std::string* t = vars.find("orders_root")) ws.orders_root = folder_from_setting(*t);
  });
  settings_->load_defaults();

  // The utility dialog and its pages; the update address comes from the settings just loaded.
  utility_dialog_ = std::make_unique<UtilityDialog>(*services_, *settings_);
  updates_page_ = std::make_unique<UpdatesPage>(*services_, *utility_dialog_, status, settings_->vars(),
                                                std::move(options.start_update_installer), [this] { frame_->close(); });
  postprocessor_page_ = std::make_unique<PostprocessorPage>(*services_, *utility_dialog_, status);

  // The commands of the header and the footer, and the host of the web modules.
  module_host_ =
      std::make_unique<ModuleHost>(*services_, *frame_, std::move(options.native_windows), options.prepare_web_view);
  project_ = std::make_unique<ProjectCommands>(services_->dialogs(), *job_, *frame_, services_->drawing_reader());
  outputs_screen_ = std::make_unique<TkOutputsScreen>(*services_);
  order_outputs_ = std::make_unique<OrderOutputsCommand>(
      services_->dialogs(), *job_, *frame_, *outputs_screen_, services_->postprocessor_manager(),
      [&hook = hooks.last_import_directory](const WorkspaceState& ws) { return hook ? hook(ws) : std::nullopt; });
  cam_ = std::make_unique<CamEntry>(
      CamEntry::Ports{services_->dialogs(), *job_, *frame_, *module_host_, *folders_, *services_,
                      services_->constants().user_data_dir, services_->postprocessor_manager()},
      std::move(options.cam_launcher));
  std::function<void()> open_production;
  if (hooks.open_production_module) {
    open_production = [this, &hook = hooks.open_production_module] { hook(*this); };
  }
  production_ = std::make_unique<ProductionEntry>(services_->dialogs(), *frame_, std::move(open_production),
                                                  services_->production_client());

  // The workspace model and the widgets it shows itself through.
  workspace_->attach(settings_->vars());

  // Icon, theme and the window body.
  services_->install_app_icon();
  services_->install_theme();
  frame_->set_actions(frame_actions());
  frame_->build();
  workspace_->refresh_project_panel();

  bind_application_keys();

  // Dark title bar once the window exists.
  services_->schedule(120, [this] { services_->enable_dark_title_bar("."); });
  // Warm the manager-session cache in the background.
  production_->prefetch_manager_session();
  // A web-view worker ready for the module tabs, once the window is up.
  module_host_->prepare_web_view(1500);

  project_->mark_layout_saved();
}

NestingApp::~NestingApp() = default;

tk::TkApp& NestingApp::tk() { return services_->tk(); }

Dialogs& NestingApp::dialogs() { return services_->dialogs(); }

JobPort& NestingApp::job() { return *job_; }

std::string NestingApp::setting_var(const std::string& key) { return settings_->var_name(key); }

OrderFolders& NestingApp::order_folders() { return *folders_; }

std::string NestingApp::project_name_var() { return workspace_->project_name().name(); }

const std::shared_ptr<production::ProductionClient>& NestingApp::production_client() {
  return services_->production_client();
}

std::string NestingApp::production_url() { return services_->constants().production_url; }

void NestingApp::show_manager_panel() {
  const AppHooks& hooks = services_->hooks();
  if (hooks.open_manager_panel) hooks.open_manager_panel(*this);
}

void NestingApp::install_default_hooks() {
  AppHooks& hooks = services_->hooks();
  if (!hooks.page_builders.count("category_ustawienia")) {
    hooks.page_builders["category_ustawienia"] = [this](UtilityDialog& dialog) { settings_->build_page(dialog); };
  }
  if (!hooks.open_cam_module) hooks.open_cam_module = [this](ModuleTabs&) { cam_->open(); };
  if (!hooks.page_builders.count("category_aktualizacje")) {
    hooks.page_builders["category_aktualizacje"] = [this](UtilityDialog&) { updates_page_->build_page(); };
  }
  if (!hooks.page_builders.count("category_postprocesory")) {
    hooks.page_builders["category_postprocesory"] = [this](UtilityDialog&) { postprocessor_page_->build_page(); };
  }
  // The CAM hand-off finds the import workspace and the order folder as the order outputs do.
  if (!hooks.active_project_directory) {
    hooks.active_project_directory = [this](JobPort&) { return order_outputs_->active_project_directory(); };
  }
  if (!hooks.order_folder) {
    hooks.order_folder = [](const std::filesystem::path& root, const std::string& name) {
      return final_output_paths(root, name).project;
    };
  }
}

WorkspaceArea::Commands NestingApp::workspace_commands() {
  const AppHooks& hooks = services_->hooks();
  WorkspaceArea::Commands c;
  if (hooks.undo_project) c.undo = [this, &hook = hooks.undo_project] { hook(*job_); };
  if (hooks.redo_project) c.redo = [this, &hook = hooks.redo_project] { hook(*job_); };
  if (hooks.add_empty_sheet) {
    c.add_empty_sheet = [this, &hook = hooks.add_empty_sheet] { hook(*this); };
  }
  c.refreshed = [this, &refreshers = hooks.refreshers] {
    for (const auto& fn : refreshers) fn(*job_);
  };
  return c;
}

FrameActions NestingApp::frame_actions() {
  const AppHooks& hooks = services_->hooks();
  FrameActions a;
  // An import replaces the layout: unsaved changes are settled first, as for "WCZYTAJ".
  if (hooks.open_palettecad_import_dialog) {
    a.open_import = [this, &hook = hooks.open_palettecad_import_dialog] {
      if (project_->settle_unsaved_changes()) hook(*this);
    };
  }
  // A module tab is available when its feature module provides it.
  if (hooks.open_cam_module) a.open_cam = [this, &hook = hooks.open_cam_module] { hook(*module_host_); };
  if (hooks.open_manager_panel) a.open_manager_panel = [this] { show_manager_panel(); };
  a.save_project = [this] { project_->save(); };
  a.load_project = [this] { project_->load(); };
  a.open_utility_page = [this](const std::string& page) { utility_dialog_->open(page); };
  a.add_to_production = [this] { production_->open(); };
  a.generate_outputs = [this] { order_outputs_->generate(); };
  if (hooks.build_footer_actions) {
    a.build_footer_actions = [this, &hook = hooks.build_footer_actions] { hook(*services_); };
  }
  // The three panes come from the workspace unless a feature module builds them.
  auto pane = [this](const std::function<void(WindowServices&, const std::string&)>& hook,
                     void (WorkspaceScreen::*own)(const std::string&)) {
    return [this, &hook, own](const std::string& parent) {
      if (hook) {
        hook(*services_, parent);
      } else {
        (workspace_->screen().*own)(parent);
      }
    };
  };
  a.build_left_panel = pane(hooks.build_left_panel, &WorkspaceScreen::build_left_panel);
  a.build_center = pane(hooks.build_center, &WorkspaceScreen::build_center);
  a.build_right_panel = pane(hooks.build_right_panel, &WorkspaceScreen::build_right_panel);
  a.module_host_resized = [this] { module_host_->resize(); };
  a.close = [this] { close(); };
  return a;
}

void NestingApp::bind_application_keys() {
  tk::TkApp& tk = services_->tk();
  std::string undo = services_->cmd([this] { workspace_->undo(); }, "undo");
  std::string redo = services_->cmd([this] { workspace_->redo(); }, "redo");
  tk.call({"bind", "all", "<Control-z>", undo});
  tk.call({"bind", "all", "<Control-y>", redo});
  tk.call({"bind", "all", "<Control-Shift-Z>", redo});
}

void NestingApp::close() {
  tk::TkApp& tk = services_->tk();
  // Unsaved layout changes: yes saves first (a cancelled or failed save keeps the window), cancel keeps it.
  if (!tk.main_window_destroyed() && !project_->settle_unsaved_changes()) return;
  for (const auto& closing : services_->hooks().closing) {
    try {
      closing();
    } catch (const std::exception&) {
      // Whatever cannot be ended does not keep the window open.
    }
  }
  module_host_->end_all_workers();
  if (!tk.main_window_destroyed()) tk.call({"destroy", "."});
}

}  // namespace zv::app
