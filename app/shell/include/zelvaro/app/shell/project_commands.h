#pragma once
// "ZAPISZ" and "WCZYTAJ": the project file of the job, and whether the layout has changed since.
#include <filesystem>
#include <string>
#include <vector>

#include "zelvaro/app/model/project_file.h"
#include "zelvaro/app/shell/dialogs.h"
#include "zelvaro/app/shell/window_ports.h"

namespace zv::app {

// The file type of the project file in the save dialog.
extern const std::vector<FileType> kProjectFileTypes;

class ProjectCommands {
 public:
  // `read_drawing` reads the part drawings a project file names.
  ProjectCommands(Dialogs& dialogs, JobPort& job, StatusLine& status, const DrawingReader& read_drawing)
      : dialogs_(dialogs), job_(job), status_(status), read_drawing_(read_drawing) {}

  // With the file dialogs.
  void save();
  void load();
  // Without dialogs: the same work for a chosen path.
  void save_to(const std::filesystem::path& path);
  void load_from(const std::filesystem::path& path);
  // The job as the project file holds it.
  ProjectData data() const;
  // Whether the layout differs from the one last saved or loaded (or the empty start).
  bool layout_unsaved() const;
  void mark_layout_saved();
  // Before the layout is replaced or the window closes: when the layout changed since the last save or load,
  // asks "Zapisać zmiany w projekcie?". Yes saves first. Returns whether the caller may go on: false after
  // cancel, a cancelled save dialog or a failed save (whose error has been shown), so the layout stays.
  bool settle_unsaved_changes();

 private:
  Dialogs& dialogs_;
  JobPort& job_;
  StatusLine& status_;
  const DrawingReader& read_drawing_;
  std::string saved_layout_;  // layout_fingerprint at the last save or load
};

}  // namespace zv::app
