// Holding tabs along a profile and the exit-ramp walk.
#include <gtest/gtest.h>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/holding_tabs.h"

namespace zv::cam::toolpaths {
namespace {

using fixtures::error_of;

Profile profile_of(const Path& path) {
  Profile p;
  for (const auto& xy : path) p.push_back({xy, 1.0});
  return p;
}

const Profile kSquare = profile_of({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});

// Each tab is centred in an equal share of the length: 400 / 4 = 100 puts the centres at 50, 150,
// 250 and 350, so width 12 cuts the first side at 44 and 56.
TEST(HoldingTabs, SquareWithFourTabs) {
  const Profile out = profile_with_tabs(kSquare, 4, 12);
  const XY want[] = {{0, 0},    {44, 0},   {56, 0},  {100, 0}, {100, 44}, {100, 56}, {100, 100},
                     {56, 100}, {44, 100}, {0, 100}, {0, 56},  {0, 44},   {0, 0}};
  ASSERT_EQ(out.size(), 13u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].xy.x, want[i].x, 1e-9) << i;
    EXPECT_NEAR(out[i].xy.y, want[i].y, 1e-9) << i;
    EXPECT_DOUBLE_EQ(out[i].factor, 1.0);
    // The flag belongs to the move ending at the point: the tab from (44, 0) to (56, 0) is marked
    // at index 2.
    EXPECT_EQ(out[i].tab, i == 2 || i == 5 || i == 8 || i == 11) << i;
  }
}

TEST(HoldingTabs, FactorsComeFromTheSegmentEnd) {
  Profile slowed = kSquare;
  slowed[1].factor = 0.6;  // the move (0,0) -> (100,0)
  const Profile out = profile_with_tabs(slowed, 4, 12);
  // The start point has no incoming move, so it takes the factor of the first move instead of its
  // own 1.0.
  EXPECT_DOUBLE_EQ(out[0].factor, 0.6);
  EXPECT_DOUBLE_EQ(out[1].factor, 0.6);
  EXPECT_DOUBLE_EQ(out[3].factor, 0.6);
  EXPECT_DOUBLE_EQ(out[4].factor, 1.0);
}

TEST(HoldingTabs, RefusalsAndCollapsedPoints) {
  const std::string too_wide = "Mostki są zbyt szerokie lub jest ich zbyt dużo dla tego konturu.";
  // A length of 48 gives each of 4 tabs 12: width 12 leaves no gap and is refused, while 11.9 adds
  // two points per tab, 3 + 8 = 11.
  const Profile there_and_back = profile_of({{0, 0}, {24, 0}, {0, 0}});
  EXPECT_EQ(error_of([&] { profile_with_tabs(there_and_back, 4, 12); }), too_wide);
  EXPECT_EQ(profile_with_tabs(there_and_back, 4, 11.9).size(), 11u);
  EXPECT_EQ(error_of([] {
              profile_with_tabs(profile_of({{1, 1}}), 2, 2);
            }),
            "Kontur jest zbyt krótki, aby rozmieścić mostki.");
  EXPECT_EQ(error_of([] { profile_with_tabs(profile_of({{1, 1}, {1, 1}}), 2, 2); }), too_wide);
  const Profile doubled = profile_of({{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
  EXPECT_EQ(profile_with_tabs(doubled, 4, 12).size(), 13u);
}

TEST(HoldingTabs, ReversePrefix) {
  // The walk runs back from the last point, which is left out: 100 to (0, 100), then 50 more to
  // (50, 100).
  EXPECT_EQ(reverse_prefix(kSquare, 150), (Path{{0, 100}, {50, 100}}));
  EXPECT_EQ(reverse_prefix(kSquare, 100), (Path{{0, 100}}));
  EXPECT_EQ(reverse_prefix(kSquare, 500), (Path{{0, 100}, {100, 100}, {100, 0}, {0, 0}}));
  EXPECT_EQ(reverse_prefix(kSquare, 0), (Path{{0, 0}}));
  EXPECT_TRUE(reverse_prefix(profile_of({{1, 1}}), 10).empty());
  // The repeated point adds no length and appears once: 50 back to (50, 0), then the remaining 30
  // to (20, 0).
  const Profile repeated = profile_of({{0, 0}, {50, 0}, {50, 0}, {100, 0}});
  EXPECT_EQ(reverse_prefix(repeated, 80), (Path{{50, 0}, {20, 0}}));
}

}  // namespace
}  // namespace zv::cam::toolpaths
