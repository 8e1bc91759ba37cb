/*
 * Tests what happens to parts too small for the machine: recognising them, enlarging one to a
 * blank that is trimmed by hand later, and combining several identical ones into a blank that is
 * sawn apart. Builders make the parts, the functions return a new blank, and the tests check its
 * geometry together with the attributes that tell the workshop how to finish it. The inputs must
 * stay unchanged, so several tests look at them again afterwards. Rejected input is checked by its
 * exact message, which also fixes the order of the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "nest_builders.h"
#include "zelvaro/parts/small_elements.h"
#include "zelvaro/testing/testing.h"

namespace zv::parts {
namespace {

using namespace testbuild;

// Turns an expected exception into its text, so a test can compare it directly. The fallback text
// equals none of the expected messages, so a missing exception fails the comparison.
std::string error_of(const std::function<void()>& f) {
  return zv::testing::error_text<std::invalid_argument>(f, "<no error>");
}

// The longer side is held against the longer minimum and the shorter against the shorter, so
// turning the part changes nothing. 120 x 50 is too small because 50 is under 80, however long the
// other side is. Being 0.005 short is tolerated, 0.02 is not.
TEST(SmallElements, BelowMachineMinimum) {
  const std::pair<std::pair<double, double>, bool> cases[] = {
      {{100, 80}, false},   {{80, 100}, false}, {{99.995, 80}, false}, {{99.98, 80}, true},
      {{100, 79.98}, true}, {{120, 50}, true},  {{1000, 600}, false},  {{20, 2000}, true},
  };
  // Swapping the two minimum values must not change the answer either.
  for (const auto& [size, below] : cases)
    for (const auto& [min_w, min_h] : {std::pair{100.0, 80.0}, std::pair{80.0, 100.0}})
      EXPECT_EQ(below_machine_minimum(*rect_part("P", size.first, size.second), min_w, min_h), below)
          << size.first << "x" << size.second << " min " << min_w << "x" << min_h;
}

// Each side is raised to its minimum but never reduced, and the blank keeps the part's
// orientation: 60 x 40 becomes 100 x 80, while 40 x 60 becomes 80 x 100. In 120 x 50 only the
// short side grows. A square has no longer side, and its width gets the larger minimum.
TEST(SmallElements, TechnologicalDimensions) {
  const std::pair<std::pair<double, double>, std::pair<double, double>> cases[] = {
      {{60, 40}, {100, 80}},  {{40, 60}, {80, 100}}, {{120, 50}, {120, 80}},
      {{50, 120}, {80, 120}}, {{50, 50}, {100, 80}}, {{150, 90}, {150, 90}},
  };
  for (const auto& [size, blank] : cases)
    for (const auto& [min_w, min_h] : {std::pair{100.0, 80.0}, std::pair{80.0, 100.0}})
      EXPECT_EQ(technological_dimensions(*rect_part("P", size.first, size.second), min_w, min_h), blank)
          << size.first << "x" << size.second;
}

TEST(SmallElements, EnlargeToTechnologicalBlank) {
  Contour hole = circle_contour(30, 40, 8);
  hole.depth = 12;
  auto part = part_of("BOK", {rect_contour(10, 20, 60, 40), hole});
  part->attrs.material = "BIALY";
  part->attrs.material_thickness = 18;
  // A copy by value, compared with the part after the call and again after the blank has been
  // changed.
  const Part before = *part;

  const auto blank = enlarge_to_machine_minimum(*part, 100, 80);
  const Contour& outline = blank->external_contour();
  // The outline grows from its lower left corner, which stays at (10, 20): the right edge moves to
  // 10 + 100 and the top to 20 + 80. Because that corner is fixed, the hole can keep its
  // coordinates.
  EXPECT_EQ(outline.points, (std::vector<Point>{{10, 20}, {110, 20}, {110, 100}, {10, 100}}));
  EXPECT_TRUE(outline.closed);
  EXPECT_EQ(blank->width, 100);
  EXPECT_EQ(blank->height, 80);
  EXPECT_EQ((std::pair{blank->min_x, blank->min_y}), (std::pair{10.0, 20.0}));
  EXPECT_EQ(blank->name, "BOK");
  // The blank's own size is now that of the enlarged piece, so the finished size survives only in
  // these attributes and in the note.
  EXPECT_EQ(blank->attrs.final_width, 60.0);
  EXPECT_EQ(blank->attrs.final_height, 40.0);
  EXPECT_EQ(blank->attrs.technology_note, "Dociąć ręcznie do 60 × 40 mm");
  EXPECT_EQ(blank->attrs.small_element_mode, "enlarged");
  EXPECT_EQ(blank->attrs.material, "BIALY");
  EXPECT_EQ(blank->contours[1], hole);  // inner contours keep their drawn position
  // The part handed in is untouched and shares nothing with the blank.
  EXPECT_EQ(*part, before);
  EXPECT_FALSE(part->attrs.technology_note);
  // Writes into the blank's contour to show that its points are not shared with the part.
  blank->contours[1].points[0].x = -1;
  EXPECT_EQ(*part, before);

  // The note prints sizes without trailing zeros: 30 and not 30.00, but 45.25 in full.
  EXPECT_EQ(enlarge_to_machine_minimum(*rect_part("P", 45.25, 30), 100, 80)->attrs.technology_note,
            "Dociąć ręcznie do 45.25 × 30 mm");
}

TEST(SmallElements, EnlargeCircleAndLargeParts) {
  // The 60 x 60 bounding box of the disc is raised to 100 x 80. The outline has to give up its
  // circle data along with its kind, or it would describe a circle and a rectangle at once.
  const auto disc = enlarge_to_machine_minimum(*part_of("KOLO", {circle_contour(30, 30, 60)}), 100, 80);
  ASSERT_EQ(disc->contours.size(), 1u);
  const Contour& outline = disc->contours[0];
  EXPECT_EQ(outline.kind, "path");
  EXPECT_FALSE(outline.diameter);
  EXPECT_FALSE(outline.center);
  EXPECT_EQ(outline.points.size(), 4u);
  EXPECT_EQ((std::pair{disc->width, disc->height}), (std::pair{100.0, 80.0}));

  // A part that already meets the minimum keeps its size; its outline becomes its bounding rectangle.
  const auto l_shape =
      part_of("L", {path_contour({{0, 0}, {400, 0}, {400, 100}, {100, 100}, {100, 400}, {0, 400}}, true, "outside")});
  const auto big = enlarge_to_machine_minimum(*l_shape, 100, 80);
  // The notch of the L is filled, since the new outline follows only the extent of the part. The
  // machining operation of the old outline carries over.
  EXPECT_EQ(big->contours[0].points, (std::vector<Point>{{0, 0}, {400, 0}, {400, 400}, {0, 400}}));
  EXPECT_EQ(big->contours[0].operation, "outside");
  EXPECT_EQ(big->attrs.technology_note, "Dociąć ręcznie do 400 × 400 mm");

  // An open path does not count as an outline, so there is nothing to enlarge. The message starts
  // with the part's name.
  EXPECT_EQ(error_of([] {
              enlarge_to_machine_minimum(*part_of("BOK", {path_contour({{0, 0}, {50, 0}}, false)}), 100, 80);
            }),
            "BOK: brak zamkniętego obrysu zewnętrznego");
}

// Attributes set in the source replace those of the target, and attributes the source lacks stay
// as they were, as final_name shows. Name and size are not metadata and are left alone.
TEST(SmallElements, CopyPublicMetadataIsDeep) {
  Part source("S", "/a.dxf", {}, 1, 1, 0, 0);
  source.attrs.material = "DAB";
  source.attrs.material_thickness = 18;
  source.attrs.material_grain = true;
  source.attrs.source_parts = std::vector<std::string>{"/a.dxf"};
  source.attrs.manual_cut_lines = json::Box(json::Value::array({json::Value::object({{"x1", 1.0}})}));
  source.attrs.extra = json::Box(json::Value::object({{"custom", json::Value::array({1, 2})}}));
  Part target("T", "/b.dxf", {}, 5, 6, 0, 0);
  target.attrs.final_name = "own";
  target.attrs.material = "OLD";
  target.attrs.extra = json::Box(json::Value::object({{"mine", 1}}));

  copy_public_metadata(source, target);
  EXPECT_EQ(target.attrs.material, "DAB");
  EXPECT_EQ(target.attrs.material_thickness, 18.0);
  EXPECT_EQ(target.attrs.material_grain, true);
  EXPECT_EQ(target.attrs.final_name, "own");
  EXPECT_EQ(target.name, "T");
  EXPECT_EQ(target.width, 5);
  // The extra values are merged key by key: the target's own key remains beside the one copied in.
  EXPECT_EQ((**target.attrs.extra)["mine"], 1);
  EXPECT_EQ((**target.attrs.extra)["custom"], json::Value::array({1, 2}));
  // Changes the copied list and both JSON values through the target. The source must not see it,
  // which a shared or shallow copy would fail.
  target.attrs.source_parts->push_back("/c.dxf");
  (**target.attrs.manual_cut_lines)[0]["x1"] = 9.0;
  (**target.attrs.extra)["custom"].push_back(3);
  EXPECT_EQ(source.attrs.source_parts->size(), 1u);
  EXPECT_EQ((**source.attrs.manual_cut_lines)[0]["x1"], 1.0);
  EXPECT_EQ((**source.attrs.extra)["custom"].size(), 2u);
}

// A 50 x 30 part with one hole, drawn with its corner at (x, y).
PartPtr small_part(const std::string& name, double x, double y, double w = 50, double h = 30) {
  // The hole is placed relative to the corner, so parts drawn at different positions carry the
  // same machining once their position is taken off.
  Contour outline = rect_contour(x, y, w, h);
  outline.layer = "KONTUR";
  outline.depth = 18;
  Contour hole = circle_contour(x + 10, y + 10, 5);
  hole.depth = 8;
  hole.layer = "OTWOR_5";
  auto p = part_of(name, {outline, hole});
  p->source = "/job/" + name + ".dxf";
  p->attrs.material = "BIALY";
  p->attrs.material_thickness = 18;
  // Set to false explicitly, because a known lack of grain and an unset value count as different
  // when parts are compared.
  p->attrs.material_grain = false;
  p->attrs.relative_source = name + ".dxf";
  return p;
}

// The parts are 50 wide and 30 high, so they are stacked on their long sides. Three heights and
// two saw cuts give 3 x 30 + 2 x 3 = 96. The drawn positions differ on purpose: the blank starts
// at (0, 0) regardless of them.
TEST(CombineParts, StackedAlongY) {
  const std::vector<PartPtr> parts{small_part("BOK", 0, 0), small_part("BOK2", 500, 300), small_part("BOK3", -20, 7)};
  const auto blank = combine_parts(parts, 3);
  EXPECT_EQ(blank->name, "FORMATKA ZBIORCZA 3× BOK");
  EXPECT_EQ(blank->source, parts[0]->source);
  EXPECT_EQ((std::pair{blank->width, blank->height}), (std::pair{50.0, 96.0}));
  EXPECT_EQ((std::pair{blank->min_x, blank->min_y}), (std::pair{0.0, 0.0}));
  // Each offset is the previous one plus height and kerf: 0, 33, 66.
  const json::Value children = json::Value::parse(R"([
    {"name": "BOK", "width": 50.0, "height": 30.0, "offset_x": 0.0, "offset_y": 0.0},
    {"name": "BOK2", "width": 50.0, "height": 30.0, "offset_x": 0.0, "offset_y": 33.0},
    {"name": "BOK3", "width": 50.0, "height": 30.0, "offset_x": 0.0, "offset_y": 66.0}])");
  EXPECT_EQ(**blank->attrs.combined_children, children);
  // A cut line lies where a part ends, not in the middle of the kerf: 30 for the first and 33 + 30
  // = 63 for the second. The 3 mm beyond it belong to the saw.
  EXPECT_EQ(**blank->attrs.manual_cut_lines, json::Value::parse(R"([
    {"x1": 0.0, "y1": 30.0, "x2": 50.0, "y2": 30.0}, {"x1": 0.0, "y1": 63.0, "x2": 50.0, "y2": 63.0}])"));
  EXPECT_EQ(blank->attrs.manual_cut_kerf, 3.0);
  EXPECT_EQ(blank->attrs.technology_note, "Po obróbce rozciąć ręcznie na 3 × 50 × 30 mm; rzaz 3 mm");
  EXPECT_EQ(blank->attrs.small_element_mode, "combined");
  EXPECT_EQ(blank->attrs.source_parts, (std::vector<std::string>{"/job/BOK.dxf", "/job/BOK2.dxf", "/job/BOK3.dxf"}));
  EXPECT_EQ(blank->attrs.material, "BIALY");
  EXPECT_EQ(blank->attrs.relative_source, "BOK.dxf");  // the first part's attributes

  // One common outline and three holes; the outlines of the single parts are not kept. Stops here
  // on a wrong count, since the checks below index into the list.
  ASSERT_EQ(blank->contours.size(), 4u);
  const Contour& outline = blank->contours[0];
  EXPECT_EQ(outline.points, (std::vector<Point>{{0, 0}, {50, 0}, {50, 96}, {0, 96}}));
  EXPECT_EQ(outline.operation, "outside");
  EXPECT_EQ(outline.layer, "KONTUR");
  EXPECT_EQ(outline.depth, 18.0);
  EXPECT_EQ(outline.kind, "path");
  // Compares addresses: the outline that is looked up must be the very contour stored first.
  EXPECT_EQ(&blank->external_contour(), &blank->contours[0]);
  // Each part's hole moves with its part; kind, diameter, depth and layer stay.
  for (int i = 0; i < 3; ++i) {
    const Contour& hole = blank->contours[1 + i];
    // The second hole was drawn at (510, 310). Taking off its part's corner (500, 300) and adding
    // the offset 33 puts it at (10, 43).
    EXPECT_EQ(hole.center, (Point{10, 10 + 33.0 * i}));
    EXPECT_EQ(hole.kind, "circle");
    EXPECT_EQ(hole.diameter, 5.0);
    EXPECT_EQ(hole.depth, 8.0);
    EXPECT_EQ(hole.layer, "OTWOR_5");
    // The points on the circle are computed, so they are compared with a tolerance. The first lies
    // half a diameter to the right of the centre, 10 + 2.5.
    EXPECT_NEAR(hole.points[0].x, 12.5, 1e-9);
    EXPECT_NEAR(hole.points[0].y, 10 + 33.0 * i, 1e-9);
  }
  // The parts handed in are unchanged.
  EXPECT_EQ(parts[1]->contours[1].center, (Point{510, 310}));
}

// Parts taller than wide are set side by side along x, so the total is again 3 x 30 + 2 x 3 = 96,
// this time as the width. For a square the tie goes to y: 40 + 3 + 40 = 83 high.
TEST(CombineParts, DirectionAndKerfRange) {
  const std::vector<PartPtr> tall{small_part("A", 0, 0, 30, 50), small_part("A", 0, 0, 30, 50),
                                  small_part("A", 0, 0, 30, 50)};
  const auto along_x = combine_parts(tall, 3);
  EXPECT_EQ((std::pair{along_x->width, along_x->height}), (std::pair{96.0, 50.0}));
  EXPECT_EQ((**along_x->attrs.combined_children)[2]["offset_x"], 66.0);
  EXPECT_EQ(**along_x->attrs.manual_cut_lines, json::Value::parse(R"([
    {"x1": 30.0, "y1": 0.0, "x2": 30.0, "y2": 50.0}, {"x1": 63.0, "y1": 0.0, "x2": 63.0, "y2": 50.0}])"));

  const auto square = combine_parts({small_part("S", 0, 0, 40, 40), small_part("S", 0, 0, 40, 40)}, 3);
  EXPECT_EQ((std::pair{square->width, square->height}), (std::pair{40.0, 83.0}));

  // Both ends of the kerf range are valid. With 0 the parts touch, the height is 60 and the cut
  // line is still recorded at 30; with 30 the height is 90.
  const auto pair = std::vector<PartPtr>{small_part("P", 0, 0), small_part("P", 0, 0)};
  const auto tight = combine_parts(pair, 0);
  EXPECT_EQ(tight->height, 60.0);
  EXPECT_EQ((**tight->attrs.manual_cut_lines)[0]["y1"], 30.0);
  EXPECT_EQ(tight->attrs.technology_note, "Po obróbce rozciąć ręcznie na 2 × 50 × 30 mm; rzaz 0 mm");
  EXPECT_EQ(combine_parts(pair, 30)->height, 90.0);
  EXPECT_EQ(combine_parts(pair, 2.5)->attrs.technology_note,
            "Po obróbce rozciąć ręcznie na 2 × 50 × 30 mm; rzaz 2.5 mm");
  // NaN makes every ordered comparison false, so a check that only asks whether the kerf is below
  // 0 or above 30 would let it through.
  for (double kerf : {-0.5, 30.5, std::nan("")})
    EXPECT_EQ(error_of([&] { combine_parts(pair, kerf); }), "Rzaz piły musi mieścić się w zakresie 0–30 mm.") << kerf;
  // The kerf of 40 is out of range too, so this shows that the number of parts is checked first.
  EXPECT_EQ(error_of([] { combine_parts({small_part("P", 0, 0)}, 40); }),
            "Zaznacz co najmniej dwa elementy do połączenia.");
  EXPECT_EQ(error_of([] { combine_parts({}, 3); }), "Zaznacz co najmniej dwa elementy do połączenia.");
}

// Starts from one reference part and changes a single property per case, so each result can be
// traced to that property.
TEST(CombineParts, IdenticalPartsOnly) {
  const std::string not_identical =
      "Łączyć można tylko identyczne elementy z tego samego materiału, grubości, usłojenia i obróbki.";
  auto variant = [](const std::function<void(Part&)>& change) {
    auto p = small_part("B", 0, 0);
    change(*p);
    return p;
  };
  struct Case {
    const char* what;
    PartPtr other;
    bool identical;
  };
  // Name, source and position on the drawing do not matter. Orientation does: 30 x 50 is not
  // accepted next to 50 x 30. The triangle passes because its extent is still 50 x 30 and the
  // shape of the outline is not compared, only that of the inner contours.
  const Case cases[] = {
      {"other material", variant([](Part& p) { p.attrs.material = "DAB"; }), false},
      {"other thickness", variant([](Part& p) { p.attrs.material_thickness = 19; }), false},
      {"grain missing", variant([](Part& p) { p.attrs.material_grain.reset(); }), false},
      {"material missing", variant([](Part& p) { p.attrs.material.reset(); }), false},
      {"turned", small_part("B", 0, 0, 30, 50), false},
      {"same part elsewhere", small_part("B", 700, -40), true},
      {"other name and source", variant([](Part& p) {
         p.name = "X";
         p.source = "/x.dxf";
       }),
       true},
      {"hole elsewhere", variant([](Part& p) { p.contours[1].points[0].x += 1; }), false},
      {"hole deeper", variant([](Part& p) { p.contours[1].depth = 9; }), false},
      {"outline shape differs", variant([](Part& p) {
         p.contours[0].points = {{0, 0}, {50, 0}, {25, 30}};
       }),
       true},
  };
  for (const auto& c : cases) {
    const auto first = small_part("B", 0, 0);
    const auto err = compatibility_error({first, c.other});
    EXPECT_EQ(err.has_value(), !c.identical) << c.what;
    // If there is no error, value_or supplies the expected text and the line passes; if there is
    // one, it must be exactly this message.
    EXPECT_EQ(err.value_or(not_identical), not_identical) << c.what;
  }
  // Widths are compared to three decimals.
  EXPECT_FALSE(compatibility_error({small_part("W", 0, 0, 100.0004, 30), small_part("W", 0, 0, 100.0, 30)}));
  EXPECT_TRUE(compatibility_error({small_part("W", 0, 0, 100.001, 30), small_part("W", 0, 0, 100.0, 30)}));

  // Inner contours in another order are other machining.
  auto two_holes = [](bool swapped) {
    // The second hole goes either directly after the outline or to the end, so the outline stays
    // first and only the order of the two holes differs.
    auto p = small_part("H", 0, 0);
    Contour second = circle_contour(40, 20, 3);
    p->contours.insert(swapped ? p->contours.begin() + 1 : p->contours.end(), second);
    return p;
  };
  EXPECT_TRUE(compatibility_error({two_holes(false), two_holes(true)}));
  EXPECT_FALSE(compatibility_error({two_holes(false), two_holes(false)}));
  // Combining refuses with the same text that the compatibility check returns.
  EXPECT_EQ(error_of([&] { combine_parts({small_part("B", 0, 0), small_part("B", 0, 0, 60, 30)}); }), not_identical);
}

// Two parts of 30 x 20 with a kerf of 3 give a blank of 30 x 43, which is still below the minimum.
// Such a blank may be enlarged, but it is refused as input for another combination.
TEST(CombineParts, BlanksAreNotCombinedAgainButCanBeEnlarged) {
  const auto first = combine_parts({small_part("M", 0, 0, 30, 20), small_part("M", 0, 0, 30, 20)}, 3);
  EXPECT_EQ((std::pair{first->width, first->height}), (std::pair{30.0, 43.0}));
  EXPECT_TRUE(below_machine_minimum(*first, 100, 80));
  const auto second = combine_parts({small_part("M", 0, 0, 30, 20), small_part("M", 0, 0, 30, 20)}, 3);
  // Combining two blanks would record two children for four pieces.
  const auto err = compatibility_error({first, second});
  ASSERT_TRUE(err);
  // Two blanks were passed, so the refusal must not be the message about selecting too few.
  EXPECT_NE(*err, "Zaznacz co najmniej dwa elementy do połączenia.");
  EXPECT_EQ(error_of([&] { combine_parts({first, second}); }), *err);

  const auto enlarged = enlarge_to_machine_minimum(*first, 100, 80);
  // The trimming instruction is put in front of the existing one, because the enlarged blank is
  // cut to 30 x 43 before it is sawn apart. Replacing the note would lose the second step.
  EXPECT_EQ(enlarged->attrs.technology_note,
            "Dociąć ręcznie do 30 × 43 mm; Po obróbce rozciąć ręcznie na 2 × 30 × 20 mm; rzaz 3 mm");
  EXPECT_EQ(enlarged->attrs.small_element_mode, "enlarged");
  // The children and cut lines stay valid without conversion, because enlarging leaves the lower
  // left corner in place.
  EXPECT_EQ(**enlarged->attrs.combined_children, **first->attrs.combined_children);
  EXPECT_EQ(**enlarged->attrs.manual_cut_lines, **first->attrs.manual_cut_lines);
  EXPECT_EQ(enlarged->attrs.manual_cut_kerf, 3.0);
  EXPECT_EQ(enlarged->attrs.source_parts, first->attrs.source_parts);
  EXPECT_FALSE(below_machine_minimum(*enlarged, 100, 80));
}

TEST(CombineParts, PartWithoutOutlineFailsWhenReached) {
  const auto open_only = part_of("BOK", {path_contour({{0, 0}, {50, 0}, {50, 30}}, false)});
  // The open part is second in the list and nothing has differed before it, so its missing outline
  // is what gets reported.
  EXPECT_EQ(error_of([&] {
              combine_parts({small_part("A", 0, 0), open_only});
            }),
            "BOK: brak zamkniętego obrysu zewnętrznego");
  // A part that already differs is reported first; later parts are not examined.
  EXPECT_EQ(compatibility_error({small_part("A", 0, 0), small_part("A", 0, 0, 60, 30), open_only}),
            "Łączyć można tylko identyczne elementy z tego samego materiału, grubości, usłojenia i obróbki.");
}

}  // namespace
}  // namespace zv::parts
