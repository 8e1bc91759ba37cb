#pragma once
// "GENERUJ PLIKI": the checks of the layout, the choice of the edge-machining package, the import workspace
// and the orders root, then the order outputs and the summary.
#include <filesystem>
#include <optional>
#include <vector>

#include "zelvaro/app/shell/settings_page.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/shell/workspace_area.h"

namespace zv::post {
struct InstalledPostprocessor;
}

namespace zv::app {

class NestingApp;

class OrderOutputsCommand {
 public:
  OrderOutputsCommand(NestingApp& app, WindowServices& services, WorkspaceArea& workspace, SettingsPage& settings,
                      tk::StringVar& status)
      : app_(app), services_(services), workspace_(workspace), settings_(settings), status_(status) {}

  // The order outputs of the current layout, with their checks and messages.
  void generate();
  // The import workspace of the current job, or nullopt.
  std::optional<std::filesystem::path> active_project_directory();

 private:
  // Settles the selected edge postprocessor; false when the operator cancelled the choice.
  bool prepare_edge_postprocessor();
  bool choose_edge_postprocessor(const std::vector<post::InstalledPostprocessor>& candidates);

  NestingApp& app_;
  WindowServices& services_;
  WorkspaceArea& workspace_;
  SettingsPage& settings_;
  tk::StringVar& status_;
};

}  // namespace zv::app
