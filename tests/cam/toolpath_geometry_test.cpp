// Regions, closed paths, tool offsets, footprints and path lengths.
#include <gtest/gtest.h>

#include <cmath>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/toolpath_geometry.h"

namespace zv::cam::toolpaths {
namespace {

using fixtures::error_of;
using fixtures::rect_polygon;

// An open ring, counter-clockwise from the origin, with no repeated last point, so the tests below
// can see the closing point being added.
const Path kRect{{0, 0}, {100, 0}, {100, 50}, {0, 50}};

// Geometry without area yields no regions, even a line through the corners of a rectangle. The two
// boxes lie 10 apart, so their union stays in two parts; their order is not fixed here, hence the
// sum 100 + 100.
TEST(ToolpathGeometry, RegionsOfEachKindOfGeometry) {
  EXPECT_TRUE(regions(geos::empty_polygon()).empty());
  EXPECT_TRUE(regions(geos::point(1, 2)).empty());
  EXPECT_TRUE(regions(geos::line_string(kRect)).empty());
  const geos::Geometry two = geos::union_of(rect_polygon(0, 0, 10, 10), rect_polygon(20, 0, 30, 10));
  const auto parts = regions(two);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_DOUBLE_EQ(parts[0].area() + parts[1].area(), 200);
}

TEST(ToolpathGeometry, ClosedPathsKeepTheStoredRingAndDropHoles) {
  const auto paths = closed_paths(geos::polygon(kRect));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], (Path{{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}}));
  const std::vector<std::vector<XY>> holes{{{10, 10}, {20, 10}, {20, 20}, {10, 20}}};
  const auto holed = closed_paths(geos::polygon(kRect, holes));
  ASSERT_EQ(holed.size(), 1u);
  EXPECT_EQ(holed[0].size(), 5u);
}

TEST(ToolpathGeometry, OffsetByZeroOrBelowToleranceIsTheOutlineItself) {
  // Half a millionth on either side of zero already counts as no offset, so the ring keeps its
  // start point, direction and sharp corners.
  for (double d : {0.0, 0.0000005, -0.0000005}) {
    const auto paths = offset_paths(geos::polygon(kRect), d);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], (Path{{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}})) << d;
  }
}

TEST(ToolpathGeometry, OutwardOffsetRoundsCornersInwardKeepsThemSharp) {
  const auto out = offset_paths(geos::polygon(kRect), 3);
  ASSERT_EQ(out.size(), 1u);
  // The returned path is already closed and can be fed back to polygon() to measure it.
  const geos::Geometry grown = geos::polygon(out[0]);
  const geos::Bounds b = grown.bounds();
  EXPECT_NEAR(b.minx, -3, 1e-9);
  EXPECT_NEAR(b.miny, -3, 1e-9);
  EXPECT_NEAR(b.maxx, 103, 1e-9);
  EXPECT_NEAR(b.maxy, 53, 1e-9);
  // 4 straight sides plus 4 quarter arcs of 12 segments each: 52 segments, 53 points with the closing one.
  EXPECT_EQ(out[0].size(), 53u);
  // dx and dy are how far a point lies outside the rectangle on each axis, 0 when between the
  // sides: (103, 25) gives 3 and 0. Arc vertices must also lie exactly 3 from their corner.
  for (const auto& p : out[0]) {
    const double dx = std::max({0.0 - p.x, 0.0, p.x - 100});
    const double dy = std::max({0.0 - p.y, 0.0, p.y - 50});
    EXPECT_NEAR(std::hypot(dx, dy), 3, 1e-9);
  }

  const auto in = offset_paths(geos::polygon(kRect), -3);
  ASSERT_EQ(in.size(), 1u);
  // The symmetric difference ignores start point and direction; the size check then rules out
  // extra nodes on the sides.
  EXPECT_LT(geos::sym_difference(geos::polygon(in[0]), rect_polygon(3, 3, 97, 47)).area(), 1e-9);
  EXPECT_EQ(in[0].size(), 5u);

  // An inset of 30 is more than half the 50 height, so nothing is left and the call throws instead
  // of returning an empty list.
  EXPECT_EQ(error_of([] { offset_paths(geos::polygon(kRect), -30); }),
            "Kompensacja frezu usuwa cały obrys. Wybierz mniejszy frez lub inną stronę obróbki.");
}

TEST(ToolpathGeometry, InwardOffsetSplitsAtANarrowNeck) {
  // Two 40 x 40 squares joined by a neck 4 mm wide.
  const geos::Geometry shape = geos::union_of(geos::union_of(rect_polygon(0, 0, 40, 40), rect_polygon(60, 0, 100, 40)),
                                              rect_polygon(40, 18, 60, 22));
  // An inset of 3 from both sides uses 6 mm, more than the 4 mm neck, so the neck vanishes and one
  // path per square remains.
  const auto paths = offset_paths(shape, -3);
  ASSERT_EQ(paths.size(), 2u);
  // Each part is its square's 34 x 34 inset plus the rounded fillets where the neck joined it.
  for (const auto& p : paths) EXPECT_NEAR(geos::polygon(p).area(), 34.0 * 34.0 + 1, 1);
}

TEST(ToolpathGeometry, FootprintIsTheUnionOfStadiumsAndDiscs) {
  // A two-point path sweeps a stadium and a one-point path a disc. The expected shapes use the
  // same 12 segments per quarter; a different count would leave an area above 1e-9.
  const geos::Geometry fp = paths_footprint({{{0, 0}, {100, 0}}, {{50, 50}}}, 3);
  const geos::Geometry stadium = geos::buffer(geos::line_string(Path{{0, 0}, {100, 0}}), 3, {12});
  const geos::Geometry disc = geos::buffer(geos::point(50, 50), 3, {12});
  EXPECT_LT(geos::sym_difference(fp, geos::union_of(stadium, disc)).area(), 1e-9);
  const geos::Bounds b = fp.bounds();
  EXPECT_NEAR(b.minx, -3, 1e-9);
  EXPECT_NEAR(b.maxx, 103, 1e-9);
  EXPECT_TRUE(paths_footprint({}, 3).empty());
  EXPECT_TRUE(paths_footprint({{}}, 3).empty());
}

TEST(ToolpathGeometry, PathLength) {
  // 5 for the 3-4-5 diagonal plus 6 straight up.
  EXPECT_DOUBLE_EQ(length(Path{{0, 0}, {3, 4}, {3, 10}}), 11);
  EXPECT_DOUBLE_EQ(length(Path{{5, 5}}), 0);
  EXPECT_DOUBLE_EQ(length(Path{}), 0);
  // Depth counts too: the root of 4 + 9 + 36 is 7.
  EXPECT_DOUBLE_EQ(length(Path3{{0, 0, 0}, {2, 3, 6}}), 7);
}

}  // namespace
}  // namespace zv::cam::toolpaths
