#pragma once
// Start-up of the CAM server: the store of the data folder, the optional project made from handed-over sheet
// drawings, the HTTP server on 127.0.0.1 with its per-start token, and the serve loop.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/cam/server/application.h"

namespace zv::post {
class PostprocessorManager;
}

namespace zv::cam::server {

struct ServeOptions {
  std::optional<std::filesystem::path> data_dir;  // empty: the default CAM data folder
  int port = 0;                                   // 0: a free port of the system's choice
  std::vector<std::filesystem::path> initial_dxf_paths;
  std::string project_name = "Projekt z Zelvaro";
  const post::PostprocessorManager* postprocessor_manager = nullptr;
  std::optional<std::filesystem::path> source_project_directory;
  std::optional<std::filesystem::path> output_project_directory;
  std::function<void(const std::string& url)> on_ready;

  // Not set by the desktop program: the services behind the API, the front-end folder and the folder chooser.
  CamEngine engine = default_engine();
  std::optional<std::filesystem::path> static_dir;
  FolderChooser folder_chooser;
  // Open connections kept at most; 0 gives the default bound (1024, or half the open-files limit when that is
  // lower). A connection beyond the bound pushes out the oldest one that waits for its client (its head, its
  // body, its close, or a reply it has stopped taking); when every one is being served it gets the busy refusal.
  std::size_t max_connections = 0;
};

// The front-end folder of the installed program: "zelvaro_cam/static" beside the executable.
std::filesystem::path static_dir();

// The data folder `serve` uses for the given option: "~" expanded, or the default CAM data folder.
std::filesystem::path data_folder(const std::optional<std::filesystem::path>& data_dir);

// Imports 1 to 100 sheet drawings as the plates of a new active project of the store and writes it.
// Nothing is written when any drawing fails. Returns what the import noted, by plate id (only plates with
// notes), for the application's import_notes.
Value load_initial_exports(Store& store, const std::vector<std::filesystem::path>& paths,
                           const std::string& project_name, const CamEngine& engine);

// One server start. The constructor opens the store, makes the initial project, binds the socket and installs
// the request handler; run() serves until stop(). A server over a data folder that another running server in
// this process holds first stops that one.
class CamServer {
 public:
  explicit CamServer(ServeOptions options);
  ~CamServer();  // stops the loop and closes the socket
  CamServer(const CamServer&) = delete;
  CamServer& operator=(const CamServer&) = delete;

  int port() const;
  const std::string& url() const;  // "http://127.0.0.1:<port>/"
  CamApplication& application();

  // The serve loop; returns after stop().
  void run();
  // Asks the loop to end and waits until it has (from any thread but a request thread).
  void stop();
  bool stopped() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The whole start-up: CamServer, the address line on standard output, on_ready, then the serve loop.
// `hold`, when given, receives the server once it listens, before anything else (false: it is not served,
// and serve returns without on_ready), and nullptr before the server goes.
void serve(ServeOptions options, const std::function<bool(CamServer*)>& hold = {});

}  // namespace zv::cam::server
