#pragma once
// Handing the current layout to the CAM module: every sheet, and every laminated final part as a sheet of
// its own, written as a sheet drawing into the hand-off folder; and the port through which the CAM server
// is started.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/app/model/workspace_state.h"

namespace zv::post {
class PostprocessorManager;
}

namespace zv::app {

// Default settings that the hand-off files use (millimetres).
struct HandoffSettings {
  double sheet_w = 2070.0;
  double sheet_h = 2800.0;
  double internal_depth = 0.0;
  double spoilboard_thickness = 0.0;
  double material_thickness = 18.0;
};

// "<material>_<thickness>mm_plyta_<NN>.dxf": the material already cleaned, the thickness in general number
// form (18 -> "18", 18.25 -> "18.25"), the sheet number with at least two digits.
std::string handoff_sheet_file_name(std::string_view clean_material, double thickness, int sheet_no);

// "PGRUBIENIE_FINAL_<name>_<set id>.dxf": the name already cleaned; the set id with every run of characters
// other than ASCII letters, digits, ".", "_" and "-" made one "_", so that an id read from a project file
// can never lead out of the folder. A missing id stays empty.
std::string handoff_lamination_file_name(std::string_view clean_name, const std::optional<std::string>& set_id);

// The thickness of a material for its file name and drawing: "thickness" of its entry in
// `material_settings`, else the default. Throws std::invalid_argument when the value is no number.
double handoff_thickness(const WorkspaceState& ws, const std::string& material, double fallback);

// Writes the hand-off files into `folder` (which must exist), sheets 1 .. sheet_count first, then the
// laminated final parts in list order, and returns the paths of the plates for the CAM module in that order:
// a sheet number without parts gets its file but is left out of the list. Part names keep every character
// (as DXF escapes), so the CAM page shows them as the workspace does. Throws on the first failure
// (a write error, a lamination map without "allowance" or "final_thickness", a value that is no number);
// files written before it stay.
std::vector<std::filesystem::path> write_cam_handoff(const std::filesystem::path& folder, const WorkspaceState& ws,
                                                     const HandoffSettings& settings);

// What the CAM server is started with. The callbacks run on the server's thread.
struct CamLaunch {
  std::vector<std::filesystem::path> plate_paths;
  std::string project_name;
  std::filesystem::path data_dir;
  std::shared_ptr<post::PostprocessorManager> postprocessor_manager;
  std::optional<std::filesystem::path> source_project_directory;
  std::filesystem::path output_project_directory;
  std::function<void(std::string address)> on_ready;
  std::function<void(std::exception_ptr error)> on_error;
};

// The CAM module's launch adapter: starts a server on its own thread and returns at once. A failure on
// the calling thread is thrown; a failure of the server's start reaches on_error.
class CamLauncher {
 public:
  virtual ~CamLauncher() = default;
  virtual void open(CamLaunch launch) = 0;
};

// Stands in while this build carries no CAM server: every start fails with a message for the operator.
class UnavailableCamLauncher : public CamLauncher {
 public:
  void open(CamLaunch launch) override;
};

}  // namespace zv::app
