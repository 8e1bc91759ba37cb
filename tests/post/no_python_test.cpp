// A build without the embedded Python interpreter (Windows): packages install and list as anywhere, and a
// generator call ends with the error that names the missing component.
#include <gtest/gtest.h>

#include "package_builder.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"

namespace zv::post {
namespace {

TEST(PostprocessorsWithoutPython, PackagesInstallAndGeneratorsSayWhatIsMissing) {
  ASSERT_FALSE(generators_available());
  zv::testing::TempDir dir;
  const auto zip = zv::testing::make_package_zip(dir / "pp.zip", {});
  PostprocessorManager manager(dir / "installed", std::vector<std::filesystem::path>{});
  const InstalledPostprocessor installed = manager.install_package(zip);
  EXPECT_EQ(installed.postprocessor_id, "test-pp");
  ASSERT_EQ(manager.discover().size(), 1u);
  std::filesystem::create_directories(dir / "project");
  EXPECT_EQ(zv::testing::error_text<PostprocessorError>([&] { manager.run("test-pp", dir / "project", dir / "out"); }),
            std::string(MISSING_PYTHON_TEXT));
}

}  // namespace
}  // namespace zv::post
