/*
 * Checks how free text becomes a file name and how an empty sheet joins a workspace. The sheet
 * tests build a WorkspaceState, call add_empty_sheet_to and then compare the returned outcome with
 * the workspace itself, so a status or refusal that disagrees with the stored data fails.
 */
#include "zelvaro/app/intake/empty_sheets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "intake_parts.h"
#include "zelvaro/app/model/file_names.h"

using namespace zv::app;

TEST(SafeFilename, Cases) {
  struct Case {
    // A run of unusable characters gives one underscore: ":/" in "C:/Plyty/A" becomes a single
    // "_". Underscores at the ends are dropped, and a name with nothing left becomes MATERIAL.
    // Inner dots stay, but dots alone do not count as a name.
    std::string in, out;
  } cases[] = {{"Dąb Sonoma 18", "D_b_Sonoma_18"},
               {"  _MDF_ ", "MDF"},
               {"   ", "MATERIAL"},
               {"___", "MATERIAL"},
               {"ąęł", "MATERIAL"},
               {"...", "MATERIAL"},
               {"a..b", "a..b"},
               {"C:/Plyty/A", "C_Plyty_A"},
               {"x\ty-1.5", "x_y-1.5"}};
  for (const auto& c : cases) EXPECT_EQ(safe_filename(c.in), c.out) << c.in;
}

TEST(EmptySheet, NumberedAfterTheLastSheetWithItsSettings) {
  WorkspaceState ws;
  auto part = zv::testing::rect_part("p", 100, 100, "A");
  // Sheets 1 and 3 hold parts and sheet 5 is empty, so the new number is 5 + 1 = 6; the gaps at 2
  // and 4 are not filled.
  for (int s : {1, 3}) ws.placements.push_back(std::make_shared<zv::parts::Placement>(part, s, 0, 0, 0, 100, 100));
  ws.empty_sheets[5] = zv::json::parse(R"({"symbol": "X", "thickness": 18, "grain": true})");
  *ws.material_settings =
      zv::json::parse(R"({"U999": {"thickness": 36, "grain": true, "lamination": {"enabled": true}}})");
  auto out = add_empty_sheet_to(ws, " U999 ", "18,5", false);
  ASSERT_FALSE(out.refusal);
  EXPECT_EQ(out.sheet, 6);
  EXPECT_EQ(ws.current_sheet, 6);
  EXPECT_EQ(out.status, "Dodano pustą płytę 6: U999, 18.5 mm, bez usłojenia");
  EXPECT_EQ(*ws.empty_sheets[6], zv::json::parse(R"({"symbol": "U999", "thickness": 18.5, "grain": false})"));
  // The old entry is replaced as a whole: 36 mm, the grain and the lamination are all gone.
  EXPECT_EQ((*ws.material_settings)["U999"], zv::json::parse(R"({"thickness": 18.5, "grain": false})"));
}

TEST(EmptySheet, RefusalsChangeNothing) {
  // "nan" needs a check of its own, since a comparison such as nan <= 0 is false, and "1e999" is
  // beyond the range of a double.
  const EmptySheetRefusal thickness{"Błędna grubość", "Grubość musi być liczbą większą od 0 mm."};
  struct Case {
    std::string symbol, thickness;
    EmptySheetRefusal refusal;
  } cases[] = {{"  ", "18", {"Brak symbolu", "Podaj symbol materiału lub dekoru."}},
               {"A", "0", thickness},
               {"A", "słowo", thickness},
               {"A", "nan", thickness},
               {"A", "inf", thickness},
               {"A", "1e999", thickness},
               {"A", "-2", thickness}};
  for (const auto& c : cases) {
    WorkspaceState ws;
    auto out = add_empty_sheet_to(ws, c.symbol, c.thickness, true);
    EXPECT_EQ(out.refusal, c.refusal) << c.symbol << "|" << c.thickness;
    EXPECT_TRUE(ws.empty_sheets.empty());
    EXPECT_TRUE(ws.material_settings->empty());
  }
}
