// Loading a folder of part drawings as the job of the workspace, and the nesting run that follows it.
#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/dxf_folder.h"
#include "zelvaro/app/intake/job_intake.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/app/intake/nesting_run.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

// Returns no value when nothing was loaded and the previous job still stands, and false when the
// new job is in place but the material settings, the small parts or the nesting stopped the
// automatic run. With auto_nest off, unaccepted material settings still give true.
std::optional<bool> load_dxf_folder(IntakeWindow& window, const std::filesystem::path& folder,
                                    std::optional<std::string> project_name, bool auto_nest) {
  window.status_line().set_status("Wczytywanie wszystkich plików DXF...");
  // The reading blocks this thread, so the status text has to be painted before it begins.
  window.tk().update_idletasks();
  std::vector<std::filesystem::path> files;
  DxfFolderRead read;
  try {
    files = collect_dxf_files(folder);
    if (files.empty()) {
      window.dialogs().show_message("warning", "Brak plików DXF",
                                    "W wybranym folderze ani w jego podfolderach nie znaleziono plików DXF.");
      window.status_line().set_status("Nie znaleziono plików DXF");
      return std::nullopt;
    }
    // Everything is read into locals first; an exception up to here leaves the workspace
    // untouched.
    read = read_dxf_files(folder, files, window.ui().drawing_reader());
  } catch (const std::exception& e) {
    window.dialogs().show_error("Błąd wyboru folderu", text::decode_utf8_replace(e.what()));
    window.status_line().set_status("Błąd podczas wczytywania folderu");
    return std::nullopt;
  }

  // The previous job, its layout and its history are gone from here on.
  WorkspaceState& ws = window.job().state();
  ws.folder = folder;
  // The pointers are copied, not moved, because read.parts is still needed for the status text and
  // the check near the end.
  ws.parts = read.parts;
  ws.final_parts.clear();
  ws.placements.clear();
  ws.unplaced.clear();
  ws.empty_sheets.clear();
  ws.selected.clear();
  ws.current_sheet = 1;
  ws.undo_stack.clear();
  ws.redo_stack.clear();
  ws.pending_history.reset();
  ws.part_group.clear();
  ws.grain_groups.clear();
  window.job().set_project_name(project_name && !project_name->empty()
                                    ? *project_name
                                    : text::decode_utf8_replace(fs::to_utf8(folder.filename())));
  window.status_line().set_status(folder_loaded_status(folder, read));
  window.job().refresh_all();

  const bool accepted = configure_materials(window);
  if (accepted) {
    // Thickness and grain go onto the parts after the operator has confirmed the materials and
    // before the small parts are decided.
    apply_material_settings(ws.parts, *ws.material_settings, window.job().setting_number("material_thickness"));
    if (!resolve_small_elements(window)) {
      window.status_line().set_status("Import wczytany — oczekiwanie na decyzję dla małych elementów.");
      return false;
    }
    // final_parts takes the list as it stands after the small-part decisions. The expansion then
    // gives ws.parts a list of its own, the one that is nested.
    ws.final_parts = ws.parts;
    auto expansion = labels::expand_laminated_parts(ws.final_parts, *ws.material_settings);
    ws.parts = std::move(expansion.nesting_parts);
    // The derived settings overwrite entries of the same name. They must be merged before the
    // nesting, which treats a material without an entry as grained.
    if (expansion.derived_settings->is_object())
      for (const auto& [key, value] : expansion.derived_settings->items()) (*ws.material_settings)[key] = value;
  }
  if (auto_nest && accepted) {
    if (!run_nesting(window)) return false;
  }
  if (auto_nest && !accepted) {
    window.status_line().set_status("Import wczytany — oczekiwanie na ustawienia materiałów.");
    // A job whose every drawing failed would otherwise end without a word.
    if (read.parts.empty() && !read.errors.empty())
      window.dialogs().show_message("warning", "Niektórych DXF nie udało się odczytać",
                                    unreadable_files_text(read.errors));
    return false;
  }
  // Single failed drawings do not undo the load: the readable parts stay in the job and the failed
  // ones are listed here.
  if (!read.errors.empty())
    window.dialogs().show_message("warning", "Niektórych DXF nie udało się odczytać",
                                  unreadable_files_text(read.errors));
  return true;
}

// Nests ws.parts and replaces the layout. The result is collected in a local, so when the nesting
// throws, the old placements, selection and view stay as they were and false is returned.
bool run_nesting(IntakeWindow& window) {
  WorkspaceState& ws = window.job().state();
  window.status_line().set_status("Nesting: rozkładanie elementów na płytach...");
  window.tk().update_idletasks();
  NestingRunResult result;
  try {
    result = nest_materials(ws.parts, *ws.material_settings,
                            [&window](std::string_view key) { return window.job().setting_number(key); });
  } catch (const std::exception& e) {
    window.dialogs().show_error("Błąd nestingu", e.what());
    return false;
  }
  // The placements must be stored before the status text is built, since the sheets are counted
  // from the workspace. The group count in the result is a plain number and survives these moves.
  ws.placements = std::move(result.placements);
  ws.unplaced = std::move(result.unplaced);
  ws.selected.clear();
  ws.current_sheet = 1;
  window.job().reset_view();
  window.job().refresh_all();
  window.status_line().set_status(
      nesting_status_text(ws.placements.size(), sheet_count(ws), ws.unplaced.size(), result.material_groups));
  return true;
}

}  // namespace zv::app
