/*
 * Gives the test suites throwaway folders, fixture paths, child processes, environment changes and
 * a file size limit. Folders go below ZV_TEST_TMP, which the test entry point sets before the
 * tests run, and their names join a per-process tag with a shared counter, so threads and
 * processes do not collide. Relative names given as text are converted from UTF-8. Environment
 * variables and the size limit belong to the whole process, so one test's change is seen by its
 * other threads until it is undone.
 */
#include "zelvaro/testing/testing.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"

namespace zv::testing {

namespace fs = std::filesystem;

namespace {
std::atomic<int> counter{0};
// Tells this process's folders apart from those of other test processes sharing the root.
const std::string& process_tag() {
  // Drawn once, at the first use, and constant afterwards. The initialisation of a local static is
  // thread-safe.
  static const std::string tag = zv::crypto::random_hex(4);
  return tag;
}
fs::path temp_root() {
  const char* t = std::getenv("ZV_TEST_TMP");
  // An empty variable counts as unset and falls back to the system temporary folder.
  if (t && *t) return fs::path(t);
  return fs::temp_directory_path();
}
}  // namespace

TempDir::TempDir() {
  // The atomic increment gives concurrent callers different numbers: the first folder ends in
  // "_0", the next in "_1".
  path_ = temp_root() / ("t" + process_tag() + "_" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overloads keep failures from throwing out of the destructor. Owner rights come
  // back first, because a test may have taken them from the folder and deleting its entries needs
  // them.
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
  // A null pointer leaves the spec's default input untouched.
  if (stdin_data) spec.stdin_data = *stdin_data;
  return platform::run(spec, std::chrono::seconds(timeout_seconds));
}

bool tool_available(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
#ifdef _WIN32
  const char separator = ';';
  const std::string name = std::string(program) + ".exe";
#else
  const char separator = ':';
  const std::string name(program);
#endif
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, separator)) {
    // Empty PATH entries are skipped, although POSIX reads them as the current folder.
    if (dir.empty()) continue;
    std::error_code ec;
    const auto st = fs::status(fs::path(dir) / name, ec);
    // One execute bit of owner, group or others is enough; whether this user may run the file is
    // not checked.
    if (!ec && fs::is_regular_file(st) &&
        (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
            fs::perms::none)
      return true;
  }
  return false;
}

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_wputenv_s(zv::fs::from_utf8(name).c_str(), zv::fs::from_utf8(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(const std::string& name) {
#ifdef _WIN32
  ::_wputenv_s(zv::fs::from_utf8(name).c_str(), L"");  // an empty value removes it there
#else
  ::unsetenv(name.c_str());
#endif
}

void write_text(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  zv::fs::write_file(p, bytes);
}

std::string read_text(const fs::path& p) { return zv::fs::read_file(p); }

std::string platform_text(std::string_view text) {
  std::string out;
  for (char ch : text) {
#ifdef _WIN32
    if (ch == '\n') out += '\r';
#endif
    out += ch;
  }
  return out;
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  old_limit_ = limit.rlim_cur;
  // The signal is ignored before the limit drops, so no write meets the new limit while the
  // default action could still end the process.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Only the soft limit was lowered, so it can be raised again without privileges. It is restored
  // before the handler, which keeps the signal harmless in between.
  limit.rlim_cur = old_limit_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, old_handler_);
}
#else
FileSizeLimit::FileSizeLimit(unsigned long long) {
  throw std::logic_error("FileSizeLimit: no per-process file size limit on Windows");
}

FileSizeLimit::~FileSizeLimit() = default;
#endif

}  // namespace zv::testing
