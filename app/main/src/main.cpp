// Program entry of the desktop program: the desktop window, the web-view worker when started with the worker
// flag, or the folder chooser of the CAM module when started with the folder-dialog flag.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "zelvaro/app/model/cam_handoff.h"
#include "zelvaro/app/model/constants.h"
#include "zelvaro/app/shell/folder_dialog.h"
#include "zelvaro/cam/integration.h"
#include "zelvaro/app/intake/job_intake.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/app/production/production_module.h"
#include "zelvaro/app/model/webview_request.h"
#include "zelvaro/net/http_client.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/platform/threads.h"
#include "zelvaro/platform/web_view.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/app/tk/tk_app.h"

namespace {

// The web-view worker: one request on standard input, one browser window until it is closed. The browser
// starts while the request is awaited, so a worker started ahead of its request shows its page at once. Its
// log lines are fixed texts; neither the request nor the address (which may carry a session token) is written.
int run_native_window_worker() {
  // The worker never outlives the program that started it.
  zv::platform::end_with_parent();
  const std::size_t limit = zv::app::kMaxWorkerInput * 4 + 4;
  auto make_window = [](std::string input) -> std::optional<zv::platform::WebViewWindow> {
    zv::app::WebViewRequest request;
    try {
      // More than the request may hold is cut (and then fails to parse).
      request = zv::app::read_worker_request(input);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return std::nullopt;
    }
    zv::platform::WebViewWindow window;
    window.title = request.title;
    window.url = request.url;
    window.width = static_cast<int>(request.width);
    window.height = static_cast<int>(request.height);
    window.background = std::string(zv::app::BG);
    // The page keeps to the origin it was opened on.
    const std::string origin = zv::app::page_origin(request.url);
    window.load_rules = zv::app::origin_load_rules(origin);
    window.may_navigate = [origin](const std::string& address) { return zv::app::within_origin(origin, address); };
    return window;
  };
  try {
    if (!zv::platform::run_web_view_window_for_input(zv::platform::user_data_dir() / "webview",
                                                     zv::platform::kStandardInput, limit, make_window))
      return 1;
  } catch (const zv::platform::WebViewUnavailable& e) {
    std::fprintf(stderr, "Brakuje składnika okna Zelvaro (%s).\n", e.what());
    return 1;
  }
  return 0;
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

int run_desktop(const char* argv0) {
  zv::app::app_constants();
  // The embedded Python of the postprocessor packages starts here, on the main thread and before Tk or any
  // worker thread exists; it keeps no lock afterwards. The web-view worker never starts it.
  zv::post::ensure_interpreter();
  zv::tk::TkApp tk(argv0);
  zv::app::AppOptions options;
  zv::app::install_job_intake(options.hooks);
  zv::app::install_production(options.hooks);
  options.cam_launcher = std::make_shared<ServerCamLauncher>();
  options.prepare_web_view = true;
  zv::app::NestingApp app(tk, std::move(options));
  tk.main_loop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zv::platform::ignore_sigpipe();
  int status = 0;
  try {
    // The HTTP library's process-wide set-up, before any thread starts.
    zv::net::HttpClient::global_init();
    if (zv::app::has_worker_flag(argc, argv)) {
      status = run_native_window_worker();
    } else if (zv::app::has_folder_dialog_flag(argc, argv)) {
      status = zv::app::run_folder_dialog_mode(argc > 0 ? argv[0] : nullptr);
    } else {
      status = run_desktop(argc > 0 ? argv[0] : nullptr);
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
  // Background threads must never meet static destructors.
  std::quick_exit(status);
}
