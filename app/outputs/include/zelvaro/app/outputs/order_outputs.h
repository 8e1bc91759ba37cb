#pragma once
// "GENERUJ PLIKI" without the window: the checks of the layout, the additional machining shown on the
// cutting plan, and the run that fills the order folder from the layout in a fixed order (sheet drawings,
// lamination package, cutting plan, offcut labels, blank cards, working copies, machine programs).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/app/documents/cutting_plan.h"
#include "zelvaro/app/outputs/export_workflow.h"
#include "zelvaro/app/model/workspace_state.h"

namespace zv::post {
class PostprocessorManager;
}

namespace zv::app {

// A message box that ends the command before anything is written.
struct OutputRefusal {
  std::string icon;  // "info", "warning" or "error"
  std::string title;
  std::string message;
  bool operator==(const OutputRefusal&) const = default;
};

// The checks on the parts, the layout and the unplaced parts, in that order; nullopt when generation may go
// on. `validation` is the layout editor's first problem (empty when none).
std::optional<OutputRefusal> check_layout_for_outputs(const WorkspaceState& ws, std::string_view validation);

// Element name -> side letters (W, Z, P, L, G, D) of the "*_<side>.dxf" drawings anywhere below the
// workspace's "OBROBKI_DODATKOWE" folder, in file order; empty without a workspace or that folder.
AdditionalOperations additional_operations_for_pdf(const std::optional<std::filesystem::path>& workspace);

// The numeric settings the run reads.
struct OutputSettings {
  double sheet_w = 2070.0;
  double sheet_h = 2800.0;
  double material_thickness = 18.0;
  double internal_depth = 6.0;
  double spoilboard_thickness = 16.0;
};

struct OrderOutputRequest {
  const WorkspaceState* ws = nullptr;  // parts, final_parts, placements, material_settings, empty_sheets
  std::string project_name;
  std::filesystem::path workspace;  // the import workspace of the job
  std::filesystem::path orders_root;
  OutputSettings settings;
  std::optional<std::string> postprocessor_id;          // the chosen package, none: no programs
  const post::PostprocessorManager* manager = nullptr;  // needed only with a package
  // Called after each step with its name and its duration in seconds (figures, progress).
  std::function<void(std::string_view step, double seconds)> on_step;
};

struct OrderOutputReport {
  FinalOutputPaths paths;
  int sheets = 0;
  std::vector<std::filesystem::path> copied;  // working copies of the last copy pass
  int waste_labels = 0;
  bool cards = false;
  std::optional<std::string> programs;  // the package's count of generated programs, after its run

  int pdf_documents() const;
  // "Gotowe: <sheets> płyt, PDF i DXF"
  std::string status_text() const;
  // The lines of the summary box "Zlecenie wygenerowane".
  std::string summary() const;
};

// The status line while the order outputs are written, after the step named as in on_step finished:
// "Generowanie plików… plan cięcia gotowy" and the like; before the first step "Generowanie plików…".
std::string order_output_progress_text(std::string_view finished_step = {});

// Fills the order folder. Sets material_thickness and material_grain on every placed part. Any failure
// leaves as the exception of the failing step (a package failure as post::PostprocessorError); what was
// written before it stays, nothing is rolled back.
OrderOutputReport generate_order_outputs(const OrderOutputRequest& request);

// File name of a sheet drawing: "<material>_<thickness>mm_plyta_<nn>.dxf".
std::string sheet_drawing_name(std::string_view material, double thickness, int sheet_no);

// A lamination set id as a file-name part: runs of characters other than ASCII letters, digits, ".", "_"
// and "-" become one "_" (a set id read from a project file cannot lead out of the folder).
std::string set_id_for_file_name(std::string_view set_id);

}  // namespace zv::app
