#include "zelvaro/app/sheets.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "../parts/nest_builders.h"

namespace {

using zv::app::WorkspaceState;
using zv::parts::testbuild::place;
using zv::parts::testbuild::rect_part;

TEST(Sheets, CountAndMaterialOverPlacementsAndEmptySheets) {
  WorkspaceState ws;
  EXPECT_EQ(zv::app::sheet_count(ws), 0);
  auto mdf = rect_part("A", 100, 100);
  mdf->attrs.material = "MDF";
  auto bare = rect_part("B", 100, 100);
  ws.placements = {place(mdf, 1, 0, 0), place(bare, 3, 0, 0)};
  ws.placements[1]->material = "Dąb";
  ws.empty_sheets[5] = zv::json::Value{{"symbol", "HDF"}, {"thickness", 3.0}, {"grain", false}};
  ws.empty_sheets[1] = zv::json::Value{{"symbol", "HDF"}};
  EXPECT_EQ(zv::app::sheet_count(ws), 5);
  EXPECT_EQ(zv::app::sheet_material(ws, 1), "MDF");  // placements win over the empty-sheet record
  EXPECT_EQ(zv::app::sheet_material(ws, 3), "Dąb");  // the placement's own material
  EXPECT_EQ(zv::app::sheet_material(ws, 5), "HDF");
  EXPECT_EQ(zv::app::sheet_material(ws, 4), "BEZ_MATERIALU");
}

TEST(Sheets, CleanedNames) {
  const std::pair<const char*, const char*> files[] = {
      {"Dąb Sonoma 18", "D_b_Sonoma_18"}, {"  _MDF_  ", "MDF"}, {"   ", "MATERIAL"},   {"___", "MATERIAL"},
      {"ąęł", "MATERIAL"},                {"...", "MATERIAL"},   {"a..b", "a..b"},     {"C:/Plyty/A", "C_Plyty_A"},
  };
  for (const auto& [in, out] : files) EXPECT_EQ(zv::app::safe_filename(in), out) << in;

  const std::pair<const char*, const char*> projects[] = {
      {"", "ZLECENIE_PALETTECAD"},        {" ._. ", "ZLECENIE_PALETTECAD"},
      {"Kuchnia Nowak", "Kuchnia_Nowak"}, {"Szafa / przedpokój  dół", "Szafa_przedpokój_dół"},
      {"a:_:b", "a_b"},                   {"Zlecenie 12. ", "Zlecenie_12"},
      {"x/../../y", "x_.._.._y"},         {"tab\there\u00a0nbsp", "tab_here_nbsp"},
  };
  for (const auto& [in, out] : projects) EXPECT_EQ(zv::app::safe_project_name(in), out) << in;
}

}  // namespace
