#include "zelvaro/pdf/raster_pages.h"

#include <gtest/gtest.h>

#include "pdf_checks.h"
#include "zelvaro/testing/testing.h"

namespace {

using zv::pdf::RasterPage;
using zv::pdf::Rgb;

TEST(RasterPages, FrameCoversItsBandInsideTheRectangle) {
  RasterPage page(800, 400);
  page.frame(15, 15, 785, 385, 4, Rgb{0, 0, 0});
  const std::array<std::uint8_t, 3> black{0, 0, 0}, white{255, 255, 255};
  struct Probe {
    int x, y;
    bool dark;
  };
  const Probe probes[] = {
      {14, 200, false},  {15, 200, true},  {18, 200, true},   {19, 200, false},   // left band
      {781, 200, false}, {782, 200, true}, {785, 200, true},  {786, 200, false},  // right band
      {400, 14, false},  {400, 15, true},  {400, 18, true},   {400, 19, false},   // top band
      {400, 381, false}, {400, 382, true}, {400, 385, true},  {400, 386, false},  // bottom band
      {15, 15, true},    {785, 385, true}, {400, 200, false},
  };
  for (const auto& p : probes) EXPECT_EQ(page.pixel(p.x, p.y), p.dark ? black : white) << p.x << "," << p.y;
}

TEST(RasterPages, TextHangsBelowItsTopLeftCorner) {
  RasterPage page(400, 100);
  page.text(40, 45, "ŁĄKA ŻÓŁW", 22, Rgb{0, 0, 0});
  int top = -1, bottom = -1, left = -1;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (page.pixel(x, y)[0] < 128) {
        if (top < 0) top = y;
        bottom = y;
        if (left < 0 || x < left) left = x;
      }
    }
  }
  // Ink starts at or just below the top-left corner (the accents of Ł, Ż and Ó reach up to the ascent)
  // and stays within one 48 px line.
  EXPECT_GE(top, 45);
  EXPECT_LE(top, 52);
  EXPECT_LT(bottom, 45 + 48);
  EXPECT_GE(left, 40);
  EXPECT_LE(left, 44);
}

TEST(RasterPages, TextThatIsNotUtf8StillPrints) {
  // Names taken from file names may carry stray bytes; the line is drawn with a replacement mark for each
  // bad byte instead of failing the whole document.
  RasterPage page(400, 100);
  page.text(10, 10, "P\xF3\xB3ka \xFF 1", 22, Rgb{0, 0, 0});
  int ink = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 400; ++x) ink += page.pixel(x, y)[0] < 128;
  }
  EXPECT_GT(ink, 100);
  page.text(10, 50, "after", 22, Rgb{0, 0, 0});  // the page stays usable
}

TEST(RasterPages, DocumentHasOnePagePerImageAtTheResolution) {
  ZV_REQUIRE_TOOL("pdfinfo");
  ZV_REQUIRE_TOOL("qpdf");
  std::vector<RasterPage> pages;
  for (int i = 0; i < 3; ++i) {
    RasterPage p(800, 400);
    p.frame(15, 15, 785, 385, 4, Rgb{0, 0, 0});
    pages.push_back(std::move(p));
  }
  zv::testing::TempDir dir;
  const auto file = dir / "cards.pdf";
  zv::testing::write_text(file, zv::pdf::raster_pages_document(pages, 150));
  zv::pdftest::expect_qpdf_clean(file);
  EXPECT_EQ(zv::pdftest::pdf_info(file, "Pages"), "3");
  EXPECT_EQ(zv::pdftest::pdf_info(file, "Page size"), "384 x 192 pts");

  // The image covers the whole page: at 150 dpi the frame is back at its pixel positions.
  const auto r = zv::pdftest::render_page(file, 2, 150);
  ASSERT_EQ(r.width, 800);
  ASSERT_EQ(r.height, 400);
  EXPECT_LT(r.at(16, 200)[0], 60);
  EXPECT_GT(r.at(10, 200)[0], 200);
  EXPECT_GT(r.at(400, 200)[0], 200);

  EXPECT_THROW(zv::pdf::raster_pages_document({}, 150), std::invalid_argument);
  EXPECT_THROW(zv::pdf::raster_pages_document(pages, 0), std::invalid_argument);
}

// Grey pages go in as grey images, any colour makes the page an RGB image; both render back to their
// pixels, colours in their channels.
TEST(RasterPages, GreyAndColourPagesRenderBackToTheirPixels) {
  ZV_REQUIRE_TOOL("pdftoppm");
  ZV_REQUIRE_TOOL("qpdf");
  std::vector<RasterPage> pages;
  pages.emplace_back(200, 100);
  pages.back().frame(10, 10, 189, 89, 4, Rgb{0.5, 0.5, 0.5});
  pages.emplace_back(200, 100);
  pages.back().frame(10, 10, 189, 89, 4, Rgb{1, 0, 0});
  pages.back().frame(30, 30, 169, 69, 4, Rgb{0, 0, 1});
  zv::testing::TempDir dir;
  const auto file = dir / "mixed.pdf";
  const std::string pdf = zv::pdf::raster_pages_document(pages, 150);
  zv::testing::write_text(file, pdf);
  zv::pdftest::expect_qpdf_clean(file);
  EXPECT_NE(pdf.find("/DeviceGray"), std::string::npos);
  EXPECT_NE(pdf.find("/DeviceRGB"), std::string::npos);

  const auto grey = zv::pdftest::render_page(file, 1, 150);
  EXPECT_NEAR(grey.at(11, 50)[0], 128, 3);
  EXPECT_EQ(grey.at(11, 50)[0], grey.at(11, 50)[2]);
  EXPECT_GT(grey.at(100, 50)[0], 250);
  const auto colour = zv::pdftest::render_page(file, 2, 150);
  EXPECT_EQ(colour.at(11, 50), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(colour.at(31, 50), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(colour.at(100, 50), (std::array<int, 3>{255, 255, 255}));
}

// The images are packed losslessly: every pixel comes back, whatever runs of equal bytes the rows hold
// (single pixels, pairs, runs just below, at and above the longest run one code can say, and text). qpdf
// decodes the image streams through both filters.
TEST(RasterPages, ImagesDecodeBackToEveryPixel) {
  ZV_REQUIRE_TOOL("qpdf");
  std::vector<RasterPage> pages;
  for (const Rgb ink : {Rgb{0, 0, 0}, Rgb{0.2, 0.4, 0.9}}) {
    RasterPage p(400, 200);
    int y = 2;
    for (const int length : {1, 2, 3, 127, 128, 129, 130, 256, 257, 398}) {
      p.frame(1, y, length, y, 1, ink);  // a row of `length` inked pixels from x = 1
      y += 3;
    }
    p.frame(0, 0, 399, 199, 1, ink);
    p.text(20, 60, "Dociąć ręcznie do 60 × 300 mm — ŁÓDŹ", 22, ink);
    p.text(20, 110, "iiiiiii lllll ..:..", 9, ink);
    pages.push_back(std::move(p));
  }
  zv::testing::TempDir dir;
  const auto file = dir / "runs.pdf";
  const std::string pdf = zv::pdf::raster_pages_document(pages, 150);
  zv::testing::write_text(file, pdf);
  zv::pdftest::expect_qpdf_clean(file);
  EXPECT_NE(pdf.find("/Filter [/FlateDecode /RunLengthDecode]"), std::string::npos);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    // Objects: catalog, page tree, then image, content and page of each page in turn.
    const auto r = zv::testing::run_command(
        {"qpdf", "--show-object=" + std::to_string(3 + 3 * n), "--filtered-stream-data", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const int channels = n == 0 ? 1 : 3;
    ASSERT_EQ(r.out.size(), 400u * 200u * channels);
    int wrong = 0, inked = 0;
    for (int yy = 0; yy < 200; ++yy) {
      for (int x = 0; x < 400; ++x) {
        const auto want = pages[static_cast<std::size_t>(n)].pixel(x, yy);
        inked += want[2] != 255;
        for (int c = 0; c < channels; ++c) {
          const auto got = static_cast<unsigned char>(r.out[(static_cast<std::size_t>(yy) * 400 + x) * channels + c]);
          wrong += got != want[static_cast<std::size_t>(channels == 1 ? 2 : c)];
        }
      }
    }
    EXPECT_GT(inked, 3000);
    EXPECT_EQ(wrong, 0);
  }
}

// The document without its creation time, which cairo stamps to the second.
std::string without_date(std::string pdf) {
  const auto at = pdf.find("/CreationDate (");
  if (at != std::string::npos) pdf.erase(at, pdf.find(')', at) - at + 1);
  return pdf;
}

TEST(RasterPages, FileWrittenPageByPageMatchesTheDocumentAndAppearsOnlyWhenFinished) {
  auto page = [] {
    RasterPage p(800, 400);
    p.frame(15, 15, 785, 385, 4, Rgb{0, 0, 0});
    p.text(40, 45, "Formatka ŁÓDŹ", 36, Rgb{0, 0, 0});
    return p;
  };
  std::vector<RasterPage> pages;
  pages.push_back(page());
  pages.push_back(page());
  zv::testing::TempDir dir;
  const auto file = dir / "cards.pdf";
  {
    zv::pdf::RasterPdfFile out(file, 150);
    out.add_page(pages[0]);
    out.add_page(pages[1]);
    EXPECT_FALSE(std::filesystem::exists(file));
    out.finish();
  }
  const std::string written = zv::testing::read_text(file);
  EXPECT_TRUE(written == zv::pdf::raster_pages_document(pages, 150) ||
              without_date(written) == without_date(zv::pdf::raster_pages_document(pages, 150)));

  // Given up half-way: the earlier file stays and no temporary file is left beside it.
  {
    zv::pdf::RasterPdfFile out(file, 150);
    out.add_page(pages[0]);
  }
  EXPECT_EQ(zv::testing::read_text(file), written);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);

  EXPECT_THROW(zv::pdf::RasterPdfFile(file, 0), std::invalid_argument);
  zv::pdf::RasterPdfFile empty(dir / "empty.pdf", 150);
  EXPECT_THROW(empty.finish(), std::invalid_argument);
}

}  // namespace
