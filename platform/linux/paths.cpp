/*
 * Finds the directories the program uses on Linux and creates private ones. A location comes from
 * an environment variable if that is set and not empty, otherwise from a fallback under the home
 * directory, which itself falls back to the password database and then to /. Apart from
 * create_private_dirs() nothing here creates anything, so a returned path need not exist.
 */
#include "zelvaro/platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace zv::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

fs::path executable_dir() {
  auto p = executable_path();
  if (!p) return fs::current_path();
  return p->parent_path();
}

fs::path home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

namespace {
std::optional<fs::path> local_app_data() {
  const char* v = std::getenv("LOCALAPPDATA");
  if (v && *v) return fs::path(v);
  return std::nullopt;
}
}  // namespace

fs::path user_data_dir() {
  if (auto base = local_app_data()) return *base / "ZELVARO";
  return home_dir() / "ZELVARO";
}

fs::path cam_default_data_dir() {
  if (auto base = local_app_data()) return *base / "ZELVARO_CAM";
  return home_dir() / ".local" / "share" / "ZELVARO_CAM";
}

bool is_program_file(const fs::path& file, std::string_view program) { return file.filename().native() == program; }

fs::path offered_home_folder(std::string_view name) { return fs::path("~") / fs::path(std::string(name)); }

// With /home/u as home, ~/data becomes /home/u/data; ~u/data and a/~ are returned unchanged.
fs::path expand_home(const fs::path& p) {
  const std::string& s = p.native();
  if (s == "~") return home_dir();
  if (s.rfind("~/", 0) == 0) return home_dir() / s.substr(2);
  return p;
}

void create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  create_private_dirs(dir.parent_path());
  // EEXIST passes, so another process may create the same directory in the meantime; parents that
  // already exist keep their mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), dir.string());
}

}  // namespace zv::platform
