/*
 * Checks the way material settings travel: parts and stored JSON become editable text rows, and
 * accepted rows become JSON again. material_rows fills the rows from a stored entry, the material
 * name or a default, and accept_material_rows checks the typed texts and builds the record or
 * throws. One test sends its result back through both, so the two directions must stay compatible.
 */
#include "zelvaro/app/intake/material_settings.h"

#include <gtest/gtest.h>

#include "intake_parts.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/text/number_format.h"

using namespace zv::app;
using zv::json::parse;
using zv::testing::rect_part;

namespace {

// Turns the outcome into text, so a refusal can be compared as a string. It catches every
// std::exception and loses the type, which a test must check separately.
std::string refusal(const std::vector<MaterialRow>& rows) {
  try {
    accept_material_rows(rows);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<accepted>";
}

// Grain and lamination keep the defaults of MaterialRow; tests that need lamination switch it on
// themselves.
MaterialRow row(std::string material, std::string thickness) {
  MaterialRow r;
  r.material = std::move(material);
  r.thickness = std::move(thickness);
  r.recipe = "18 + 18";
  r.allowance = "10";
  return r;
}

}  // namespace

TEST(MaterialSettings, RowsAreOrderedByLowerCaseCodePointsAndPrefilled) {
  std::vector<zv::parts::PartPtr> parts = {rect_part("1", 1, 1, "dąb"), rect_part("2", 1, 1, "Łoś"),
                                           rect_part("3", 1, 1, "Buk"), rect_part("4", 1, 1, "Zebrano"),
                                           rect_part("5", 1, 1),        rect_part("6", 1, 1, "Buk")};
  // The part without a material is listed as BEZ_MATERIALU, and the two Buk parts share one name.
  // Lower-casing puts "dąb" before "Zebrano", while "Łoś" comes last because ł has a higher code
  // point than z.
  EXPECT_EQ(material_names(parts), (std::vector<std::string>{"BEZ_MATERIALU", "Buk", "dąb", "Zebrano", "Łoś"}));
  auto settings = parse(R"({"Buk": {"thickness": 18.0, "grain": false,
                                    "lamination": {"enabled": true, "recipe": "9 + 9", "allowance": 10}},
                            "dąb": {"thickness": "18,5"}})");
  EXPECT_THROW(material_rows(parts, settings, 18), std::invalid_argument);  // a stored text with a comma
  settings["dąb"]["thickness"] = 18.5;
  // The default is now 19, unlike the stored 18 and 18.5, so a row that shows 19 can only have
  // taken it from the default.
  auto rows = material_rows(parts, settings, 19);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].material, "Buk");
  EXPECT_EQ(rows[1].parts, 2u);
  EXPECT_EQ(rows[1].thickness, "18");
  EXPECT_FALSE(rows[1].grain);
  EXPECT_TRUE(rows[1].lamination);
  EXPECT_EQ(rows[1].recipe, "9 + 9");
  EXPECT_EQ(rows[1].allowance, "10");
  EXPECT_EQ(rows[2].thickness, "18.5");
  // Without an entry: default thickness, grain on, lamination off, "18 + 18", 10.
  EXPECT_EQ(rows[4].thickness, "19");
  EXPECT_TRUE(rows[4].grain);
  EXPECT_FALSE(rows[4].lamination);
  EXPECT_EQ(rows[4].recipe, "18 + 18");
  EXPECT_EQ(rows[4].allowance, "10");
}

// A material named after its thickness proposes that thickness; a stored entry still comes first.
TEST(MaterialSettings, ThicknessFromTheMaterialName) {
  // The number must be the whole name or follow a separator, and nothing but an optional "mm" in
  // either case may come after it. "HDF3" has no separator and "_18_" does not end in the number.
  // A number outside the board range gives nothing either, as with 318 and 0,6.
  const std::pair<const char*, std::optional<double>> names[] = {
      {"HDF_3", 3.0},
      {"BIAŁY_18", 18.0},
      {"DĄB_SONOMA_18mm", 18.0},
      {"Buk 18,5 MM", 18.5},
      {"MDF-2.5", 2.5},
      {"40", 40.0},
      {"HDF3", std::nullopt},
      {"BIAŁY_318", std::nullopt},
      {"FORNIR_0,6", std::nullopt},
      {"BEZ_MATERIALU", std::nullopt},
      {"X_mm", std::nullopt},
      {"_18_", std::nullopt},
  };
  for (const auto& [name, mm] : names) EXPECT_EQ(thickness_in_name(name), mm) << name;

  std::vector<zv::parts::PartPtr> parts = {rect_part("1", 1, 1, "HDF_3"), rect_part("2", 1, 1, "BIAŁY_18"),
                                           rect_part("3", 1, 1, "Okleina")};
  // The three sources in turn: the stored 19 wins over the 18 in the name, HDF_3 has no entry and
  // takes 3 from its name, and Okleina has neither and gets the default 18.
  auto rows = material_rows(parts, parse(R"({"BIAŁY_18": {"thickness": 19}})"), 18);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].material, "BIAŁY_18");
  EXPECT_EQ(rows[0].thickness, "19");
  EXPECT_EQ(rows[1].thickness, "3");
  EXPECT_EQ(rows[2].thickness, "18");
}

TEST(MaterialSettings, ThicknessTexts) {
  struct Case {
    std::string typed;
    // Two refusals meet near the lower limit: 0 and below get the "greater than 0" text, while
    // 0,99 is positive and gets the range text. Both ends of the range, 1 and 100, are accepted.
    // "nan", "inf" and the overflowing "1e999" count as not greater than 0, not as unreadable.
    std::string result;  // the stored thickness, or the refusal
  } cases[] = {{"18,5", "18.5"},
               {" 18 ", "18"},
               {"0", "M: grubość musi być większa od 0 mm"},
               {"0,0", "M: grubość musi być większa od 0 mm"},
               {"-3", "M: grubość musi być większa od 0 mm"},
               {"nan", "M: grubość musi być większa od 0 mm"},
               {"inf", "M: grubość musi być większa od 0 mm"},
               {"1e999", "M: grubość musi być większa od 0 mm"},
               {"1,000.5", "M: grubość musi być liczbą."},
               // A board is 1 to 100 mm thick: a typo such as 318 for 18 or 0,3 for 3 is refused.
               {"1", "1"},
               {"100", "100"},
               {"0,99", "M: grubość płyty musi wynosić od 1 do 100 mm"},
               {"100,01", "M: grubość płyty musi wynosić od 1 do 100 mm"},
               {"318", "M: grubość płyty musi wynosić od 1 do 100 mm"},
               {"", "M: grubość musi być liczbą."},
               {"abc", "M: grubość musi być liczbą."}};
  for (const auto& c : cases) {
    std::string got;
    try {
      // The stored number is formatted back to text, so accepted and refused inputs share one
      // expected column.
      got = zv::text::general(accept_material_rows({row("M", c.typed)})["M"]["thickness"].get<double>());
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.typed;
  }
}

TEST(MaterialSettings, AcceptanceBuildsTheWholeRecordOrNothing) {
  // With lamination off, the recipe and allowance are neither checked nor stored, so nonsense in
  // them does not block the row.
  auto off = row("A", "18");
  off.recipe = "bzdura";
  off.allowance = "x";
  auto on = row("MDF_18", "36");
  on.lamination = true;
  // A blank allowance is stored as 10.
  on.allowance = " ";
  auto out = accept_material_rows({off, on});
  EXPECT_EQ(out["A"], parse(R"({"thickness": 18.0, "grain": true, "lamination": {"enabled": false}})"));
  EXPECT_EQ(out["MDF_18"]["lamination"]["allowance"], 10.0);
  EXPECT_EQ(out.size(), 2u);
  // Reopening a laminated material whose name holds digits shows the recipe as typed.
  auto rows = material_rows({rect_part("p", 1, 1, "MDF_18")}, out, 18);
  EXPECT_EQ(rows[0].recipe, "18 + 18");
  // Rows filled from a stored record must be acceptable again without edits, or opening and
  // confirming the settings would fail.
  EXPECT_NO_THROW(accept_material_rows(rows));
  // A lamination error in the second row: the message as the lamination rules give it.
  auto bad = row("B", "36");
  bad.lamination = true;
  // A single layer is not a valid recipe. The valid rows on both sides do not help: one bad row
  // refuses the whole set.
  bad.recipe = "18";
  EXPECT_NE(refusal({off, bad, on}), "<accepted>");
  EXPECT_THROW(accept_material_rows({off, bad, on}), zv::labels::LaminationError);
}
