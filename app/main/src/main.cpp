// Program entry of the desktop program: the desktop window, the web-view worker program in its place when
// started with the worker flag, or the folder chooser of the CAM module when started with the folder-dialog flag.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelvaro/app/model/cam_handoff.h"
#include "zelvaro/app/model/constants.h"
#include "zelvaro/app/shell/folder_dialog.h"
#include "zelvaro/cam/integration.h"
#include "zelvaro/app/intake/job_intake.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/app/production/production_module.h"
#include "zelvaro/app/model/embedded_webview.h"
#include "zelvaro/net/http_client.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/platform/threads.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/app/tk/tk_app.h"
#include "zelvaro/fs/scratch.h"

namespace {

constexpr int kStartPythonAfterMs = 400;

// Started with the worker flag, the program becomes the web-view worker beside it, with the same process id,
// standard streams and environment, so whoever started it sees the worker it asked for.
int become_native_window_worker() {
  std::vector<std::string> command;
  try {
    command = zv::app::worker_command();
    zv::platform::exec_in_place(command);
  } catch (const std::exception&) {
  }
  std::fprintf(stderr, "Brakuje składnika okna Zelvaro (%s).\n", std::string(zv::app::WORKER_PROGRAM).c_str());
  return 1;
}

// The CAM hand-off's port, served by the CAM module's launch adapter.
class ServerCamLauncher final : public zv::app::CamLauncher {
 public:
  void open(zv::app::CamLaunch launch) override {
    zv::cam::CamLaunchOptions options;
    options.project_name = std::move(launch.project_name);
    options.data_dir = std::move(launch.data_dir);
    options.postprocessor_manager = launch.postprocessor_manager.get();
    options.source_project_directory = std::move(launch.source_project_directory);
    options.output_project_directory = std::move(launch.output_project_directory);
    options.on_ready = std::move(launch.on_ready);
    // The server thread keeps the shared postprocessor manager alive for as long as it serves.
    options.on_error = [on_error = std::move(launch.on_error),
                        keep = launch.postprocessor_manager](std::exception_ptr e) {
      if (on_error) on_error(std::move(e));
    };
    zv::cam::open_cam_from_zelvaro(std::move(launch.plate_paths), std::move(options));
  }
};

int run_desktop(const char* argv0, std::filesystem::file_time_type started) {
  // What killed runs of the program left in its own temporary folder goes before anything unpacks there.
  zv::fs::sweep_scratch(zv::fs::scratch_root(), started);
  zv::app::app_constants();
  zv::tk::TkApp tk(argv0);
  zv::app::AppOptions options;
  zv::app::install_job_intake(options.hooks);
  zv::app::install_production(options.hooks);
  options.cam_launcher = std::make_shared<ServerCamLauncher>();
  options.prepare_web_view = true;
  zv::app::NestingApp app(tk, std::move(options));
  // The embedded Python of the postprocessor packages starts on this thread once the window is on screen, so
  // the window does not wait for it; it keeps no lock afterwards. A package used before then starts it itself.
  tk.after(kStartPythonAfterMs, [] { zv::post::ensure_interpreter(); });
  tk.main_loop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::filesystem::file_time_type::clock::now();
  zv::platform::ignore_sigpipe();
  int status = 0;
  try {
    if (zv::app::has_worker_flag(argc, argv)) {
      status = become_native_window_worker();
    } else if (zv::app::has_folder_dialog_flag(argc, argv)) {
      zv::net::HttpClient::global_init();
      status = zv::app::run_folder_dialog_mode(argc > 0 ? argv[0] : nullptr);
    } else {
      // The HTTP library's process-wide set-up, before any thread starts.
      zv::net::HttpClient::global_init();
      status = run_desktop(argc > 0 ? argv[0] : nullptr, started);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Zelvaro: %s\n", e.what());
    status = 1;
  } catch (...) {
    std::fprintf(stderr, "Zelvaro: nieznany błąd uruchomienia.\n");
    status = 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads must never meet static destructors (the streams are flushed above).
  std::_Exit(status);
}
