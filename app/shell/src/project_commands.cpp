// "ZAPISZ" and "WCZYTAJ": the project file commands of the main window.
#include "zelvaro/app/shell/nesting_app.h"

namespace zv::app {

const std::vector<FileType> kProjectFileTypes = {{"Projekt ZELVARO", "*.zelvaro.json"}};

namespace {

const std::vector<FileType> kOpenTypes = {{"Projekt ZELVARO", "*.zelvaro.json"}, {"JSON", "*.json"}};

}  // namespace

ProjectData NestingApp::project_data() const {
  ProjectData d;
  d.project_name = project_name.get();
  d.folder = ws.folder;
  d.import_root = ws.import_root;
  d.orders_root = ws.orders_root;
  d.vars = project_settings(vars);
  d.material_settings = ws.material_settings;
  d.empty_sheets = ws.empty_sheets;
  d.parts = ws.parts;
  d.final_parts = ws.final_parts;
  d.placements = ws.placements;
  d.part_group = ws.part_group;
  return d;
}

void NestingApp::save_project() {
  auto path = dialogs->ask_save_file("Zapisz projekt", ".zelvaro.json", kProjectFileTypes);
  if (!path) return;
  save_project_to(*path);
}

void NestingApp::save_project_to(const std::filesystem::path& path) {
  const ProjectData data = project_data();
  write_project_file(path, data);
  saved_layout_ = layout_fingerprint(data);
  status.set("Zapisano projekt");
}

void NestingApp::mark_layout_saved() { saved_layout_ = layout_fingerprint(project_data()); }

bool NestingApp::layout_unsaved() const { return layout_fingerprint(project_data()) != saved_layout_; }

void NestingApp::load_project() {
  auto path = dialogs->ask_open_file("Wczytaj projekt", kOpenTypes);
  if (!path) return;
  load_project_from(*path);
}

void NestingApp::load_project_from(const std::filesystem::path& path) {
  // The whole document is read into a state of its own first; a failure leaves the current job untouched.
  ProjectData d = read_project_file(path, read_drawing_);

  project_name.set(d.project_name);
  ws.folder = d.folder;
  ws.import_root = d.import_root;
  ws.orders_root = d.orders_root;
  ws.material_settings = d.material_settings;
  ws.empty_sheets = d.empty_sheets;
  for (const auto& [key, value] : d.vars) vars.set(key, value);
  ws.parts = std::move(d.parts);
  ws.final_parts = std::move(d.final_parts);
  ws.placements = std::move(d.placements);
  ws.part_group = std::move(d.part_group);

  // A loaded job starts without history, selection or drag and with the first sheet in the fitted view.
  ws.unplaced.clear();
  workspace->job_replaced();
  refresh_all();
  mark_layout_saved();
  status.set("Wczytano projekt");
}

}  // namespace zv::app
