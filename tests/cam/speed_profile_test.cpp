// Corner flags and the feed slow-down profile.
#include <gtest/gtest.h>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/speed_profile.h"

namespace zv::cam::toolpaths {
namespace {

// A slow-down of 40 percent leaves a factor of 1 - 0.4 = 0.6, the value expected in the corner
// zones below.
const Value kSlow{{"corner_slowdown", true}, {"corner_slowdown_percent", 40.0}};
const Value kOff{{"corner_slowdown", false}};
Value mill(double d) { return Value{{"diameter", d}}; }

void expect_profile(const Profile& got, const std::vector<std::tuple<double, double, double>>& want) {
  // A wrong size ends only this helper, before the loop can index past the shorter list; the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].xy.x, std::get<0>(want[i]), 1e-9) << i;
    EXPECT_NEAR(got[i].xy.y, std::get<1>(want[i]), 1e-9) << i;
    EXPECT_DOUBLE_EQ(got[i].factor, std::get<2>(want[i])) << i;
  }
}

TEST(SpeedProfile, ClosedSquareSlowsBothZonesOfEveryCorner) {
  const Path square{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
  // A factor applies to the move that ends at its point: 0.6 at (12, 0) covers the first 12 mm,
  // 1.0 at (88, 0) the middle. The zone is twice the 6 mm diameter. As the path is closed, its
  // start is a corner too, so both the first and the last 12 mm are slow.
  expect_profile(speed_profile(square, mill(6), kSlow), {{0, 0, 1.0},
                                                         {12, 0, 0.6},
                                                         {88, 0, 1.0},
                                                         {100, 0, 0.6},
                                                         {100, 12, 0.6},
                                                         {100, 88, 1.0},
                                                         {100, 100, 0.6},
                                                         {88, 100, 0.6},
                                                         {12, 100, 1.0},
                                                         {0, 100, 0.6},
                                                         {0, 88, 0.6},
                                                         {0, 12, 1.0},
                                                         {0, 0, 0.6}});
  expect_profile(speed_profile(square, mill(6), kOff),
                 {{0, 0, 1.0}, {100, 0, 1.0}, {100, 100, 1.0}, {0, 100, 1.0}, {0, 0, 1.0}});
}

TEST(SpeedProfile, OpenPathsAndZoneLimits) {
  // The ends of an open path are not corners, so only the stretches around (100, 0) are slowed.
  expect_profile(speed_profile({{0, 0}, {100, 0}, {100, 50}}, mill(6), kSlow),
                 {{0, 0, 1.0}, {88, 0, 1.0}, {100, 0, 0.6}, {100, 12, 0.6}, {100, 50, 1.0}});
  // A 12 mm zone does not fit into 10 mm segments; it shrinks to 3.5 mm, which puts the first
  // inserted point at 6.5.
  expect_profile(speed_profile({{0, 0}, {10, 0}, {10, 10}}, mill(6), kSlow),
                 {{0, 0, 1.0}, {6.5, 0, 1.0}, {10, 0, 0.6}, {10, 3.5, 0.6}, {10, 10, 1.0}});
  // Smallest zone 5 mm; a large tool gets twice its diameter.
  EXPECT_NEAR(speed_profile({{0, 0}, {200, 0}, {200, 200}}, mill(1), kSlow)[1].xy.x, 195, 1e-9);
  // Twice 20 is 40, so the zone begins at 200 - 40 = 160. Index 1 is the point inserted there,
  // ahead of the corner.
  EXPECT_NEAR(speed_profile({{0, 0}, {200, 0}, {200, 200}}, mill(20), kSlow)[1].xy.x, 160, 1e-9);
}

TEST(SpeedProfile, CornerThresholdAndDegenerateInput) {
  // Two segments of 100 mm, the second turned from the first by the given angle; 9 and 11 degrees
  // lie on either side of the corner threshold.
  auto bend = [](double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return Path{{0, 0}, {100, 0}, {100 + 100 * std::cos(a), 100 * std::sin(a)}};
  };
  EXPECT_EQ(corner_flags(bend(9), false), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(corner_flags(bend(11), false), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(corner_flags({{0, 0}, {50, 0}, {100, 0}}, false), (std::vector<bool>{false, false, false}));

  // With the slow-down on, repeated points are merged into one; with it off, the next check
  // expects the path back point for point.
  expect_profile(speed_profile({{0, 0}, {0, 0}, {100, 0}}, mill(6), kSlow), {{0, 0, 1.0}, {100, 0, 1.0}});
  expect_profile(speed_profile({{0, 0}, {0, 0}, {100, 0}}, mill(6), kOff), {{0, 0, 1.0}, {0, 0, 1.0}, {100, 0, 1.0}});
  // A, B, A counts as closed.
  expect_profile(speed_profile({{0, 0}, {50, 0}, {0, 0}}, mill(6), kOff), {{0, 0, 1.0}, {50, 0, 1.0}, {0, 0, 1.0}});
  expect_profile(speed_profile({{3, 4}}, mill(6), kSlow), {{3, 4, 1.0}});
  EXPECT_TRUE(speed_profile({}, mill(6), kSlow).empty());
  // A missing slow-down member counts as off.
  expect_profile(speed_profile({{0, 0}, {100, 0}, {100, 50}}, mill(6), Value::object()),
                 {{0, 0, 1.0}, {100, 0, 1.0}, {100, 50, 1.0}});
}

}  // namespace
}  // namespace zv::cam::toolpaths
