#pragma once
// Helpers for the test suites: temporary folders, external checker programs, fixture files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/platform/process.h"

namespace zv::testing {

// A fresh folder under the test process's private temporary root, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// The repository root (for fixtures), from ZV_SOURCE_DIR or the compile-time location.
std::filesystem::path source_dir();
// tests/fixtures/<rel>
std::filesystem::path fixture(std::string_view rel);
// samples/kuchnia inside the project; throws when it is missing, so the test using it fails.
std::filesystem::path sample_job_dir();

// Runs a program from an argument vector (never a shell).
platform::RunResult run_command(const std::vector<std::string>& argv, const std::string* stdin_data = nullptr,
                                int timeout_seconds = 120);

// True when the program is on PATH.
bool tool_available(std::string_view program);

void write_text(const std::filesystem::path& p, std::string_view bytes);

// The message of the E that `f` throws, or `none` when it throws nothing; other exceptions pass through.
template <typename E, typename F>
std::string error_text(F&& f, std::string none = "<no error>") {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return none;
}
std::string read_text(const std::filesystem::path& p);
// `text` as a file written in text mode holds it: each "\n" becomes "\r\n" on Windows.
std::string platform_text(std::string_view text);

// Sets (or with an empty value, still sets) an environment variable of the test process.
void set_env(const std::string& name, const std::string& value);
// Removes an environment variable of the test process.
void unset_env(const std::string& name);

// While it lives, no file of this process grows beyond `bytes`: a write past it fails part-way, as on a full disk
// (the signal that would end the process meanwhile is ignored). The previous limit and handler come back after.
// POSIX only: on Windows the constructor throws std::logic_error (tests that need it skip there first).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long old_limit_ = 0;
  void (*old_handler_)(int) = nullptr;
};

}  // namespace zv::testing

// Skips a test that only the Linux build can run, naming why; a no-op on Linux.
#ifdef _WIN32
#define ZV_LINUX_ONLY(reason) GTEST_SKIP() << "Linux only: " << (reason)
#else
#define ZV_LINUX_ONLY(reason) \
  do {                        \
  } while (0)
#endif

// Skips the test when an external checker is missing, but fails under CI (CI installs every checker). The
// checkers are Linux programs: the Windows build skips these tests by name.
#define ZV_REQUIRE_TOOL(program)                                              \
  do {                                                                        \
    ZV_LINUX_ONLY(std::string("checker ") + (program));                       \
    if (!::zv::testing::tool_available(program)) {                            \
      if (std::getenv("CI")) FAIL() << "missing required tool " << (program); \
      GTEST_SKIP() << "tool not installed: " << (program);                    \
    }                                                                         \
  } while (0)
