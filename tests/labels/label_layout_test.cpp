// The part label page (checked call by call on a recording canvas) and the label PDF document (checked with
// qpdf, poppler and a QR scanner).

#include <gtest/gtest.h>

#include <array>

#include <nlohmann/json.hpp>

#include "pdf_tools.h"
#include "recording_canvas.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/labels/pdf_document.h"

namespace zv::labels {
namespace {

using json::Value;
using testing::Op;
using testing::RecordingCanvas;

// Points per millimetre: the page is measured in points, its margins in millimetres.
constexpr double kMm = 72.0 / 25.4;
// Lower left corner of the left QR square: a 3 mm margin plus 3 pt. The right square mirrors it at
// PAGE - kQx - 48.
constexpr double kQx = 3 * kMm + 3;          // 11.503937
// The 51 is the 48 pt square plus the same 3 pt inset below the top margin.
constexpr double kQy = PAGE - 3 * kMm - 51;  // 167.2677165

class LabelPage : public ::testing::Test {
 protected:
  // Runs before each test, so a test that points the font path elsewhere does not leave that path
  // to the next one.
  void SetUp() override { set_label_font_path(testing::label_font_file()); }

  // A record with every optional text filled in. Tests take a fresh copy and change single fields,
  // so a difference in the drawing comes from that field.
  static Value full_record() {
    return Value::parse(R"({
      "order_no": "Kuchnia Łódź", "code": "12", "name": "Bok lewy", "quantity": 1, "instance_no": 1,
      "side": "W", "qr": "ZV1|Kuchnia%20%C5%81%C3%B3d%C5%BA|12|W|1", "cnc_filename": "12_w.nc",
      "width": 600, "height": 300, "decor": "Biały", "thickness": 18, "cabinet": "S1", "notes": "Uwaga",
      "banded_edges": ["L", "P"], "additional_side": "Z", "machined_edges": "L, P"})");
  }

  // Draws onto a canvas that records calls instead of painting. `char_factor` is the width of a
  // character as a multiple of the font size; raising it makes texts too wide for their space
  // without longer strings.
  static RecordingCanvas draw(const Value& label, double char_factor = 0.5) {
    RecordingCanvas c;
    c.char_factor = char_factor;
    draw_label(c, label);
    return c;
  }
};

// Passes if one recorded text matches in wording, position, size, alignment and font together.
// Texts with the right wording but another place or size are collected, so a failure shows where
// the text really went.
void expect_text(const RecordingCanvas& c, const std::string& text, double x, double y, double size, Align align) {
  std::string seen;
  for (const auto& op : c.of_kind("text")) {
    if (op.text != text) continue;
    if (std::abs(op.a - x) < 1e-6 && std::abs(op.b - y) < 1e-6 && std::abs(op.size - size) < 1e-9 &&
        op.align == align && op.face == LABEL_FONT_NAME) {
      return;
    }
    seen += " (" + std::to_string(op.a) + ", " + std::to_string(op.b) + ", " + std::to_string(op.size) + ")";
  }
  ADD_FAILURE() << "no text \"" << text << "\" at " << x << ", " << y << " size " << size << "; seen at" << seen;
}

TEST_F(LabelPage, DrawsEveryTextAtItsPlace) {
  const auto c = draw(full_record());
  // Positions around the outline follow from its rectangle, 80 × 40 at (73.5, 100): the length
  // stands at its middle, 73.5 + 40, and 13 pt above its top. "300" is expected at (0, 0) because
  // the canvas origin is moved and turned before it is drawn. The four table rows are 13.5 pt
  // apart.
  struct T {
    const char* text;
    double x, y, size;
    Align align;
  } texts[] = {
      {"CNC", kQx + 24, kQy - 6, 5.5, Align::center},
      {"ZELVARO", PAGE - kQx - 24, kQy - 6, 5.5, Align::center},
      {"Zlecenie: Kuchnia Łódź", PAGE / 2, 211, 6.8, Align::center},
      {"Element: 12_w", PAGE / 2, 199, 9, Align::center},
      {"Bok lewy", PAGE / 2, 188, 7.4, Align::center},
      {"Nr szafki: S1", PAGE / 2, 179, 5.9, Align::center},
      {"600", 73.5 + 40, 100 + 40 + 13, 10.5, Align::center},
      {"L", 73.5 + 40, 100 + 40 + 4.5, 7.4, Align::center},
      {"300", 0, 0, 10.5, Align::center},
      {"P", 113.5, 90, 7.4, Align::center},
      {"D", 68.5, 117.5, 7.4, Align::right},
      {"G", 159.5, 117.5, 7.4, Align::left},
      {"Uwagi", 21, 62, 5.25, Align::left},
      {"Uwaga", PAGE - 21, 62, 6, Align::right},
      {"Materiał", 21, 48.5, 5.25, Align::left},
      {"Biały 18 mm", PAGE - 21, 48.5, 6, Align::right},
      {"Krawędzie z obróbką", 21, 35, 5.25, Align::left},
      {"L, P", PAGE - 21, 35, 6, Align::right},
      {"Strona z dodatkową obróbką", 21, 21.5, 5.25, Align::left},
      {"Z", PAGE - 21, 21.5, 6, Align::right},
  };
  for (const auto& t : texts) expect_text(c, t.text, t.x, t.y, t.size, t.align);
  // expect_text accepts additional texts on the page, so the count is what proves that nothing
  // else was written.
  EXPECT_EQ(c.of_kind("text").size(), std::size(texts));
  EXPECT_EQ(c.text_starting("Brak programu"), nullptr);
  EXPECT_EQ(c.text_starting("KOPIA"), nullptr);
}

TEST_F(LabelPage, FrameLinesAndTableGeometry) {
  const auto c = draw(full_record());
  const auto frames = c.of_kind("round_rect");
  ASSERT_EQ(frames.size(), 1u);
  // The frame keeps 3 mm from the page edge: 3 × 72 / 25.4 = 8.503937, and its width is PAGE less
  // twice that.
  EXPECT_NEAR(frames[0].a, 8.503937, 1e-6);
  EXPECT_NEAR(frames[0].c, 209.76378, 1e-5);
  EXPECT_EQ(frames[0].e, 7);
  EXPECT_EQ(frames[0].line_width, 1.6);
  EXPECT_TRUE(frames[0].stroke && !frames[0].fill);
  // The join style has to be set before the first stroke, since it affects just the strokes that
  // come after it.
  EXPECT_EQ(c.ops.front().kind, "round_joins");

  // Stroked rectangles: the outline and the table.
  std::vector<Op> outlines;
  // Filled rectangles are the QR modules and are left out. The indices below rely on the drawing
  // order, part outline before table.
  for (const auto& r : c.of_kind("rect")) {
    if (r.stroke) outlines.push_back(r);
  }
  ASSERT_EQ(outlines.size(), 2u);
  // The part is 600 × 300 and the height of 40 is the tighter limit: 40 / 300 × 600 gives the
  // width of 80, centred on x = 113.5.
  EXPECT_EQ(outlines[0].a, 73.5);
  EXPECT_EQ(outlines[0].b, 100);
  EXPECT_EQ(outlines[0].c, 80);
  EXPECT_EQ(outlines[0].d, 40);
  EXPECT_EQ(outlines[0].line_width, 0.75);
  // The table leaves 17 pt on both sides, and its height of 54 is four rows of 13.5.
  EXPECT_NEAR(outlines[1].c, PAGE - 34, 1e-9);
  EXPECT_EQ(outlines[1].d, 54);
  EXPECT_EQ(outlines[1].line_width, 0.65);

  // Lines: six hatch lines, two banded edges (top, bottom), three table separators.
  const auto lines = c.of_kind("line");
  ASSERT_EQ(lines.size(), 6u + 2u + 3u);
  // Six lines cut the height of 40 into seven equal gaps, so the first lies at 100 + 40 / 7 =
  // 105.71.
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(lines[i].b, 100 + 40.0 * (i + 1) / 7, 1e-9);
    EXPECT_NEAR(lines[i].a, 73.5 + 7, 1e-9);  // margin min(7, 0.12 * 80)
    EXPECT_EQ(lines[i].line_width, 0.25);
  }
  EXPECT_EQ(lines[6].line_width, 2.8);
  EXPECT_EQ(lines[6].b, 140);  // L: top
  EXPECT_EQ(lines[7].b, 100);  // P: bottom
  EXPECT_EQ(lines[7].d, 100);
  // Counted from the table's bottom at 17, the separators lie at 30.5, 44 and 57.5.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[8 + i].b, 17 + 13.5 * (i + 1));
    EXPECT_EQ(lines[8 + i].line_width, 0.45);
  }

  // The height text is turned: saved state, origin right of the outline, 90 degrees, restored.
  std::vector<std::string> seq;
  for (const auto& op : c.ops) {
    if (op.kind == "save" || op.kind == "translate" || op.kind == "rotate" || op.kind == "restore") {
      seq.push_back(op.kind);
    }
  }
  // Comparing the whole sequence also proves that the canvas state is changed once and restored,
  // so later drawing is not turned.
  EXPECT_EQ(seq, (std::vector<std::string>{"save", "translate", "rotate", "restore"}));
  const auto tr = c.of_kind("translate");
  // The outline ends at 73.5 + 80 = 153.5 and the turned text stands 22 pt further right, at half
  // the outline's height.
  EXPECT_EQ(tr[0].a, 175.5);
  EXPECT_EQ(tr[0].b, 120);
  EXPECT_EQ(c.of_kind("rotate")[0].a, 90);
}

TEST_F(LabelPage, QrCodesAreVectorSquaresInTheirCorners) {
  const auto c = draw(full_record());
  const auto fills = c.of_kind("rect");
  int left = 0, right = 0;
  // What is not stroked must be a filled square module. The page's middle decides which of the two
  // codes it belongs to.
  for (const auto& r : fills) {
    if (r.stroke) continue;
    ASSERT_TRUE(r.fill);
    EXPECT_NEAR(r.c, r.d, 1e-12);
    if (r.a < PAGE / 2) {
      ++left;
      EXPECT_GE(r.a, kQx + 4 * r.c - 1e-9);  // the quiet zone of four modules is inside the 48 pt square
      EXPECT_LE(r.a + r.c, kQx + 48 - 4 * r.c + 1e-9);
      EXPECT_GE(r.b, kQy + 4 * r.c - 1e-9);
    } else {
      ++right;
      // The right square begins at PAGE - kQx - 48, so the same quiet zone is measured from there.
      EXPECT_GE(r.a, PAGE - kQx - 48 + 4 * r.c - 1e-9);
      EXPECT_LE(r.b + r.d, kQy + 48 - 4 * r.c + 1e-9);
    }
  }
  // The position checks above would pass with no modules at all; these counts make sure that both
  // codes were drawn.
  EXPECT_GT(left, 100);
  EXPECT_GT(right, 100);
  EXPECT_TRUE(c.of_kind("image").empty());
  // A 21-module symbol (version 1) plus 2 x 4 quiet modules: step 48 / 29.
  bool v1 = false;
  // The left code holds the short program name, which fits the smallest symbol. The step of 48 /
  // 29 = 1.655 pt also shows that the quiet zone is counted in the 48 pt.
  for (const auto& r : fills) v1 = v1 || (!r.stroke && r.a < PAGE / 2 && std::abs(r.c - 48.0 / 29) < 1e-12);
  EXPECT_TRUE(v1);
}

TEST_F(LabelPage, WithoutProgramShowsBrakProgramu) {
  // An empty string, null and the number 0 all mean that there is no program; the missing key is
  // tried separately below.
  for (const char* empty : {R"("")", "null", "0"}) {
    Value label = full_record();
    label["cnc_filename"] = Value::parse(empty);
    const auto c = draw(label);
    // The notice is centred where the code would be: x is kQx + 24 and y is kQy + 22. The caption
    // "CNC" stays.
    expect_text(c, "Brak programu", 35.503937, 189.2677165, 5, Align::center);
    expect_text(c, "CNC", kQx + 24, kQy - 6, 5.5, Align::center);
    // No filled module may remain in the left half, while the instance code on the right is still
    // drawn.
    for (const auto& r : c.of_kind("rect")) EXPECT_TRUE(r.stroke || r.a > PAGE / 2);
  }
  Value label = full_record();
  label.erase("cnc_filename");
  EXPECT_NE(draw(label).text_starting("Brak programu"), nullptr);
}

TEST_F(LabelPage, HeaderAndTableTextsOfSparseRecords) {
  // The side is lower-cased and joined with an underscore, which is dropped when the side is
  // empty. The instance, as in 2/3, appears for a quantity of 3 but not for 1. Without a decor the
  // thickness keeps its leading space, and a missing thickness counts as 0. A numeric name is
  // accepted and written as text.
  struct Case {
    const char* record;
    const char* prefix;
    const char* expected;
  } cases[] = {
      {R"({"qr": "q", "code": "12", "side": "A", "quantity": 3, "instance_no": 2})", "Element", "Element: 12_a  2/3"},
      {R"({"qr": "q", "code": "12", "side": "B", "quantity": 1})", "Element", "Element: 12_b"},
      {R"({"qr": "q", "code": "12", "side": ""})", "Element", "Element: 12"},
      {R"({"qr": "q"})", "Element", "Element: "},
      {R"({"qr": "q"})", "Zlecenie", "Zlecenie: "},
      {R"({"qr": "q", "order_no": null})", "Zlecenie", "Zlecenie: "},
      {R"({"qr": "q"})", "Nr szafki", "Nr szafki: brak"},
      {R"({"qr": "q", "thickness": 18})", " 18", " 18 mm"},
      {R"({"qr": "q", "decor": "Dąb", "thickness": 18.5})", "Dąb", "Dąb 18.5 mm"},
      {R"({"qr": "q"})", " 0", " 0 mm"},
      {R"({"qr": "q", "copy_number": 2})", "KOPIA", "KOPIA 2"},
      {R"({"qr": "q", "name": 12})", "12", "12"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.record);
    const auto c = draw(Value::parse(k.record));
    const Op* op = c.text_starting(k.prefix);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->text, k.expected);
  }
  // Absent texts show "brak": name, notes, machined and additional side.
  const auto c = draw(Value::parse(R"({"qr": "q"})"));
  int brak = 0;
  // Whole texts are compared, so "Nr szafki: brak" does not add to the count.
  for (const auto& op : c.of_kind("text")) brak += op.text == "brak";
  EXPECT_EQ(brak, 4);
  expect_text(draw(Value::parse(R"({"qr": "q", "copy_number": 2})")), "KOPIA 2", PAGE / 2, 166, 5, Align::center);
}

TEST_F(LabelPage, OutlineScalesIntoItsBox) {
  // The outline keeps its proportions inside 151 × 40 around (113.5, 120), but no side gets
  // thinner than its minimum. For 2800 × 50 the scale 151 / 2800 would leave a height of 2.7,
  // which is raised to 12; for 100 × 2000 the width of 2 is raised to 18. Zero and null count as
  // 1, giving a square of 40. Numbers are written with six significant digits, so 1234567 becomes
  // 1.23457e+06.
  struct Case {
    const char* size;
    double bx, by, pw, ph;
    const char* l;
    const char* w;
    double turned_x;
  } cases[] = {
      {R"("width": 600, "height": 300)", 73.5, 100, 80, 40, "600", "300", 175.5},
      {R"("width": 2800, "height": 50)", 38, 114, 151, 12, "2800", "50", 211},
      {R"("width": 100, "height": 2000)", 104.5, 100, 18, 40, "100", "2000", 144.5},
      {R"("width": 0, "height": null)", 93.5, 100, 40, 40, "1", "1", 155.5},
      {R"("width": 1234567, "height": 0.1)", 38, 114, 151, 12, "1.23457e+06", "0.1", 211},
      {R"("width": 5000, "height": 5000)", 93.5, 100, 40, 40, "5000", "5000", 155.5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.size);
    const auto c = draw(Value::parse(std::string(R"({"qr": "q", )") + k.size + "}"));
    const Op* outline = nullptr;
    // The table is stroked as well but comes later, so the first stroked rectangle is the outline.
    // The pointer refers into `c.ops` and stays valid for this pass of the loop.
    for (const auto& r : c.ops) {
      if (r.kind == "rect" && r.stroke) {
        outline = &r;
        break;
      }
    }
    ASSERT_NE(outline, nullptr);
    EXPECT_NEAR(outline->a, k.bx, 1e-9);
    EXPECT_NEAR(outline->b, k.by, 1e-9);
    EXPECT_NEAR(outline->c, k.pw, 1e-9);
    EXPECT_NEAR(outline->d, k.ph, 1e-9);
    expect_text(c, k.l, k.bx + k.pw / 2, k.by + k.ph + 13, 10.5, Align::center);
    expect_text(c, k.w, 0, 0, 10.5, Align::center);
    // The turned text keeps 22 pt from the outline: 38 + 151 + 22 = 211 for the widest one. That
    // is still below the right limit of 215.27.
    EXPECT_NEAR(c.of_kind("translate")[0].a, std::min(PAGE - 3 * kMm - 3, k.turned_x), 1e-9);
  }
}

TEST_F(LabelPage, BandedEdgesMatchExactUpperCaseLetters) {
  // Lines are x1, y1, x2, y2. L is the top edge, G the right, P the bottom and D the left. They
  // are drawn in list order, and a repeated letter is drawn twice. Lower case, unknown letters and
  // entries that are not strings are passed over without an error.
  struct Case {
    const char* edges;
    std::vector<std::array<double, 4>> lines;
  } cases[] = {
      {R"(["L", "G", "P", "D"])",
       {{{73.5, 140, 153.5, 140}}, {{153.5, 100, 153.5, 140}}, {{73.5, 100, 153.5, 100}}, {{73.5, 100, 73.5, 140}}}},
      {R"(["l", "X", 3, null])", {}},
      {R"(["D", "D"])", {{{73.5, 100, 73.5, 140}}, {{73.5, 100, 73.5, 140}}}},
      {"null", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.edges);
    Value label = full_record();
    label["banded_edges"] = Value::parse(k.edges);
    std::vector<std::array<double, 4>> thick;
    for (const auto& l : draw(label).of_kind("line")) {
      // The width of 2.8 singles out banded edges: hatch lines have 0.25 and table separators
      // 0.45.
      if (l.line_width == 2.8) thick.push_back({l.a, l.b, l.c, l.d});
    }
    EXPECT_EQ(thick, k.lines);
  }
}

TEST_F(LabelPage, LongTextsShrinkThenLoseTheirEnd) {
  // Recording metric: a character is half the size wide.
  Value label = full_record();
  label["order_no"] = std::string(90, 'x');  // "Zlecenie: " + 90 = 100 characters
  label["cabinet"] = std::string(60, 'y');
  label["notes"] = "abcdefghijklmnopqrstuvwxyz0123";  // 30 chars, 6 pt: 90 > 88
  const auto c = draw(label);

  const Op* order = c.text_starting("Zlecenie");
  ASSERT_NE(order, nullptr);
  // Seventeen steps of 0.2 lead from 6.8 to 3.4, because after sixteen the size is 3.6 and still
  // above the limit. The 100 characters then need 170 pt, so shrinking alone is not enough and the
  // text is cut.
  EXPECT_NEAR(order->size, 3.4, 1e-9);  // 6.8 down in 0.2 pt steps until not above 3.5
  EXPECT_LE(order->size, 3.5);
  // At 3.4 pt 58 characters fit into 99 pt: 57 kept and the ellipsis.
  EXPECT_EQ(order->text, "Zlecenie: " + std::string(47, 'x') + "…");

  const Op* cabinet = c.text_starting("Nr szafki");
  ASSERT_NE(cabinet, nullptr);
  EXPECT_NEAR(cabinet->size, 3.5, 1e-9);  // 5.9 stops just below 3.5 after twelve steps

  const Op* notes = c.text_starting("abc");
  ASSERT_NE(notes, nullptr);
  EXPECT_NEAR(notes->size, 5.8, 1e-9);  // one step is enough: 30 x 2.9 = 87
  EXPECT_EQ(notes->text, "abcdefghijklmnopqrstuvwxyz0123");

  // A very wide font: two characters stay whole, three become one and the ellipsis.
  Value two = full_record();
  two["name"] = "AB";
  two["cabinet"] = "C";
  // At 100 times the font size per character nothing fits, so this reaches the lower bound of the
  // cutting. "Nr szafki: C" is cut down to its first letter and the ellipsis, while the two
  // letters of "AB" are left alone.
  const auto wide = draw(two, 100.0);
  EXPECT_NE(wide.text_starting("AB"), nullptr);
  ASSERT_NE(wide.text_starting("N…"), nullptr);
  EXPECT_EQ(wide.text_starting("N…")->text, "N…");
}

TEST_F(LabelPage, RefusesBrokenRecords) {
  // The inner catch checks that the message names the missing field, then throws again so that
  // EXPECT_THROW can check the type.
  EXPECT_THROW(
      {
        try {
          draw(Value::parse(R"({"code": "1"})"));
        } catch (const std::invalid_argument& e) {
          EXPECT_NE(std::string(e.what()).find("qr"), std::string::npos);
          throw;
        }
      },
      std::invalid_argument);
  // Numbers given as strings, and strings given as numbers for the code or side, are refused
  // rather than converted, unlike the name. The last entry is not an object at all.
  for (const char* bad :
       {R"({"qr": "q", "width": "600"})", R"({"qr": "q", "thickness": "18"})", R"({"qr": "q", "code": 12})",
        R"({"qr": "q", "side": 5})", R"({"qr": "q", "quantity": "3"})", R"([1])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(draw(Value::parse(bad)), std::invalid_argument);
  }
  // Lower-case letters need the byte mode of a QR code, and 3000 bytes exceed what its largest
  // symbol can hold.
  Value huge = full_record();
  huge["qr"] = std::string(3000, 'x');
  EXPECT_THROW(draw(huge), std::invalid_argument);
  // An empty payload is not "too long": the message says what is wrong.
  Value blank = full_record();
  blank["qr"] = "";
  try {
    draw(blank);
    ADD_FAILURE() << "an empty payload was drawn";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("pusta"), std::string::npos) << e.what();
  }
}

// ---- the PDF document ----

class LabelPdf : public LabelPage {
 protected:
  zv::testing::TempDir dir;
  // Writes into the test's own temporary folder and returns the path for the external tools. A
  // test that needs two documents at once must pass different names.
  std::filesystem::path write(const std::string& bytes, const std::string& name = "labels.pdf") {
    auto p = dir / name;
    zv::testing::write_text(p, bytes);
    return p;
  }
};

TEST_F(LabelPdf, EveryPageScansToItsPayloadsAndShowsPolishText) {
  ZV_REQUIRE_PDF_TOOLS();
  std::vector<Value> labels;
  // Each label gets its own instance number in the payload, so the scan also shows that the pages
  // keep the order of the list.
  for (int i = 1; i <= 3; ++i) {
    Value l = full_record();
    l["instance_no"] = i;
    l["quantity"] = 3;
    l["qr"] = "ZV1|Kuchnia%20%C5%81%C3%B3d%C5%BA|12|W|" + std::to_string(i);
    labels.push_back(l);
  }
  labels[1]["cnc_filename"] = "Półka_łączona_12.nc";
  labels[2]["cnc_filename"] = "";
  const auto pdf = write(labels_pdf(labels));
  testing::expect_qpdf_ok(pdf);
  EXPECT_EQ(testing::pdf_pages(pdf), 3);
  // 226.772 pt is 80 mm: 80 × 72 / 25.4.
  EXPECT_EQ(testing::pdfinfo_field(pdf, "Page size"), "226.772 x 226.772 pts");
  const std::string fonts = testing::pdf_fonts(pdf);
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
  // With every listed font embedded, the text does not depend on the fonts installed where the
  // label is printed.
  const auto [count, embedded] = testing::embedded_fonts(pdf);
  EXPECT_GT(count, 0);
  EXPECT_EQ(embedded, count) << fonts;
  const std::string text = testing::pdf_text(pdf);
  // The page draws two spaces before the instance number, but the extracted text is searched with
  // one.
  for (const char* t : {"Zlecenie: Kuchnia Łódź", "Element: 12_w 2/3", "Materiał", "Biały 18 mm", "Krawędzie z obróbką",
                        "Strona z dodatkową obróbką", "Brak programu", "ZELVARO"}) {
    EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
  }
  const auto codes = testing::qr_payloads(pdf, dir / "png");
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0], (std::vector<std::string>{"12_w.nc", "ZV1|Kuchnia%20%C5%81%C3%B3d%C5%BA|12|W|1"}));
  EXPECT_EQ(codes[1], (std::vector<std::string>{"Półka_łączona_12.nc", "ZV1|Kuchnia%20%C5%81%C3%B3d%C5%BA|12|W|2"}));
  // The third label has no program, so its page carries the instance code alone.
  EXPECT_EQ(codes[2], (std::vector<std::string>{"ZV1|Kuchnia%20%C5%81%C3%B3d%C5%BA|12|W|3"}));
}

// Label printers print at 203 dpi; the instance codes of real orders (long quoted order names) must scan
// there, and at 300 dpi, once printed.
TEST_F(LabelPdf, InstanceCodesOfLongOrderNamesScanAtLabelPrinterResolution) {
  ZV_REQUIRE_PDF_TOOLS();
  const std::vector<std::string> payloads = {
      "ZV1|Kuchnia%20Kowalskich%20%E2%80%94%20%C5%81%C3%B3d%C5%BA%2C%20ul.%20Piotrkowska%20112%20m.%2014%2C%20"
      "zabudowa%20naro%C5%BCna|27_Szafka4_Wieniec_dolny|Z|12",
      "ZV1|Zabudowa%20%C5%9Bcienna%20salon%20%2B%20garderoba%20Wi%C5%9Bniewscy%2C%20Gda%C5%84sk%20Oliwa|"
      "27_Szafka4_Wieniec_dolny|Z|12",
      "ZV1|ZLECENIE%202026%2F11%2F0457%20KUCHNIA%20NOWAK%20SZAFY%20G%C3%93RNE%20I%20DOLNE%20Z%20WYSP%C4%84|"
      "08_Szafka1_Front|W|1",
  };

  std::vector<Value> labels;
  for (const auto& payload : payloads) {
    Value l = full_record();
    l["qr"] = payload;
    // Leaves one code on each page, so the scan result can be compared with a single payload.
    l["cnc_filename"] = "";
    labels.push_back(l);
  }
  const auto pdf = write(labels_pdf(labels));
  // The square stays 48 pt wide however long the payload is, so more modules mean smaller ones. At
  // 203 dpi it covers about 135 pixels, at 300 dpi 200.
  for (int dpi : {203, 300}) {
    SCOPED_TRACE(dpi);
    // A separate folder for each resolution keeps the images of the first pass apart from those of
    // the second.
    const auto codes = testing::qr_payloads(pdf, dir / ("png" + std::to_string(dpi)), dpi);
    ASSERT_EQ(codes.size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      EXPECT_EQ(codes[i], std::vector<std::string>{payloads[i]});
    }
  }
}

// The label pages are written without cairo; they must look as cairo drew the same calls. Rendered at
// 300 dpi, pixels differ only in the antialiasing of text: cairo rounds glyph widths, so the end of a long
// line stands up to a pixel from where the exact widths put it, and it rounds coordinates to 0.001 pt, which
// can move the edge of a line by a pixel. Averaged over squares of 6 x 6 pixels (half a point) no square
// differs by more than a quarter of black, and the whole page holds as much ink.
TEST_F(LabelPdf, PagesLookAsCairoDrawsThem) {
  ZV_REQUIRE_PDF_TOOLS();
  // The three pages cover different drawing paths: a program name with Polish letters; no program,
  // a long name that must shrink, all four edges and a copy mark; and a very flat outline with a
  // dense code and unusual characters in the notes.
  std::vector<Value> labels{full_record(), full_record(), full_record()};
  labels[0]["cnc_filename"] = "Półka_łączona_12.nc";
  labels[1]["cnc_filename"] = "";
  labels[1]["name"] = "Bardzo długa nazwa elementu, która musi się zmieścić: ŻÓŁTA ŁĄKA źdźbło ćma";
  labels[1]["banded_edges"] = Value::parse(R"(["L", "G", "P", "D"])");
  labels[1]["copy_number"] = 2;
  labels[1]["quantity"] = 4;
  labels[1]["instance_no"] = 3;
  labels[2]["width"] = 2800;
  labels[2]["height"] = 50;
  labels[2]["qr"] = std::string(400, 'Q');
  labels[2]["notes"] = "Zażółć gęślą jaźń – «uwaga» € ✓";
  const auto ours = write(labels_pdf(labels), "ours.pdf");
  // The reference goes through the same draw_label, so a difference comes from how the document is
  // written, not from the layout. Here the caller has to end each page itself, before the next
  // label is drawn.
  PdfDocument cairo(PAGE, PAGE);
  for (const auto& l : labels) {
    draw_label(cairo, l);
    cairo.end_page();
  }
  const auto theirs = write(cairo.finish(), "cairo.pdf");
  testing::expect_qpdf_ok(ours);
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const auto a = testing::render_grey(ours, page, 300);
    const auto b = testing::render_grey(theirs, page, 300);
    // Both images are indexed with the width of `a` below, so unequal sizes must stop the test
    // here.
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    constexpr int kBlock = 6;
    double worst = 0, ink_a = 0, ink_b = 0;
    // Incomplete blocks at the right and bottom are left out. A side has about 945 pixels, or 157
    // blocks and 3 pixels over, and that strip lies outside the frame, which starts 35 pixels in.
    for (int by = 0; by + kBlock <= a.height; by += kBlock) {
      for (int bx = 0; bx + kBlock <= a.width; bx += kBlock) {
        int sa = 0, sb = 0;
        for (int j = 0; j < kBlock; ++j) {
          for (int i = 0; i < kBlock; ++i) {
            const std::size_t at = static_cast<std::size_t>(by + j) * a.width + bx + i;
            // The cast keeps grey values above 127 from turning negative where char is signed.
            // Subtracting from 255 turns brightness into ink, so white adds nothing.
            sa += 255 - static_cast<unsigned char>(a.pixels[at]);
            sb += 255 - static_cast<unsigned char>(b.pixels[at]);
          }
        }
        // The difference of the sums is taken, not the sum of the differences, so ink that moves
        // within a block cancels out. Dividing by 36 brings it back to the scale of one pixel.
        worst = std::max(worst, std::abs(sa - sb) / double(kBlock * kBlock));
        ink_a += sa;
        ink_b += sb;
      }
    }
    // Two blank pages would agree perfectly; this requires the ink of some 19,600 black pixels in
    // the reference.
    EXPECT_GT(ink_b, 5e6);
    EXPECT_LE(worst, 64);
    EXPECT_NEAR(ink_a, ink_b, ink_b * 0.015);
  }
}

TEST_F(LabelPdf, EmptyListIsADocumentWithoutPagesAndNeedsNoFont) {
  ZV_REQUIRE_PDF_TOOLS();
  // With no label to draw, the font file is not asked for, so a path that leads nowhere must not
  // cause an error.
  set_label_font_path(dir / "missing.ttf");
  const auto pdf = write(labels_pdf({}));
  testing::expect_qpdf_ok(pdf);
  EXPECT_EQ(testing::pdf_pages(pdf), 0);
}

TEST(LabelFont, BesideTheProgramFirstThenInItsAssets) {
  zv::testing::TempDir program;
  const auto beside = program / "label-font.ttf";
  const auto assets = program.path() / "assets" / "label-font.ttf";
  EXPECT_EQ(label_font_in(program.path()), assets);  // neither: the error names the assets folder
  std::filesystem::create_directories(assets.parent_path());
  zv::testing::write_text(assets, "a");
  EXPECT_EQ(label_font_in(program.path()), assets);
  zv::testing::write_text(beside, "b");
  EXPECT_EQ(label_font_in(program.path()), beside);
  std::filesystem::remove(beside);
  // A check for mere existence would pick this folder; the result must fall back to the file in
  // the assets.
  std::filesystem::create_directory(beside);  // a folder of that name is no font
  EXPECT_EQ(label_font_in(program.path()), assets);
}

TEST_F(LabelPdf, MissingFontFailsUntilTheFileAppears) {
  // The loaded font is shared by the whole process, so the failure can be seen only if no earlier
  // test has drawn a PDF.
  if (label_font_loaded()) GTEST_SKIP() << "the font was loaded by an earlier test of this process";
  const auto font = dir / "late" / "label-font.ttf";
  set_label_font_path(font);
  // The failure must not be remembered: the same path is tried again below, without another call
  // to set_label_font_path.
  EXPECT_THROW(labels_pdf({full_record()}), std::runtime_error);
  EXPECT_FALSE(label_font_loaded());
  std::filesystem::create_directories(font.parent_path());
  std::filesystem::copy_file(testing::label_font_file(), font);
  EXPECT_FALSE(labels_pdf({full_record()}).empty());
  // Loaded once: the file is not needed again.
  std::filesystem::remove(font);
  EXPECT_FALSE(labels_pdf({full_record()}).empty());
}

TEST_F(LabelPdf, ABrokenLastRecordGivesNoDocument) {
  // The last record has no "qr". The error comes after two good labels, and the caller gets the
  // exception instead of a document with two pages.
  std::vector<Value> labels{full_record(), full_record(), Value::parse(R"({"width": 1})")};
  EXPECT_THROW(labels_pdf(labels), std::invalid_argument);
}

}  // namespace
}  // namespace zv::labels
