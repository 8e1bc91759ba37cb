/*
 * Checks the rules that decide what a layout may look like and how it is shown: sheet numbering
 * and material, grain, group selection, margins and spacing, and the mapping between sheet and
 * canvas. The tests build small workspaces with the fixture's place and make_part and call the
 * free functions on them. Positions are checked in two ways: validate_manual_positions compares
 * proposed placements with the others in the workspace, while basic_validation checks the
 * workspace as a whole.
 */
#include "zelvaro/app/model/layout_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "workspace_fixture.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

using namespace zv::app::fixture;

TEST(LayoutRules, SheetsAndNames) {
  WorkspaceState ws;
  EXPECT_EQ(sheet_count(ws), 0);
  EXPECT_EQ(sheet_material(ws, 1), "BEZ_MATERIALU");
  auto a = make_part("A", 100, 100, "BIAŁY_18");
  auto b = make_part("B", 100, 100, "");
  place(ws, a, 2, 15, 15);
  auto pb = place(ws, b, 3, 15, 15);
  pb->material = "DĄB";
  ws.empty_sheets[5] = zv::json::Value{{"symbol", "HDF_3"}};
  ws.empty_sheets[4] = zv::json::Value{{"symbol", ""}};
  // The count is the highest sheet number in use, from placements and empty sheets together:
  // sheets 2 to 5 exist here, and the answer is 5 rather than 4.
  EXPECT_EQ(sheet_count(ws), 5);
  EXPECT_EQ(sheet_material(ws, 2), "BIAŁY_18");
  EXPECT_EQ(sheet_material(ws, 3), "DĄB");  // the placement's own material when the part has none
  // An empty symbol counts as no material, just like a sheet that has no record.
  EXPECT_EQ(sheet_material(ws, 4), "BEZ_MATERIALU");
  EXPECT_EQ(sheet_material(ws, 5), "HDF_3");

  // Only a final "_W" or "_Z" is lowered; a bare "W" has no underscore before it and stays.
  const std::pair<const char*, const char*> names[] = {
      {"12_W", "12_w"}, {"12_z", "12_z"}, {"12", "12"}, {"A_X", "A_X"}, {"_Z", "_z"}, {"W", "W"}, {"x__W", "x__w"}};
  for (const auto& [in, out] : names) EXPECT_EQ(display_part_id(in), out) << in;
  EXPECT_EQ(part_side("12_z"), 'Z');
  EXPECT_EQ(part_side("12"), std::nullopt);
}

TEST(LayoutRules, GrainRule) {
  WorkspaceState ws;
  (*ws.material_settings)["BEZ"] = zv::json::Value{{"thickness", 18}};
  (*ws.material_settings)["NIE"] = zv::json::Value{{"grain", false}};
  (*ws.material_settings)["TAK"] = zv::json::Value{{"grain", true}};
  // Grain is assumed unless the settings say false: a missing entry and an entry without the
  // "grain" key both count as having it. The grain rule then errs on the strict side.
  EXPECT_TRUE(material_has_grain(ws, "BRAK_WPISU"));
  EXPECT_TRUE(material_has_grain(ws, "BEZ"));
  EXPECT_FALSE(material_has_grain(ws, "NIE"));
  EXPECT_TRUE(material_has_grain(ws, "TAK"));
  EXPECT_TRUE(part_has_grain(ws, *make_part("P", 1, 1, "")));  // no material counts as BEZ_MATERIALU
}

TEST(LayoutRules, ExpandedSelectionFollowsGroupsAcrossSheetsWithoutLockedOnes) {
  WorkspaceState ws;
  auto a = place(ws, make_part("A", 100, 100), 1, 15, 15);
  auto b = place(ws, make_part("B", 100, 100), 1, 200, 15);
  auto c = place(ws, make_part("C", 100, 100), 2, 15, 15);
  auto d = place(ws, make_part("D", 100, 100), 2, 200, 15);
  auto e = place(ws, make_part("E", 100, 100), 1, 400, 15);
  ws.part_group[a->id()] = "G1";
  ws.part_group[c->id()] = "G1";
  ws.part_group[d->id()] = "G1";
  d->locked = true;
  ws.selected = {e, a};
  // The selected ones come first in their own order, then the remaining group members: e and a,
  // then c from sheet 2. Locked d is left out.
  std::vector<parts::PlacementPtr> expected{e, a, c};
  EXPECT_EQ(expand_selected_groups(ws), expected);
  ws.selected = {d};  // a locked member still brings its group
  expected = {a, c};
  EXPECT_EQ(expand_selected_groups(ws), expected);
  (void)b;
}

// One row of the position table; an empty expected text means the position is accepted.
struct Case {
  const char* what;
  double x, y, w, h;  // the moved placement on sheet 1
  const char* expected;
};

// Both limits are inclusive. At x = 1755 a 300 wide part ends at 2055, which is 2070 less the
// margin of 15, and at x = 510 it stands exactly 10 from Q's edge at 500. The area is checked
// before collisions, so a part that breaks both rules reports the area. NaN needs care, since
// every ordered comparison with it is false and a plain "less than margin" test would let it
// through.
TEST(LayoutRules, ManualPositions) {
  // Sheet 2070 x 2800, margin 15, spacing 10. A fixed part "Q" at x 200..500, y 100..400 on sheet 1.
  const Case cases[] = {
      {"left margin line", 15, 1000, 300, 100, ""},
      {"right margin line", 1755, 1000, 300, 100, ""},
      {"left of margin", 14.9, 1000, 300, 100, "P: element wychodzi poza obszar roboczy płyty"},
      {"right of margin", 1755.1, 1000, 300, 100, "P: element wychodzi poza obszar roboczy płyty"},
      {"top line", 600, 2785 - 100, 100, 100, ""},
      {"gap equals spacing", 510, 200, 100, 100, ""},
      {"gap just under spacing", 509.99, 200, 100, 100, "Kolizja: P / Q"},
      {"gap below", 300, 100 - 10 - 50, 100, 50, ""},
      // Each side of Q on its own: the spacing counts whichever part lies left, right, above or below.
      {"left, gap equals spacing", 90, 200, 100, 100, ""},
      {"left, 5 mm gap", 95, 200, 100, 100, "Kolizja: P / Q"},
      {"right, 5 mm gap", 505, 200, 100, 100, "Kolizja: P / Q"},
      {"lower y, 5 mm gap", 300, 100 - 5 - 50, 100, 50, "Kolizja: P / Q"},
      {"higher y, gap equals spacing", 300, 410, 100, 50, ""},
      {"higher y, 5 mm gap", 300, 405, 100, 50, "Kolizja: P / Q"},
      {"diagonal 5 mm", 505, 405, 100, 100, "Kolizja: P / Q"},
      {"outside and colliding", 14, 100, 300, 100, "P: element wychodzi poza obszar roboczy płyty"},
      {"not a number", std::nan(""), 100, 100, 100, "P: element wychodzi poza obszar roboczy płyty"},
      {"infinite size", 100, 100, std::numeric_limits<double>::infinity(), 100,
       "P: element wychodzi poza obszar roboczy płyty"},
      {"huge", 100, 100, 1e300, 1e300, "P: element wychodzi poza obszar roboczy płyty"},
  };
  for (const Case& c : cases) {
    WorkspaceState ws;
    place(ws, make_part("Q", 300, 300), 1, 200, 100);
    // P is passed in without being added to the workspace, so Q is the only placement it can
    // collide with.
    auto p = std::make_shared<parts::Placement>(make_part("P", c.w, c.h), 1, c.x, c.y, 0, c.w, c.h);
    auto problem = validate_manual_positions(ws, {p}, SheetRules{});
    EXPECT_EQ(problem.value_or(""), c.expected) << c.what;
  }
}

TEST(LayoutRules, SnappedGapWithRoundingIsAcceptedAndOtherSheetsIgnored) {
  WorkspaceState ws;
  // 0.1 + 0.2 style rounding: the gap is the spacing up to one rounding step.
  auto q = place(ws, make_part("Q", 100.1, 100), 1, 100.2, 100);
  auto p = std::make_shared<parts::Placement>(make_part("P", 50, 50), 1, 0, 100, 0, 50, 50);
  // The gap comes out a hair under 10; without a small tolerance a part snapped to the exact
  // spacing could be reported as a collision.
  p->x = (q->x + q->width + 10.0) - 1e-12;
  EXPECT_EQ(validate_manual_positions(ws, {p}, SheetRules{}), std::nullopt);
  p->sheet = 2;
  p->x = q->x;  // right on top of Q, but on another sheet
  EXPECT_EQ(validate_manual_positions(ws, {p}, SheetRules{}), std::nullopt);
  EXPECT_EQ(validate_manual_positions(ws, {}, SheetRules{}), std::nullopt);
}

TEST(LayoutRules, MovedPlacementsAreNotComparedWithEachOtherButTheWholeLayoutIs) {
  WorkspaceState ws;
  EXPECT_EQ(basic_validation(ws, SheetRules{}), std::nullopt);
  auto a = place(ws, make_part("A", 100, 100), 1, 100, 100);
  auto b = place(ws, make_part("B", 100, 100), 1, 150, 150);
  // A and B overlap between 150 and 200 on both axes, yet as members of the moved set they are not
  // checked against each other. Code that needs that pair checked has to call basic_validation, as
  // the next line does.
  EXPECT_EQ(validate_manual_positions(ws, {a, b}, SheetRules{}), std::nullopt);
  EXPECT_EQ(basic_validation(ws, SheetRules{}).value_or(""), "Kolizja: A / B");
}

TEST(LayoutRules, ViewTransform) {
  ViewTransform t = drawing_transform(2070, 2800, 860, 660, 1.0, 0, 0);
  // The canvas keeps a 30 pixel border on each side, leaving 800 by 600. Height is the tighter
  // fit: 600 / 2800 is about 0.214, against 800 / 2070 at about 0.386.
  EXPECT_NEAR(t.scale, 600.0 / 2800.0, 1e-12);
  EXPECT_NEAR(t.ox, 208.2142857, 1e-6);
  EXPECT_NEAR(t.oy, 30.0, 1e-12);
  auto origin = world_to_canvas(t, 0, 0);
  EXPECT_NEAR(origin.x, 208.2142857, 1e-6);
  // World y grows upwards and canvas y downwards, so the sheet's origin lands at the bottom: 30 +
  // 600 = 630.
  EXPECT_NEAR(origin.y, 630.0, 1e-9);
  auto centre = world_to_canvas(t, 1035, 1400);
  EXPECT_NEAR(centre.x, 430.0, 1e-9);
  EXPECT_NEAR(centre.y, 330.0, 1e-9);

  // Zoom grows the sheet about its centre. At 2.0 it is 1200 pixels high, so oy is (660 - 1200) /
  // 2 = -270 while the centre stays at 430, 330.
  ViewTransform z2 = drawing_transform(2070, 2800, 860, 660, 2.0, 0, 0);
  EXPECT_NEAR(z2.ox, -13.5714286, 1e-6);
  EXPECT_NEAR(z2.oy, -270.0, 1e-9);
  centre = world_to_canvas(z2, 1035, 1400);
  EXPECT_NEAR(centre.x, 430.0, 1e-9);
  EXPECT_NEAR(centre.y, 330.0, 1e-9);

  // A canvas smaller than its borders would give a negative scale; the drawable size has a floor
  // of 100 pixels instead.
  ViewTransform tiny = drawing_transform(2070, 2800, 50, 1, 1.0, 0, 0);
  EXPECT_NEAR(tiny.scale, 100.0 / 2800.0, 1e-12);

  // The inverse must hold off the sheet too, as the point at -500, 3000 shows.
  for (auto [x, y] : {std::pair{-500.0, 3000.0}, {10.5, 20.25}, {2070.0, 0.0}}) {
    auto back = canvas_to_world(t, world_to_canvas(t, x, y).x, world_to_canvas(t, x, y).y);
    EXPECT_NEAR(back.x, x, 1e-9);
    EXPECT_NEAR(back.y, y, 1e-9);
  }
  // The sheet width is a divisor in the scale, so zero, negative and NaN are refused with the
  // argument's name in the message.
  for (double bad : {0.0, -5.0, std::nan("")}) {
    EXPECT_NE(zv::testing::error_text<std::invalid_argument>([&] {
                drawing_transform(bad, 2800, 860, 660, 1.0, 0, 0);
              }).find("sheet_w"),
              std::string::npos);
  }
}

TEST(LayoutRules, ZoomTextAndWholeMillimetres) {
  EXPECT_EQ(zoom_text(1.0), "100%");
  EXPECT_EQ(zoom_text(1.2), "120%");
  EXPECT_EQ(zoom_text(0.8333333333333334), "83%");
  EXPECT_EQ(zoom_text(0.125), "12%");  // 12.5 goes to the even neighbour
  // Ties go to the even neighbour here as well: 598.5 falls to 598, 599.5 rises to 600.
  EXPECT_EQ(whole_mm(598.5), "598");
  EXPECT_EQ(whole_mm(599.5), "600");
  EXPECT_EQ(whole_mm(600.4), "600");
  EXPECT_EQ(clamp_zoom(11), 10.0);
  EXPECT_EQ(clamp_zoom(0.1), 0.2);
}

}  // namespace
}  // namespace zv::app
