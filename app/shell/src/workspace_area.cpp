#include "zelvaro/app/shell/workspace_area.h"

#include "zelvaro/app/shell/nesting_app.h"

namespace zv::app {

WorkspaceArea::WorkspaceArea(NestingApp& app, WindowServices& services)
    : app_(app), services_(services), project_name_(services.tk(), "::zv::project_name", "Nowy projekt") {}

WorkspaceArea::~WorkspaceArea() = default;

void WorkspaceArea::attach(SettingsVars& vars) {
  screen_ = std::make_unique<WorkspaceScreen>(app_);
  workspace_ = std::make_unique<Workspace>(ws_, vars, *screen_);
}

void WorkspaceArea::refresh_all() {
  workspace_->refresh_all();
  for (const auto& fn : services_.hooks().refreshers) fn(app_);
}

void WorkspaceArea::refresh_project_panel() { workspace_->refresh_project_panel(); }

void WorkspaceArea::show_category(const std::string&) {
  ws_.current_category = "Nesting";
  refresh_project_panel();
}

void WorkspaceArea::undo() {
  if (services_.hooks().undo_project) {
    services_.hooks().undo_project(app_);
  } else {
    workspace_->undo_project();
  }
}

void WorkspaceArea::redo() {
  if (services_.hooks().redo_project) {
    services_.hooks().redo_project(app_);
  } else {
    workspace_->redo_project();
  }
}

void WorkspaceArea::add_empty_sheet() {
  if (services_.hooks().add_empty_sheet) {
    services_.hooks().add_empty_sheet(app_);
    return;
  }
  services_.dialogs().show_message("info", "Dodaj pustą płytę", "Dodawanie pustej płyty nie jest jeszcze dostępne.");
}

}  // namespace zv::app
