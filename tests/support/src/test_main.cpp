// Test entry: every test process works in its own temporary root with private LOCALAPPDATA and HOME (and on
// Windows USERPROFILE), so nothing touches the real user folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/threads.h"
#include "zelvaro/testing/testing.h"

int main(int argc, char** argv) {
  zv::platform::ignore_sigpipe();
  namespace fs = std::filesystem;
  fs::path base;
  for (int attempt = 0; attempt < 100 && base.empty(); ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("zvtest-" + zv::crypto::random_hex(6));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) base = candidate;
  }
  if (base.empty()) return 2;
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(base / "localappdata");
  fs::create_directories(base / "home");
  fs::create_directories(base / "tmp");
  zv::testing::set_env("LOCALAPPDATA", zv::fs::to_utf8(base / "localappdata"));
  zv::testing::set_env("HOME", zv::fs::to_utf8(base / "home"));
#ifdef _WIN32
  zv::testing::set_env("USERPROFILE", zv::fs::to_utf8(base / "home"));
#endif
  zv::testing::set_env("ZV_TEST_TMP", zv::fs::to_utf8(base / "tmp"));
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  // A run of several cases (one suite) tells ctest that it was skipped only when every case it ran was.
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (const char* code = std::getenv("ZV_ALL_SKIPPED_EXIT");
      code && rc == 0 && unit->test_to_run_count() > 0 && unit->skipped_test_count() == unit->test_to_run_count())
    rc = std::atoi(code);
  std::error_code ec;
  fs::remove_all(base, ec);
  return rc;
}
