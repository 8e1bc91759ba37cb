#include "zelvaro/pdf/raster_pages.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/files.h"
#include "zelvaro/text/utf8.h"

namespace zv::pdf {
namespace {

void check(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string(what) + ": " + cairo_status_to_string(status));
  }
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::string*>(closure);
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Writes cairo's output to the temporary file; the first failure is kept and reported by the writer.
struct FileSink {
  platform::FileHandle* file = nullptr;
  std::exception_ptr error;
};

cairo_status_t append_to_file(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<FileSink*>(closure);
  if (sink->error) return CAIRO_STATUS_WRITE_ERROR;
  try {
    platform::write_all(*sink->file, std::string_view(reinterpret_cast<const char*>(data), length));
  } catch (...) {
    sink->error = std::current_exception();
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

}  // namespace

struct RasterPage::Impl {
  SurfacePtr surface;
  ContextPtr cr;
  int width = 0;
  int height = 0;
};

RasterPage::RasterPage(int width_px, int height_px) : impl_(std::make_unique<Impl>()) {
  if (width_px <= 0 || height_px <= 0) throw std::invalid_argument("Nieprawidłowy rozmiar obrazu strony.");
  impl_->width = width_px;
  impl_->height = height_px;
  impl_->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_px, height_px));
  check(cairo_surface_status(impl_->surface.get()), "cairo image");
  impl_->cr.reset(cairo_create(impl_->surface.get()));
  check(cairo_status(impl_->cr.get()), "cairo context");
  cairo_set_source_rgb(impl_->cr.get(), 1, 1, 1);
  cairo_paint(impl_->cr.get());
}

RasterPage::~RasterPage() = default;
RasterPage::RasterPage(RasterPage&&) noexcept = default;
RasterPage& RasterPage::operator=(RasterPage&&) noexcept = default;

int RasterPage::width() const { return impl_->width; }
int RasterPage::height() const { return impl_->height; }

void RasterPage::frame(int x0, int y0, int x1, int y1, int line_width, const Rgb& colour) {
  cairo_t* cr = impl_->cr.get();
  const double half = line_width / 2.0;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr, line_width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  // The band of each side covers line_width pixels inwards from the rectangle's outer pixels.
  cairo_rectangle(cr, x0 + half, y0 + half, (x1 + 1 - half) - (x0 + half), (y1 + 1 - half) - (y0 + half));
  cairo_stroke(cr);
  cairo_restore(cr);
  check(cairo_status(cr), "cairo frame");
}

void RasterPage::text(double x, double y, std::string_view utf8, double size_px, const Rgb& colour) {
  cairo_t* cr = impl_->cr.get();
  // cairo refuses a string that is not valid UTF-8 (and then stays in error), so each bad byte is drawn
  // as U+FFFD. It also wants a NUL-terminated string: text stops at an embedded NUL.
  const std::string s = zv::text::is_valid_utf8(utf8) ? std::string(utf8) : zv::text::decode_utf8_replace(utf8);
  cairo_save(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size_px);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_move_to(cr, x, y + fe.ascent);
  cairo_show_text(cr, s.c_str());
  cairo_restore(cr);
  check(cairo_status(cr), "cairo text");
}

std::array<std::uint8_t, 3> RasterPage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) throw std::out_of_range("pixel");
  cairo_surface_flush(impl_->surface.get());
  const unsigned char* data = cairo_image_surface_get_data(impl_->surface.get());
  const int stride = cairo_image_surface_get_stride(impl_->surface.get());
  std::uint32_t v;
  std::memcpy(&v, data + y * stride + x * 4, 4);
  return {static_cast<std::uint8_t>((v >> 16) & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
          static_cast<std::uint8_t>(v & 0xFF)};
}

std::string raster_pages_document(const std::vector<RasterPage>& pages, double dpi) {
  if (pages.empty()) throw std::invalid_argument("Brak stron do zapisania w dokumencie PDF.");
  if (!std::isfinite(dpi) || dpi <= 0) throw std::invalid_argument("Nieprawidłowa rozdzielczość strony.");
  const double scale = 72.0 / dpi;
  std::string bytes;
  const auto& first = *pages.front().impl_;
  SurfacePtr pdf(
      cairo_pdf_surface_create_for_stream(append_to_string, &bytes, first.width * scale, first.height * scale));
  check(cairo_surface_status(pdf.get()), "cairo pdf");
  ContextPtr cr(cairo_create(pdf.get()));
  check(cairo_status(cr.get()), "cairo pdf context");
  for (const auto& page : pages) {
    const auto& p = *page.impl_;
    cairo_pdf_surface_set_size(pdf.get(), p.width * scale, p.height * scale);
    cairo_surface_flush(p.surface.get());
    cairo_save(cr.get());
    cairo_scale(cr.get(), scale, scale);
    cairo_set_source_surface(cr.get(), p.surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
    cairo_paint(cr.get());
    cairo_restore(cr.get());
    cairo_show_page(cr.get());
    check(cairo_status(cr.get()), "cairo pdf page");
  }
  cr.reset();
  cairo_surface_finish(pdf.get());
  check(cairo_surface_status(pdf.get()), "cairo pdf finish");
  return bytes;
}

}  // namespace zv::pdf

namespace zv::pdf {

struct RasterPdfFile::Impl {
  std::filesystem::path target;
  platform::TempFile temp;
  FileSink sink;
  double scale = 1.0;
  SurfacePtr pdf;
  ContextPtr cr;
  bool finished = false;

  void rethrow_sink() const {
    if (sink.error) std::rethrow_exception(sink.error);
  }
};

RasterPdfFile::RasterPdfFile(const std::filesystem::path& target, double dpi) : impl_(std::make_unique<Impl>()) {
  if (!std::isfinite(dpi) || dpi <= 0) throw std::invalid_argument("Nieprawidłowa rozdzielczość strony.");
  fs::require_regular_target(target);
  impl_->target = target;
  impl_->scale = 72.0 / dpi;
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string prefix(1, '.');
  prefix += fs::to_utf8(target.filename());
  prefix += '.';
  impl_->temp = platform::create_exclusive_temp(dir, prefix, ".tmp", false);
  impl_->sink.file = &impl_->temp.handle;
}

RasterPdfFile::~RasterPdfFile() {
  if (!impl_ || impl_->finished) return;
  impl_->cr.reset();
  if (impl_->pdf) cairo_surface_finish(impl_->pdf.get());
  impl_->pdf.reset();
  impl_->temp.handle = platform::FileHandle();
  std::error_code ec;
  std::filesystem::remove(impl_->temp.path, ec);
}

void RasterPdfFile::add_page(const RasterPage& page) {
  Impl& m = *impl_;
  if (m.finished) throw std::logic_error("RasterPdfFile: document already finished");
  const auto& p = *page.impl_;
  if (!m.pdf) {
    m.pdf.reset(cairo_pdf_surface_create_for_stream(append_to_file, &m.sink, p.width * m.scale, p.height * m.scale));
    check(cairo_surface_status(m.pdf.get()), "cairo pdf");
    m.cr.reset(cairo_create(m.pdf.get()));
    check(cairo_status(m.cr.get()), "cairo pdf context");
  }
  cairo_t* cr = m.cr.get();
  cairo_pdf_surface_set_size(m.pdf.get(), p.width * m.scale, p.height * m.scale);
  cairo_surface_flush(p.surface.get());
  cairo_save(cr);
  cairo_scale(cr, m.scale, m.scale);
  cairo_set_source_surface(cr, p.surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_show_page(cr);
  m.rethrow_sink();
  check(cairo_status(cr), "cairo pdf page");
}

void RasterPdfFile::finish() {
  Impl& m = *impl_;
  if (m.finished) return;
  if (!m.pdf) throw std::invalid_argument("Brak stron do zapisania w dokumencie PDF.");
  m.cr.reset();
  cairo_surface_finish(m.pdf.get());
  m.rethrow_sink();
  check(cairo_surface_status(m.pdf.get()), "cairo pdf finish");
  m.pdf.reset();
  platform::flush_to_device(m.temp.handle);
  m.temp.handle.close();
  platform::replace_file(m.temp.path, m.target);
  m.finished = true;
}

}  // namespace zv::pdf
