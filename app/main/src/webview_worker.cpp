// The web-view worker, a program of its own beside the desktop program: one request on standard input, one
// browser window until it is closed. It is the only program that loads the browser engine, so the desktop
// program starts without it. The browser starts while the request is awaited, so a worker started ahead of its
// request shows its page at once. Its log lines are fixed texts; neither the request nor the address (which
// may carry a session token) is written.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "zelvaro/app/model/constants.h"
#include "zelvaro/app/model/webview_request.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/platform/threads.h"
#include "zelvaro/platform/web_view.h"

namespace {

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
    window.failure_page = zv::app::load_failure_page(request.title, origin);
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

}  // namespace

int main() {
  zv::platform::ignore_sigpipe();
  int status = 0;
  try {
    status = run_native_window_worker();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Zelvaro: %s\n", e.what());
    status = 1;
  } catch (...) {
    std::fprintf(stderr, "Zelvaro: nieznany błąd uruchomienia.\n");
    status = 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(status);
}
