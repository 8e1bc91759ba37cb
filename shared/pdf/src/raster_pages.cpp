#include "zelvaro/pdf/raster_pages.h"

#include <cairo.h>
#include <zlib.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelvaro/fs/file_set.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::pdf {
namespace {

void check(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string(what) + ": " + cairo_status_to_string(status));
  }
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

namespace {

// The image PDF written object by object: the catalog first, then per page its image, its content stream
// and its page object, and at the end the page tree, the cross-reference table and the trailer. Only the
// page being written is held in memory. The image goes in as 8-bit grey when every pixel is grey (black
// text and frames on white), else as 8-bit RGB, run-length packed and then deflated either way.
class ImagePdfWriter {
 public:
  ImagePdfWriter(std::function<void(std::string_view)> out, double scale) : out_(std::move(out)), scale_(scale) {
    put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    begin_object(1);
    put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets_.resize(2);  // the page tree comes last, under number 2
  }

  void add(cairo_surface_t* surface, int width, int height) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (data == nullptr) throw std::runtime_error("cairo image: no pixel data");

    // Grey first; the first row with a pixel that is not grey starts the page over in RGB.
    raw_.resize(static_cast<std::size_t>(width) * height * 3);
    bool grey = true;
    unsigned char* dst = raw_.data();
    for (int y = 0; y < height && grey; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      std::uint32_t colour = 0;  // not zero once red, green and blue of a pixel differ
      for (int x = 0; x < width; ++x) {
        const std::uint32_t v = row[x];
        colour |= (v ^ (v >> 8)) & 0xFFFF;
        dst[x] = static_cast<unsigned char>(v);
      }
      grey = colour == 0;
      dst += width;
    }
    if (!grey) {
      dst = raw_.data();
      for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
          const std::uint32_t v = row[x];
          *dst++ = static_cast<unsigned char>((v >> 16) & 0xFF);
          *dst++ = static_cast<unsigned char>((v >> 8) & 0xFF);
          *dst++ = static_cast<unsigned char>(v & 0xFF);
        }
      }
    }
    const std::size_t raw_size = static_cast<std::size_t>(dst - raw_.data());
    run_length(raw_size);
    const std::size_t packed_size = deflate_page(runs_.data(), runs_.size());
    const std::size_t image = offsets_.size() + 1;
    begin_object(image);
    std::string head = "<< /Type /XObject /Subtype /Image /Width " + text::integer(width) + " /Height " +
                       text::integer(height) + " /ColorSpace " + (grey ? "/DeviceGray" : "/DeviceRGB") +
                       " /BitsPerComponent 8 /Filter [/FlateDecode /RunLengthDecode] /Length " +
                       text::integer(static_cast<long long>(packed_size)) + " >>\nstream\n";
    put(head);
    put(std::string_view(reinterpret_cast<const char*>(packed_.data()), packed_size));
    put("\nendstream\nendobj\n");

    const std::string w = text::general(width * scale_);
    const std::string h = text::general(height * scale_);
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
    begin_object(image + 1);
    put("<< /Length " + text::integer(static_cast<long long>(content.size())) + " >>\nstream\n" + content +
        "\nendstream\nendobj\n");

    begin_object(image + 2);
    put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject << /Im0 " +
        text::integer(static_cast<long long>(image)) + " 0 R >> >> /Contents " +
        text::integer(static_cast<long long>(image + 1)) + " 0 R >>\nendobj\n");
    pages_.push_back(image + 2);
  }

  void finish() {
    begin_object(2);
    std::string tree = "<< /Type /Pages /Kids [";
    for (std::size_t k = 0; k < pages_.size(); ++k) {
      if (k) tree += ' ';
      tree += text::integer(static_cast<long long>(pages_[k]));
      tree += " 0 R";
    }
    tree += "] /Count " + text::integer(static_cast<long long>(pages_.size())) + " >>\nendobj\n";
    put(tree);
    const std::size_t xref = written_;
    std::string table =
        "xref\n0 " + text::integer(static_cast<long long>(offsets_.size() + 1)) + "\n0000000000 65535 f \n";
    for (const std::size_t off : offsets_) {
      std::string digits = text::integer(static_cast<long long>(off));
      table.append(10 - std::min<std::size_t>(10, digits.size()), '0');
      table += digits;
      table += " 00000 n \n";
    }
    table += "trailer\n<< /Size " + text::integer(static_cast<long long>(offsets_.size() + 1)) +
             " /Root 1 0 R >>\nstartxref\n" + text::integer(static_cast<long long>(xref)) + "\n%%EOF\n";
    put(table);
  }

 private:
  // Packs the first `size` bytes of raw_ into runs_ in the form RunLengthDecode reads: a length byte n
  // followed by n + 1 bytes as they are (n below 128), or by one byte repeated 257 - n times (n above
  // 128); 128 ends the data. Page images are mostly long runs of white, which this shrinks a hundredfold
  // in one cheap pass, so that the deflate after it has little left to do.
  void run_length(std::size_t size) {
    const unsigned char* in = raw_.data();
    runs_.clear();
    std::size_t i = 0;
    while (i < size) {
      // The run of in[i], eight bytes at a time while they all match.
      const std::size_t limit = std::min<std::size_t>(128, size - i);
      const std::uint64_t same = 0x0101010101010101ull * in[i];
      std::size_t run = 1;
      for (std::uint64_t word; run + 8 <= limit; run += 8) {
        std::memcpy(&word, in + i + run, 8);
        if (word != same) break;
      }
      while (run < limit && in[i + run] == in[i]) ++run;
      if (run >= 2) {
        runs_.push_back(static_cast<unsigned char>(257 - run));
        runs_.push_back(in[i]);
        i += run;
        continue;
      }
      // Bytes as they are, up to where a run of three begins.
      const std::size_t start = i;
      while (i < size && i - start < 128 && !(i + 2 < size && in[i] == in[i + 1] && in[i] == in[i + 2])) ++i;
      runs_.push_back(static_cast<unsigned char>(i - start - 1));
      runs_.insert(runs_.end(), in + start, in + i);
    }
    runs_.push_back(128);
  }

  // Deflates the bytes into packed_ (zlib format, as FlateDecode reads it) at the fastest level.
  // The compressor's state is set up once and reset for every page.
  std::size_t deflate_page(const unsigned char* data, std::size_t size) {
    if (!zlib_) {
      auto z = std::make_unique<z_stream>();
      *z = z_stream{};
      if (deflateInit(z.get(), Z_BEST_SPEED) != Z_OK) {
        throw std::runtime_error("Nie można skompresować obrazu strony.");
      }
      zlib_ = std::unique_ptr<z_stream, ZlibEnd>(z.release());
    } else if (deflateReset(zlib_.get()) != Z_OK) {
      throw std::runtime_error("Nie można skompresować obrazu strony.");
    }
    z_stream& z = *zlib_;
    packed_.resize(deflateBound(&z, static_cast<uLong>(size)));
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = packed_.data();
    z.avail_out = static_cast<uInt>(packed_.size());
    const int status = deflate(&z, Z_FINISH);
    if (status != Z_STREAM_END) throw std::runtime_error("Nie można skompresować obrazu strony.");
    return z.total_out;
  }

  struct ZlibEnd {
    void operator()(z_stream* z) const {
      deflateEnd(z);
      delete z;
    }
  };

  void put(std::string_view bytes) {
    out_(bytes);
    written_ += bytes.size();
  }
  void begin_object(std::size_t number) {
    if (offsets_.size() < number) offsets_.resize(number, 0);
    offsets_[number - 1] = written_;
    put(text::integer(static_cast<long long>(number)) + " 0 obj\n");
  }

  std::function<void(std::string_view)> out_;
  double scale_;
  std::size_t written_ = 0;
  std::vector<std::size_t> offsets_;  // of object n at n - 1
  std::vector<std::size_t> pages_;
  std::vector<unsigned char> raw_, runs_, packed_;
  std::unique_ptr<z_stream, ZlibEnd> zlib_;
};

}  // namespace

std::string raster_pages_document(const std::vector<RasterPage>& pages, double dpi) {
  if (pages.empty()) throw std::invalid_argument("Brak stron do zapisania w dokumencie PDF.");
  if (!std::isfinite(dpi) || dpi <= 0) throw std::invalid_argument("Nieprawidłowa rozdzielczość strony.");
  std::string bytes;
  ImagePdfWriter writer([&bytes](std::string_view b) { bytes.append(b); }, 72.0 / dpi);
  for (const auto& page : pages) {
    const auto& p = *page.impl_;
    writer.add(p.surface.get(), p.width, p.height);
  }
  writer.finish();
  return bytes;
}

}  // namespace zv::pdf

namespace zv::pdf {

struct RasterPdfFile::Impl {
  fs::FileSet save;
  fs::FileSet::Id file = 0;
  std::optional<ImagePdfWriter> writer;
  double scale = 1.0;
  bool finished = false;
};

RasterPdfFile::RasterPdfFile(const std::filesystem::path& target, double dpi) : impl_(std::make_unique<Impl>()) {
  if (!std::isfinite(dpi) || dpi <= 0) throw std::invalid_argument("Nieprawidłowa rozdzielczość strony.");
  fs::require_regular_target(target);
  impl_->scale = 72.0 / dpi;
  impl_->file = impl_->save.add(target, fs::single_file_options(target));
}

// A writer that is not finished leaves the target as it was: its file set removes the temporary file.
RasterPdfFile::~RasterPdfFile() {
  if (impl_) impl_->writer.reset();
}

void RasterPdfFile::add_page(const RasterPage& page) {
  Impl& m = *impl_;
  if (m.finished) throw std::logic_error("RasterPdfFile: document already finished");
  if (!m.writer) {
    m.writer.emplace([&m](std::string_view bytes) { m.save.write(m.file, bytes); }, m.scale);
  }
  const auto& p = *page.impl_;
  m.writer->add(p.surface.get(), p.width, p.height);
}

void RasterPdfFile::finish() {
  Impl& m = *impl_;
  if (m.finished) return;
  if (!m.writer) throw std::invalid_argument("Brak stron do zapisania w dokumencie PDF.");
  m.writer->finish();
  m.writer.reset();
  m.save.commit();
  m.finished = true;
}

}  // namespace zv::pdf
