#include "zelvaro/cam/integration.h"

#include <chrono>
#include <utility>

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

void CamServerThread::end() {
  std::lock_guard guard(mutex_);
  end_requested_ = true;
  // The thread cannot let the server go while it stops: its hold(nullptr) waits for this lock.
  if (server_) server_->stop();
}

bool CamServerThread::hold(server::CamServer* server) {
  std::lock_guard guard(mutex_);
  server_ = end_requested_ ? nullptr : server;
  return server == nullptr || !end_requested_;
}

bool CamServerThread::end_requested() const {
  std::lock_guard guard(mutex_);
  return end_requested_;
}

void CamServerThread::mark_finished() {
  {
    std::lock_guard guard(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

namespace {

// The latest start of this program; the next one ends it.
std::mutex latest_mutex;
std::shared_ptr<CamServerThread> latest;

}  // namespace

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
  if (options.folder_chooser) serve_options.folder_chooser = std::move(options.folder_chooser);
  auto on_error = std::move(options.on_error);

  std::shared_ptr<CamServerThread> earlier;
  {
    std::lock_guard guard(latest_mutex);
    earlier = std::exchange(latest, handle);
  }
  concurrency::NamedThread thread(
      handle->name(), [handle, earlier = std::move(earlier), serve_options = std::move(serve_options),
                       on_error = std::move(on_error)]() mutable {
        // The earlier start's server ends (its folder window closed, not waited for) and lets its data folder
        // go before this one opens any.
        if (earlier) {
          earlier->end();
          while (!earlier->wait_for(std::chrono::seconds(1))) {
          }
          earlier.reset();
        }
        if (handle->end_requested()) {
          handle->mark_finished();  // a later start took over before this one began
          return;
        }
        try {
          server::serve(std::move(serve_options), [&](server::CamServer* s) { return handle->hold(s); });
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
