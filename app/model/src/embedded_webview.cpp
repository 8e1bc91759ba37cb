/*
 * Shows the web view through a separate worker process and places that process's window inside a
 * window of this program. The request for a window travels as text over the worker's standard
 * input: handed over at the start, or written later to a worker that was started early with its
 * input left open. `WorkerWindows` keeps one such spare, which `prepare` fills and `launch` uses
 * up. Finding, embedding and resizing the window come afterwards and work on the process or window
 * handle alone.
 */
#include "zelvaro/app/model/embedded_webview.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "zelvaro/app/model/constants.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/native_windows.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"

namespace zv::app {

// Both checks use the `std::error_code` overload, so a path that cannot be examined counts as not
// found and the caller sees an `EmbeddedWindowError`, not a filesystem exception.
std::vector<std::string> worker_command_beside(const std::optional<std::filesystem::path>& executable) {
  std::error_code ec;
  if (!executable || !std::filesystem::is_regular_file(*executable, ec)) {
    throw EmbeddedWindowError("Nie znaleziono pliku wykonywalnego Zelvaro.");
  }
  // The worker is looked for only in the directory of the running executable, never through the
  // search path.
  const std::filesystem::path worker = executable->parent_path() / WORKER_PROGRAM;
  if (!std::filesystem::is_regular_file(worker, ec)) {
    throw EmbeddedWindowError("Nie znaleziono pliku wykonywalnego Zelvaro.");
  }
  return {fs::to_utf8(worker), std::string(WORKER_FLAG)};
}

std::vector<std::string> worker_command() { return worker_command_beside(platform::executable_path()); }

namespace {

// An empty `command` stands for the default worker. System errors from creating the directory or
// starting the process leave here as `EmbeddedWindowError`, the one type that `prepare` catches.
std::shared_ptr<platform::Process> spawn_worker(const std::filesystem::path& log_dir, std::vector<std::string> command,
                                                std::optional<std::string> request) {
  if (command.empty()) command = worker_command();
  try {
    platform::create_private_dirs(log_dir);
    platform::SpawnSpec spec;
    spec.argv = std::move(command);
    spec.stdin_data = std::move(request);
    // A worker without a request waits for it, so its input has to stay open until `finish_input`
    // delivers the text.
    spec.keep_stdin_open = !spec.stdin_data;
    spec.output_append = log_dir / "webview-worker.log";
    // Its own process group, so that ending it also ends the browser engine's helper processes.
    spec.new_process_group = true;
    // It ends with this program however the program ends, its helper processes with it.
    spec.ends_with_parent = true;
    return std::make_shared<platform::Process>(platform::Process::spawn(spec));
  } catch (const std::system_error& e) {
    throw EmbeddedWindowError(std::string("Nie udało się otworzyć okna Zelvaro: ") + e.what());
  }
}

// The values go through a JSON object so that `validated_request` checks them. Both launch paths
// call this before they start a process.
WebViewRequest checked_request(const std::string& title, const std::string& url, long long width, long long height) {
  json::Value raw = json::Value::object();
  raw["title"] = title;
  raw["url"] = url;
  raw["width"] = width;
  raw["height"] = height;
  return validated_request(raw);
}

}  // namespace

std::shared_ptr<platform::Process> start_native_window_worker(const std::filesystem::path& log_dir,
                                                              std::vector<std::string> command) {
  return spawn_worker(log_dir, std::move(command), std::nullopt);
}

std::shared_ptr<platform::Process> launch_native_window(const std::string& title, const std::string& url,
                                                        long long width, long long height,
                                                        const std::filesystem::path& log_dir,
                                                        std::vector<std::string> command) {
  const WebViewRequest request = checked_request(title, url, width, height);
  return spawn_worker(log_dir, std::move(command), request_text(request));
}

// An empty result means that no window of the process was found at this moment. Nothing has been
// changed then, so the call can be repeated.
std::optional<WindowId> embed_process_window(platform::Process& process, std::uint64_t parent, int width, int height) {
  std::optional<platform::WindowHandle> window = platform::find_process_window(process.pid());
  if (!window) return std::nullopt;
  platform::embed_window(*window, parent, width, height);
  return *window;
}

void resize_embedded_window(WindowId window, int width, int height) {
  // A refused resize is taken to mean that the window is gone.
  if (!platform::resize_window(window, width, height)) {
    throw EmbeddedWindowError("Osadzony widok CAM został zamknięty.");
  }
}

std::shared_ptr<platform::Process> WorkerWindows::launch(const std::string& title, const std::string& url,
                                                         long long width, long long height) {
  // Checked before the spare is taken out, so a request that throws leaves the prepared worker in
  // place.
  const WebViewRequest request = checked_request(title, url, width, height);
  // The exchange empties `spare_` before anything else, so one worker can never be handed out
  // twice. A spare that has already ended is dropped here as well.
  if (std::shared_ptr<platform::Process> spare = std::exchange(spare_, nullptr); spare && !spare->poll()) {
    try {
      spare->finish_input(request_text(request));
      return spare;
    } catch (const std::system_error&) {
      // It ended meanwhile: a new worker takes the request.
      spare->terminate();
    }
  }
  return spawn_worker(log_dir_, command_, request_text(request));
}

std::shared_ptr<platform::Process> WorkerWindows::prepare() {
  // Repeated calls are cheap: while the spare still runs, it is returned and no second worker
  // starts.
  if (spare_ && !spare_->poll()) return spare_;
  // The ended worker is released first, so that a failed start leaves a null pointer and not a
  // dead process. Callers must expect null.
  spare_.reset();
  try {
    spare_ = start_native_window_worker(log_dir_, command_);
  } catch (const EmbeddedWindowError&) {
    // Without a prepared worker the next launch starts its own, and reports what fails then.
  }
  return spare_;
}

std::optional<std::string> WorkerWindows::missing_component() const { return platform::missing_web_view_component(); }

std::optional<WindowId> WorkerWindows::embed(platform::Process& process, std::uint64_t parent, int width, int height) {
  return embed_process_window(process, parent, width, height);
}

void WorkerWindows::resize(WindowId window, int width, int height) { resize_embedded_window(window, width, height); }

}  // namespace zv::app
