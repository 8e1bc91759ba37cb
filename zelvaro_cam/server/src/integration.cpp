#include "zelvaro/cam/integration.h"

#include "zelvaro/concurrency/concurrency.h"

namespace zv::cam {

bool CamServerThread::finished() const {
  std::lock_guard guard(mutex_);
  return finished_;
}

bool CamServerThread::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return finished_; });
}

void CamServerThread::mark_finished() {
  {
    std::lock_guard guard(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<CamServerThread> open_cam_from_zelvaro(std::vector<std::filesystem::path> plate_dxf_paths,
                                                       CamLaunchOptions options) {
  auto handle = std::make_shared<CamServerThread>();
  server::ServeOptions serve_options;
  serve_options.initial_dxf_paths = std::move(plate_dxf_paths);
  serve_options.project_name = std::move(options.project_name);
  serve_options.data_dir = std::move(options.data_dir);
  serve_options.postprocessor_manager = options.postprocessor_manager;
  serve_options.source_project_directory = std::move(options.source_project_directory);
  serve_options.output_project_directory = std::move(options.output_project_directory);
  serve_options.on_ready = std::move(options.on_ready);
  serve_options.engine = std::move(options.engine);
  serve_options.static_dir = std::move(options.static_dir);
  auto on_error = std::move(options.on_error);

  concurrency::NamedThread thread(
      handle->name(), [handle, serve_options = std::move(serve_options), on_error = std::move(on_error)]() mutable {
        try {
          server::serve(std::move(serve_options));
        } catch (...) {
          if (on_error) {
            try {
              on_error(std::current_exception());
            } catch (...) {
              // A failing error callback ends the thread.
            }
          }
        }
        handle->mark_finished();
      });
  thread.detach();
  return handle;
}

}  // namespace zv::cam
