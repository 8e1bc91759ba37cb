#pragma once
// Raster pages drawn with cairo and saved together as one multi-page image PDF.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/pdf/plain_pdf.h"

namespace zv::pdf {

// An RGB raster image that starts white. Coordinates are pixels, origin at the top-left corner, y down;
// pixel (i, j) covers the square from (i, j) to (i + 1, j + 1).
class RasterPage {
 public:
  RasterPage(int width_px, int height_px);
  ~RasterPage();
  RasterPage(RasterPage&&) noexcept;
  RasterPage& operator=(RasterPage&&) noexcept;
  RasterPage(const RasterPage&) = delete;
  RasterPage& operator=(const RasterPage&) = delete;

  int width() const;
  int height() const;

  // A frame `line_width` px wide lying inside the pixel rectangle from (x0, y0) to (x1, y1), both corners
  // included (the first and last rows and columns of the rectangle are painted).
  void frame(int x0, int y0, int x1, int y1, int line_width, const Rgb& colour);
  // One line of text in the sans-serif face at `size_px`, its top-left corner at (x, y): the baseline lies
  // the face's ascent below y. Text is neither wrapped nor shortened; what runs past the edge is cut off.
  void text(double x, double y, std::string_view utf8, double size_px, const Rgb& colour);

  // RGB of one pixel (for checks).
  std::array<std::uint8_t, 3> pixel(int x, int y) const;

 private:
  friend std::string raster_pages_document(const std::vector<RasterPage>& pages, double dpi);
  friend class RasterPdfFile;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A PDF with one page per raster page, in order; each page measures the image at `dpi` (width_px * 72 / dpi
// points) and shows the image over the whole page. Throws std::runtime_error when cairo reports a failure,
// std::invalid_argument for an empty list or a dpi that is not a positive finite number.
std::string raster_pages_document(const std::vector<RasterPage>& pages, double dpi);

// The same document written page by page into a file, so that only the page being drawn is held in memory.
// The pages go into a new temporary file beside the target, which `finish` puts in the target's place; a
// writer destroyed before `finish` removes it, leaving a file at the target as it was. The constructor
// refuses a target that is a named pipe, socket or device (std::invalid_argument) and a dpi that is not a
// positive finite number; cairo failures are std::runtime_error, file-system failures std::system_error.
class RasterPdfFile {
 public:
  RasterPdfFile(const std::filesystem::path& target, double dpi);
  ~RasterPdfFile();
  RasterPdfFile(const RasterPdfFile&) = delete;
  RasterPdfFile& operator=(const RasterPdfFile&) = delete;

  void add_page(const RasterPage& page);
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::pdf
