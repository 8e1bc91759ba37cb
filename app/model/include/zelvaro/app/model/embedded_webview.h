#pragma once
// The parent side of the web-view worker: starting a worker with its request, finding its window and
// taking it over as a child window of the main window, and keeping it the size of its host.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/app/model/webview_request.h"

namespace zv::platform {
class Process;
}

namespace zv::app {

using WindowId = std::uint32_t;

// The worker's command line: WORKER_PROGRAM in the folder of the program's own executable and the worker
// flag, never the address. Throws EmbeddedWindowError "Nie znaleziono pliku wykonywalnego Zelvaro." when the
// executable is unknown or no worker program stands beside it.
std::vector<std::string> worker_command();
// The same for a given executable path (nullopt: unknown).
std::vector<std::string> worker_command_beside(const std::optional<std::filesystem::path>& executable);

// Starts a worker whose request is given later (Process::finish_input with request_text); it starts its
// browser meanwhile. Output and process group as launch_native_window's. Throws EmbeddedWindowError as that.
std::shared_ptr<platform::Process> start_native_window_worker(const std::filesystem::path& log_dir,
                                                              std::vector<std::string> command = {});

// Checks the request, appends the worker's output to `log_dir`/"webview-worker.log" and starts one worker
// with the request on its standard input. Does not wait for the worker. Throws EmbeddedWindowError: the
// address messages before anything is created, "Nie udało się otworzyć okna Zelvaro: …" when the folder,
// the log or the process cannot be made or the request cannot be written.
std::shared_ptr<platform::Process> launch_native_window(const std::string& title, const std::string& url,
                                                        long long width, long long height,
                                                        const std::filesystem::path& log_dir,
                                                        std::vector<std::string> command = {});

// The worker's visible top-level window made a child of `parent` at (0, 0) with the given size, or nullopt
// while the worker shows none.
std::optional<WindowId> embed_process_window(platform::Process& process, std::uint64_t parent, int width, int height);

// Fits an embedded window to (0, 0, width, height) of its parent. Throws EmbeddedWindowError
// "Osadzony widok CAM został zamknięty." when the window has gone.
void resize_embedded_window(WindowId window, int width, int height);

// What the module host needs of the three functions above; tests give it a fake.
class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  virtual std::shared_ptr<platform::Process> launch(const std::string& title, const std::string& url, long long width,
                                                    long long height) = 0;
  virtual std::optional<WindowId> embed(platform::Process& process, std::uint64_t parent, int width, int height) = 0;
  virtual void resize(WindowId window, int width, int height) = 0;
  // Starts a worker ahead of its request, for the next launch to take; returns it (nullptr when there is
  // none), so that the owner can end it with the others. Never throws.
  virtual std::shared_ptr<platform::Process> prepare() { return nullptr; }
  // The name of the browser component that workers need and this system lacks; nullopt when they can show
  // pages.
  virtual std::optional<std::string> missing_component() const { return std::nullopt; }
};

// The real workers, logging into `log_dir`; `command` replaces the worker command line (tests start the
// program from a test executable).
class WorkerWindows : public NativeWindows {
 public:
  explicit WorkerWindows(std::filesystem::path log_dir, std::vector<std::string> command = {})
      : log_dir_(std::move(log_dir)), command_(std::move(command)) {}
  std::shared_ptr<platform::Process> launch(const std::string& title, const std::string& url, long long width,
                                            long long height) override;
  std::optional<WindowId> embed(platform::Process& process, std::uint64_t parent, int width, int height) override;
  void resize(WindowId window, int width, int height) override;
  // A launch hands its request to the prepared worker while that one still runs, else starts a new one.
  std::shared_ptr<platform::Process> prepare() override;
  std::optional<std::string> missing_component() const override;

 private:
  std::filesystem::path log_dir_;
  std::vector<std::string> command_;
  std::shared_ptr<platform::Process> spare_;
};

}  // namespace zv::app
