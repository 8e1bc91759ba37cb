/*
 * Checks the cutting plan at two levels: the drawing commands of one page as text, and the
 * finished PDF file as other tools read and render it. The page tests build parts with mdf and
 * place, cut the returned page stream into lines, find a known line and then compare its
 * neighbours by fixed offsets, so both the text and the order of the commands are pinned. The
 * document tests export to a temporary folder and look at page order, colours, failures and
 * locale. The expected coordinates are points counted from the bottom left of the page, with the
 * sheet drawn at 476.89 / 2800 points per millimetre.
 */
#include "zelvaro/app/documents/cutting_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>

#include "../pdf/pdf_checks.h"
#include "layout_builder.h"
#include "zelvaro/pdf/text_fit.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"
#include "zelvaro/pdf/plain_pdf.h"
#include "zelvaro/testing/testing.h"

namespace {

using zv::app::AdditionalOperations;
using zv::app::cutting_plan_document;
using zv::app::cutting_plan_page;
using zv::doctest::PartSpec;
using zv::doctest::place;
using zv::parts::PlacementPtr;

// Keeps empty lines and always returns at least one element: "" gives {""} and "a\n" gives {"a",
// ""}. The check of lines.back() against the footer therefore also proves that the page has no
// newline at its end.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const auto nl = s.find('\n', pos);
    out.push_back(s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Counts lines, not occurrences: a line that holds the needle twice counts once. The match is by
// substring, so callers include enough of the command, such as the closing parenthesis, to keep
// "(E1)" apart from "(E10)".
std::size_t count_of(const std::vector<std::string>& lines, const std::string& needle) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// Index of the first line containing needle, or -1.
long index_of(const std::vector<std::string>& lines, const std::string& needle) {
  // The result is signed so that -1 can mean "not found". Callers assert on it before they use it
  // with an offset, because lines[at - 1] would otherwise read outside the vector.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string::npos) return static_cast<long>(i);
  }
  return -1;
}

// The usual part of these tests: 18 mm MDF with grain, 1000 x 500 unless a size is given. Tests
// change single fields afterwards to show what depends on them.
PartSpec mdf(std::string name, double w = 1000, double h = 500) {
  PartSpec s;
  s.name = std::move(name);
  s.width = w;
  s.height = h;
  s.material = "MDF";
  s.thickness = 18.0;
  s.grain = true;
  return s;
}

// The letter is lowered only as the last character directly after an underscore, so "W" and
// "BOK_WZ" stay as they are and "A_W_Z" changes only its end. A newline at the very end is dropped
// and the letter before it still lowered, while a newline inside the name leaves the whole name
// unchanged.
TEST(NormalizedId, LowersOnlyATrailingWOrZ) {
  const std::pair<std::string, std::string> cases[] = {
      {"SZAFKA_W", "SZAFKA_w"},
      {"A_W_Z", "A_W_z"},
      {"FRONT_z", "FRONT_z"},
      {"BOK_L", "BOK_L"},
      {"BOK", "BOK"},
      {"_W", "_w"},
      {"W", "W"},
      {"BOK_WZ", "BOK_WZ"},
      {"Półka_Z", "Półka_z"},
      {"A_W\n", "A_w"},
      {"X\nA_W", "X\nA_W"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(zv::app::normalized_id(in), out) << in;
}

// Compares the start of the page command by command, so any change of colour, order or rounding
// shows up here. The 17.3% is the used area: two parts of 1000 x 500 are 1,000,000 mm² of 2070 x
// 2800 = 5,796,000 mm².
TEST(CuttingPlanPage, HeaderAndSheetAreDrawnInOrder) {
  const std::vector<PlacementPtr> items = {place(mdf("SZAFKA_W"), 1, 15, 15), place(mdf("BOK"), 1, 15, 525)};
  const auto lines = split_lines(cutting_plan_page(items, 1, 2070, 2800, "Kuchnia (A)", {}));
  const std::vector<std::string> head = {
      "1.000 1.000 1.000 rg",
      "8.00 8.00 579.28 825.89 re f",
      "0.070 0.100 0.130 RG",
      "1.10 w 8.00 8.00 579.28 825.89 re S",
      "0.070 0.100 0.130 rg",
      "9.00 787.89 577.28 45.00 re f",
      "0.070 0.100 0.130 RG",
      "0.00 w 9.00 787.89 577.28 45.00 re S",
      "1.000 0.340 0.000 rg",
      "9.00 828.89 577.28 4.00 re f",
      "1.000 0.340 0.000 RG",
      "0.00 w 9.00 828.89 577.28 4.00 re S",
      "1.000 1.000 1.000 rg",
      "BT /F2 17.00 Tf 1 0 0 1 24.00 802.89 Tm (ZELV) Tj ET",
      "1.000 0.340 0.000 rg",
      "BT /F2 17.00 Tf 1 0 0 1 74.00 802.89 Tm (ARO) Tj ET",
      "1.000 1.000 1.000 rg",
      "BT /F2 9.00 Tf 1 0 0 1 130.00 812.89 Tm (Kuchnia \\(A\\)) Tj ET",
      "0.840 0.870 0.890 rg",
      "BT /F1 7.00 Tf 1 0 0 1 130.00 798.89 Tm (MDF  |  18 mm) Tj ET",
      "1.000 0.340 0.000 rg",
      "BT /F2 10.00 Tf 1 0 0 1 491.28 812.89 Tm (PLYTA 1) Tj ET",
      "1.000 1.000 1.000 rg",
      "BT /F2 8.00 Tf 1 0 0 1 491.28 798.89 Tm (17.3%) Tj ET",
      // The sheet, scaled by 476.89 / 2800 and centred across.
      "0.910 0.840 0.740 rg",
      "121.36 295.00 352.56 476.89 re f",
      "0.250 0.250 0.250 RG",
      "1.10 w 121.36 295.00 352.56 476.89 re S",
      // Grain lines every 110 mm (18.73 pt), the first one step in from the left edge.
      "0.800 0.700 0.580 RG",
      "0.20 w 140.10 295.00 m 140.10 771.89 l S",
  };
  // Stops the test before the loop below could read past the end of a page that is too short.
  ASSERT_GE(lines.size(), head.size());
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i;
  // Table separators end in " l S" as well, hence the subtraction. On 2070 mm a step of 110 mm
  // gives 18 lines, the last at 1980 mm: 121.36 + 1980 * 0.17032 = 458.59.
  EXPECT_EQ(count_of(lines, " l S") - 2 /* column separator, one row separator */, 18u);
  // The first grain line has index 29 and each further one adds two commands, its colour and its
  // stroke: 29 + 17 * 2 = 63.
  EXPECT_EQ(index_of(lines, "458.59 295.00 m"), 63);  // the last grain line, short of the right edge

  // Parts follow the grain lines, sorted by (y, x): the rectangle, the bold label, then the dimensions.
  const long part = index_of(lines, "123.92 297.55 170.32 85.16 re f");
  // Beyond 63 means that the part is drawn after the grain, which would otherwise run across its
  // fill.
  ASSERT_GT(part, 63);
  EXPECT_EQ(lines[part - 1], "0.970 0.920 0.840 rg");
  EXPECT_EQ(lines[part + 1], "0.630 0.310 0.120 RG");
  EXPECT_EQ(lines[part + 2], "0.70 w 123.92 297.55 170.32 85.16 re S");
  EXPECT_EQ(lines[part + 3], "0.080 0.080 0.080 rg");
  // The text is centred by its measured width: the part's middle is 123.92 + 85.16 = 209.08, half
  // of the 48.50 points of the name is 24.25, so it starts at 184.82. The baseline lies 3 points
  // above the middle height of 340.13, that of the dimensions 8 points below it.
  EXPECT_EQ(lines[part + 4], "BT /F2 9.00 Tf 1 0 0 1 184.82 343.13 Tm (SZAFKA_w) Tj ET");
  EXPECT_EQ(lines[part + 6], "BT /F1 6.50 Tf 1 0 0 1 193.57 332.13 Tm (1000 \xD7 500) Tj ET");

  // The footer closes the page.
  EXPECT_EQ(lines[lines.size() - 2], "0.380 0.420 0.450 rg");
  EXPECT_EQ(lines.back(), "BT /F1 5.80 Tf 1 0 0 1 24.00 18.00 Tm (ZELVARO  \x95  plan rozkroju) Tj ET");
}

TEST(CuttingPlanPage, GrainAndDefaultsOfTheFirstPart) {
  PartSpec plain;  // no run-time attributes: BEZ_MATERIALU, 0 mm, grain drawn
  plain.name = "X";
  auto lines = split_lines(cutting_plan_page({place(plain, 4, 0, 0)}, 4, 2070, 2800, "P", {}));
  EXPECT_EQ(count_of(lines, "(BEZ_MATERIALU  |  0 mm)"), 1u);
  EXPECT_EQ(count_of(lines, "(PLYTA 4)"), 1u);
  // The stroke width 0.20 picks out the grain lines, as the other lines expected in these tests
  // are thicker or have width 0.00.
  EXPECT_EQ(count_of(lines, "0.20 w "), 18u);

  PartSpec no_grain = mdf("A");
  no_grain.grain = false;
  no_grain.thickness = 18.5;
  // The values of the sheet come from the first part in drawing order (lowest y), not the list order.
  PartSpec other = mdf("B");
  other.material = "Dąb";
  // The part at y = 0 comes second in the list and still decides material, thickness and grain for
  // the whole sheet. The grain of the other part adds no lines.
  lines = split_lines(cutting_plan_page({place(other, 1, 0, 900), place(no_grain, 1, 0, 0)}, 1, 2070, 2800, "P", {}));
  EXPECT_EQ(count_of(lines, "(MDF  |  18.5 mm)"), 1u);
  EXPECT_EQ(count_of(lines, "0.20 w "), 0u);
}

TEST(CuttingPlanPage, RotatedAndSmallParts) {
  // A 600 x 400 part turned by 90 degrees: the rectangle is taller than wide, the text keeps 600 x 400.
  const auto rotated = place(mdf("FRONT", 600, 400), 1, 100, 100, 90);
  // 200 x 100 mm is 34.06 x 17.03 pt: label only.
  const auto small = place(mdf("LISTWA_Z", 200, 100), 1, 1500, 2500);
  const auto lines = split_lines(cutting_plan_page({rotated, small}, 1, 2070, 2800, "P", {}));
  // At 90 degrees the 400 mm side runs across: 400 * 0.17032 = 68.13 wide and 102.19 high. The
  // lower left corner is that of the turned rectangle, 100 mm in from both edges of the sheet.
  const long r = index_of(lines, "138.39 312.03 68.13 102.19 re f");
  ASSERT_GE(r, 0);
  EXPECT_NE(lines[r + 4].find("(FRONT) Tj ET"), std::string::npos);
  EXPECT_NE(lines[r + 6].find("(600 \xD7 400) Tj ET"), std::string::npos);
  const long s = index_of(lines, "(LISTWA_z) Tj ET");
  ASSERT_GE(s, 0);
  EXPECT_EQ(lines[s], "BT /F2 5.00 Tf 1 0 0 1 381.65 732.31 Tm (LISTWA_z) Tj ET");
  EXPECT_EQ(count_of(lines, "(200 \xD7 100)"), 0u);
}

// Rows follow the drawing order by (y, x), and a part placed twice gets two rows. Codes are put in
// upper case and joined by "/", a repeated code is printed once and the note comes last: {"L",
// "p", "L"} with "okleina 2mm" becomes L/P/OKLEINA 2MM. A note alone is enough for a row, as
// WIENIEC shows.
TEST(CuttingPlanPage, MachiningTableLooksUpTheBaseFirst) {
  PartSpec front = mdf("FRONT_Z");
  PartSpec shelf = mdf("PÓŁKA_1");
  shelf.note = "okleina 2mm";
  PartSpec drilled = mdf("WIENIEC");
  drilled.note = "wiercenie";
  PartSpec dup = mdf("BOK_W");
  const AdditionalOperations ops = {
      {"FRONT", {"g", "D"}}, {"FRONT_Z", {"P"}},            // FRONT_z finds FRONT; FRONT_Z is never found
      {"PÓŁKA", {}},         {"PÓŁKA_1", {"L", "p", "L"}},  // empty base list falls back to the name
      {"BOK", {"W"}},
  };
  const auto lines =
      split_lines(cutting_plan_page({place(front, 1, 0, 0), place(shelf, 1, 0, 600), place(drilled, 1, 0, 1200),
                                     place(dup, 1, 0, 1800), place(dup, 1, 1100, 1800)},
                                    1, 2070, 2800, "P", ops));

  const std::vector<std::pair<std::string, std::string>> rows = {
      {"FRONT_z", "G/D"}, {"PÓŁKA_1", "L/P/OKLEINA 2MM"}, {"WIENIEC", "WIERCENIE"}, {"BOK_w", "W"}, {"BOK_w", "W"}};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Rows go down the page in steps of 20 points. Row k = 1 has its bottom at 183.00, its top at
    // 203.00 and its text baseline at 190.00, and takes the grey fill of the odd rows.
    const std::string y = zv::pdf::fixed(203.0 - 20.0 * k, 2);
    const long at = index_of(lines, "24.00 " + y + " 547.28 20.00 re f");
    ASSERT_GE(at, 1) << k;
    EXPECT_EQ(lines[at - 1], k % 2 ? "0.970 0.970 0.970 rg" : "1.000 1.000 1.000 rg");
    EXPECT_EQ(lines[at + 2], "0.35 w 24.00 " + y + " 547.28 20.00 re S");
    EXPECT_EQ(lines[at + 4], "0.35 w 159.00 " + y + " m 159.00 " + zv::pdf::fixed(223.0 - 20.0 * k, 2) + " l S");
    EXPECT_EQ(lines[at + 5], "1.000 0.340 0.000 rg");
    const std::string ty = zv::pdf::fixed(210.0 - 20.0 * k, 2);
    // The expected names are UTF-8 while the page holds single-byte text, so they go through the
    // same escaping as the page before the comparison.
    EXPECT_EQ(lines[at + 6],
              "BT /F2 7.00 Tf 1 0 0 1 33.00 " + ty + " Tm (" + zv::pdf::pdf_escape(rows[k].first) + ") Tj ET");
    EXPECT_EQ(lines[at + 8],
              "BT /F1 7.00 Tf 1 0 0 1 176.00 " + ty + " Tm (" + zv::pdf::pdf_escape(rows[k].second) + ") Tj ET");
  }
  EXPECT_EQ(count_of(lines, "Brak dodatkowych"), 0u);
}

// All twelve parts have an operation, but the table ends after nine rows. The ninth has its bottom
// at 203 - 8 * 20 = 43; a tenth would reach down to 23, just above the footer text at 18.
TEST(CuttingPlanPage, TableShowsNineRowsOrThePlaceholder) {
  std::vector<PlacementPtr> many;
  AdditionalOperations ops;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "E" + std::to_string(i);
    ops[name] = {"L"};
    many.push_back(place(mdf(name, 100, 100), 1, 0, 110.0 * i));
  }
  auto lines = split_lines(cutting_plan_page(many, 1, 2070, 2800, "P", ops));
  EXPECT_EQ(count_of(lines, "(E8) Tj ET"), 2u);  // part label and the ninth row
  EXPECT_EQ(count_of(lines, "(E9) Tj ET"), 1u);  // part label only
  EXPECT_EQ(count_of(lines, "Tm (L) Tj ET"), 9u);
  EXPECT_EQ(count_of(lines, "24.00 43.00 547.28 20.00 re S"), 1u);
  EXPECT_EQ(count_of(lines, "24.00 23.00 547.28 20.00"), 0u);

  // The operations belong to E0 to E11 and the part is called A, so nothing matches and the
  // placeholder row is drawn. It takes the place of the first row, with a grey dash where the
  // orange name would be.
  lines = split_lines(cutting_plan_page({place(mdf("A"), 1, 0, 0)}, 1, 2070, 2800, "P", ops));
  const long at = index_of(lines, "24.00 203.00 547.28 20.00 re f");
  ASSERT_GE(at, 1);
  EXPECT_EQ(lines[at - 1], "1.000 1.000 1.000 rg");
  EXPECT_EQ(lines[at + 5], "0.300 0.300 0.300 rg");
  EXPECT_EQ(lines[at + 6], "BT /F2 7.00 Tf 1 0 0 1 33.00 210.00 Tm (\x97) Tj ET");
  EXPECT_EQ(lines[at + 7], "0.080 0.080 0.080 rg");
  // The literal is split after \xF3 because a hex escape takes every hex digit that follows, and
  // the "be" of "bek" would be read as part of it.
  EXPECT_EQ(lines[at + 8],
            "BT /F1 7.00 Tf 1 0 0 1 176.00 210.00 Tm (Brak dodatkowych obr\xF3"
            "bek) Tj ET");
}

// The placements name the sheets in the order 1, 3, 2, 1, yet the pages come out as 1, 2, 3 and
// both parts of sheet 1 share a page. The file must equal the document built in memory byte for
// byte.
TEST(CuttingPlanDocument, OnePagePerSheetInAscendingOrder) {
  ZV_REQUIRE_TOOL("qpdf");
  ZV_REQUIRE_TOOL("pdftotext");
  PartSpec oak = mdf("PÓŁKA_W", 800, 300);
  oak.material = "Dąb sonoma";
  oak.note = "wiercenie ręczne";
  const std::vector<PlacementPtr> placements = {place(mdf("A"), 1, 15, 15), place(oak, 3, 15, 15),
                                                place(mdf("B"), 2, 15, 15), place(mdf("C"), 1, 1100, 15)};
  zv::testing::TempDir dir;
  const auto file = dir / "PLAN_ROZKROJU.pdf";
  EXPECT_EQ(zv::app::export_operator_pdf(placements, file, 2070, 2800, "Kuchnia Łódź", {}), file);
  const std::string doc = zv::testing::read_text(file);
  EXPECT_EQ(doc, cutting_plan_document(placements, 2070, 2800, "Kuchnia Łódź", {}));
  EXPECT_EQ(zv::pdftest::check_xref(doc).size(), 10u);
  zv::pdftest::expect_qpdf_clean(file);

  for (int page = 1; page <= 3; ++page) {
    const std::string text = zv::pdftest::pdf_text(file, page);
    EXPECT_NE(text.find("PLYTA " + std::to_string(page)), std::string::npos) << text;
    EXPECT_NE(text.find("Kuchnia Łódź"), std::string::npos) << text;
    EXPECT_NE(text.find("Strony / krawędzie"), std::string::npos) << text;
    EXPECT_NE(text.find("DODATKOWA OBRÓBKA"), std::string::npos) << text;
  }
  const std::string third = zv::pdftest::pdf_text(file, 3);
  EXPECT_NE(third.find("Dąb sonoma | 18 mm"), std::string::npos) << third;  // pdftotext joins space runs
  EXPECT_NE(third.find("PÓŁKA_w"), std::string::npos) << third;
  EXPECT_NE(third.find("WIERCENIE RĘCZNE"), std::string::npos) << third;
  EXPECT_NE(third.find("800 × 300"), std::string::npos) << third;
  EXPECT_NE(zv::pdftest::pdf_text(file, 1).find("Brak dodatkowych obróbek"), std::string::npos);

  // The rendered page shows the colours where they belong (72 dpi: 1 pt = 1 px, y from the top).
  const auto r = zv::pdftest::render_page(file, 1, 72);
  // Allows 6 steps of 255 per channel for rounding in the renderer. The wanted values are the
  // page's colours times 255, for example 0.070, 0.100, 0.130 gives 18, 26, 33.
  auto near = [](std::array<int, 3> px, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(px[i] - want[i]) > 6) return false;
    }
    return true;
  };
  // The sample points avoid text and lines: x = 400 falls between the grain lines at 383.65 and
  // 402.39, and y = 330 lies just under the baseline of the dimensions at 332.13. Moving the
  // layout means choosing them again.
  const int H = r.height;
  EXPECT_TRUE(near(r.at(300, H - 810), {18, 26, 33})) << "header band";
  EXPECT_TRUE(near(r.at(400, H - 700), {232, 214, 189})) << "board";
  EXPECT_TRUE(near(r.at(200, H - 330), {247, 235, 214})) << "part fill";
  EXPECT_TRUE(near(r.at(400, H - 255), {31, 41, 48})) << "table title band";
  EXPECT_TRUE(near(r.at(400, H - 100), {255, 255, 255})) << "below the table";
}

// No placements is valid input, not an error: a file is still written, and qpdf must accept it.
TEST(CuttingPlanDocument, EmptyLayoutGivesAFileWithoutPages) {
  ZV_REQUIRE_TOOL("qpdf");
  zv::testing::TempDir dir;
  const auto file = dir / "plan.pdf";
  zv::app::export_operator_pdf({}, file, 2070, 2800);
  EXPECT_EQ(zv::testing::read_text(file), zv::pdf::zero_page_document());
  zv::pdftest::expect_qpdf_clean(file);
}

TEST(CuttingPlanDocument, BadInputWritesNothingAndKeepsTheOldFile) {
  zv::testing::TempDir dir;
  const auto file = dir / "plan.pdf";
  zv::testing::write_text(file, "old");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<PlacementPtr> one = {place(mdf("A"), 1, 0, 0)};
  const std::pair<double, double> sizes[] = {{0, 2800}, {2070, 0}, {-2070, 2800}, {nan, 2800}, {2070, inf}};
  for (const auto& [w, h] : sizes) {
    EXPECT_THROW(zv::app::export_operator_pdf(one, file, w, h), std::invalid_argument) << w << " " << h;
    // The sheet size is checked even when there is nothing to draw, so an empty layout does not
    // hide a bad size.
    EXPECT_THROW(zv::app::export_operator_pdf({}, file, w, h), std::invalid_argument) << w << " " << h;
  }
  // The loop above already proves that this call throws; this block only reads the message, which
  // has to name the sheet size.
  try {
    zv::app::export_operator_pdf(one, file, 0, 2800);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("rozmiar płyty"), std::string::npos) << e.what();
  }
  // A placement with a non-finite position fails the whole document.
  const std::vector<PlacementPtr> broken = {place(mdf("A"), 1, 0, 0), place(mdf("B"), 2, nan, 0)};
  // The broken part is on sheet 2 and sheet 1 is fine, but the old file must survive. Pages may
  // therefore not be written out one by one before the rest is known to be good.
  EXPECT_THROW(zv::app::export_operator_pdf(broken, file, 2070, 2800), std::invalid_argument);
  EXPECT_EQ(zv::testing::read_text(file), "old");

  // A missing folder is reported, not passed over.
  EXPECT_THROW(zv::app::export_operator_pdf(one, dir / "brak" / "plan.pdf", 2070, 2800), std::system_error);
}

}  // namespace

namespace {

// Polish number formatting uses a decimal comma, which would break the PDF commands if it reached
// them. Sizes and positions with fractions are used so that a difference would show.
TEST(CuttingPlanDocument, BytesDoNotDependOnTheNumericLocale) {
  const std::vector<PlacementPtr> placements = {place(mdf("A", 1000.5, 499.25), 1, 15.125, 15),
                                                place(mdf("B"), 2, 100, 100, 90)};
  const std::string in_c = cutting_plan_document(placements, 2070, 2800, "P", {});
  // Copied into a string because later setlocale calls may overwrite the text that the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "pl_PL.UTF-8") == nullptr && std::setlocale(LC_ALL, "pl_PL.utf8") == nullptr) {
    GTEST_SKIP() << "pl_PL locale not installed";
  }
  const std::string in_pl = cutting_plan_document(placements, 2070, 2800, "P", {});
  // Restored before the expectations, since the locale belongs to the whole process and would
  // carry over to later tests. The skip above needs no restoring: a failed setlocale changes
  // nothing.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(in_pl, in_c);
  // Dimensions are printed in whole millimetres, and 1000.5 appears as 1000, not 1001.
  EXPECT_NE(in_c.find("(1000 \xD7 499)"), std::string::npos);
}

// Names are measured in the printed face: centred on their part and kept inside it, shrunk and then cut,
// so that a long name never runs into its neighbour and covers the word that tells two parts apart.
TEST(CuttingPlanPage, PartNamesStayInsideTheirParts) {
  // Two neighbours 10 mm apart whose long names differ only in the middle word. Each part is 560 *
  // 0.17031 = 95.37 points wide, which leaves 91.37 for the name after 2 points of margin on both
  // sides.
  const auto upper = place(mdf("Szafka4_Wieniec_gorny_narozny", 560, 300), 1, 15, 15);
  const auto lower = place(mdf("Szafka4_Wieniec_dolny_narozny", 560, 300), 1, 585, 15);
  const auto lines = split_lines(cutting_plan_page({upper, lower}, 1, 2070, 2800, "P", {}));
  int labels = 0;
  for (const auto& line : lines) {
    // Takes only bold text that carries the name. No operations are passed, so the table adds no
    // such lines and exactly two labels remain.
    if (line.rfind("BT /F2 ", 0) != 0 || line.find("Szafka4") == std::string::npos) continue;
    ++labels;
    // "BT /F2 <size> Tf 1 0 0 1 <x> <y> Tm (<text>) Tj ET"
    const double size = *zv::text::parse_double(line.substr(7, line.find(" Tf") - 7));
    // 12 is the length of " Tf 1 0 0 1 ", so tm points at the first digit of x.
    const auto tm = line.find(" Tf 1 0 0 1 ") + 12;
    const double x = *zv::text::parse_double(line.substr(tm, line.find(' ', tm) - tm));
    const std::string text = line.substr(line.find('(') + 1, line.rfind(") Tj") - line.find('(') - 1);
    // The text is turned back into UTF-8, which the width function expects, and measured in the
    // bold face at the size actually printed.
    const double width = zv::pdf::helvetica_width(zv::text::cp1250_to_utf8(text), size, true);
    // Tells the parts apart by where the text starts: the right-hand part begins at 121.36 + 585 *
    // 0.17031 = 220.99, so a smaller x belongs to the left one, which begins at 123.91.
    const double part_x = x < 121.36 + 585 * 0.17031 ? 121.36 + 15 * 0.17031 : 121.36 + 585 * 0.17031;
    EXPECT_TRUE(text.find("gorny") != std::string::npos || text.find("dolny") != std::string::npos) << line;
    EXPECT_GE(x, part_x + 2 - 0.01) << line;
    // The 0.01 makes up for coordinates printed with two decimals and for the shortened scale
    // factor.
    EXPECT_LE(x + width, part_x + 560 * 0.17031 - 2 + 0.01) << line;
    EXPECT_GE(size, 3.4) << line;
  }
  EXPECT_EQ(labels, 2);
}

// Widths are in thousandths of the font size: "Łódź" counts as 556 + 556 + 556 + 500 = 2168, at
// size 10 that is 21.68. Label centring rests on these numbers; the 48.501 of SZAFKA_w is the
// width behind the x of 184.82 on the page.
TEST(HelveticaWidths, StandardMetrics) {
  EXPECT_NEAR(zv::pdf::helvetica_width("SZAFKA_w", 9, true), 48.501, 1e-9);
  EXPECT_NEAR(zv::pdf::helvetica_width("Łódź", 10, false), 21.68, 1e-9);  // as L, o, d, z
  EXPECT_NEAR(zv::pdf::helvetica_width("a\u2026", 10, false), 15.56, 1e-9);
  EXPECT_NEAR(zv::pdf::helvetica_width("\u4e2d", 10, true), 6.11, 1e-9);  // printed as "?"
}

}  // namespace
