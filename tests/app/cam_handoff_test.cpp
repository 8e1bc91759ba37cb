/*
 * Tests the hand-off of sheets and laminated parts as DXF files: how file names are built, which
 * files are written and reported, and what remains after a failure. The fixture sets up two sheets
 * with parts and an empty one between them, plus material settings that override the default
 * thickness for one material. Expected drawings are produced by calling the sheet export directly
 * with the values the hand-off should have worked out.
 */
#include "zelvaro/app/model/cam_handoff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

// Builds a part with one rectangular contour whose first corner lies at the origin.
parts::PartPtr rect_part(const std::string& name, double w, double h) {
  parts::Contour outline;
  outline.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  return std::make_shared<parts::Part>(name, "", std::vector<parts::Contour>{outline}, w, h, 0, 0);
}

// Keeps just the file names, so comparisons do not depend on the temporary folder.
std::vector<std::string> names(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(CamHandoff, FileNames) {
  // Thickness is written without trailing zeros, and the sheet number is padded to two digits but
  // not cut: 3 gives 03, 105 stays 105.
  EXPECT_EQ(handoff_sheet_file_name("BIA_Y_18", 18.0, 3), "BIA_Y_18_18mm_plyta_03.dxf");
  EXPECT_EQ(handoff_sheet_file_name("MDF", 18.25, 12), "MDF_18.25mm_plyta_12.dxf");
  EXPECT_EQ(handoff_sheet_file_name("MDF", 18.5, 105), "MDF_18.5mm_plyta_105.dxf");
  EXPECT_EQ(handoff_lamination_file_name("Blat", "PGR-0123456789AB"), "PGRUBIENIE_FINAL_Blat_PGR-0123456789AB.dxf");
  // Without a set id the underscore before it remains.
  EXPECT_EQ(handoff_lamination_file_name("Blat", std::nullopt), "PGRUBIENIE_FINAL_Blat_.dxf");
  // A set id from a project file never leads out of the folder.
  EXPECT_EQ(handoff_lamination_file_name("Blat", "x/../../a"), "PGRUBIENIE_FINAL_Blat_x_.._.._a.dxf");
  // Backslashes and the space each become an underscore while dots stay, so the result is a single
  // file name.
  EXPECT_EQ(handoff_lamination_file_name("Blat", "..\\..\\a b"), "PGRUBIENIE_FINAL_Blat_.._.._a_b.dxf");
}

class CamHandoffFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.sheet_w = 2070;
    settings.sheet_h = 2800;
    settings.internal_depth = 5;
    settings.spoilboard_thickness = 16;
    // Default thickness, used for DĄB, whose settings hold no thickness, and for MDF, which has no
    // settings. BIAŁY 18 gets 18.25 from its own.
    settings.material_thickness = 19;
    auto a = rect_part("A 3×36", 600, 400);
    a->attrs.material = "BIAŁY 18";
    auto b = rect_part("B", 300, 200);
    b->attrs.material = "DĄB";
    // The parts lie on sheets 1 and 3; the gap is filled by the empty sheet 2 below.
    ws.placements = {std::make_shared<parts::Placement>(a, 1, 15, 15, 0, 600, 400),
                     std::make_shared<parts::Placement>(b, 3, 15, 15, 0, 300, 200)};
    ws.empty_sheets[2] = json::Value{{"symbol", "MDF"}};
    ws.material_settings = json::Value{{"BIAŁY 18", {{"thickness", 18.25}}}, {"DĄB", {{"grain", true}}}};
  }
  testing::TempDir dir;
  WorkspaceState ws;
  HandoffSettings settings;
};

TEST_F(CamHandoffFiles, SheetsThenLaminatedPartsWithTheirDrawings) {
  auto laminated = rect_part("Blat 1", 800, 600);
  // The allowance is given as text here and as a number in the failure cases; this test expects
  // "5" to count as 5.
  laminated->attrs.lamination = json::Value{{"allowance", "5"}, {"final_thickness", 36}};
  laminated->attrs.lamination_set_id = "x/../../a";
  auto empty_lamination = rect_part("Bok", 100, 100);
  // An empty lamination object counts as no lamination: neither this part nor the plain one gets a
  // drawing.
  empty_lamination->attrs.lamination = json::Value::object();
  ws.final_parts = {rect_part("Zwykły", 10, 10), empty_lamination, laminated};

  const auto plates = write_cam_handoff(dir.path(), ws, settings);
  // The empty sheet 2 is written but is no plate for the CAM module, whose import refuses a sheet without parts.
  EXPECT_EQ(names(plates), (std::vector<std::string>{"BIA_Y_18_18.25mm_plyta_01.dxf", "D_B_19mm_plyta_03.dxf",
                                                     "PGRUBIENIE_FINAL_Blat_1_x_.._.._a.dxf"}));
  // The set id contains "..", so this also shows that the drawing stays directly in the target
  // folder.
  for (const auto& p : plates) EXPECT_EQ(p.parent_path(), dir.path());
  // Each sheet drawing holds its own sheet at its material's thickness, names kept whole; the empty sheet is
  // a bare sheet.
  constexpr auto kept = parts::NameText::UnicodeEscapes;
  EXPECT_EQ(testing::read_text(plates[0]),
            testing::platform_text(parts::sheet_dxf_text(ws.placements, 1, 2070, 2800, 5, 18.25, 16, kept)));
  EXPECT_EQ(testing::read_text(dir / "MDF_19mm_plyta_02.dxf"),
            testing::platform_text(parts::sheet_dxf_text(ws.placements, 2, 2070, 2800, 5, 19, 16, kept)));
  // The laminated part lies inside a sheet larger by the allowance on every side, at its final thickness.
  auto centred = std::make_shared<parts::Placement>(laminated, 1, 5, 5, 0, 800, 600);
  // With an allowance of 5 on both sides, 800 by 600 becomes 810 by 610, and the part starts at 5,
  // 5.
  EXPECT_EQ(testing::read_text(plates[2]),
            testing::platform_text(parts::sheet_dxf_text({centred}, 1, 810, 610, 5, 36, 16, kept)));
}

TEST_F(CamHandoffFiles, FailuresKeepWhatWasWritten) {
  // The cases are a missing allowance, a missing final thickness and an allowance that is no
  // number.
  const json::Value bad[] = {
      json::Value{{"final_thickness", 36}},
      json::Value{{"allowance", 5}},
      json::Value{{"allowance", "pięć"}, {"final_thickness", 36}},
  };
  for (const json::Value& lamination : bad) {
    // Each case gets its own folder, so a sheet left by an earlier case cannot satisfy the check
    // below.
    testing::TempDir out;
    auto part = rect_part("Blat", 800, 600);
    part->attrs.lamination = lamination;
    ws.final_parts = {part};
    EXPECT_ANY_THROW(write_cam_handoff(out.path(), ws, settings)) << lamination.dump();
    // Sheets are written before laminated parts, so the last sheet exists although the lamination
    // failed.
    EXPECT_TRUE(std::filesystem::exists(out / "D_B_19mm_plyta_03.dxf"));
    EXPECT_FALSE(std::filesystem::exists(out / "PGRUBIENIE_FINAL_Blat_.dxf"));
  }
  // A thickness that is no number stops the hand-off too.
  ws.final_parts.clear();
  // With no final parts left, the failure can come just from the thickness, a text with a decimal
  // comma.
  ws.material_settings = json::Value{{"DĄB", {{"thickness", "18,5"}}}};
  EXPECT_ANY_THROW(write_cam_handoff(dir.path(), ws, settings));
}

}  // namespace
}  // namespace zv::app
