#include "zelvaro/cam/layout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cam_fixtures.h"

namespace zv::cam {
namespace {

using detail::encloses;
using detail::material_group;
using detail::overlaps;
using detail::placed_extent;
using detail::split_free_rectangles;
using fixtures::error_of;

Value sized_plate(const std::string& id, double w, double h, std::vector<Value> elements) {
  Value p = fixtures::plate(id, Value(elements));
  p["width"] = w;
  p["height"] = h;
  return p;
}

Value el(const std::string& id, double w, double h, double rotation = 0) {
  Value e = fixtures::element(id, w, h);
  e["rotation"] = rotation;
  e["x"] = 0;
  e["y"] = 0;
  return e;
}

// The placed elements of the result's plates after the first `skip`, as (id, x, y) per plate.
std::vector<std::vector<std::tuple<std::string, double, double>>> placements(const Value& project,
                                                                             std::size_t skip = 0) {
  std::vector<std::vector<std::tuple<std::string, double, double>>> out;
  for (std::size_t i = skip; i < project["plates"].size(); ++i) {
    auto& list = out.emplace_back();
    for (const auto& e : project["plates"][i]["elements"]) {
      list.emplace_back(e["id"].get<std::string>(), e["x"].get<double>(), e["y"].get<double>());
    }
  }
  return out;
}

using Placed = std::vector<std::vector<std::tuple<std::string, double, double>>>;

TEST(FreeRects, TouchingIsNeitherOverlapNorLoss) {
  const FreeRect a{0, 0, 100, 100};
  EXPECT_FALSE(overlaps(a, {100, 0, 10, 10}));
  EXPECT_FALSE(overlaps(a, {99.9995, 0, 10, 10}));
  EXPECT_TRUE(overlaps(a, {99.998, 0, 10, 10}));
  EXPECT_TRUE(encloses(a, {0.0005, 0, 100, 100}));
  EXPECT_FALSE(encloses(a, {0, 0, 100.002, 100}));
  // The free list of the worked example (spacing 10 on a 1000 x 500 sheet without edge margin).
  auto free = split_free_rectangles({{0, 0, 1000, 500}}, {0, 0, 610, 260});
  EXPECT_EQ(free, (std::vector<FreeRect>{{610, 0, 390, 500}, {0, 260, 1000, 240}}));
  free = split_free_rectangles(free, {610, 0, 310, 210});
  EXPECT_EQ(free, (std::vector<FreeRect>{{920, 0, 80, 500}, {610, 210, 390, 290}, {0, 260, 1000, 240}}));
  free = split_free_rectangles(free, {610, 210, 310, 210});
  EXPECT_EQ(free, (std::vector<FreeRect>{{920, 0, 80, 500}, {0, 260, 610, 240}, {0, 420, 1000, 80}}));
  // A rectangle that another one holds is dropped, also when the two hold each other.
  EXPECT_EQ(split_free_rectangles({{0, 0, 10, 10}, {0, 0, 5, 5}, {20, 0, 5, 5}, {20, 0, 5, 5}}, {100, 100, 1, 1}),
            (std::vector<FreeRect>{{0, 0, 10, 10}}));
}

TEST(PlateKey, GroupsByRoundedSizeMaterialAndGrain) {
  Value a = fixtures::plate("a");
  Value b = fixtures::plate("b");
  a["width"] = 2800.00001;
  b["width"] = 2799.99999;
  b.erase("grain");
  a["grain"] = true;
  EXPECT_EQ(material_group(a), material_group(b));
  b["material"] = "Dąb ";
  EXPECT_FALSE(material_group(a) == material_group(b));
  b["material"] = "Dąb";
  b["grain"] = false;
  EXPECT_FALSE(material_group(a) == material_group(b));
  EXPECT_EQ(placed_extent(el("e", 600, 300, 90)), std::make_pair(300.0, 600.0));
}

TEST(Repack, WorkedExampleKeepsSpacingToEveryEdge) {
  const Value project = normalize_project(fixtures::project(
      Value::array({sized_plate("p", 1000, 500, {el("B", 300, 200), el("C", 300, 200), el("A", 600, 250)})})));
  const Value before = project;
  const Value result = repack_unlocked_plates(project, material_group(project["plates"][0]), 10);
  EXPECT_EQ(project, before);
  EXPECT_EQ(placements(result), (Placed{{{"A", 10, 10}, {"B", 620, 10}, {"C", 620, 220}}}));
  const Value& plate = result["plates"][0];
  EXPECT_NE(plate["id"], "p");
  EXPECT_EQ(plate["name"], "Arkusz p \u2022 opt. 01");
  EXPECT_EQ(plate["source"], "Automatyczna optymalizacja CAM");
  // Without spacing the layout is the plain one.
  EXPECT_EQ(placements(repack_unlocked_plates(project, material_group(project["plates"][0]), 0)),
            (Placed{{{"A", 0, 0}, {"B", 600, 0}, {"C", 600, 200}}}));
}

TEST(Repack, SheetsAndGroups) {
  // Four 980 x 100 elements fill the first 1000 x 500 sheet; a fifth opens a second one, and a later small
  // element still goes to the first sheet.
  std::vector<Value> long_ones;
  for (int i = 0; i < 5; ++i) long_ones.push_back(el("L" + std::to_string(i), 970, 100));
  long_ones.push_back(el("S", 10, 10));
  Value approved = sized_plate("ok", 1000, 500, {el("K", 100, 100)});
  approved["saved_fingerprint"] = "abc";
  Value other = sized_plate("other", 1000, 500, {el("O", 100, 100)});
  other["material"] = "Buk";
  Value empty = sized_plate("empty", 1000, 500, {});
  Value first = sized_plate("a", 1000, 500, {});
  first["name"] = "Płyta A • opt. 03";
  const Value project = normalize_project(
      fixtures::project(Value::array({first, approved, sized_plate("b", 1000, 500, long_ones), other, empty})));
  const Value result = repack_unlocked_plates(project, material_group(project["plates"][2]), 10);
  ASSERT_EQ(result["plates"].size(), 4u);
  EXPECT_EQ(result["plates"][0]["id"], "ok");
  EXPECT_EQ(result["plates"][1]["id"], "other");
  EXPECT_EQ(result["plates"][2]["name"], "Płyta A \u2022 opt. 01");
  EXPECT_EQ(result["plates"][3]["name"], "Płyta A \u2022 opt. 02");
  EXPECT_EQ(
      placements(result, 2),
      (Placed{{{"L0", 10, 10}, {"L1", 10, 120}, {"L2", 10, 230}, {"L3", 10, 340}, {"S", 10, 450}}, {{"L4", 10, 10}}}));

  // Empty unapproved plates of a group vanish; a group without unapproved plates cannot be re-laid out.
  const Value only_empty = normalize_project(fixtures::project(Value::array({empty, approved})));
  EXPECT_EQ(repack_unlocked_plates(only_empty, material_group(empty), 10)["plates"].size(), 1u);
  const Value only_approved = normalize_project(fixtures::project(Value::array({approved})));
  EXPECT_EQ(error_of([&] { repack_unlocked_plates(only_approved, material_group(approved), 10); }),
            "Brak niezatwierdzonego arkusza, na którym można wykonać optymalizację.");
}

TEST(Repack, FitAtTheSheetLimit) {
  // An element fits when its size plus twice the spacing fits the sheet.
  const auto run = [](double w, double rotation) {
    return repack_unlocked_plates(
        normalize_project(fixtures::project(Value::array({sized_plate("p", 1000, 2000, {el("E", w, 300, rotation)})}))),
        material_group(sized_plate("p", 1000, 2000, {})), 10);
  };
  EXPECT_EQ(run(980, 0)["plates"][0]["elements"][0]["x"], 10.0);
  EXPECT_EQ(error_of([&] { run(980.002, 0); }), "Bok E: element nie mieści się na arkuszu po zmianie wymiaru.");
  // Turned by 90 degrees the same element is measured 300 wide.
  EXPECT_EQ(run(1500, 90)["plates"][0]["elements"][0]["rotation"], 90.0);
}

}  // namespace
}  // namespace zv::cam
