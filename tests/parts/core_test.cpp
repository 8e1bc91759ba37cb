/*
 * Fixes the rules by which a part picks its outline among its contours, and how placements map
 * points, compare and get their ids. Small builders make parts from rectangles, and the contour
 * tests compare addresses inside the part's own contour list, so a copy with equal fields would
 * not pass. The remaining tests cover which fields count for equality and what a copied part
 * shares with its source.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zelvaro/parts/core.h"

using namespace zv::parts;

namespace {
// Takes two opposite corners, not a corner and a size: rect(10, 10, 20, 20) is a 10 x 10 square.
Contour rect(double x0, double y0, double x1, double y1, std::string op = "auto", bool closed = true) {
  Contour c;
  c.points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  c.operation = std::move(op);
  c.closed = closed;
  return c;
}
Part part_of(std::vector<Contour> cs, std::string name = "BOK") {
  return Part(std::move(name), "bok.dxf", std::move(cs), 100, 100, 0, 0);
}
}  // namespace

TEST(Contour, BoundingBoxArea) {
  Contour empty;
  EXPECT_EQ(empty.bbox_area(), 0.0);
  Contour line;
  line.points = {{0, 5}, {10, 5}, {20, 5}};
  EXPECT_EQ(line.bbox_area(), 0.0);
  EXPECT_EQ(rect(0, 0, 10, 20).bbox_area(), 200.0);
}

TEST(Part, ExternalContourChoice) {
  // A later closed "outside" contour wins over a larger "auto" one.
  Part p = part_of({rect(0, 0, 100, 100), rect(10, 10, 20, 20, "outside")});
  EXPECT_EQ(&p.external_contour(), &p.contours[1]);
  // Equal largest areas: the first wins.
  Part q = part_of({rect(0, 0, 10, 10), rect(5, 5, 15, 15)});
  EXPECT_EQ(&q.external_contour(), &q.contours[0]);
  // An open or two-point "outside" contour is skipped.
  Contour two;
  two.points = {{0, 0}, {500, 500}};
  two.operation = "outside";
  Part r = part_of({rect(0, 0, 900, 900, "outside", false), two, rect(0, 0, 5, 5)});
  // The 900 x 900 contour falls out for being open and the second for having two points, so the
  // small "auto" square is the outline despite the lowest area.
  EXPECT_EQ(&r.external_contour(), &r.contours[2]);
}

TEST(Part, InternalContoursByIdentity) {
  Contour line;
  line.points = {{0, 0}, {10, 0}};
  line.closed = false;
  line.operation = "inside";
  // The open line stays among the internal contours, and so does the second "outside" one, because
  // the 100 x 100 contour is already the outline. The "ignore" contour is dropped.
  Part p =
      part_of({rect(0, 0, 100, 100, "outside"), line, rect(10, 10, 20, 20, "outside"), rect(1, 1, 2, 2, "ignore")});
  auto in = p.internal_contours();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0], &p.contours[1]);
  EXPECT_EQ(in[1], &p.contours[2]);
  // Two records with identical fields: the one that is not the external contour stays.
  Part twins = part_of({rect(0, 0, 10, 10), rect(0, 0, 10, 10)});
  ASSERT_EQ(twins.internal_contours().size(), 1u);
  EXPECT_EQ(twins.internal_contours()[0], &twins.contours[1]);
}

TEST(Part, NoOutlineFailsWithName) {
  for (const Part& p : {part_of({rect(0, 0, 1, 1, "ignore")}), part_of({rect(0, 0, 1, 1, "auto", false)})}) {
    try {
      (void)p.external_contour();
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "BOK: brak zamkniętego obrysu zewnętrznego");
    }
    EXPECT_THROW(p.internal_contours(), std::invalid_argument);
  }
}

TEST(Part, EqualityIgnoresAttributes) {
  Part a = part_of({rect(0, 0, 1, 1)});
  Part b = part_of({rect(0, 0, 1, 1)});
  a.attrs.material = "DĄB";
  EXPECT_EQ(a, b);
  b.contours[0].depth = 4.0;
  EXPECT_FALSE(a == b);
}

TEST(Placement, TransformPoint) {
  auto part = std::make_shared<Part>("P", "p.dxf", std::vector<Contour>{}, 50, 300, 10, 20);
  Placement p0(part, 1, 100, 50, 0, 50, 300);
  Placement p90(part, 1, 100, 50, 90, 300, 50);
  Placement p180(part, 1, 100, 50, 180, 50, 300);
  // At 90 degrees x becomes 100 + 300 - (y - 20) and y becomes 50 + (x - 10), so (60, 20) lands on
  // (400, 100). At 180 degrees the result equals the unturned one.
  struct Case {
    Point in, at0, at90;
  } cases[] = {{{10, 20}, {100, 50}, {400, 50}}, {{60, 20}, {150, 50}, {400, 100}}, {{10, 320}, {100, 350}, {100, 50}}};
  for (const auto& c : cases) {
    EXPECT_EQ(transform_point(c.in, p0), c.at0);
    EXPECT_EQ(transform_point(c.in, p90), c.at90);
    EXPECT_EQ(transform_point(c.in, p180), c.at0);
  }
}

TEST(Placement, IdentityAndEquality) {
  auto a = std::make_shared<Part>("P", "p.dxf", std::vector<Contour>{}, 600, 300, 0, 0);
  // A separate Part object with equal contents, so the comparison below has to look at the parts
  // and not at the pointers.
  auto b = std::make_shared<Part>(*a);
  Placement x(a, 1, 15, 15, 90, 300, 600);
  Placement y(b, 1, 15, 15, 90, 300, 600);
  y.locked = true;
  EXPECT_EQ(x, y);  // equal parts, same fields; locked plays no part
  EXPECT_NE(x.id(), y.id());
  Placement copy = x;
  EXPECT_NE(copy.id(), x.id());
  EXPECT_FALSE(x.is_locked());
  NestingResult empty;
  EXPECT_TRUE(empty.placements.empty() && empty.unplaced.empty());
}

TEST(Part, AttributesCopyDeeply) {
  Part a = part_of({rect(0, 0, 1, 1)});
  // The double star used below goes through the optional and then the Box. A change made through b
  // must not show up in a.
  a.attrs.combined_children = zv::json::Box(zv::json::parse(R"([{"name": "A", "width": 10.0}])"));
  a.attrs.source_parts = std::vector<std::string>{"a.dxf"};
  Part b = a;
  ASSERT_TRUE(b.attrs.combined_children.has_value());
  EXPECT_FALSE(b.attrs.technology_note.has_value());  // absent stays absent
  (**b.attrs.combined_children)[0]["name"] = "B";
  b.attrs.source_parts->push_back("b.dxf");
  EXPECT_EQ((**a.attrs.combined_children)[0]["name"], "A");
  EXPECT_EQ(a.attrs.source_parts->size(), 1u);
}
