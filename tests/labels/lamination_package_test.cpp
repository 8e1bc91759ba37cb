// The lamination package folders and the working labels of the layer blanks.

#include <gtest/gtest.h>

#include <clocale>
#include <nlohmann/json.hpp>

#include "pdf_tools.h"
#include "recording_canvas.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/labels/laminated_elements.h"

namespace zv::labels {
namespace {

using json::Value;
namespace stdfs = std::filesystem;

// Builds a w by h rectangular part in millimetres and splits it into layers by the recipe. The
// part goes in as a shared pointer, so what expand_laminated_parts stores, such as the set id read
// by the first test, is visible on the returned part. Callers pass a thickness equal to the sum of
// the layers: "18 + 3 HDF + 18" goes with 39.
parts::PartPtr laminated_part(const std::string& recipe, double thickness, const std::string& name = "12 Bok",
                              double w = 596, double h = 720) {
  parts::Contour c;
  c.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  auto p = std::make_shared<parts::Part>(name, zv::fs::from_utf8("/zlecenie/NESTING/Dąb/12.dxf"),
                                         std::vector<parts::Contour>{c}, w, h, 0.0, 0.0);
  // The material text has to match the key used in settings below, since the thickness, the grain
  // flag and the recipe are filed under that name.
  p->attrs.material = "Dąb";
  Value settings = Value::object();
  settings["Dąb"] = {
      {"thickness", thickness}, {"grain", true}, {"lamination", {{"enabled", true}, {"recipe", recipe}}}};
  expand_laminated_parts({p}, settings);
  return p;
}

// GoogleTest builds a new fixture for each test, so tests don't share a directory. The font path
// is process-wide and is set again before each test, which undoes the missing path that the
// standard-faces test leaves behind.
class LaminationPackageTest : public ::testing::Test {
 protected:
  void SetUp() override { set_label_font_path(testing::label_font_file()); }
  zv::testing::TempDir dir;
};

TEST_F(LaminationPackageTest, ThreeLayerPartGivesTheWholePackage) {
  auto part = laminated_part("18 + 3 HDF + 18", 39);
  // Neither of these two directory levels is created here, so the call also has to create the
  // missing parents.
  const auto root = dir / "Zlecenie" / "Elementy pogrubiane";
  const auto pkg = write_lamination_documents({part}, root);

  const char* names[] = {"01 Nestingi warstw",     "02 Etykiety robocze",
                         "03 Listy kompletacyjne", "04 Projekty CAM - obrobka finalna",
                         "05 Pliki CNC",           "06 Dokumentacja"};
  const char* keys[] = {"nesting", "labels", "lists", "cam", "cnc", "docs"};
  // A fatal check, because the loop below indexes six entries. The order of the folders matters as
  // well as their names.
  ASSERT_EQ(pkg.folders.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(pkg.folders[i].first, keys[i]);
    EXPECT_EQ(pkg.folders[i].second, root / names[i]);
    EXPECT_TRUE(stdfs::is_directory(root / names[i]));
  }
  // These two folders start out empty; the other four each receive at least one file, checked
  // below.
  EXPECT_TRUE(stdfs::is_empty(pkg.folder("nesting")));
  EXPECT_TRUE(stdfs::is_empty(pkg.folder("cam")));

  // The id is taken from the part and spliced into the expected text, so the comparison holds
  // whatever id the expansion assigned.
  const std::string id = *part->attrs.lamination_set_id;
  // The whole text is compared, so key order, indentation, the ".0" on whole numbers, unescaped
  // Polish letters and the absent final newline all count. The blank is the final size plus the
  // allowance on both sides: 596 + 2 * 10 = 616 and 720 + 2 * 10 = 740. A label code joins a
  // prefix, the set id, the working name, index/count and the operation with "|".
  const std::string expected = R"({
  "schema_version": 1,
  "type": "zelvaro_laminated_elements",
  "sets": [
    {
      "set_id": ")" + id + R"(",
      "element_code": "12",
      "element_name": "12 Bok",
      "source": "/zlecenie/NESTING/Dąb/12.dxf",
      "final_width": 596.0,
      "final_height": 720.0,
      "final_thickness": 39.0,
      "allowance_each_side": 10.0,
      "blank_width": 616.0,
      "blank_height": 740.0,
      "status": "Do klejenia",
      "layers": [
        {
          "index": 1,
          "material": "Dąb",
          "thickness": 18.0,
          "grain": true,
          "role": "outer",
          "working_name": "12_W_WAR1",
          "working_label_code": "ZVL2|)" +
                               id + R"(|12_W_WAR1|1/3|NESTING-WYROWNUJACY"
        },
        {
          "index": 2,
          "material": "HDF",
          "thickness": 3.0,
          "grain": false,
          "role": "inner",
          "working_name": "12_W_WAR2",
          "working_label_code": "ZVL2|)" +
                               id + R"(|12_W_WAR2|2/3|NESTING-WYROWNUJACY"
        },
        {
          "index": 3,
          "material": "Dąb",
          "thickness": 18.0,
          "grain": true,
          "role": "outer",
          "working_name": "12_W_WAR3",
          "working_label_code": "ZVL2|)" +
                               id + R"(|12_W_WAR3|3/3|NESTING-WYROWNUJACY"
        }
      ],
      "route": [
        "nesting_warstw",
        "kontrola_kompletu",
        "klejenie_reczne",
        "obrobka_finalna",
        "oklejanie",
        "wiercenie_krawedzi_opcjonalne",
        "kontrola"
      ],
      "damage_rules": {
        "before_gluing": "remake_single_layer",
        "after_gluing": "remake_whole_set_from_final_label"
      }
    }
  ]
})";
  EXPECT_EQ(zv::testing::read_text(pkg.folder("lists") / "LISTA_KOMPLETACYJNA.json"),
            zv::testing::platform_text(expected));
  // The same manifest is written to two folders, so a change in its format shows up in both files.
  EXPECT_EQ(zv::testing::read_text(pkg.folder("docs") / "PROJEKT_POGRUBIENIA.json"),
            zv::testing::platform_text(expected));
  EXPECT_EQ(zv::testing::read_text(pkg.folder("cnc") / "README.txt"),
            zv::testing::platform_text("Programy CNC obróbki finalnej zapisuje wybrany postprocesor CAM.\n"));
  // Building the manifest again from the same part gives an equal value, so the set id must stay
  // with the part and not be made anew on each call.
  EXPECT_EQ(*pkg.manifest, lamination_manifest({part}));

  // Placed after the folder and JSON checks, so those run even where the PDF tools are absent.
  ZV_REQUIRE_PDF_TOOLS();
  const auto pdf = pkg.folder("labels") / "ETYKIETY_ROBOCZE_WARSTW.pdf";
  testing::expect_qpdf_ok(pdf);
  EXPECT_EQ(testing::pdf_pages(pdf), 3);
  // 80 mm * 72 / 25.4 = 226.772 points, so the page is an 80 mm square.
  EXPECT_EQ(testing::pdfinfo_field(pdf, "Page size"), "226.772 x 226.772 pts");
  const std::string text = testing::pdf_text(pdf);
  // The blank size carries the thickness of its own layer (3 for the middle one), while the
  // finished size carries the total of 39.
  for (const char* t : {"ELEMENT POGRUBIANY", "WARSTWA 1 / 3", "WARSTWA 3 / 3", "616 x 740 x 3 mm", "596 x 720 x 39 mm",
                        "USŁOJENIE →", "BEZ USŁOJENIA", "UKŁAD SKLEJANIA", "ŚRODEK", "GÓRNA", "DOLNA",
                        "NESTING WYRÓWNUJĄCY", "POTWIERDŹ KOMPLET", "12_W_WAR2"}) {
    EXPECT_NE(text.find(t), std::string::npos) << t;
  }
  EXPECT_NE(testing::pdf_fonts(pdf).find("DejaVuSans"), std::string::npos);
  const auto codes = testing::qr_payloads(pdf, dir / "png");
  // One entry per page, and each entry must be a list with exactly one payload. The payload equals
  // the working_label_code of that layer in the manifest, which ties a scanned label back to the
  // list.
  ASSERT_EQ(codes.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(codes[i], std::vector<std::string>{"ZVL2|" + id + "|12_W_WAR" + n + "|" + n + "/3|NESTING-WYROWNUJACY"});
  }
}

TEST_F(LaminationPackageTest, SecondRunReplacesItsFilesAndKeepsOthers) {
  const auto root = dir / "pkg";
  write_lamination_documents({laminated_part("18 + 18", 36)}, root);
  zv::testing::write_text(root / "01 Nestingi warstw" / "arkusz_1.dxf", "keep");
  zv::testing::write_text(root / "04 Projekty CAM - obrobka finalna" / "x.dxf", "keep");
  zv::testing::write_text(root / "05 Pliki CNC" / "README.txt", "old");
  // A different element name makes the second run's list distinguishable from the first one's.
  // Files the writer doesn't produce must survive, while its own README, overwritten with "old"
  // above, must be restored.
  const auto pkg = write_lamination_documents({laminated_part("18 + 18", 36, "7 Front")}, root);
  EXPECT_EQ(zv::testing::read_text(root / "01 Nestingi warstw" / "arkusz_1.dxf"), "keep");
  EXPECT_EQ(zv::testing::read_text(root / "04 Projekty CAM - obrobka finalna" / "x.dxf"), "keep");
  EXPECT_EQ(zv::testing::read_text(root / "05 Pliki CNC" / "README.txt"),
            zv::testing::platform_text("Programy CNC obróbki finalnej zapisuje wybrany postprocesor CAM.\n"));
  EXPECT_NE(zv::testing::read_text(root / "03 Listy kompletacyjne" / "LISTA_KOMPLETACYJNA.json").find("7 Front"),
            std::string::npos);
}

TEST_F(LaminationPackageTest, WithoutLaminatedPartsThePackageIsEmptyButComplete) {
  ZV_REQUIRE_PDF_TOOLS();
  const auto pkg = write_lamination_documents({}, dir / "pkg");
  // An empty set list stays on one line as [], unlike the indented arrays of a filled manifest.
  const std::string empty =
      "{\n  \"schema_version\": 1,\n  \"type\": \"zelvaro_laminated_elements\",\n  \"sets\": []\n}";
  EXPECT_EQ(zv::testing::read_text(pkg.folder("lists") / "LISTA_KOMPLETACYJNA.json"),
            zv::testing::platform_text(empty));
  const auto pdf = pkg.folder("labels") / "ETYKIETY_ROBOCZE_WARSTW.pdf";
  testing::expect_qpdf_ok(pdf);
  // With no layers the PDF is still written and still passes qpdf, but it has no pages.
  EXPECT_EQ(testing::pdf_pages(pdf), 0);
}

TEST_F(LaminationPackageTest, AFileInPlaceOfAFolderStopsAfterTheEarlierFolders) {
  const auto root = dir / "pkg";
  stdfs::create_directories(root);
  // A plain file takes the name of the third folder, so creating that directory fails. Folders are
  // made in numeric order and aren't rolled back: 01 and 02 remain, and 04 is never reached.
  zv::testing::write_text(root / "03 Listy kompletacyjne", "a file");
  EXPECT_THROW(write_lamination_documents({laminated_part("18 + 18", 36)}, root), stdfs::filesystem_error);
  EXPECT_TRUE(stdfs::is_directory(root / "01 Nestingi warstw"));
  EXPECT_TRUE(stdfs::is_directory(root / "02 Etykiety robocze"));
  EXPECT_FALSE(stdfs::exists(root / "04 Projekty CAM - obrobka finalna"));
}

TEST_F(LaminationPackageTest, StandardFacesStandInForAMissingFont) {
  ZV_REQUIRE_PDF_TOOLS();
  // A font already loaded by an earlier test in the same process would hide the missing path, so
  // the fallback can be exercised only while none is loaded.
  if (label_font_loaded()) GTEST_SKIP() << "the label font is loaded in this process";
  set_label_font_path(dir / "none.ttf");
  const auto pdf = dir / "w.pdf";
  working_labels_pdf(lamination_manifest({laminated_part("18 + 18", 36)}), pdf);
  EXPECT_EQ(testing::pdf_pages(pdf), 2);
  const std::string text = testing::pdf_text(pdf);
  EXPECT_NE(text.find("WARSTWA 2 / 2"), std::string::npos);
  EXPECT_NE(text.find("USŁOJENIE"), std::string::npos);
  EXPECT_EQ(testing::qr_payloads(pdf, dir / "png").size(), 2u);
}

// The working label page, call by call.
constexpr double kPackageMm = 72.0 / 25.4;

// One bar of the gluing diagram: y is its lower edge and h its height, both in millimetres from
// the page bottom. own is true for the darker bar, which marks the layer the label belongs to.
struct Bar {
  double y, h;
  bool own;
  std::string text;
};

// The layer bars of each page (square-cornered filled rectangles) with the text drawn on each.
std::vector<std::vector<Bar>> bars_per_page(const testing::RecordingCanvas& c) {
  // Starts with one open page so that back() is valid before the first end_page. Each end_page
  // opens another, which leaves one empty page after the last; it is dropped before returning.
  std::vector<std::vector<Bar>> pages(1);
  const Rgb own = rgb_hex("#bdbdbd"), other = rgb_hex("#d8d8d8");
  for (std::size_t i = 0; i < c.ops.size(); ++i) {
    const auto& op = c.ops[i];
    if (op.kind == "end_page") pages.emplace_back();
    if (op.kind != "rect") continue;
    EXPECT_TRUE(op.fill_color == own || op.fill_color == other);
    EXPECT_NEAR(op.a, 4.8 * kPackageMm, 1e-9);
    EXPECT_NEAR(op.c, 37 * kPackageMm, 1e-9);
    EXPECT_NEAR(op.line_width, 0.35 * kPackageMm, 1e-9);
    // The caption must be the very next operation after its bar. at() throws if a bar is the last
    // operation, so a missing caption can't read past the end.
    const auto& t = c.ops.at(i + 1);
    EXPECT_EQ(t.kind, "text");
    // 23.3 mm is the middle of the bar: 4.8 + 37 / 2.
    EXPECT_NEAR(t.a, 23.3 * kPackageMm, 1e-9);
    EXPECT_NEAR(t.b, op.b + op.d / 2 - 1.7, 1e-9);  // 1.7 points below the bar's centre
    EXPECT_EQ(t.size, 4.4);
    pages.back().push_back({op.b / kPackageMm, op.d / kPackageMm, op.fill_color == own, t.text});
  }
  pages.pop_back();
  return pages;
}

TEST_F(LaminationPackageTest, GluingDiagramStacksTheLayersFromTheBottom) {
  // Bars and their 0.8 mm gaps fill 21.6 mm, from 11.2 to 32.8, so n bars are 22.4 / n - 0.8 high:
  // 4.8 for four layers. Two layers would give 10.4, but the height is capped at 7. That stack is
  // 2 * 7 + 0.8 = 14.8 high and is centred: 11.2 + (21.6 - 14.8) / 2 = 14.6.
  struct Case {
    int count;
    double bar_h;
    double first_y;
  } cases[] = {{2, 7.0, 14.6}, {3, 22.4 / 3 - 0.8, 11.2}, {4, 4.8, 11.2}, {12, 22.4 / 12 - 0.8, 11.2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.count);
    // Gives count layers of 3 mm, so three layers read "3 + 3 + 3" with a total of 9.
    std::string recipe = "3";
    for (int i = 1; i < k.count; ++i) recipe += " + 3";
    testing::RecordingCanvas c;
    draw_working_labels(c, lamination_manifest({laminated_part(recipe, 3.0 * k.count)}), "F");
    const auto pages = bars_per_page(c);
    ASSERT_EQ(pages.size(), static_cast<std::size_t>(k.count));
    for (int page = 0; page < k.count; ++page) {
      const auto& bars = pages[page];
      ASSERT_EQ(bars.size(), static_cast<std::size_t>(k.count));
      EXPECT_NEAR(bars.front().y, k.first_y, 1e-9);
      for (int b = 0; b < k.count; ++b) {
        // Bottom bar first: the last layer of the set.
        const int index = k.count - b;
        EXPECT_NEAR(bars[b].h, k.bar_h, 1e-9);
        if (b > 0) {
          EXPECT_NEAR(bars[b].y, bars[b - 1].y + k.bar_h + 0.8, 1e-9);
        }
        // Page 0 is the label of layer 1, which is the top bar. With three layers that is b = 2,
        // since index = 3 - 2 = 1.
        EXPECT_EQ(bars[b].own, index == page + 1);
        const std::string word = b == k.count - 1 ? "GÓRNA" : (b == 0 ? "DOLNA" : "ŚRODEK");
        EXPECT_EQ(bars[b].text, "WAR" + std::to_string(index) + "  •  3 mm  •  " + word);
      }
      EXPECT_NEAR(bars.back().y + bars.back().h, k.count == 2 ? 14.6 + 14.8 : 32.8, 1e-9);
    }
  }
}

TEST_F(LaminationPackageTest, WorkingLabelTextsAndPanels) {
  auto part = laminated_part("18 + 3 HDF + 18", 39);
  Value manifest = lamination_manifest({part});
  // The manifest is edited after it is built, which shows that the labels take their sizes from it
  // and not from the part. The values probe number formatting: 640.0 loses its decimals, 420.5
  // keeps them, and 1234567 is shortened to six significant digits as 1.23457e+06.
  manifest["sets"][0]["blank_width"] = 640.0;
  manifest["sets"][0]["blank_height"] = 420.5;
  manifest["sets"][0]["final_width"] = 1234567.0;
  testing::RecordingCanvas c;
  draw_working_labels(c, manifest, "Bold");
  std::vector<testing::Op> first_page;
  for (const auto& op : c.ops) {
    if (op.kind == "end_page") break;
    first_page.push_back(op);
  }
  // Returns a pointer into first_page, so that vector must not change while the result is in use.
  // A missing text is recorded as a failure without ending the test, and the loop below skips it.
  auto find = [&](const std::string& text) -> const testing::Op* {
    for (const auto& op : first_page) {
      if (op.kind == "text" && op.text == text) return &op;
    }
    ADD_FAILURE() << "no text " << text;
    return nullptr;
  };
  // Positions are millimetres from the lower left corner and sizes are points. The x values 62.15
  // and 40 are panel middles: 46.1 + 32.1 / 2 for the QR frame and 1.8 + 76.4 / 2 for the footer.
  // White text belongs to the header and footer panels.
  struct T {
    const char* text;
    double x_mm, y_mm, size;
    bool white;
  } texts[] = {
      {"ELEMENT POGRUBIANY", 3.8, 74.4, 6.2, true},
      {"12", 3.8, 68.2, 19, true},
      {"WARSTWA 1 / 3", 50, 73.3, 7.2, true},
      {"FORMATKA Z NADDATKIEM", 3.5, 61.3, 5.3, false},
      {"12_W_WAR1", 3.5, 55.3, 11.3, false},
      {"WYMIAR WARSTWY", 45, 60.8, 4.8, false},
      {"640 x 420.5 x 18 mm", 45, 56.2, 5.4, false},
      {"USŁOJENIE →", 45, 53.9, 4, false},
      {"WYMIAR GOTOWEGO ELEMENTU:", 3.5, 49.1, 5.2, false},
      {"1.23457e+06 x 720 x 39 mm", 3.5, 44.1, 10.5, false},
      {"UKŁAD SKLEJANIA", 23.3, 35.7, 5.7, false},
      {"NESTING WYRÓWNUJĄCY", 62.15, 35.7, 4.7, false},
      {"ZESKANUJ PO SKLEJENIU", 62.15, 10.3, 3.8, false},
      {"SKLEJ WARSTWY  •  POTWIERDŹ KOMPLET  •  ZESKANUJ QR", 40, 3.45, 4, true},
  };
  for (const auto& t : texts) {
    const auto* op = find(t.text);
    if (!op) continue;
    EXPECT_NEAR(op->a, t.x_mm * kPackageMm, 1e-6) << t.text;
    EXPECT_NEAR(op->b, t.y_mm * kPackageMm, 1e-6) << t.text;
    EXPECT_EQ(op->size, t.size) << t.text;
    EXPECT_EQ(op->face, "Bold");
    EXPECT_EQ(op->fill_color, t.white ? (Rgb{1, 1, 1}) : (Rgb{0, 0, 0})) << t.text;
  }
  // Panels: header, blank (light fill), final, diagram frame, QR frame, footer.
  std::vector<testing::Op> panels;
  for (const auto& op : first_page) {
    if (op.kind == "round_rect") panels.push_back(op);
  }
  ASSERT_EQ(panels.size(), 6u);
  // Each row holds x, y, width, height and corner radius in millimetres, in drawing order. The
  // full-width panels leave equal margins on the 80 mm page: 1.8 + 76.4 + 1.8.
  const double expect[6][5] = {{1.8, 66.2, 76.4, 12, 1.4}, {1.8, 53.2, 76.4, 11.8, 1.4}, {1.8, 42.7, 76.4, 9.2, 1.4},
                               {1.8, 8.3, 43, 32.9, 1.4},  {46.1, 8.3, 32.1, 32.9, 1.4}, {1.8, 1.8, 76.4, 5.2, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(panels[i].a, expect[i][0] * kPackageMm, 1e-6) << i;
    EXPECT_NEAR(panels[i].b, expect[i][1] * kPackageMm, 1e-6) << i;
    EXPECT_NEAR(panels[i].c, expect[i][2] * kPackageMm, 1e-6) << i;
    EXPECT_NEAR(panels[i].d, expect[i][3] * kPackageMm, 1e-6) << i;
    EXPECT_NEAR(panels[i].e, expect[i][4] * kPackageMm, 1e-6) << i;
    EXPECT_NEAR(panels[i].line_width, 0.45 * kPackageMm, 1e-9);
    EXPECT_TRUE(panels[i].stroke);
    EXPECT_EQ(panels[i].fill, i == 0 || i == 1 || i == 5) << i;
  }
  EXPECT_EQ(panels[1].fill_color, rgb_hex("#eeeeee"));
  // The QR image: 19.9 mm square at (52.2, 13.8) mm.
  std::vector<testing::Op> images;
  for (const auto& op : first_page) {
    if (op.kind == "image") images.push_back(op);
  }
  ASSERT_EQ(images.size(), 1u);
  // The image is centred across the QR frame: 52.2 + 19.9 / 2 = 62.15, the same x as the texts
  // above and below it.
  EXPECT_NEAR(images[0].a, 52.2 * kPackageMm, 1e-6);
  EXPECT_NEAR(images[0].b, 13.8 * kPackageMm, 1e-6);
  EXPECT_NEAR(images[0].c, 19.9 * kPackageMm, 1e-6);
  // Layer 2 of the set is inner: no grain.
  int without_grain = 0;
  // Counts over all three pages, unlike the checks above, which look at the first page alone.
  for (const auto& op : c.of_kind("text")) without_grain += op.text == "BEZ USŁOJENIA";
  EXPECT_EQ(without_grain, 1);
  // Two sets of 3 and 2 layers give five pages in order.
  testing::RecordingCanvas five;
  // Pages follow the order of the parts, and the layer count starts again with each set.
  draw_working_labels(five, lamination_manifest({part, laminated_part("18 + 18", 36, "7 Front")}), "F");
  std::vector<std::string> heads;
  for (const auto& op : five.of_kind("text")) {
    if (op.text.rfind("WARSTWA ", 0) == 0) heads.push_back(op.text);
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"WARSTWA 1 / 3", "WARSTWA 2 / 3", "WARSTWA 3 / 3", "WARSTWA 1 / 2",
                                             "WARSTWA 2 / 2"}));
}

}  // namespace
}  // namespace zv::labels

namespace zv::labels {
namespace {

// The desktop program runs under the operator's locale; a Polish one writes decimal commas through printf.
// A long element name must not run into the layer size or the layer count beside it: it shrinks, then is
// cut, measured in the face it is drawn in.
TEST_F(LaminationPackageTest, LongNamesEndBeforeTheColumnBesideThem) {
  auto part = laminated_part("18 + 18", 36, "Szafka4_Wieniec_gorny_narozny_lewy");
  testing::RecordingCanvas c;
  draw_working_labels(c, lamination_manifest({part}), "Bold");
  const double mm = 72.0 / 25.4;
  int checked = 0;
  for (const auto& op : c.ops) {
    if (op.kind == "end_page") break;
    // The search is for capitals because the labels draw the name in upper case.
    if (op.kind != "text" || op.text.find("SZAFKA4") == std::string::npos) continue;
    ++checked;
    // The element code (in the header) ends before the layer count, the working name before the layer size.
    const double right = op.b > 60.0 * mm ? 49.0 : 44.0;
    EXPECT_LE(op.a + c.string_width(op.text, op.face, op.size), right * mm + 1e-9) << op.text << " " << op.size;
    // Shrinking stops at 3.4 points; a name still too wide at that size has to be cut instead.
    EXPECT_GE(op.size, 3.4);
  }
  // Both texts must have been found, otherwise the loop could pass without checking anything.
  EXPECT_EQ(checked, 2);
}

TEST_F(LaminationPackageTest, PolishLocaleChangesNoNumberText) {
  ZV_REQUIRE_PDF_TOOLS();
  // Copied into a string because a later setlocale call may overwrite the buffer the returned
  // pointer refers to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // Systems spell the locale name differently, so both forms are tried. If both fail the locale is
  // unchanged, and skipping before the guard below exists leaves nothing to restore.
  if (!std::setlocale(LC_ALL, "pl_PL.UTF-8") && !std::setlocale(LC_ALL, "pl_PL.utf8")) {
    GTEST_SKIP() << "no Polish locale";
  }
  // Restores the locale on any way out of the test, including a skip or an exception, so later
  // tests in the process don't inherit decimal commas.
  struct Restore {
    std::string locale;
    ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
  } restore{before};
  // The recipe is typed with decimal commas, yet the output must use points. The sizes have
  // fractions so that a separator is always printed: the blank becomes 596.5 + 20 = 616.5 by
  // 720.25 + 20 = 740.25.
  auto part = laminated_part("18,5 + 17,5", 36, "12 Bok", 596.5, 720.25);
  const auto pkg = write_lamination_documents({part}, dir / "pkg");
  const std::string manifest = zv::testing::read_text(pkg.folder("lists") / "LISTA_KOMPLETACYJNA.json");
  EXPECT_NE(manifest.find("\"final_width\": 596.5,"), std::string::npos);
  EXPECT_NE(manifest.find("\"thickness\": 18.5,"), std::string::npos);
  const auto pdf = pkg.folder("labels") / "ETYKIETY_ROBOCZE_WARSTW.pdf";
  testing::expect_qpdf_ok(pdf);
  EXPECT_NE(testing::pdf_text(pdf).find("616.5 x 740.25 x 18.5 mm"), std::string::npos);
  const auto labels = dir / "labels.pdf";
  // The ordinary part labels go through the same check, as a stray comma could spoil both the
  // printed sizes and the numbers in the PDF's own syntax, which qpdf checks.
  Value record = Value::parse(R"({"qr": "ZV1|A|1|W|1", "width": 600.5, "height": 300.25, "thickness": 18.5})");
  zv::testing::write_text(labels, labels_pdf({record}));
  testing::expect_qpdf_ok(labels);
  EXPECT_NE(testing::pdf_text(labels).find("600.5"), std::string::npos);
  EXPECT_EQ(testing::qr_payloads(labels, dir / "png").at(0), std::vector<std::string>{"ZV1|A|1|W|1"});
}

}  // namespace
}  // namespace zv::labels
