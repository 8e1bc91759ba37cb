#pragma once
// The job on the main window: its workspace state and project name, the editing model and the widgets it
// shows itself through, and the window-wide commands on it (refresh, undo and redo, the empty sheet).
#include <functional>
#include <memory>
#include <string>

#include "zelvaro/app/model/settings.h"
#include "zelvaro/app/model/workspace.h"
#include "zelvaro/app/model/workspace_state.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/shell/workspace_screen.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {

class WorkspaceArea final : public WorkspaceScreenHost {
 public:
  // The window-wide commands on the job that a feature module takes over; each empty one keeps the default.
  struct Commands {
    std::function<void()> undo, redo;
    std::function<void()> add_empty_sheet;
    std::function<void()> refreshed;  // after every view of the job was drawn again
  };

  // Creates the project name ("Nowy projekt"). The model and its widgets come with attach().
  WorkspaceArea(WindowServices& services, StatusLine& status, Commands commands);
  ~WorkspaceArea();
  WorkspaceArea(const WorkspaceArea&) = delete;
  WorkspaceArea& operator=(const WorkspaceArea&) = delete;

  // The editing model over the state and the settings, and the screen it shows itself through.
  void attach(SettingsVars& vars);

  WorkspaceState& state() { return ws_; }
  const WorkspaceState& state() const { return ws_; }
  tk::StringVar& project_name() { return project_name_; }
  const tk::StringVar& project_name() const { return project_name_; }
  Workspace& model() override { return *workspace_; }
  std::string shown_project_name() override { return project_name_.get(); }
  WorkspaceScreen& screen() { return *screen_; }

  // Every view of the job again, then the feature modules' refreshers in order.
  void refresh_all();
  void refresh_project_panel();
  // Returns the workspace to its nesting category (the job intake calls it with "Nesting").
  void show_category(const std::string& name);
  // Ctrl+Z and Ctrl+Y: the feature module's handler where one is given, else the model's history.
  void undo() override;
  void redo() override;
  // "DODAJ PUSTĄ PŁYTĘ" of the project panel: the job intake's dialog; without it, a note.
  void add_empty_sheet() override;

 private:
  WindowServices& services_;
  StatusLine& status_;
  Commands commands_;
  WorkspaceState ws_;
  tk::StringVar project_name_;
  std::unique_ptr<WorkspaceScreen> screen_;
  std::unique_ptr<Workspace> workspace_;
};

}  // namespace zv::app
