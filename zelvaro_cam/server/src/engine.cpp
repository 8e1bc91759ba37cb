// The services behind the API and the platform's folder chooser.
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

#include "zelvaro/cam/analysis.h"
#include "zelvaro/cam/dxf_import.h"
#include "zelvaro/cam/element_resize.h"
#include "zelvaro/cam/offcut.h"
#include "zelvaro/cam/server/application.h"
#include "zelvaro/cam/vector_edit.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam::server {

// Binds each hook of the engine to the library function that does the work. The hooks capture
// nothing, so the engine can be copied and can outlive this call.
CamEngine default_engine() {
  CamEngine engine;
  engine.import_sheet = [](const std::string& text, const std::string& filename, const Value& machine) {
    SheetImport imported = zv::cam::import_sheet(text, filename, machine);
    return CamEngine::ImportedSheet{std::move(imported.plate), std::move(imported.warnings)};
  };
  engine.analyse_plate = [](const Value& plate, const Value& machine) {
    return analysis_value(zv::cam::analyse_plate(plate, machine));
  };
  engine.plan_plate = [](const Value& plate, const Value& machine) -> CamEngine::AnalysisWriter {
    // The analysis runs now, not when the writer is called, so its exceptions reach the caller of
    // plan_plate. The writer only turns the finished result into text, and its copies share that
    // one result.
    auto planned = std::make_shared<const PlateAnalysis>(zv::cam::analyse_plate(plate, machine));
    return [planned](std::string& out) { append_analysis_json(out, *planned, zv::json::Layout::Compact); };
  };
  engine.regular_remainder = [](const Value& plate) { return zv::cam::regular_remainder(plate); };
  engine.regular_remainder_within = [](const Value& plate, const std::vector<ElementReach>& reaches) {
    return zv::cam::regular_remainder_within(plate, reaches);
  };
  engine.resize_element_and_repack = [](const Value& project, const std::string& plate_id,
                                        const std::string& element_id, double width, double height, double spacing,
                                        const Value& updates) {
    return zv::cam::resize_element_and_repack(project, plate_id, element_id, width, height, spacing, updates);
  };
  engine.edit_geometry = [](Value& project, const std::string& plate_id, const std::string& element_id,
                            const std::string& operation_id, const std::string& action, const Value& data,
                            const LimitCounts& counts) -> Store::Undo {
    // Works on the caller's project in place and returns what undoes the edit. An empty
    // operation_id means that no operation is named, which the library expects as nullopt rather
    // than as an empty text.
    return zv::cam::edit_geometry_in_place(
        project, plate_id, element_id,
        operation_id.empty() ? std::nullopt : std::optional<std::string_view>(operation_id), action, data, counts);
  };
  return engine;
}

// Runs the given program as a child process that shows the dialog, and takes the chosen folder
// from its standard output. The path is captured by value because the chooser is called after this
// function has returned.
FolderChooser folder_dialog_chooser(std::filesystem::path program) {
  return [program = std::move(program)](const std::filesystem::path& start,
                                        const std::shared_ptr<zv::platform::RunStop>& end) -> std::string {
    zv::platform::SpawnSpec spec;
    spec.argv = {zv::fs::to_utf8(program), "--zelvaro-folder-dialog"};
    // The start folder travels in the environment, not as an argument, so the program's dialog
    // mode has to read this same name.
    spec.env_overrides["ZELVARO_INITIAL_FOLDER"] = zv::fs::to_utf8(start);
    spec.stop = end;
    // No time limit: the operator may keep the dialog open for as long as they like, until the server stops.
    const auto result = zv::platform::run(spec, std::chrono::hours(24 * 365));
    // Tested before the exit code: a child that was stopped from here did not end on its own
    // terms, and its code would give a misleading message.
    if (result.stopped) throw std::runtime_error("okno wyboru folderu zamknięto, bo moduł CAM został zamknięty");
    if (result.exit_code != 0)
      throw std::runtime_error("okno wyboru folderu zakończyło się kodem " + zv::text::integer(result.exit_code));
    // Trimming removes a line end printed after the path, and bytes that are not UTF-8 are
    // replaced. A child that prints nothing yields an empty string, not an error.
    return zv::text::trim_unicode(zv::text::decode_utf8_replace(result.out));
  };
}

FolderChooser default_folder_chooser() {
  const auto exe = zv::platform::executable_path();
  // Only the desktop program has the folder-dialog mode.
  if (!exe || !zv::platform::is_program_file(*exe, "Zelvaro")) {
    // The failure is put off until someone asks for the dialog, so a server running in another
    // program can still be set up with this chooser.
    return [](const std::filesystem::path&, const std::shared_ptr<zv::platform::RunStop>&) -> std::string {
      throw std::runtime_error("brak okna wyboru folderu w tym programie");
    };
  }
  return folder_dialog_chooser(*exe);
}

}  // namespace zv::cam::server
