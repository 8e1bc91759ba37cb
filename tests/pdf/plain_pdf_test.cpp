/*
 * Pins the exact bytes the plain PDF writer produces, from single drawing operators up to whole
 * documents. Page content is built with PageContent, turned into a stream by finish() and wrapped
 * by assemble_document(); the tests compare each stage with literal strings, and check_xref and
 * object_body locate objects through the file's own offsets. Text is followed separately, from
 * UTF-8 through the Windows-1250 bytes and the font's encoding dictionary. Where external tools
 * are used, they confirm that the finished file parses and that its text can be extracted again.
 */
#include "zelvaro/pdf/plain_pdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf_checks.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/text/utf8.h"

namespace {

using zv::pdf::PageContent;
using zv::pdf::Rgb;
using zv::pdftest::check_xref;
using zv::pdftest::object_body;

// Built once and shared by the tests. The skeleton test only proves that both fonts embed this
// string; what the string says is checked in EncodingAgreesWithTheSharedCodePageTable.
const std::string kFontEncoding = zv::pdf::font_encoding_dictionary();

TEST(PlainPdf, ZeroPageDocumentIsTheFourObjectSkeleton) {
  const std::string doc = zv::pdf::zero_page_document();
  // Header: "%PDF-1.4", LF, "%" and four high bytes, LF: 15 bytes, and the first object right after it.
  ASSERT_GE(doc.size(), 15u);
  EXPECT_EQ(doc.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
  const auto offsets = check_xref(doc);
  // Has to be an ASSERT, because offsets[0] is read next and check_xref can return an empty list.
  ASSERT_EQ(offsets.size(), 4u);
  EXPECT_EQ(offsets[0], 15u);
  EXPECT_EQ(object_body(doc, 1), "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(object_body(doc, 2), "<< /Type /Pages /Kids [] /Count 0 >>");
  EXPECT_EQ(object_body(doc, 3),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding " + kFontEncoding + " >>");
  EXPECT_EQ(object_body(doc, 4),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding " + kFontEncoding + " >>");
  // The byte counts of the skeleton grow by twice the encoding dictionary against the WinAnsi-only form
  // (478 bytes, table at 315); pinned so that any change of the layout shows.
  EXPECT_EQ(kFontEncoding.size(), 664u);
  // The total follows from the table's position: 1611, plus 109 for the table (5 + 4 + 5 entries
  // of 20), 34 for the trailer, 15 for startxref with its number, and 6 for the end marker, gives
  // 1775. A change to the encoding moves the table by twice the difference, so 664, 1611 and 1775
  // have to be updated together.
  EXPECT_EQ(doc.size(), 1775u);
  EXPECT_NE(doc.find("xref\n0 5\n"), std::string::npos);
  EXPECT_TRUE(doc.ends_with("/Root 1 0 R >>\nstartxref\n1611\n%%EOF\n"));
  EXPECT_EQ(doc.compare(1611, 5, "xref\n"), 0);

  zv::testing::TempDir dir;
  zv::testing::write_text(dir / "zero.pdf", doc);
  // Required only here, so the byte checks above have already run and do not depend on qpdf.
  ZV_REQUIRE_TOOL("qpdf");
  zv::pdftest::expect_qpdf_clean(dir / "zero.pdf");
}

TEST(PlainPdf, PagesGetContentThenPageObjects) {
  PageContent a;
  a.tx(24, 18, "pierwsza");
  PageContent b;
  b.rc(10, 10, 100, 50);
  const std::string sa = a.finish();
  const std::string sb = b.finish();
  const std::string doc = zv::pdf::assemble_document({sa, sb}, zv::pdf::kA4MediaBox);

  const auto offsets = check_xref(doc);
  // Four skeleton objects plus two per page. Counting pages from 0, page i has its content in
  // object 5 + 2i and its page object in 6 + 2i, hence Kids 6 and 8. /Size is 9 because it also
  // counts the free entry 0.
  ASSERT_EQ(offsets.size(), 8u);
  EXPECT_EQ(object_body(doc, 2), "<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 >>");
  EXPECT_NE(doc.find("<< /Size 9 /Root 1 0 R >>"), std::string::npos);
  // /Length counts the stream bytes alone; the line feed before "endstream" is not part of it.
  EXPECT_EQ(object_body(doc, 5), "<< /Length " + std::to_string(sa.size()) + " >>\nstream\n" + sa + "\nendstream");
  EXPECT_EQ(object_body(doc, 6),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
            ">> >> /Contents 5 0 R >>");
  EXPECT_EQ(object_body(doc, 7), "<< /Length " + std::to_string(sb.size()) + " >>\nstream\n" + sb + "\nendstream");
  EXPECT_NE(object_body(doc, 8).find("/Contents 7 0 R >>"), std::string::npos);

  // The same pages give the same bytes.
  EXPECT_EQ(doc, zv::pdf::assemble_document({sa, sb}, zv::pdf::kA4MediaBox));
  // media_box_text writes two decimals, while assemble_document copies the box string as given, so
  // "396.0 280.0" keeps its single decimal.
  EXPECT_EQ(zv::pdf::media_box_text(396, 280), "396.00 280.00");
  EXPECT_NE(zv::pdf::assemble_document({sa}, "396.0 280.0").find("/MediaBox [0 0 396.0 280.0]"), std::string::npos);
}

TEST(PlainPdf, PrimitivesWriteTheirLines) {
  PageContent p;
  // col sets the fill colour (rg) and scol the stroke colour (RG). Colours are written with three
  // decimals, coordinates and sizes with two.
  p.col(1, 0.34, 0);
  p.scol(0.07, 0.1, 0.13);
  EXPECT_EQ(p.lines(), (std::vector<std::string>{"1.000 0.340 0.000 rg", "0.070 0.100 0.130 RG"}));

  PageContent t;
  // Without a colour argument the text is 0.08 grey, and the bold flag selects F2 instead of F1.
  // The bullet shows that strings are converted on the way in: it arrives as three UTF-8 bytes and
  // is written as the single byte 0x95.
  t.tx(24, 18, "ZELVARO  •  plan rozkroju", 5.8);
  t.tx(74, 802.89, "ARO", 17, true, Rgb{1, 0.34, 0});
  EXPECT_EQ(t.lines(),
            (std::vector<std::string>{"0.080 0.080 0.080 rg",
                                      "BT /F1 5.80 Tf 1 0 0 1 24.00 18.00 Tm (ZELVARO  \x95  plan rozkroju) Tj ET",
                                      "1.000 0.340 0.000 rg", "BT /F2 17.00 Tf 1 0 0 1 74.00 802.89 Tm (ARO) Tj ET"}));

  PageContent filled;
  // With both colours given, the rectangle is written twice, first filled and then stroked, so the
  // outline lies on top. The outline below passes no colours and gets the stroke alone.
  filled.rc(9, 828.89, 577.28, 4, 0, Rgb{1, 0.34, 0}, Rgb{1, 0.34, 0});
  EXPECT_EQ(filled.lines(), (std::vector<std::string>{"1.000 0.340 0.000 rg", "9.00 828.89 577.28 4.00 re f",
                                                      "1.000 0.340 0.000 RG", "0.00 w 9.00 828.89 577.28 4.00 re S"}));

  PageContent outline;
  outline.rc(1, 2, 3, 4);
  EXPECT_EQ(outline.lines(), (std::vector<std::string>{"0.750 0.750 0.750 RG", "0.50 w 1.00 2.00 3.00 4.00 re S"}));

  PageContent line;
  line.ln(159, 223, 159, 243, 0.45);
  EXPECT_EQ(line.lines(),
            (std::vector<std::string>{"0.400 0.400 0.400 RG", "0.45 w 159.00 223.00 m 159.00 243.00 l S"}));

  // Lines are joined with single line feeds and the stream ends without one.
  EXPECT_EQ(outline.finish(), "0.750 0.750 0.750 RG\n0.50 w 1.00 2.00 3.00 4.00 re S");
  EXPECT_EQ(PageContent().finish(), "");
}

TEST(PlainPdf, NonFiniteNumbersAreRefusedAndLeaveThePageUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PageContent p;
  p.tx(1, 1, "a");
  // One comparison at the end covers all seven refused calls. An operation can write several
  // lines, so its arguments must all be checked before the first line is added; otherwise a bad
  // colour could leave half a rectangle behind.
  const auto before = p.lines();
  EXPECT_THROW(p.tx(nan, 1, "b"), std::invalid_argument);
  EXPECT_THROW(p.tx(1, 1, "b", inf), std::invalid_argument);
  EXPECT_THROW(p.tx(1, 1, "b", 8, false, Rgb{nan, 0, 0}), std::invalid_argument);
  EXPECT_THROW(p.rc(0, 0, inf, 1, 0.5, Rgb{}, Rgb{1, 1, 1}), std::invalid_argument);
  EXPECT_THROW(p.rc(0, 0, 1, 1, 0.5, Rgb{}, Rgb{nan, 1, 1}), std::invalid_argument);
  EXPECT_THROW(p.ln(0, 0, 1, -inf), std::invalid_argument);
  EXPECT_THROW(p.col(0, nan, 0), std::invalid_argument);
  EXPECT_EQ(p.lines(), before);
}

TEST(PlainPdf, EscapeWritesWindows1250Bytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Replacement is per character, not per byte: the four-byte emoji gives one "?", and so does the
  // lone lead byte \xC3 at the end of a string. The literal with \xFF is split because a following
  // "b" would be read as another hex digit.
  const Case cases[] = {
      {"a(b)c\\d", "a\\(b\\)c\\\\d"},
      {"((\\))", "\\(\\(\\\\\\)\\)"},
      // Shared with Windows-1252: Ó ó × — • €.
      {"Ó ó × — • €", "\xD3 \xF3 \xD7 \x97 \x95 \x80"},
      // Polish letters get their Windows-1250 bytes.
      {"ąćęłńśźż", "\xB9\xE6\xEA\xB3\xF1\x9C\x9F\xBF"},
      {"ĄĆĘŁŃŚŹŻ", "\xA5\xC6\xCA\xA3\xD1\x8C\x8F\xAF"},
      // Outside the code page, and bytes that are not UTF-8, become "?".
      {"ñ 字 😀 ß", "? ? ? \xDF"},
      {std::string("a\xFF") + "b\xC3", "a?b?"},
      // Line breaks and other control characters stay inside the literal string.
      {"x\ny\rz\t", "x\ny\rz\t"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zv::pdf::pdf_escape(c.in), c.out) << c.in;
}

TEST(PlainPdf, EncodingAgreesWithTheSharedCodePageTable) {
  // Every code point maps to the same byte as the program's Windows-1250 table, and every byte whose
  // character differs from Windows-1252 is named in the /Differences array.
  for (char32_t cp = 0; cp < 0x3000; ++cp) {
    // The range ends above the highest character of the code page, U+2122, so each mapped
    // character is compared.
    ASSERT_EQ(zv::pdf::windows1250_byte(cp), zv::text::cp1250_byte(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  const auto& enc = kFontEncoding;
  EXPECT_EQ(enc.rfind("<< /BaseEncoding /WinAnsiEncoding /Differences [", 0), 0u);
  // In /Differences a number sets the code of the next name, and the names after it take the
  // following codes. Only some needles therefore carry a number: 185 is 0xB9, the byte the escape
  // test expects for ą.
  for (const char* needle : {"185 /aogonek", "234 /eogonek", "/Lslash", " /lslash", "/zdotaccent", "/Zdotaccent",
                             "140 /Sacute", "/nacute", "/cacute", "/zacute"}) {
    EXPECT_NE(enc.find(needle), std::string::npos) << needle;
  }
  // Bytes that are the same in both code pages are not redefined.
  EXPECT_EQ(enc.find("/Oacute"), std::string::npos);
  EXPECT_EQ(enc.find("/bullet"), std::string::npos);
}

TEST(PlainPdf, PolishTextReadsBackLetterForLetter) {
  ZV_REQUIRE_TOOL("pdftotext");
  ZV_REQUIRE_TOOL("qpdf");
  const std::vector<std::string> texts = {"Strony / krawędzie", "Dąb sonoma (Półka) \\ 18 × 600", "ZAŻÓŁĆ GĘŚLĄ JAŹŃ",
                                          "zażółć gęślą jaźń — €", "Šťěř ďňů Ľĺŕ"};
  PageContent p;
  double y = 800;
  for (const auto& t : texts) {
    // Each text is drawn in both fonts on one baseline, since each font carries its own copy of
    // the encoding.
    p.tx(40, y, t, 11, false);
    p.tx(300, y, t, 11, true);
    y -= 30;
  }
  zv::testing::TempDir dir;
  const auto file = dir / "polish.pdf";
  zv::testing::write_text(file, zv::pdf::assemble_document({p.finish()}, zv::pdf::kA4MediaBox));
  zv::pdftest::expect_qpdf_clean(file);
  const std::string text = zv::pdftest::pdf_text(file);
  for (const auto& t : texts) {
    std::size_t count = 0;
    for (auto pos = text.find(t); pos != std::string::npos; pos = text.find(t, pos + 1)) ++count;
    // Two hits mean that the regular and the bold copy both read back; a fault in one font's
    // encoding would leave one.
    EXPECT_EQ(count, 2u) << t << "\n--- extracted:\n" << text;
  }
}

}  // namespace
