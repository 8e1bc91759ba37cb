// V-bit corner sharpening of pockets.
#include <gtest/gtest.h>

#include <cmath>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/corner_sharpening.h"

namespace zv::cam::toolpaths {
namespace {

using fixtures::error_of;

// With the default 90 degree angle the depth grows as fast as the radius. A radius of 3 less half
// the tip, 0.1, gives the 2.9 expected below.
Value vbit(double angle = 90, double tip = 0.2, double diameter = 12) {
  return Value{{"kind", "vbit"}, {"angle", angle}, {"tip_diameter", tip}, {"diameter", diameter}};
}

void expect_xyz(const XYZ& got, double x, double y, double z) {
  EXPECT_NEAR(got.x, x, 1e-4);
  EXPECT_NEAR(got.y, y, 1e-4);
  EXPECT_NEAR(got.z, z, 1e-9);
}

TEST(CornerSharpening, RectangleInEitherSense) {
  const Path ccw{{0, 0}, {100, 0}, {100, 50}, {0, 50}};
  const Path cw{{0, 0}, {0, 50}, {100, 50}, {100, 0}};
  for (const Path& ring : {ccw, cw}) {
    const auto paths = sharpen_paths(geos::polygon(ring), 3, vbit(), 10);
    ASSERT_EQ(paths.size(), 4u);
    // Each path starts 6 from its corner, twice the radius of 3, along the bisector. That is 6 /
    // √2 = 4.243 in both x and y.
    const double s = 6 / std::sqrt(2.0);
    // Each row holds the start point x, y and then the corner x, y. The tool rises from depth 2.9
    // at the start to the surface at the corner.
    const double corners[4][4] = {{s, s, 0, 0}, {100 - s, s, 100, 0}, {100 - s, 50 - s, 100, 50}, {s, 50 - s, 0, 50}};
    // The start corner of the engine's ring may differ; the order is counter-clockwise.
    std::size_t first = 0;
    while (first < 4 && std::abs(paths[first][1].x) + std::abs(paths[first][1].y) > 1e-9) ++first;
    // Finding no path that ends at (0, 0) must stop the test here, since the index below relies on
    // a valid first.
    ASSERT_LT(first, 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& p = paths[(first + i) % 4];
      ASSERT_EQ(p.size(), 2u);
      expect_xyz(p[0], corners[i][0], corners[i][1], -2.9);
      expect_xyz(p[1], corners[i][2], corners[i][3], 0.0);
    }
  }
}

TEST(CornerSharpening, ReflexCornersAndHolesGiveNoPath) {
  const Path l{{0, 0}, {100, 0}, {100, 40}, {40, 40}, {40, 100}, {0, 100}};
  const std::vector<std::vector<XY>> holes{{{10, 10}, {20, 10}, {20, 20}, {10, 20}}};
  const auto paths = sharpen_paths(geos::polygon(l, holes), 3, vbit(), 10);
  // The L has six corners and the one at (40, 40) is reflex, which leaves five; the four corners
  // of the hole add none.
  ASSERT_EQ(paths.size(), 5u);
  for (const auto& p : paths) {
    EXPECT_FALSE(p[1].x == 40 && p[1].y == 40);
    EXPECT_NEAR(std::hypot(p[0].x - p[1].x, p[0].y - p[1].y), 6, 1e-9);
    EXPECT_FALSE(p[1].x > 5 && p[1].x < 25 && p[1].y > 5 && p[1].y < 25);  // never a hole's corner
  }
}

TEST(CornerSharpening, DepthLimitsAndShortEdges) {
  const geos::Geometry rect = geos::polygon(Path{{0, 0}, {100, 0}, {100, 50}, {0, 50}});
  // Three limits on depth follow: the pocket depth of 1 caps it, a tiny radius still gives 0.1,
  // and a tip as wide as the cutter has no cone, so the result is 0 despite that minimum.
  EXPECT_NEAR(sharpen_paths(rect, 3, vbit(), 1)[0][0].z, -1, 1e-12);
  EXPECT_NEAR(sharpen_paths(rect, 0.05, vbit(), 10)[0][0].z, -0.1, 1e-12);
  EXPECT_NEAR(sharpen_paths(rect, 3, vbit(90, 12, 12), 10)[0][0].z, 0, 1e-12);
  const auto narrow = sharpen_paths(geos::polygon(Path{{0, 0}, {5, 0}, {5, 50}, {0, 50}}), 3, vbit(), 10);
  // The short edge of 5 cuts the run from 6 to 2, so the paths from its two ends do not meet.
  EXPECT_NEAR(std::hypot(narrow[0][0].x - narrow[0][1].x, narrow[0][0].y - narrow[0][1].y), 2, 1e-9);
}

TEST(CornerSharpening, NoQualifyingCornerFails) {
  // A polygon whose vertices are all collinear-straight except reflex ones does not exist; a needle of
  // near-zero turn does: its convex "corners" have a cross product below the tolerance.
  const geos::Geometry sliver = geos::polygon(Path{{0, 0}, {1e-4, 0}, {1e-4, 1e-4}, {0, 1e-4}});
  EXPECT_EQ(error_of([&] { sharpen_paths(sliver, 3, vbit(), 10); }),
            "Nie znaleziono narożników możliwych do wyostrzenia frezem kątowym.");
}

}  // namespace
}  // namespace zv::cam::toolpaths
