/*
 * The free strip of a sheet is worked out from the furthest right and top edges of the placed
 * boxes, and these tests pin down which of the two candidates is returned. The top strip is taken
 * first if it reaches the minimum side, then the right one; without a preferred top the larger
 * area decides. Non-finite boxes throw, while an empty list gives no strip.
 */
#include <gtest/gtest.h>

#include <limits>

#include "layout_builder.h"
#include "zelvaro/app/documents/cutting_plan.h"

namespace {

using zv::app::usable_waste_strip;
using zv::app::WasteStrip;
using zv::doctest::box;

TEST(UsableWasteStrip, TopStripIsPreferredWhenUsable) {
  struct Case {
    const char* what;
    double max_right, max_top;
    std::optional<WasteStrip> expected;
  };
  // In the first case the right strip is 2070 - 1425 = 645 wide with 1,806,000 of area, the top
  // one 785 high with 1,624,950, and the top still wins.
  const Case cases[] = {
      {"both usable, top wins over the larger right strip", 1425, 2015, WasteStrip{2070, 785, 0, 2015}},
      {"top only 50 high: right strip", 1425, 2750, WasteStrip{645, 2800, 1425, 0}},
      {"both exactly 100: top (inclusive limit)", 1970, 2700, WasteStrip{2070, 100, 0, 2700}},
      {"80 and 90: none", 1990, 2710, std::nullopt},
      {"top 99.9 high, right usable", 1425, 2700.1, WasteStrip{645, 2800, 1425, 0}},
      {"top 99.9 high, right 99.9 wide", 1970.1, 2700.1, std::nullopt},
      {"beyond the right edge: negative width, top still usable", 2100, 2000, WasteStrip{2070, 800, 0, 2000}},
      {"beyond both edges", 2100, 2900, std::nullopt},
  };
  for (const auto& c : cases) {
    // The maxima come from different placements.
    const auto got =
        usable_waste_strip({box(1, 15, 15, c.max_right - 15, 100), box(1, 15, 15, 100, c.max_top - 15)}, 2070, 2800);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_DOUBLE_EQ(got->width, c.expected->width) << c.what;
      EXPECT_DOUBLE_EQ(got->height, c.expected->height) << c.what;
      EXPECT_DOUBLE_EQ(got->x, c.expected->x) << c.what;
      EXPECT_DOUBLE_EQ(got->y, c.expected->y) << c.what;
    }
  }
}

// In the tie the box ends at -200 + 100 = -100 both ways, so each strip measures 1000 + 100 = 1100
// by 1000.
TEST(UsableWasteStrip, WithoutATopTheLargerStripWinsRightOnTies) {
  // max_top 0 (a part of zero height along the bottom): no candidate is preferred, the larger one wins.
  EXPECT_EQ(usable_waste_strip({box(1, 0, 0, 1000, 0)}, 2070, 2800), (WasteStrip{2070, 2800, 0, 0}));
  // Equal areas (1100 x 1000 against 1000 x 1100, both reaching below the sheet): the right strip.
  EXPECT_EQ(usable_waste_strip({box(1, -200, -200, 100, 100)}, 1000, 1000), (WasteStrip{1100, 1000, -100, 0}));
  // A custom minimum side.
  EXPECT_EQ(usable_waste_strip({box(1, 0, 0, 1990, 2710)}, 2070, 2800, 80), (WasteStrip{2070, 90, 0, 2710}));
}

TEST(UsableWasteStrip, EmptyOrBrokenItems) {
  EXPECT_EQ(usable_waste_strip({}, 2070, 2800), std::nullopt);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(usable_waste_strip({box(1, 0, 0, 100, 100), box(1, nan, 0, 100, 100)}, 2070, 2800),
               std::invalid_argument);
  EXPECT_THROW(usable_waste_strip({box(1, 0, 0, std::numeric_limits<double>::infinity(), 100)}, 2070, 2800),
               std::invalid_argument);
}

}  // namespace
