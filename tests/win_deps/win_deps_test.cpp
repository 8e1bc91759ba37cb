// The Windows builds of the third-party libraries, statically linked as in the programs.
// curl first: it includes winsock2.h, which must come before the windows.h of cairo-win32.h.
#include <curl/curl.h>

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo-win32.h>
#include <cairo.h>
#include <ft2build.h>
#include <geos_c.h>
#include <gtest/gtest.h>
#include <qrencode.h>
#include <zip.h>

#include <cstring>
#include <string>
#include FT_FREETYPE_H

#include "zelvaro/testing/testing.h"

namespace {

// Each linked library is put through a small real job, and the results checked are ones that
// depend on how the library was built, such as an embedded font, the TLS backend or the
// compression method. For cairo, the two callbacks form a loop: append_bytes grows the string
// passed as closure, and read_bytes later hands the same bytes back through a cursor. The tests
// share no state, so they can run in any order.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Borrows the string, which must outlive the cursor. The offset never passes the end, because
// read_bytes moves it only after its length check.
struct ReadCursor {
  const std::string* bytes;
  size_t at;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<ReadCursor*>(closure);
  // The callback cannot report a partial read, so too few remaining bytes is an error and nothing
  // is copied. With 10 bytes, at = 8 and length = 4, the 2 left are less than 4. Subtracting
  // cannot wrap while at stays within the size.
  if (cursor->bytes->size() - cursor->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, cursor->bytes->data() + cursor->at, length);
  cursor->at += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// The static cairo has no DllMain to set up its locks: the first FreeType face used to wait for ever on one.
TEST(WinDeps, CairoWritesFreeTypeTextIntoPdfAndPng) {
  FT_Library ft = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&ft), 0);
  FT_Face face = nullptr;
  const std::string font = zv::testing::source_dir().string() + "/assets/fonts/label-font.ttf";
  ASSERT_EQ(FT_New_Face(ft, font.c_str(), 0, &face), 0) << font;
  cairo_font_face_t* font_face = cairo_ft_font_face_create_for_ft_face(face, 0);

  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &pdf, 200, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_set_font_face(cr, font_face);
  cairo_set_font_size(cr, 14);
  cairo_move_to(cr, 10, 50);
  cairo_show_text(cr, "Zażółć gęślą jaźń");
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  // Finishing writes the remainder of the PDF through append_bytes, so it must come before pdf is
  // inspected.
  cairo_surface_finish(surface);
  EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_NE(pdf.find("/FontFile2"), std::string::npos) << "the TrueType font is not embedded";

  // PNG out and back in: the pixel survives.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 8);
  cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_set_font_face(cr, font_face);
  // With no current point set, the text starts at the origin with its baseline on the top edge,
  // well away from the bottom right pixel sampled below.
  cairo_show_text(cr, "A");
  cairo_destroy(cr);
  std::string png;
  EXPECT_EQ(cairo_surface_write_to_png_stream(image, append_bytes, &png), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(image);
  ReadCursor cursor{&png, 0};
  cairo_surface_t* back = cairo_image_surface_create_from_png_stream(read_bytes, &cursor);
  ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
  cairo_surface_flush(back);
  uint32_t pixel = 0;
  // Row 7, column 15 is the last pixel. Rows are stepped by stride because cairo may pad them: a
  // stride of 64 gives 7 * 64 + 60 = 508. ARGB32 is a native-endian word, so opaque red reads as
  // 0xFFFF0000.
  std::memcpy(&pixel, cairo_image_surface_get_data(back) + cairo_image_surface_get_stride(back) * 7 + 4 * 15, 4);
  EXPECT_EQ(pixel, 0xFFFF0000u);
  cairo_surface_destroy(back);

  // The cairo face uses the FreeType face without owning it, so it is released first, then the
  // face, then the library.
  cairo_font_face_destroy(font_face);
  FT_Done_Face(face);
  FT_Done_FreeType(ft);
}

TEST(WinDeps, CairoDrawsOnTheWin32Surface) {
  cairo_surface_t* surface = cairo_win32_surface_create_with_dib(CAIRO_FORMAT_RGB24, 8, 8);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_move_to(cr, 1, 6);
  cairo_show_text(cr, "w");
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // The image belongs to the Win32 surface, so only the surface is destroyed. The flush before it
  // completes pending drawing before the memory is read.
  cairo_surface_t* image = cairo_win32_surface_get_image(surface);
  ASSERT_NE(image, nullptr);
  uint32_t pixel = 0;
  std::memcpy(&pixel, cairo_image_surface_get_data(image), 4);
  // RGB24 leaves the top byte undefined, hence the mask.
  EXPECT_EQ(pixel & 0xFFFFFFu, 0x0000FFu);
  cairo_surface_destroy(surface);
}

TEST(WinDeps, CurlUsesSchannelAndNothingElseOptional) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_STREQ(info->ssl_version, "Schannel");
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  EXPECT_EQ(info->libz_version, nullptr);
  CURL* easy = curl_easy_init();
  EXPECT_NE(easy, nullptr);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

TEST(WinDeps, ZipRoundTripDeflatesAndKeepsUtf8Names) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* archive = zip_source_buffer_create(nullptr, 0, 0, &error);
  ASSERT_NE(archive, nullptr);
  // Opening takes over one reference and closing drops it. This extra one keeps the written
  // archive alive for the reader.
  zip_source_keep(archive);
  zip_t* writer = zip_open_from_source(archive, ZIP_TRUNCATE, &error);
  ASSERT_NE(writer, nullptr);
  const std::string text(4000, 'x');
  // The final 0 leaves ownership with text, which must live until zip_close reads and compresses
  // it.
  zip_source_t* entry = zip_source_buffer(writer, text.data(), text.size(), 0);
  ASSERT_GE(zip_file_add(writer, "płyta/żółw.txt", entry, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(writer), 0);

  zip_source_keep(archive);  // the reader takes one reference too
  zip_t* reader = zip_open_from_source(archive, ZIP_RDONLY, &error);
  ASSERT_NE(reader, nullptr);
  EXPECT_STREQ(zip_get_name(reader, 0, ZIP_FL_ENC_STRICT), "płyta/żółw.txt");
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(reader, 0, 0, &stat), 0);
  EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
  EXPECT_LT(stat.comp_size, 100u);
  zip_file_t* file = zip_fopen_index(reader, 0, 0);
  ASSERT_NE(file, nullptr);
  // One spare byte exposes an overlong entry: 4001 bytes are requested and exactly 4000 must
  // arrive.
  std::string back(text.size() + 1, '\0');
  EXPECT_EQ(zip_fread(file, back.data(), back.size()), static_cast<zip_int64_t>(text.size()));
  back.resize(text.size());
  EXPECT_EQ(back, text);
  zip_fclose(file);
  zip_close(reader);
  zip_source_free(archive);
}

TEST(WinDeps, QrencodeAndGeos) {
  QRcode* code = QRcode_encodeString("ZLEC-2026-0042", 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  ASSERT_NE(code, nullptr);
  // Version 1 is 21 modules wide: 1 * 4 + 17.
  EXPECT_EQ(code->width, code->version * 4 + 17);
  QRcode_free(code);

  GEOSContextHandle_t geos = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(geos);
  GEOSGeometry* point = GEOSWKTReader_read_r(geos, reader, "POINT (1 2)");
  ASSERT_NE(point, nullptr);
  GEOSGeometry* disc = GEOSBuffer_r(geos, point, 10.0, 32);
  double area = 0;
  ASSERT_EQ(GEOSArea_r(geos, disc, &area), 1);
  // With 32 segments per quarter circle the disc is a 128-sided polygon of area about 314.03,
  // slightly under the true 314.16.
  EXPECT_NEAR(area, 314.0, 0.5);
  GEOSGeom_destroy_r(geos, disc);
  GEOSGeom_destroy_r(geos, point);
  GEOSWKTReader_destroy_r(geos, reader);
  GEOS_finish_r(geos);
}
