// "ZAPISZ" and "WCZYTAJ": the project file commands of the main window.
#include "zelvaro/app/shell/project_commands.h"

#include <exception>
#include <optional>

namespace zv::app {

const std::vector<FileType> kProjectFileTypes = {{"Projekt ZELVARO", "*.zelvaro.json"}};

namespace {

const std::vector<FileType> kOpenTypes = {{"Projekt ZELVARO", "*.zelvaro.json"}, {"JSON", "*.json"}};

}  // namespace

// The same snapshot feeds the project file and the layout fingerprint, so a new field must be
// copied here and also put back in load_from. The chosen edge package is not part of it.
ProjectData ProjectCommands::data() const {
  const WorkspaceState& ws = job_.state();
  ProjectData d;
  d.project_name = job_.project_name();
  d.folder = ws.folder;
  d.import_root = ws.import_root;
  d.orders_root = ws.orders_root;
  d.vars = project_settings(job_.settings());
  d.material_settings = ws.material_settings;
  d.empty_sheets = ws.empty_sheets;
  d.parts = ws.parts;
  d.final_parts = ws.final_parts;
  d.placements = ws.placements;
  d.part_group = ws.part_group;
  d.unplaced = ws.unplaced;
  return d;
}

void ProjectCommands::save() {
  auto path = dialogs_.ask_save_file("Zapisz projekt", ".zelvaro.json", kProjectFileTypes);
  if (!path) return;
  save_to(*path);
}

// The fingerprint is taken from the very snapshot that was written, and only after the write
// returned. If writing throws, the layout still counts as unsaved.
void ProjectCommands::save_to(const std::filesystem::path& path) {
  const ProjectData project = data();
  write_project_file(path, project);
  saved_layout_ = layout_fingerprint(project);
  status_.set_status("Zapisano projekt");
}

void ProjectCommands::mark_layout_saved() { saved_layout_ = layout_fingerprint(data()); }

bool ProjectCommands::layout_unsaved() const { return layout_fingerprint(data()) != saved_layout_; }

// True means the caller may replace the layout or close the window. Answering "no" returns true
// but leaves the saved fingerprint alone, so if the user then cancels the open dialog, the next
// attempt asks again. A cancelled file dialog or a failed write returns false.
bool ProjectCommands::settle_unsaved_changes() {
  if (!layout_unsaved()) return true;
  const std::optional<bool> save = dialogs_.ask_yes_no_cancel("ZELVARO", "Zapisać zmiany w projekcie?");
  if (!save) return false;
  if (!*save) return true;
  auto path = dialogs_.ask_save_file("Zapisz projekt", ".zelvaro.json", kProjectFileTypes);
  if (!path) return false;
  try {
    save_to(*path);
  } catch (const std::exception& e) {
    dialogs_.show_error("Błąd zapisu projektu", e.what());
    return false;
  }
  return true;
}

void ProjectCommands::load() {
  if (!settle_unsaved_changes()) return;
  auto path = dialogs_.ask_open_file("Wczytaj projekt", kOpenTypes);
  if (!path) return;
  load_from(*path);
}

void ProjectCommands::load_from(const std::filesystem::path& path) {
  // The whole document is read into a state of its own first; a failure leaves the current job untouched.
  ProjectData d = read_project_file(path, read_drawing_);

  WorkspaceState& ws = job_.state();
  job_.set_project_name(d.project_name);
  ws.folder = d.folder;
  ws.import_root = d.import_root;
  ws.orders_root = d.orders_root;
  ws.material_settings = d.material_settings;
  ws.empty_sheets = d.empty_sheets;
  // Only the keys found in the file are set; other settings keep their current values.
  for (const auto& [key, value] : d.vars) job_.settings().set(key, value);
  ws.parts = std::move(d.parts);
  ws.final_parts = std::move(d.final_parts);
  ws.placements = std::move(d.placements);
  ws.part_group = std::move(d.part_group);
  ws.unplaced = std::move(d.unplaced);

  // A loaded job starts without history, selection or drag and with the first sheet in the fitted view.
  job_.job_replaced();
  job_.refresh_all();
  // Comes after the refresh, so the fingerprint describes the job as it stands once loading is
  // done, and closing right away raises no question.
  mark_layout_saved();
  status_.set_status("Wczytano projekt");
}

}  // namespace zv::app
