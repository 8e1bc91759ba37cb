// The pocket line pattern: boundary passes, alternating rows, the centre-line case and its refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/pocket_lines.h"

namespace zv::cam::toolpaths {
namespace {

using fixtures::error_of;
using fixtures::rect_polygon;

Value tool(double d) { return Value{{"diameter", d}}; }

TEST(PocketLines, RectangleGivesBoundaryThenAlternatingRows) {
  const auto paths = pocket_lines(rect_polygon(0, 0, 100, 50), tool(10), 50, 0);
  ASSERT_EQ(paths.size(), 8u);
  EXPECT_EQ(paths[0].size(), 5u);
  EXPECT_EQ(paths[0].front(), paths[0].back());
  EXPECT_LT(geos::sym_difference(geos::polygon(paths[0]), rect_polygon(5, 5, 95, 45)).area(), 1e-9);
  for (int row = 1; row <= 7; ++row) {
    const Path& p = paths[static_cast<std::size_t>(row)];
    const double y = 5 + 5 * row;
    ASSERT_EQ(p.size(), 2u) << row;
    const XY left{5, y};
    const XY right{95, y};
    EXPECT_EQ(p, row % 2 == 1 ? (Path{right, left}) : (Path{left, right})) << row;
  }
}

TEST(PocketLines, AllowanceShrinksTheReachAndSpacesRowsEvenly) {
  const auto paths = pocket_lines(rect_polygon(0, 0, 100, 50), tool(10), 50, 1);
  ASSERT_EQ(paths.size(), 8u);
  for (int row = 1; row <= 7; ++row) {
    EXPECT_NEAR(paths[static_cast<std::size_t>(row)][0].y, 6 + 38.0 * row / 8, 1e-9);
    EXPECT_NEAR(std::min(paths[static_cast<std::size_t>(row)][0].x, paths[static_cast<std::size_t>(row)][1].x), 6,
                1e-9);
  }
  // An inset lower than one step keeps its boundary pass only.
  EXPECT_EQ(pocket_lines(rect_polygon(0, 0, 100, 14), tool(10), 50, 0).size(), 1u);
}

TEST(PocketLines, SplitRowsKeepPieceOrderAndReverseEachPiece) {
  // A U: two arms 30 wide joined at the bottom.
  const geos::Geometry u = geos::union_of(geos::union_of(rect_polygon(0, 0, 30, 100), rect_polygon(70, 0, 100, 100)),
                                          rect_polygon(0, 0, 100, 30));
  const auto paths = pocket_lines(u, tool(6), 50, 0);
  bool saw_split_odd_row = false;
  for (std::size_t i = 1; i + 1 < paths.size(); ++i) {
    const Path& a = paths[i];
    const Path& b = paths[i + 1];
    if (a[0].y != b[0].y || a[0].y < 40) continue;
    // Two pieces of one row: left arm first, then the right arm, each in the row's direction.
    EXPECT_LT(std::max(a[0].x, a.back().x), std::min(b[0].x, b.back().x));
    const bool leftwards = a[0].x > a.back().x;
    EXPECT_EQ(leftwards, b[0].x > b.back().x);
    saw_split_odd_row |= leftwards;
    ++i;
  }
  EXPECT_TRUE(saw_split_odd_row);
}

TEST(PocketLines, RegionsFollowOneAnother) {
  const geos::Geometry shape = geos::union_of(geos::union_of(rect_polygon(0, 0, 40, 40), rect_polygon(60, 0, 100, 40)),
                                              rect_polygon(40, 18, 60, 22));
  const auto paths = pocket_lines(shape, tool(6), 50, 0);
  // Each region starts with a closed boundary pass; the second one begins after the first region's rows.
  std::vector<std::size_t> closed;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].size() > 2 && paths[i].front() == paths[i].back()) closed.push_back(i);
  }
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0], 0u);
  EXPECT_EQ(paths.size(), 2 * closed[1]);
}

TEST(PocketLines, CentreLineAndRefusals) {
  EXPECT_EQ(pocket_lines(rect_polygon(0, 0, 100, 10), tool(10), 50, 0), (std::vector<Path>{{{5, 5}, {95, 5}}}));
  EXPECT_EQ(pocket_lines(rect_polygon(0, 0, 10, 100), tool(10), 50, 0), (std::vector<Path>{{{5, 5}, {5, 95}}}));
  const std::string too_large = "Narzędzie z naddatkiem jest zbyt duże dla kieszeni.";
  struct Case {
    const char* name;
    geos::Geometry polygon;
    double allowance;
  };
  Case cases[] = {
      {"square one tool wide", rect_polygon(0, 0, 10, 10), 0},
      {"allowance", rect_polygon(0, 0, 100, 10), 0.5},
      {"narrower than the tool", rect_polygon(0, 0, 100, 8), 0},
      {"not a rectangle", geos::polygon(Path{{0, 0}, {100, 0}, {100, 9}, {0, 5}}), 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(error_of([&] { pocket_lines(c.polygon, tool(10), 50, c.allowance); }), too_large) << c.name;
  }
  EXPECT_EQ(error_of([] { pocket_lines(rect_polygon(0, 0, 200, 200), tool(0.1), 90, 0); }),
            "Kieszeń wymaga zbyt wielu przejść. Zmniejsz nakładanie lub podziel geometrię.");
}

TEST(PocketLines, RowTouchingTheRegionInAPointAddsNoPath) {
  // A diamond whose inset has its top and bottom vertices exactly on row lines would give point pieces;
  // every returned row must be a real line.
  const geos::Geometry diamond = geos::polygon(Path{{50, 0}, {100, 50}, {50, 100}, {0, 50}});
  for (const auto& p : pocket_lines(diamond, tool(6), 50, 0)) {
    ASSERT_GE(p.size(), 2u);
    EXPECT_GE(length(p), EPS);
  }
}

}  // namespace
}  // namespace zv::cam::toolpaths
