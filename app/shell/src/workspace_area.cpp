/*
 * Keeps the workspace model together with the screen that shows it and passes application commands
 * on to them. Undo, redo and adding a sheet go to the callback in commands_ when one is set,
 * otherwise to a built-in fallback. attach has to run before the refresh methods and the undo and
 * redo fallbacks, because these go through workspace_.
 */
#include "zelvaro/app/shell/workspace_area.h"

#include <utility>

namespace zv::app {

WorkspaceArea::WorkspaceArea(WindowServices& services, StatusLine& status, Commands commands)
    : services_(services),
      status_(status),
      commands_(std::move(commands)),
      project_name_(services.tk(), "::zv::project_name", "Nowy projekt") {}

WorkspaceArea::~WorkspaceArea() = default;

void WorkspaceArea::attach(SettingsVars& vars) {
  // The screen comes first because Workspace is constructed with a reference to it.
  screen_ = std::make_unique<WorkspaceScreen>(services_, *this, status_);
  workspace_ = std::make_unique<Workspace>(ws_, vars, *screen_);
}

void WorkspaceArea::refresh_all() {
  workspace_->refresh_all();
  if (commands_.refreshed) commands_.refreshed();
}

void WorkspaceArea::refresh_project_panel() { workspace_->refresh_project_panel(); }

void WorkspaceArea::show_category(const std::string&) {
  ws_.current_category = "Nesting";
  refresh_project_panel();
}

void WorkspaceArea::undo() {
  if (commands_.undo) {
    commands_.undo();
  } else {
    workspace_->undo_project();
  }
}

void WorkspaceArea::redo() {
  if (commands_.redo) {
    commands_.redo();
  } else {
    workspace_->redo_project();
  }
}

void WorkspaceArea::add_empty_sheet() {
  if (commands_.add_empty_sheet) {
    commands_.add_empty_sheet();
    return;
  }
  services_.dialogs().show_message("info", "Dodaj pustą płytę", "Dodawanie pustej płyty nie jest jeszcze dostępne.");
}

}  // namespace zv::app
