/*
 * Placements built by hand go through the waste-label, blank-card and cutting-plan writers, and
 * the results are checked at several depths: returned records and text lines, raw page content,
 * the object table of the PDF, and pages read back or rendered by external tools. The label tests
 * rest on the free strip left beside or above the placed boxes, so their expected sizes follow
 * from sheet size minus the furthest edge. The last two tests run all three writers against
 * awkward targets and compare what is left on disk afterwards.
 */
#include "zelvaro/app/documents/preview.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

#include <gtest/gtest.h>

#include "../pdf/pdf_checks.h"
#include "layout_builder.h"
#include "zelvaro/app/documents/cutting_plan.h"
#include "zelvaro/pdf/plain_pdf.h"
#include "zelvaro/testing/testing.h"

namespace {

using zv::doctest::box;
using zv::doctest::make_part;
using zv::doctest::PartSpec;
using zv::doctest::place;
using zv::parts::Placement;
using zv::parts::PlacementPtr;

// Sets the three attributes that a default PartSpec leaves empty, so labels made from these parts
// can be told from labels filled with defaults.
PartSpec oak(std::string name, double w, double h) {
  PartSpec s;
  s.name = std::move(name);
  s.width = w;
  s.height = h;
  s.material = "Dąb sonoma";
  s.thickness = 18.0;
  s.grain = true;
  return s;
}

TEST(WasteLabels, PageLinesOfOneLabel) {
  // The fields are sheet, width, height, material, thickness and grain. The height 412.5 lies
  // exactly between two whole numbers and is expected on the page as 412, the even one.
  const zv::app::WasteLabel label{3, 2070, 412.5, "Dąb (sonoma)", 18.0, true};
  const std::string page = zv::app::waste_label_page(label, "Kuchnia \\ 1", "2026-12-16");
  // The page is compared byte for byte, so the drawing order and the number of decimals count too.
  // The letter ą is the single byte B9, and the literal is split after it because a hex escape
  // would otherwise take in the following b. Parentheses and backslashes in the input come out
  // with a backslash in front.
  const std::string expected =
      "0.055 0.078 0.102 rg 0 0 396 280 re f\n"
      "1.000 0.340 0.000 rg 0 268 396 12 re f\n"
      "1.000 1.000 1.000 rg\n"
      "BT /F2 15.00 Tf 1 0 0 1 24.00 238.00 Tm (ZELVARO  \x95  ODPAD UZYTKOWY) Tj ET\n"
      "1.000 0.480 0.120 rg\n"
      "BT /F2 28.00 Tf 1 0 0 1 24.00 188.00 Tm (2070 x 412 mm) Tj ET\n"
      "1.000 1.000 1.000 rg\n"
      "BT /F2 13.00 Tf 1 0 0 1 24.00 154.00 Tm (D\xB9"
      "b \\(sonoma\\)) Tj ET\n"
      "1.000 1.000 1.000 rg\n"
      "BT /F1 11.00 Tf 1 0 0 1 24.00 128.00 Tm (Grubosc: 18 mm) Tj ET\n"
      "1.000 1.000 1.000 rg\n"
      "BT /F1 11.00 Tf 1 0 0 1 24.00 106.00 Tm (Uslojenie: TAK) Tj ET\n"
      "1.000 1.000 1.000 rg\n"
      "BT /F1 10.00 Tf 1 0 0 1 24.00 74.00 Tm (Zlecenie: Kuchnia \\\\ 1) Tj ET\n"
      "1.000 1.000 1.000 rg\n"
      "BT /F1 10.00 Tf 1 0 0 1 24.00 54.00 Tm (Plyta: 3  |  Data: 2026-12-16) Tj ET\n"
      "0.650 0.720 0.770 rg\n"
      "BT /F1 8.00 Tf 1 0 0 1 24.00 26.00 Tm (Regularny prostokat \x97 bez magazynu odpadow w Zelvaro) Tj ET";
  EXPECT_EQ(page, expected);

  // A whole thickness is printed without decimals and a fractional one keeps them: 18.0 gave "18
  // mm" above, 18.5 gives "18.5 mm" here.
  const zv::app::WasteLabel bare{1, 645, 2800, "BEZ_MATERIALU", 18.5, false};
  const std::string other = zv::app::waste_label_page(bare, "P", "2026-01-02");
  EXPECT_NE(other.find("(645 x 2800 mm)"), std::string::npos);
  EXPECT_NE(other.find("(Grubosc: 18.5 mm)"), std::string::npos);
  EXPECT_NE(other.find("(Uslojenie: NIE)"), std::string::npos);
}

TEST(WasteLabels, RecordsPerSheetWithUsableStrip) {
  PartSpec plain;  // no run-time attributes
  // The sheets arrive as 3, 2, 1, 3, so the ascending order of the labels has to come from
  // waste_labels. Sheet 2 leaves 2070 - 2000 = 70 on the right and 2800 - 2750 = 50 on top, both
  // too narrow for a label.
  const std::vector<PlacementPtr> placements = {
      place(oak("A", 1000, 600), 3, 15, 15),    // sheet 3: top strip 2070 x 2185
      box(2, 0, 0, 2000, 2750),                 // sheet 2: nothing usable
      place(plain, 1, 15, 15),                  // sheet 1: defaults
      place(oak("B", 400, 2000), 3, 1025, 15),  // second placement of sheet 3: max_top 2015
  };
  const auto labels = zv::app::waste_labels(placements, 2070, 2800);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].sheet, 1);
  // A part without attributes still gets a label: the material becomes a fixed text, the thickness
  // 0 and the grain true.
  EXPECT_EQ(labels[0].material, "BEZ_MATERIALU");
  EXPECT_EQ(labels[0].thickness, 0.0);
  EXPECT_TRUE(labels[0].grain);
  EXPECT_EQ(labels[1].sheet, 3);
  EXPECT_EQ(labels[1].width, 2070);
  // The two parts of sheet 3 reach 15 + 600 = 615 and 15 + 2000 = 2015. The higher one counts,
  // which leaves 2800 - 2015 = 785 starting at y 2015.
  EXPECT_EQ(labels[1].height, 785);
  EXPECT_EQ(labels[1].x, 0);
  EXPECT_EQ(labels[1].y, 2015);
  EXPECT_EQ(labels[1].material, "Dąb sonoma");
  EXPECT_EQ(labels[1].thickness, 18.0);
}

TEST(WasteLabels, DocumentReadsBackWithPolishLetters) {
  ZV_REQUIRE_TOOL("qpdf");
  ZV_REQUIRE_TOOL("pdftotext");
  zv::testing::TempDir dir;
  const auto file = dir / "ETYKIETY_ODPADY_UZYTKOWE.pdf";
  // Sheet 2 leaves 50 on both sides and gets no label, so sheet 3 lands on page 2. Its strip is
  // 2800 - 2387.5 = 412.5 high.
  const std::vector<PlacementPtr> placements = {place(oak("A", 1000, 600), 1, 15, 15), box(2, 0, 0, 2750, 2750),
                                                place(oak("C", 2800, 2387.5), 3, 0, 0)};
  EXPECT_EQ(zv::app::export_waste_labels_pdf(placements, file, 2800, 2800, "Kuchnia Łódź (2)", 100.0, "2026-12-16"), 2);
  const std::string doc = zv::testing::read_text(file);
  // Two labels give eight objects and one label gives six, as the next test shows: four shared
  // objects plus two for a label. The page objects are therefore 6 and 8.
  EXPECT_EQ(zv::pdftest::check_xref(doc).size(), 8u);
  EXPECT_EQ(zv::pdftest::object_body(doc, 2), "<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 >>");
  EXPECT_NE(zv::pdftest::object_body(doc, 6).find("/MediaBox [0 0 396.0 280.0]"), std::string::npos);
  zv::pdftest::expect_qpdf_clean(file);
  EXPECT_EQ(zv::pdftest::pdf_info(file, "Page size"), "396 x 280 pts");

  const std::string first = zv::pdftest::pdf_text(file, 1);
  // pdftotext gives runs of spaces as one.
  for (const char* want : {"ZELVARO • ODPAD UZYTKOWY", "Dąb sonoma", "Zlecenie: Kuchnia Łódź (2)", "Plyta: 1",
                           "Regularny prostokat — bez magazynu odpadow w Zelvaro", "Grubosc: 18 mm"}) {
    EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
  }
  const std::string second = zv::pdftest::pdf_text(file, 2);
  EXPECT_NE(second.find("Plyta: 3 | Data: 2026-12-16"), std::string::npos) << second;
  EXPECT_NE(second.find("2800 x 412 mm"), std::string::npos) << second;
}

TEST(WasteLabels, OneLabelFileHasSixObjects) {
  zv::testing::TempDir dir;
  const auto file = dir / "one.pdf";
  // The date is left to the writer here, so it is read before and after the call; the document
  // must carry one of the two.
  const std::string day_before = zv::app::local_date_text();
  EXPECT_EQ(zv::app::export_waste_labels_pdf({box(1, 0, 0, 500, 500)}, file, 2070, 2800, "P"), 1);
  const std::string day_after = zv::app::local_date_text();
  const std::string doc = zv::testing::read_text(file);
  const auto offsets = zv::pdftest::check_xref(doc);
  ASSERT_EQ(offsets.size(), 6u);
  // The first object begins at byte 15, behind the file header. The table size 7 below is the six
  // objects plus entry 0, which a PDF reserves for the free list.
  EXPECT_EQ(offsets[0], 15u);
  EXPECT_EQ(zv::pdftest::object_body(doc, 2), "<< /Type /Pages /Kids [6 0 R] /Count 1 >>");
  EXPECT_NE(doc.find("xref\n0 7\n"), std::string::npos);
  // Today's date (either side of a midnight that falls during the call).
  EXPECT_TRUE(doc.find("Data: " + day_before + ")") != std::string::npos ||
              doc.find("Data: " + day_after + ")") != std::string::npos);
  const std::string date = day_after;
  ASSERT_EQ(date.size(), 10u);
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(date[7], '-');
}

TEST(WasteLabels, NoLabelOrBadInputLeavesTheOldFile) {
  zv::testing::TempDir dir;
  const auto file = dir / "labels.pdf";
  EXPECT_EQ(zv::app::export_waste_labels_pdf({}, file, 2070, 2800, "P"), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  // This text is a marker: the calls below either return 0 or throw, and it must survive them all.
  zv::testing::write_text(file, "old");
  // The strips left are 80 and 90, both under the limit of 100, so there is nothing to print.
  EXPECT_EQ(zv::app::export_waste_labels_pdf({box(1, 0, 0, 1990, 2710)}, file, 2070, 2800, "P"), 0);
  EXPECT_EQ(zv::app::export_waste_labels_pdf({box(1, 0, 0, 100, 100)}, file, 0, 0, "P"), 0);
  const double inf = std::numeric_limits<double>::infinity();
  // A size or position that is not finite is an error and not an empty result, so it throws where
  // the cases above return 0.
  EXPECT_THROW(zv::app::export_waste_labels_pdf({box(1, 0, 0, 100, 100)}, file, inf, 2800, "P"), std::invalid_argument);
  EXPECT_THROW(zv::app::export_waste_labels_pdf({box(1, std::nan(""), 0, 100, 100)}, file, 2070, 2800, "P"),
               std::invalid_argument);
  EXPECT_EQ(zv::testing::read_text(file), "old");
}

TEST(BlankCards, LinesOfACard) {
  PartSpec s;
  s.name = "PÓŁKA_1";
  s.source = "/import/NESTING/Dąb/PÓŁKA_1.dxf";
  s.note = "Dociąć ręcznie do 80 × 600 mm";
  const auto part = make_part(s);
  // The placed box is given directly and differs from the part's own 600 x 400; the card prints
  // the placed one. Y 1012.25 is an exact half at one decimal and becomes 1012.2.
  const Placement rotated(part, 2, 15, 1012.25, 90, 600, 80);
  EXPECT_EQ(
      zv::app::blank_card_lines(rotated),
      (std::vector<std::string>{"PÓŁKA_1", "Plik: PÓŁKA_1.dxf", "Plyta: 2", "Pozycja: X 15.0  Y 1012.2",
                                "Obrot: 90 deg", "Wymiar: 600.0 x 80.0 mm", "UWAGA: Dociąć ręcznie do 80 × 600 mm"}));
  // 1234.56 rounds up to 1234.6, and 0.05 gives 0.1 because its binary value is slightly above
  // 0.05. The exact half 80.25 goes to the even digit, 80.2.
  const Placement far(part, 12, 1234.56, 0.05, 0, 80.25, 600);
  const auto lines = zv::app::blank_card_lines(far);
  EXPECT_EQ(lines[3], "Pozycja: X 1234.6  Y 0.1");
  EXPECT_EQ(lines[5], "Wymiar: 80.2 x 600.0 mm");

  // An absent note and an empty one are treated alike: the UWAGA line is dropped and six lines
  // remain.
  for (const std::optional<std::string>& note : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    s.note = note;
    EXPECT_EQ(zv::app::blank_card_lines(Placement(make_part(s), 1, 0, 0, 0, 1, 1)).size(), 6u);
  }
}

TEST(BlankCards, OneImagePagePerPlacement) {
  ZV_REQUIRE_TOOL("qpdf");
  ZV_REQUIRE_TOOL("pdftoppm");
  PartSpec with_note;
  with_note.name = "LISTWA_Z";
  with_note.note = "Dociąć ręcznie do 60 × 300 mm";
  PartSpec without = with_note;
  without.note.reset();
  const std::vector<PlacementPtr> cards = {place(with_note, 1, 15, 15), place(without, 2, 100, 100, 90),
                                           place(with_note, 3, 15, 15)};
  zv::testing::TempDir dir;
  const auto file = dir / "ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf";
  zv::app::export_labels_pdf(cards, file);
  zv::pdftest::expect_qpdf_clean(file);
  EXPECT_EQ(zv::pdftest::pdf_info(file, "Pages"), "3");
  EXPECT_EQ(zv::pdftest::pdf_info(file, "Page size"), "384 x 192 pts");

  // Counts pixels with a red value below 128 in rows y0 to y1 - 1. Columns start at 40 to leave
  // out the frame, which lies left of column 25.
  auto ink_in = [](const zv::pdftest::Raster& r, int y0, int y1) {
    int dark = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 40; x < 700; ++x) dark += r.at(x, y)[0] < 128;
    }
    return dark;
  };
  const auto first = zv::pdftest::render_page(file, 1, 150);
  // 384 x 192 points at 150 dpi are 384 / 72 * 150 = 800 by 400 pixels; the pixel positions below
  // hold for this size only.
  ASSERT_EQ(first.width, 800);
  ASSERT_EQ(first.height, 400);
  EXPECT_LT(first.at(16, 200)[0], 60);     // frame
  EXPECT_GT(first.at(25, 200)[0], 200);    // inside the frame
  EXPECT_GT(ink_in(first, 45, 80), 50);    // first line
  // The text lines sit 48 rows apart: the first band starts at 45, the sixth at 45 + 5 * 48 = 285
  // and the seventh at 333.
  EXPECT_GT(ink_in(first, 333, 370), 50);  // seventh line: the note
  const auto second = zv::pdftest::render_page(file, 2, 150);
  EXPECT_GT(ink_in(second, 285, 320), 50);  // sixth line
  EXPECT_EQ(ink_in(second, 333, 370), 0);   // no note, no seventh line

  // Nothing to print: no file.
  const auto none = dir / "none.pdf";
  zv::app::export_labels_pdf({}, none);
  EXPECT_FALSE(std::filesystem::exists(none));
}

// A named pipe standing where a document goes is refused at once instead of waiting for a reader.
TEST(DocumentWriters, RefuseAPipeAsTarget) {
#ifdef _WIN32
  ZV_LINUX_ONLY("named pipes in the file system are POSIX");
#else
  zv::testing::TempDir dir;
  const auto pipe = dir / "PLAN_ROZKROJU.pdf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::vector<PlacementPtr> one = {box(1, 0, 0, 500, 500)};
  // The message names the file without its folder, and the three writers must give the same text.
  const std::string refused = "Plik PLAN_ROZKROJU.pdf nie jest zwykłym plikiem.";
  EXPECT_EQ(
      zv::testing::error_text<std::invalid_argument>([&] { zv::app::export_operator_pdf(one, pipe, 2070, 2800); }),
      refused);
  EXPECT_EQ(zv::testing::error_text<std::invalid_argument>(
                [&] { zv::app::export_waste_labels_pdf(one, pipe, 2070, 2800, "P"); }),
            refused);
  EXPECT_EQ(zv::testing::error_text<std::invalid_argument>([&] { zv::app::export_labels_pdf(one, pipe); }), refused);
  // The refusal must also leave the pipe in place and not replace it by a document.
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
#endif
}

// Every document replaces what stands at its name: a link is replaced, never written through, and a write
// that fails on a full disk leaves the previous document whole.
TEST(DocumentWriters, ReplaceTheTargetAndKeepTheOldFileWhenAWriteFails) {
  ZV_LINUX_ONLY(
      "symbolic links need a privilege on Windows, and a full disk is stood in for by the POSIX file size limit");
  zv::testing::TempDir dir;
  const std::vector<PlacementPtr> one = {box(1, 0, 0, 500, 500)};
  // The lambdas fix the remaining arguments, so the loop below can treat the three writers alike
  // and vary just the path.
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> writers = {
      {"PLAN_ROZKROJU.pdf", [&](const auto& p) { zv::app::export_operator_pdf(one, p, 2070, 2800); }},
      {"ETYKIETY_ODPADY_UZYTKOWE.pdf",
       [&](const auto& p) { zv::app::export_waste_labels_pdf(one, p, 2070, 2800, "P"); }},
      {"ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf", [&](const auto& p) { zv::app::export_labels_pdf(one, p); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    // A folder for one document alone makes the count of directory entries at the end meaningful;
    // outside.pdf lies one level above and is not counted.
    const auto folder = dir / (std::string("order_") + name);
    std::filesystem::create_directories(folder);
    const auto target = folder / name;
    zv::testing::write_text(dir / "outside.pdf", "not ours");
    std::filesystem::create_symlink(dir / "outside.pdf", target);
    write(target);
    EXPECT_EQ(zv::testing::read_text(dir / "outside.pdf"), "not ours");
    // symlink_status does not follow links, so a link left in place fails here even though it
    // leads to a regular file.
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
    const std::string previous = zv::testing::read_text(target);
    EXPECT_EQ(previous.rfind("%PDF-", 0), 0u);

    std::string error = "<no error>";
    try {
      // The limit of 200 bytes is smaller than the document. The object belongs to the try block
      // and is destroyed before the handler and the checks below run.
      zv::testing::FileSizeLimit full_disk(200);
      write(target);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_NE(error, "<no error>");
    EXPECT_EQ(zv::testing::read_text(target), previous);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
        << "no temporary file left";
  }
}

}  // namespace
