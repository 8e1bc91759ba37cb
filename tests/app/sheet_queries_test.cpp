#include "zelvaro/app/model/sheet_queries.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zv::app {
namespace {

TEST(SheetQueries, SafeFilename) {
  const std::pair<std::string, std::string> cases[] = {
      {"Dąb Sonoma 18", "D_b_Sonoma_18"},
      {"  _BIAŁY 18_ ", "BIA_Y_18"},
      {"   ", "MATERIAL"},
      {"___", "MATERIAL"},
      {"ąęł", "MATERIAL"},
      {"..", "MATERIAL"},
      {"a..b", "a..b"},
      {"C:/Plyty/A", "C_Plyty_A"},
      {"x/../../a", "x_.._.._a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_filename(in), out) << in;
}

TEST(SheetQueries, CountAndMaterial) {
  WorkspaceState ws;
  EXPECT_EQ(sheet_count(ws), 0);
  auto part = std::make_shared<parts::Part>();
  auto bare = std::make_shared<parts::Part>();
  part->attrs.material = "DĄB";
  auto on2 = std::make_shared<parts::Placement>(bare, 2, 0, 0, 0, 10, 10);
  on2->material = "KLON";
  ws.placements = {std::make_shared<parts::Placement>(part, 1, 0, 0, 0, 10, 10), on2,
                   std::make_shared<parts::Placement>(bare, 3, 0, 0, 0, 10, 10)};
  ws.empty_sheets[5] = json::Value{{"symbol", "MDF"}};
  ws.empty_sheets[4] = json::Value{{"symbol", ""}};
  EXPECT_EQ(sheet_count(ws), 5);
  const std::pair<int, std::string> materials[] = {{1, "DĄB"},           {2, "KLON"}, {3, "BEZ_MATERIALU"},
                                                   {4, "BEZ_MATERIALU"}, {5, "MDF"},  {6, "BEZ_MATERIALU"}};
  for (const auto& [n, m] : materials) EXPECT_EQ(sheet_material(ws, n), m) << n;
}

}  // namespace
}  // namespace zv::app
