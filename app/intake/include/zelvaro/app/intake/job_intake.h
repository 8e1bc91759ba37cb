#pragma once
// The job intake on the main window: the import dialog ("IMPORT"), the loading of a folder of part drawings,
// the material settings dialog, the small-parts dialog and the nesting run. Tk thread only, except the
// sorter engine run, which has a worker thread of its own.
#include <filesystem>
#include <optional>
#include <string>

#include "zelvaro/app/shell/app_options.h"
#include "zelvaro/app/shell/window_ports.h"

namespace zv::app {

// Names of the intake's windows (one of each at a time).
inline constexpr const char* kImportDialog = ".intake_import";
inline constexpr const char* kMaterialDialog = ".intake_materials";
inline constexpr const char* kSmallPartsDialog = ".intake_small";

// Builds the import dialog and returns at once; the engine runs on the thread "palettecad-import".
void open_palettecad_import_dialog(IntakeWindow& window);

// Makes the folder the job of the workspace and leads through materials, small parts, lamination and the
// nesting run. nullopt: no drawing found or the folder could not be read (workspace untouched); false: the
// load stopped on the way; true: it went through.
std::optional<bool> load_dxf_folder(IntakeWindow& window, const std::filesystem::path& folder,
                                    std::optional<std::string> project_name = std::nullopt, bool auto_nest = false);

// The modal material settings dialog; true when accepted. False at once, without a window, without parts.
bool configure_materials(IntakeWindow& window);

// The modal small-parts dialog; true at once when no part is below the machine minimum.
bool resolve_small_elements(IntakeWindow& window);

// Nests every material of the loaded parts; false after an error box "Błąd nestingu".
bool run_nesting(IntakeWindow& window);

// The dialog "Dodaj pustą płytę" of the project panel; returns at once.
void add_empty_sheet(IntakeWindow& window);
inline constexpr const char* kEmptySheetDialog = ".intake_empty_sheet";

// Ends the sorter engine of a running import with everything it started (the window is closing).
void end_running_import();

// Connects the intake to the main window's header button and to its closing.
void install_job_intake(AppHooks& hooks);

}  // namespace zv::app
