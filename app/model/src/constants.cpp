/*
 * Gathers the program's paths and production address once per process, and recognises the worker
 * flag on the command line. compute_app_constants works from its arguments alone; app_constants
 * feeds it from the platform and the environment.
 */
#include "zelvaro/app/model/constants.h"

#include "zelvaro/build_settings.h"

#include <cstdlib>

#include "zelvaro/platform/paths.h"

namespace zv::app {

bool has_worker_flag(int argc, const char* const* argv) {
  // Starts at 1 because argv[0] is the program's own name.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == WORKER_FLAG) return true;
  }
  return false;
}

AppConstants compute_app_constants(const std::filesystem::path& executable, const std::filesystem::path& user_data_dir,
                                   const std::optional<std::string>& production_url_env) {
  AppConstants c;
  c.app_dir = executable.parent_path();
  c.user_data_dir = user_data_dir;
  c.settings_path = user_data_dir / "settings.json";
  // A variable that is set but empty still wins over the default.
  c.production_url = production_url_env ? *production_url_env : default_production_url();
  return c;
}

const AppConstants& app_constants() {
  // Built on the first call, so later changes to the environment have no effect.
  static const AppConstants constants = [] {
    std::filesystem::path exe = platform::executable_path().value_or(std::filesystem::path());
    // Only the parent folder of this path is used, so the file name merely fills the last place.
    std::filesystem::path app_file = exe.empty() ? platform::executable_dir() / "Zelvaro" : exe;
    std::optional<std::string> prod;
    if (const char* v = std::getenv("ZELVARO_PRODUCTION_URL")) prod = std::string(v);
    return compute_app_constants(app_file, platform::user_data_dir(), prod);
  }();
  return constants;
}

std::string default_production_url() {
  std::string base(build_settings::PRODUCTION_BASE_URL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/manager.html";
}

std::string default_update_server_url() { return std::string(build_settings::UPDATE_SERVER_URL); }

}  // namespace zv::app
