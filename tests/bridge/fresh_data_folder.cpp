// Every test of this suite gets a per-user data folder of its own, as it has when each test runs in a process
// of its own: the tests write, expect or refuse "bridge.json" there, and the bridge programs they start
// inherit the folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class FreshDataFolder : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    namespace fs = std::filesystem;
    const char* root = std::getenv("ZV_TEST_TMP");
    const fs::path base = root ? fs::path(root) : fs::temp_directory_path();
    const fs::path dir = base / "localappdata" / (std::string(info.test_suite_name()) + "." + info.name());
    fs::create_directories(dir);
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  }
};

[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDataFolder);
  return true;
}();

}  // namespace
