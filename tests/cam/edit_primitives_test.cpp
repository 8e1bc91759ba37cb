/*
 * Tests the building blocks for editing a plate: finding the element or operation to change,
 * picking its point list, cutting a segment, bending it into an arc, turning a geometry back into
 * points and renumbering operations. find_edit_target and editable_points return pointers into the
 * caller's JSON, so several checks compare addresses instead of values. Refusals are compared by
 * their full text through error_of.
 */
#include "zelvaro/cam/edit_primitives.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "cam_fixtures.h"

namespace zv::cam {
namespace {

using detail::arc_points;
using detail::editable_points;
using detail::find_edit_target;
using detail::point_on_segment;
using detail::polygon_points;
using detail::renumber_sequence;
using detail::segment_ends;
using fixtures::error_of;
using geos::XY;

geos::Geometry square(double x, double y, double side) {
  const std::vector<XY> ring{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  return geos::polygon(ring);
}

TEST(EditFind, OrderOfRefusals) {
  // A plate with a saved fingerprint is locked against editing, which the second refusal below
  // relies on.
  Value ok = fixtures::plate("ok", Value::array({fixtures::element("k")}));
  ok["saved_fingerprint"] = "f";
  Value project = normalize_project(fixtures::project(Value::array(
      {fixtures::plate("p",
                       Value::array({fixtures::element("e", 600, 400, Value::array({fixtures::drill("d", 5, 5)}))})),
       ok})));
  EXPECT_EQ(error_of([&] { find_edit_target(project, "x", "e"); }), "Nie znaleziono płyty.");
  // The element does not exist either; the lock is reported first because it is checked before the
  // search for the element.
  EXPECT_EQ(error_of([&] { find_edit_target(project, "ok", "nope"); }),
            "Zatwierdzony arkusz jest zablokowany. Utwórz nową wersję roboczą.");
  // Element "k" exists, but on the other plate: the search stays within the plate that was named.
  EXPECT_EQ(error_of([&] { find_edit_target(project, "p", "k"); }), "Nie znaleziono elementu.");
  EXPECT_EQ(error_of([&] { find_edit_target(project, "p", "e", "x"); }), "Nie znaleziono geometrii obróbki.");
  const auto t = find_edit_target(project, "p", "e", "");
  EXPECT_EQ(t.operation, nullptr);
  // The target points into the project itself, so a change made through it changes the project.
  // Adding or removing plates, elements or operations can leave such a pointer dangling.
  EXPECT_EQ(t.element, &project["plates"][0]["elements"][0]);
  EXPECT_EQ(find_edit_target(project, "p", "e", "d").operation, &project["plates"][0]["elements"][0]["operations"][0]);
}

TEST(EditPolygonPoints, LargestPartOuterRingRounded) {
  // Outer ring only, the ring's own order, no repeated first vertex.
  const std::vector<XY> shell{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<std::vector<XY>> holes{{{2, 2}, {4, 2}, {4, 4}, {2, 4}}};
  EXPECT_EQ(polygon_points(geos::polygon(shell, holes)), Value::parse("[[0.0,0.0],[10.0,0.0],[10.0,10.0],[0.0,10.0]]"));
  // The larger part of a multipolygon; a collection is no polygon.
  const auto multi = geos::union_of(square(0, 0, std::sqrt(10.0)), square(20, 0, std::sqrt(40.0)));
  ASSERT_EQ(multi.type(), geos::Type::MultiPolygon);
  const Value largest = polygon_points(multi);
  for (const auto& p : largest) EXPECT_GE(p[0].get<double>(), 20.0);
  std::vector<geos::Geometry> parts;
  // Even a collection holding a single valid square is refused; its parts are not looked into.
  parts.push_back(square(0, 0, 5));
  EXPECT_EQ(error_of([&] { polygon_points(geos::collection(std::move(parts))); }),
            "Operacja nie utworzyła prawidłowego zamkniętego konturu.");
  // Rounding: half to even on the exact value.
  EXPECT_EQ(polygon_points(geos::polygon(std::vector<XY>{{0.015625, 0}, {10, 0.046875}, {10, 10}}))[0][0], 0.01562);
  EXPECT_EQ(polygon_points(geos::polygon(std::vector<XY>{{0.015625, 0}, {10, 0.046875}, {10, 10}}))[1][1], 0.04688);

  const std::string invalid = "Operacja nie utworzyła prawidłowego zamkniętego konturu.";
  // A box of 1 by 0.01 is just large enough to count as a contour; at 0.0099 it is refused.
  EXPECT_NO_THROW(polygon_points(geos::box({0, 0, 1, 0.01})));
  EXPECT_EQ(error_of([&] { polygon_points(geos::box({0, 0, 1, 0.0099})); }), invalid);
  EXPECT_EQ(error_of([&] {
              // The ring crosses itself at (5, 5).
              polygon_points(geos::polygon(std::vector<XY>{{0, 0}, {10, 10}, {10, 0}, {0, 10}}));
            }),
            invalid);
  EXPECT_EQ(error_of([&] { polygon_points(geos::line_string(std::vector<XY>{{0, 0}, {10, 10}})); }), invalid);
  EXPECT_EQ(error_of([&] { polygon_points(geos::point(1, 1)); }), invalid);
  EXPECT_EQ(error_of([&] { polygon_points(geos::empty_polygon()); }), "Operacja utworzyła pustą geometrię.");
}

TEST(EditRenumber, StableBySequence) {
  Value plate = Value::parse(R"({"elements":[{"operations":[{"id":"a1","sequence":5}]},
    {"operations":[{"id":"b1","sequence":2},{"id":"b2","sequence":2,"enabled":false}]},{"operations":[]}]})");
  // Numbering runs across the elements of the plate: b1 and b2 share 2 and become 0 and 1 in their
  // listed order, then a1 goes from 5 to 2. The disabled operation takes a number too, and an
  // element without operations does no harm.
  renumber_sequence(plate);
  EXPECT_EQ(plate["elements"][0]["operations"][0]["sequence"], 2);
  EXPECT_EQ(plate["elements"][1]["operations"][0]["sequence"], 0);
  EXPECT_EQ(plate["elements"][1]["operations"][1]["sequence"], 1);
}

TEST(EditPointLists, EditableListsAndSegments) {
  Value element = Value::parse(R"({"outline":[[0,0],[1,0],[1,1],[0,1]],"operations":[
    {"kind":"slot","points":[[0,0],[1,0],[2,0],[3,0]]},{"kind":"drill"}]})");
  Value& slot = element["operations"][0];
  // The flag tells whether the list is closed, that is, whether its last point joins the first.
  EXPECT_EQ(editable_points(element, nullptr, "outline"), std::make_pair(&element["outline"], true));
  // A given operation takes precedence: its points are returned although the outline was asked
  // for.
  EXPECT_EQ(editable_points(element, &slot, "outline"), std::make_pair(&slot["points"], false));
  const std::string refusal = "Wybierz obrys elementu, kieszeń albo rowek.";
  // A drill has no point list to edit.
  EXPECT_EQ(error_of([&] { editable_points(element, &element["operations"][1], "outline"); }), refusal);
  EXPECT_EQ(error_of([&] { editable_points(element, nullptr, "operation"); }), refusal);

  const Value& ring = element["outline"];
  // In a closed ring the last segment runs back to the start, so four points have segments 0 to 3.
  // An open list of four points ends with segment 2.
  EXPECT_EQ(segment_ends(ring, 3, true), std::make_pair(XY{0, 1}, XY{0, 0}));
  EXPECT_EQ(segment_ends(slot["points"], 2, false), std::make_pair(XY{2, 0}, XY{3, 0}));
  const std::string missing = "Wskazany odcinek nie istnieje.";
  for (const auto& [list, index, closed] : std::vector<std::tuple<Value, long long, bool>>{
           {ring, 4, true}, {ring, -1, true}, {slot["points"], 3, false}, {Value::parse("[[0,0]]"), 0, false}}) {
    // The bindings are captured by initialisers because a lambda cannot capture structured
    // bindings by name before C++20.
    EXPECT_EQ(error_of([&, &list = list, &index = index, &closed = closed] { segment_ends(list, index, closed); }),
              missing)
        << index;
  }
}

TEST(EditPointLists, PointOnSegment) {
  EXPECT_EQ(point_on_segment({0, 0}, {10, 0}, 2.5), (XY{2.5, 0}));
  // The new point has to stay more than 0.001 from both ends: 0.0011 and 9.998 pass, while 0.001
  // and 9.999 are refused below although the message speaks of 0 and 10.00.
  EXPECT_NO_THROW(point_on_segment({0, 0}, {10, 0}, 0.0011));
  EXPECT_NO_THROW(point_on_segment({0, 0}, {10, 0}, 9.998));
  for (const double d : {0.001, 9.999}) {
    EXPECT_EQ(error_of([&] {
                point_on_segment({0, 0}, {10, 0}, d);
              }),
              "Odległość musi być większa od 0 i mniejsza od 10.00 mm.");
  }
  // The length 0.125 is a tie at two decimals and is printed as 0.12, the even digit.
  EXPECT_EQ(error_of([&] {
              point_on_segment({0, 0}, {0.125, 0}, 0.2);
            }),
            "Odległość musi być większa od 0 i mniejsza od 0.12 mm.");
  // A length of 0.009 already counts as zero. This is checked before the distance, which would lie
  // inside the segment.
  EXPECT_EQ(error_of([&] {
              point_on_segment({0, 0}, {0.009, 0}, 0.005);
            }),
            "Nie można edytować odcinka o zerowej długości.");
}

TEST(EditPointLists, ArcPoints) {
  // The bulge is the height of the arc over its chord, positive to the left of the direction of
  // travel. Here the radius is (5 * 5 + 2 * 2) / (2 * 2) = 7.25 and the centre (5, -5.25). The
  // ends are kept as given.
  EXPECT_EQ(arc_points({0, 0}, {10, 0}, 2), (std::vector<XY>{{0, 0}, {3.18055, 1.76798}, {6.81945, 1.76798}, {10, 0}}));
  EXPECT_EQ(arc_points({0, 0}, {10, 0}, -2),
            (std::vector<XY>{{0, 0}, {3.18055, -1.76798}, {6.81945, -1.76798}, {10, 0}}));
  const auto half = arc_points({0, 0}, {100, 0}, 50);
  ASSERT_EQ(half.size(), 21u);
  // A bulge of half the chord gives a semicircle; with 20 steps the middle point falls exactly on
  // its top.
  EXPECT_EQ(half[10], (XY{50, 50}));
  const auto big = arc_points({0, 0}, {10, 0}, 1000);
  EXPECT_EQ(big.size(), 96u);
  double top = 0;
  for (const auto& p : big) top = std::max(top, p.y);
  // The 96 points make 95 steps, so the top lies midway between two points and the highest of them
  // stays about 0.27 below 1000.
  EXPECT_NEAR(top, 1000, 0.5);
  // A tiny bulge on a long chord gives a huge radius; the point count is clamped before any conversion.
  EXPECT_EQ(arc_points({0, 0}, {100000, 0}, 0.01).size(), 96u);
  // Four points are used even for an almost flat arc.
  EXPECT_EQ(arc_points({0, 0}, {10, 0}, 0.01).size(), 4u);
  // A bulge is judged by its size without the sign: 0.01 is accepted above, 0.009 counts as zero.
  for (const double b : {0.009, -0.009}) {
    EXPECT_EQ(error_of([&] { arc_points({0, 0}, {10, 0}, b); }), "Wygięcie łuku musi być różne od zera.");
  }
  EXPECT_EQ(error_of([&] {
              arc_points({0, 0}, {0.005, 0}, 2);
            }),
            "Nie można utworzyć łuku na odcinku o zerowej długości.");
}

}  // namespace
}  // namespace zv::cam
