// cairo and fontconfig keep their font caches for the life of the process. Releasing them after the last
// test lets the leak checker look at everything else the suite allocated.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace {

class FontCacheCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};

[[maybe_unused]] ::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new FontCacheCleanup);

}  // namespace
