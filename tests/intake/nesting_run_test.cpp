/*
 * Runs the nesting over parts of several materials and checks how sheets are numbered, which parts
 * stay unplaced and what the operator reads. Sheet measures come from a lookup function passed to
 * nest_materials, so a test can change one value and leave the rest.
 */
#include "zelvaro/app/intake/nesting_run.h"

#include <gtest/gtest.h>

#include <map>

#include "intake_parts.h"
#include "zelvaro/testing/testing.h"

using namespace zv::app;
using zv::testing::rect_part;

namespace {

// at() throws for an unknown key, so a run that asks for another setting fails instead of working
// with zero.
double defaults(std::string_view key) {
  static const std::map<std::string_view, double> values = {
      {"sheet_w", 2070}, {"sheet_h", 2800}, {"margin", 15}, {"spacing", 10}};
  return values.at(key);
}

}  // namespace

TEST(NestingRun, MaterialsInLowerCaseOrderOnSheetsOfTheirOwn) {
  std::vector<zv::parts::PartPtr> parts;
  // Buk fills three sheets, akacja two; DĄB and dąb are two groups in first-seen order.
  for (int i = 0; i < 3; ++i) parts.push_back(rect_part("b" + std::to_string(i), 2700, 2000, "Buk"));
  // The margins leave 2040 x 2770 of each sheet, room for one 2000 x 2700 part, so every big part
  // takes a sheet of its own.
  for (int i = 0; i < 2; ++i) parts.push_back(rect_part("a" + std::to_string(i), 2000, 2700, "akacja"));
  parts.push_back(rect_part("big", 5000, 100, "dąb"));  // fits nowhere: unplaced, no sheet number
  parts.push_back(rect_part("D", 100, 100, "DĄB"));
  parts.push_back(rect_part("d", 100, 100, "dąb"));
  auto settings = zv::json::parse(R"({"akacja": {"grain": false}})");
  auto r = nest_materials(parts, settings, defaults);
  EXPECT_EQ(r.material_groups, 4u);
  ASSERT_EQ(r.placements.size(), 7u);
  std::vector<std::pair<std::string, int>> got;
  for (const auto& p : r.placements) {
    got.emplace_back(p->part->name, p->sheet);
    EXPECT_FALSE(p->is_locked());
    EXPECT_EQ(p->material, p->part->attrs.material);
  }
  // akacja takes sheets 1 and 2, Buk 3 to 5, then "dąb" 6 and "DĄB" 7. Numbering runs on across
  // materials, and no sheet mixes them.
  EXPECT_EQ(got[0].second, 1);
  EXPECT_EQ(got[2].first.substr(0, 1), "b");
  EXPECT_EQ(got[2].second, 3);
  EXPECT_EQ(got[4].second, 5);
  // "dąb" comes before "DĄB" because "big" was seen first, although it is never placed.
  EXPECT_EQ(got[5], (std::pair<std::string, int>{"d", 6}));
  EXPECT_EQ(got[6], (std::pair<std::string, int>{"D", 7}));
  ASSERT_EQ(r.unplaced.size(), 1u);
  EXPECT_EQ(r.unplaced[0]->name, "big");
  // Grain (also without an entry): every part turned by 90°; without grain the engine may choose.
  EXPECT_EQ(r.placements[2]->rotation, 90);
  EXPECT_EQ(nesting_status_text(7, 7, 1, 4),
            "Rozłożono 7 elementów na 7 płytach | Nieprzydzielone: 1 | Materiały/dekory: 4");
}

TEST(NestingRun, EngineRefusalsPassToTheCaller) {
  std::vector<zv::parts::PartPtr> parts = {rect_part("a", 10, 10, "A")};
  // Two margins of 1100 make 2200, more than the sheet width of 2070; the other keys fall through
  // to defaults.
  auto big_margin = [](std::string_view key) { return key == "margin" ? 1100.0 : defaults(key); };
  EXPECT_EQ(zv::testing::error_text<std::invalid_argument>(
                [&] { nest_materials(parts, zv::json::Value::object(), big_margin); }),
            "Margines jest większy niż płyta.");
}
