#include "zelvaro/testing/testing.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zelvaro/fs/fs.h"

namespace zv::testing {

namespace fs = std::filesystem;

namespace {
std::atomic<int> counter{0};
fs::path temp_root() {
  const char* t = std::getenv("ZV_TEST_TMP");
  if (t && *t) return fs::path(t);
  return fs::temp_directory_path();
}
}  // namespace

TempDir::TempDir() {
  path_ = temp_root() / ("t" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(std::string_view name) const { return path_ / zv::fs::from_utf8(name); }

fs::path source_dir() {
  const char* s = std::getenv("ZV_SOURCE_DIR");
  if (s && *s) return fs::path(s);
  return fs::path(ZV_TEST_SOURCE_DIR);
}

fs::path fixture(std::string_view rel) { return source_dir() / "tests" / "fixtures" / zv::fs::from_utf8(rel); }

fs::path sample_job_dir() {
  fs::path p = source_dir() / "samples" / "kuchnia";
  std::error_code ec;
  if (!fs::is_directory(p, ec)) throw std::runtime_error("the sample job is missing: " + p.string());
  return fs::weakly_canonical(p);
}

platform::RunResult run_command(const std::vector<std::string>& argv, const std::string* stdin_data,
                                int timeout_seconds) {
  platform::SpawnSpec spec;
  spec.argv = argv;
  if (stdin_data) spec.stdin_data = *stdin_data;
  return platform::run(spec, std::chrono::seconds(timeout_seconds));
}

bool tool_available(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / std::string(program);
    if (::access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

void write_text(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  zv::fs::write_file(p, bytes);
}

std::string read_text(const fs::path& p) { return zv::fs::read_file(p); }

}  // namespace zv::testing
