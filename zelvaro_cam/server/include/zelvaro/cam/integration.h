#pragma once
// The desktop program's one way into the CAM module: starts a CAM server on a daemon thread of its own and
// returns at once. The server's address, or the failure of its start, comes later through the callbacks, on
// that thread. Each start ends the server of the start before it in this program, with its open folder
// window, before its own server opens its data folder.

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/cam/server/serve.h"

namespace zv::post {
class PostprocessorManager;
}

namespace zv::cam {

struct CamLaunchOptions {
  std::string project_name = "Projekt z Zelvaro";
  std::optional<std::filesystem::path> data_dir;
  const post::PostprocessorManager* postprocessor_manager = nullptr;  // must outlive the server
  std::optional<std::filesystem::path> source_project_directory;
  std::optional<std::filesystem::path> output_project_directory;
  std::function<void(const std::string& url)> on_ready;
  std::function<void(std::exception_ptr failure)> on_error;

  // Left at their defaults by the desktop program.
  server::CamEngine engine = server::default_engine();
  std::optional<std::filesystem::path> static_dir;
  server::FolderChooser folder_chooser;  // empty: the platform's folder dialog
};

// The started server thread ("Zelvaro-CAM", detached). The caller may keep it to learn when the thread ended.
class CamServerThread {
 public:
  const std::string& name() const { return name_; }
  bool finished() const;
  // Waits until the thread has ended or the time has passed; true when it has ended.
  bool wait_for(std::chrono::milliseconds timeout) const;

  // Ends the server of this start (its folder windows first), or keeps it from serving when it is not
  // serving yet; returns at once. Used when a later start takes over.
  void end();

  // Used by the thread itself.
  void mark_finished();
  // The server from when it listens until it goes (nullptr); false when the start was ended before.
  bool hold(server::CamServer* server);
  bool end_requested() const;

 private:
  std::string name_ = "Zelvaro-CAM";
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool finished_ = false;
  bool end_requested_ = false;
  server::CamServer* server_ = nullptr;
};

// Takes the paths as they are (nothing is checked or resolved here) and starts the server thread.
std::shared_ptr<CamServerThread> open_cam_from_zelvaro(std::vector<std::filesystem::path> plate_dxf_paths = {},
                                                       CamLaunchOptions options = {});

}  // namespace zv::cam
