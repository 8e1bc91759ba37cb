#pragma once
// "GENERUJ PLIKI": the checks of the layout, the choice of the edge-machining package, the import workspace
// and the orders root, then the order outputs and the summary.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelvaro/app/shell/dialogs.h"
#include "zelvaro/app/shell/window_ports.h"

namespace zv::post {
class PostprocessorManager;
struct InstalledPostprocessor;
}  // namespace zv::post

namespace zv::app {

class WindowServices;

// What "GENERUJ PLIKI" asks of the screen besides message boxes.
class OutputsScreen {
 public:
  virtual ~OutputsScreen() = default;
  // The operator's choice among several edge-machining packages: the chosen id, or nullopt when cancelled.
  virtual std::optional<std::string> choose_edge_postprocessor(
      const std::vector<post::InstalledPostprocessor>& candidates) = 0;
  // Runs `work` with the window taking no input meanwhile.
  virtual void hold_input_during(const std::function<void()>& work) = 0;
  // Paints the window again (the status line's progress while the work runs on the window's thread).
  virtual void repaint() = 0;
};

// The Tk screen: a modal choice dialog, Tk's busy hold, and an update of the display.
class TkOutputsScreen final : public OutputsScreen {
 public:
  explicit TkOutputsScreen(WindowServices& services) : services_(services) {}
  std::optional<std::string> choose_edge_postprocessor(
      const std::vector<post::InstalledPostprocessor>& candidates) override;
  void hold_input_during(const std::function<void()>& work) override;
  void repaint() override;

 private:
  WindowServices& services_;
};

class OrderOutputsCommand {
 public:
  // The workspace of the import finished in this program run, while it exists (empty: none).
  using LastImport = std::function<std::optional<std::filesystem::path>(const WorkspaceState&)>;

  // `postprocessors` is the window's current manager (it may be replaced after the command is made).
  OrderOutputsCommand(Dialogs& dialogs, JobPort& job, StatusLine& status, OutputsScreen& screen,
                      const std::shared_ptr<post::PostprocessorManager>& postprocessors, LastImport last_import)
      : dialogs_(dialogs),
        job_(job),
        status_(status),
        screen_(screen),
        postprocessors_(postprocessors),
        last_import_(std::move(last_import)) {}

  // The order outputs of the current layout, with their checks and messages.
  void generate();
  // The import workspace of the current job, or nullopt.
  std::optional<std::filesystem::path> active_project_directory();

 private:
  // Settles the selected edge postprocessor; false when the operator cancelled the choice.
  bool prepare_edge_postprocessor();

  Dialogs& dialogs_;
  JobPort& job_;
  StatusLine& status_;
  OutputsScreen& screen_;
  const std::shared_ptr<post::PostprocessorManager>& postprocessors_;
  LastImport last_import_;
};

}  // namespace zv::app
