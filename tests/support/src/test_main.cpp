// Test entry: every test process works in its own temporary root with private LOCALAPPDATA and HOME,
// so nothing touches the real user folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "zelvaro/platform/threads.h"

int main(int argc, char** argv) {
  zv::platform::ignore_sigpipe();
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "zvtest-XXXXXX").string();
  char* root = ::mkdtemp(tmpl.data());
  if (root == nullptr) return 2;
  fs::path base(root);
  fs::create_directories(base / "localappdata");
  fs::create_directories(base / "home");
  fs::create_directories(base / "tmp");
  ::setenv("LOCALAPPDATA", (base / "localappdata").c_str(), 1);
  ::setenv("HOME", (base / "home").c_str(), 1);
  ::setenv("ZV_TEST_TMP", (base / "tmp").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(base, ec);
  return rc;
}
