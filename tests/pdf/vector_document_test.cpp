/*
 * Checks font reading and subsetting, number formatting and PDF building, from single glyph
 * lookups up to a finished document read by outside programs. The tests that need a working font
 * share one parsed copy from label_font(). In the document test the font first gets a resource
 * name, each page's content is built around that name, and finish() closes the document before its
 * structure, text, fonts and pixels are inspected.
 */
#include "zelvaro/pdf/vector_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "pdf_checks.h"
#include "zelvaro/pdf/truetype_font.h"
#include "zelvaro/testing/testing.h"

namespace {

using zv::pdf::TrueTypeFont;
using zv::pdf::VectorDocument;

std::shared_ptr<const TrueTypeFont> label_font() {
  // The function-local static reads and parses the file on the first call; later calls hand out
  // the same font.
  static const auto font = std::make_shared<const TrueTypeFont>(
      zv::testing::read_text(zv::testing::source_dir() / "assets" / "fonts" / "label-font.ttf"));
  return font;
}

TEST(TrueTypeFont, ReadsCharactersWidthsAndNames) {
  const auto& f = *label_font();
  EXPECT_EQ(f.postscript_name(), "DejaVuSans");
  EXPECT_NE(f.glyph(U'A'), 0);
  EXPECT_NE(f.glyph(U'ł'), 0);
  EXPECT_NE(f.glyph(U'…'), 0);
  EXPECT_EQ(f.glyph(U'\U0010FFFD'), 0);  // not in the font: the missing glyph
  // Widths in thousandths of the size: a digit of DejaVu Sans is 1303 of 2048 units.
  EXPECT_NEAR(f.advance(f.glyph(U'0')), 1303 * 1000.0 / 2048, 1e-9);
  EXPECT_EQ(f.advance(f.glyph(U'1')), f.advance(f.glyph(U'0')));
  EXPECT_GT(f.ascent(), 0);
  EXPECT_LT(f.descent(), 0);
}

TEST(TrueTypeFont, RefusesWhatIsNoTrueTypeFont) {
  const std::string program = zv::testing::read_text(zv::testing::source_dir() / "assets" / "fonts" / "label-font.ttf");
  std::string no_glyf = program;
  // Four letters replace four, so no offset in the file shifts and the missing table name is the
  // only difference.
  no_glyf.replace(no_glyf.find("glyf"), 4, "xxxx");  // the outline table's entry renamed
  for (const std::string& bad : {std::string(), std::string("not a font at all, just text"), program.substr(0, 200),
                                 std::string("OTTO") + program.substr(4), no_glyf}) {
    EXPECT_THROW(TrueTypeFont{bad}, std::invalid_argument) << bad.size();
  }
}

TEST(TrueTypeFont, SubsetKeepsTheUsedGlyphsAndTheirPartsUnderTheirNumbers) {
  const auto& f = *label_font();
  // One flag per glyph number, indexed directly by what f.glyph() returns.
  std::vector<bool> used(static_cast<std::size_t>(f.glyph_count()), false);
  for (char32_t cp : std::u32string(U"Łódź ąę…")) used[f.glyph(cp)] = true;
  const std::string subset = f.subset(used);
  EXPECT_LT(subset.size(), 120'000u);
  // The subset reads back as a font with every glyph number and width of the whole one.
  const TrueTypeFont back(subset);
  // Glyphs are not renumbered, so numbers looked up in the whole font can index the subset below.
  EXPECT_EQ(back.glyph_count(), f.glyph_count());
  for (char32_t cp : std::u32string(U"Łódź ąę…")) {
    EXPECT_EQ(back.advance(f.glyph(cp)), f.advance(f.glyph(cp)));
  }
  // Same glyphs, same bytes; the checksum adjustment makes the whole file sum to the magic number.
  EXPECT_EQ(f.subset(used), subset);
  // The sum wraps modulo 2^32 over big-endian words: bytes 00 01 00 00 add 0x00010000. The loop
  // steps by whole words, so it relies on a length that is a multiple of four.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < subset.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | static_cast<unsigned char>(subset[i + k]);
    sum += word;
  }
  EXPECT_EQ(sum, 0xB1B0AFBAu);
}

TEST(VectorDocument, NumbersAreShortAndFinite) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  // Trailing zeros are dropped, 226.7716535 rounds up to 226.7717 at four decimals, and a negative
  // value that rounds to zero must lose its sign.
  for (const Case& c : {Case{12, 4, "12"}, Case{0.5, 4, "0.5"}, Case{-3.25, 4, "-3.25"}, Case{-0.00001, 4, "0"},
                        Case{1.0 / 3, 6, "0.333333"}, Case{226.7716535, 4, "226.7717"}, Case{-1e-17, 6, "0"}}) {
    std::string out;
    zv::pdf::append_number(out, c.v, c.decimals);
    EXPECT_EQ(out, c.text) << c.v;
  }
  std::string out;
  EXPECT_THROW(zv::pdf::append_number(out, std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(zv::pdf::append_number(out, INFINITY), std::invalid_argument);
}

TEST(VectorDocument, PagesWithEmbeddedTextReadBackAndRender) {
  ZV_REQUIRE_TOOL("qpdf");
  ZV_REQUIRE_TOOL("pdftotext");
  ZV_REQUIRE_TOOL("pdffonts");
  ZV_REQUIRE_TOOL("pdftoppm");
  zv::testing::TempDir dir;
  VectorDocument doc(200, 100);
  const auto font = label_font();
  const std::string f = doc.font_resource(font);
  // Asking again for the same font must give the same name, not a second resource.
  EXPECT_EQ(doc.font_resource(font), f);
  // The lone byte FF is not valid UTF-8; page 2 must show U+FFFD in its place.
  for (const char* text : {"Zażółć gęślą jaźń…", "Strona 2 \xFF"}) {
    // append_text() supplies only the string operand, so the font, position and Tj operators are
    // written around it.
    std::string page = "BT /" + f + " 12 Tf 10 40 Td ";
    doc.append_text(page, *font, text);
    page += " Tj ET\n0 0 50 20 re f\n";
    doc.add_page(page);
  }
  EXPECT_EQ(doc.pages(), 2);
  const auto file = dir / "doc.pdf";
  zv::testing::write_text(file, doc.finish());
  // A finished document takes no more pages.
  EXPECT_THROW(doc.add_page(""), std::logic_error);

  zv::pdftest::expect_qpdf_clean(file);
  EXPECT_EQ(zv::pdftest::pdf_info(file, "Pages"), "2");
  EXPECT_EQ(zv::pdftest::pdf_info(file, "Page size"), "200 x 100 pts");
  EXPECT_NE(zv::pdftest::pdf_text(file, 1).find("Zażółć gęślą jaźń…"), std::string::npos);
  EXPECT_NE(zv::pdftest::pdf_text(file, 2).find("Strona 2 \uFFFD"), std::string::npos);
  const auto fonts = zv::testing::run_command({"pdffonts", file.string()});
  EXPECT_NE(fonts.out.find("+DejaVuSans"), std::string::npos) << fonts.out;
  EXPECT_NE(fonts.out.find("CID TrueType"), std::string::npos) << fonts.out;
  EXPECT_NE(fonts.out.find("yes yes yes"), std::string::npos) << fonts.out;  // embedded, subset, to Unicode
  EXPECT_EQ(fonts.err, "");

  // Ink where the text and the square are, none elsewhere.
  const auto r = zv::pdftest::render_page(file, 1, 72);
  // Counts dark pixels in a half-open box. At 72 dpi a point is a pixel, but rows run downwards:
  // the square at heights 0 to 20 of 100 fills rows 80 to 99.
  auto ink = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += r.at(x, y)[0] < 128;
    return n;
  };
  EXPECT_GT(ink(10, 45, 120, 62), 100);     // the text line, baseline at 60 px from the top
  EXPECT_EQ(ink(0, 80, 50, 100), 50 * 20);  // the square, solid
  EXPECT_EQ(ink(60, 0, 200, 30), 0);
}

}  // namespace
