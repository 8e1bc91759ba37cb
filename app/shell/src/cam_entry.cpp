// The CAM hand-off behind the tab "CAM": the layout's sheets as files for the CAM module, the module's
// server started through its launch adapter, and its page shown in the module host.
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/app/shell/cam_entry.h"
#include "zelvaro/app/model/sheet_queries.h"
#include "zelvaro/app/model/webview_request.h"
#include "zelvaro/platform/paths.h"

namespace zv::app {

namespace {

constexpr const char* kTitle = "Zelvaro CAM";
constexpr int kPollMs = 120;

struct CamReport {
  bool ok = false;
  std::string address;
  std::exception_ptr error;
};

std::string text_of(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Nieznany błąd modułu CAM.";
}

}  // namespace

void CamEntry::open() {
  JobPort& job = ports_.job;
  WorkspaceState& ws = job.state();
  Dialogs& dialogs = ports_.dialogs;
  std::vector<std::filesystem::path> plates;
  const std::optional<std::filesystem::path> project_dir = ports_.folders.active_project_directory();

  if (!ws.placements.empty()) {
    if (!ws.unplaced.empty()) {
      dialogs.show_message("warning", kTitle,
                           "Najpierw rozmieść wszystkie elementy albo otwórz CAM bez przekazywania bieżącego "
                           "nestingu.");
      return;
    }
    // The layout check of the order outputs: nothing leaves the workspace that they would refuse.
    if (auto problem = basic_validation(ws, sheet_rules(job.settings())); problem && !problem->empty()) {
      dialogs.show_error(kTitle, *problem);
      return;
    }
    // A folder that cannot be made is reported like any other failed command.
    const std::filesystem::path folder = ports_.user_data_dir / "cam_transfer" / safe_filename(job.project_name());
    std::filesystem::create_directories(folder);
    try {
      HandoffSettings settings;
      settings.sheet_w = job.setting_number("sheet_w");
      settings.sheet_h = job.setting_number("sheet_h");
      settings.internal_depth = job.setting_number("internal_depth");
      settings.spoilboard_thickness = job.setting_number("spoilboard_thickness");
      settings.material_thickness = job.setting_number("material_thickness");
      plates = write_cam_handoff(folder, ws, settings);
    } catch (const std::exception& e) {
      dialogs.show_error(kTitle, std::string("Nie udało się przekazać płyt do CAM:\n\n") + e.what());
      return;
    }
  }

  ports_.modules.show_loading("CAM", "Uruchamianie lokalnego modułu CAM…");
  try {
    if (!ws.orders_root || ws.orders_root->empty()) {
      ws.orders_root = platform::home_dir() / "ZELVARO" / "Zlecenia";
    }
    const std::string name = job.project_name();
    const std::filesystem::path order = ports_.folders.order_folder(*ws.orders_root, name);
    auto reports = std::make_shared<concurrency::Queue<CamReport>>();
    CamLaunch launch;
    launch.plate_paths = plates;
    launch.project_name = name;
    launch.data_dir = order / "Projekt cam";
    launch.postprocessor_manager = ports_.postprocessors;
    launch.source_project_directory = project_dir;
    launch.output_project_directory = order;
    // Called on the server's thread: they only hand the report over.
    launch.on_ready = [reports](std::string address) { reports->push({true, std::move(address), nullptr}); };
    launch.on_error = [reports](std::exception_ptr error) { reports->push({false, {}, std::move(error)}); };
    launcher_->open(std::move(launch));
    ports_.status.set_status("Uruchamianie lokalnego modułu Zelvaro CAM…");
    // One report per start is acted on; a later one of the same server is never read.
    poll_queue<CamReport>(ports_.timers, reports, kPollMs, [this](CamReport report) {
      if (!report.ok) {
        ports_.modules.show_nesting_view();
        ports_.status.set_status("Nie udało się uruchomić Zelvaro CAM.");
        ports_.dialogs.show_error(kTitle, text_of(report.error));
        return;
      }
      try {
        ports_.modules.show("CAM", kTitle, report.address);
      } catch (const EmbeddedWindowError& e) {
        ports_.modules.show_nesting_view();
        ports_.status.set_status("Nie udało się otworzyć widoku Zelvaro CAM.");
        ports_.dialogs.show_error(kTitle, e.what());
      }
    });
  } catch (const std::exception& e) {
    ports_.modules.show_nesting_view();
    dialogs.show_error(kTitle, e.what());
  }
}

}  // namespace zv::app
