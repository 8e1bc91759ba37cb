/*
 * Draws vector pages through cairo and collects the finished PDF in a string in memory. Colours
 * and font are kept in a state of our own and handed to cairo when something is painted, while
 * line width, joins and transformations go straight to the cairo context. Each page gets a fresh
 * context with the origin at the lower left, so ending a page resets colours, font, line style,
 * transformations and saved states. The calls run in the order construct, draw, end_page for each
 * page, then finish once, which reports the first cairo error seen on the way.
 */
#include "zelvaro/labels/pdf_document.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "font_cache.h"
#include "zelvaro/text/utf8.h"

namespace zv::labels {

// Accepts exactly seven characters, in either letter case, and scales each pair of digits to 0..1:
// "#bdbdbd" gives 189 / 255, about 0.741, for all three parts.
Rgb rgb_hex(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') throw std::invalid_argument("colour must be #rrggbb");
  auto nibble = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    throw std::invalid_argument("colour must be #rrggbb");
  };
  auto comp = [&](int i) { return (nibble(hex[i]) * 16 + nibble(hex[i + 1])) / 255.0; };
  return {comp(1), comp(3), comp(5)};
}

namespace {

// Stroke and fill colours are kept apart here because a cairo context has a single source for
// both. A null face means that no font was chosen since the page began.
struct GState {
  Rgb stroke{0, 0, 0};
  Rgb fill{0, 0, 0};
  cairo_font_face_t* face = nullptr;  // borrowed
  double size = 0.0;
};

// cairo delivers the document in pieces, so each call appends. The closure is Impl::bytes.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

struct PdfDocument::Impl {
  // cairo holds the address of this string from the constructor on, so it must stay in place and
  // outlive the surface.
  std::string bytes;
  double width = 0, height = 0;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  cairo_font_options_t* options = nullptr;
  std::map<std::string, cairo_font_face_t*, std::less<>> toy_faces;
  GState state;
  std::vector<GState> stack;
  int pages = 0;
  cairo_status_t first_error = CAIRO_STATUS_SUCCESS;

  // Members can still be null, when the constructor threw early or finish() has already destroyed
  // the context. Destroying an unfinished surface may still write to `bytes`, which exists until
  // this body ends.
  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
    for (auto& [name, face] : toy_faces) cairo_font_face_destroy(face);
    if (options) cairo_font_options_destroy(options);
  }

  void new_context() {
    if (cr) {
      // The error status dies with the context, so the first one is kept for finish().
      if (first_error == CAIRO_STATUS_SUCCESS) first_error = cairo_status(cr);
      cairo_destroy(cr);
    }
    cr = cairo_create(surface);
    // PDF user space: origin at the lower-left corner, y upwards.
    cairo_translate(cr, 0, height);
    // Turns the y axis upwards; text and images need a second flip to appear upright.
    cairo_scale(cr, 1, -1);
    cairo_set_line_width(cr, 1.0);
    cairo_set_font_options(cr, options);
    state = GState{};
    stack.clear();
    // The new context starts with cairo's own source, so the remembered colour no longer holds.
    source.reset();
  }

  cairo_font_face_t* face_for(std::string_view name) {
    // The label face is not put into toy_faces, because the destructor destroys everything in that
    // map.
    if (name == LABEL_FONT_NAME) return detail::label_font_face();
    auto it = toy_faces.find(name);
    if (it != toy_faces.end()) return it->second;
    const bool bold = name == HELVETICA_BOLD;
    // Names other than the two Helvetica constants are passed on as a family name in normal
    // weight.
    cairo_font_face_t* face =
        cairo_toy_font_face_create(bold || name == HELVETICA ? "Helvetica" : std::string(name).c_str(),
                                   CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    toy_faces.emplace(std::string(name), face);
    return face;
  }

  // Glyphs are drawn upright although user space has y pointing up.
  void apply_font(cairo_font_face_t* face, double size) {
    cairo_set_font_face(cr, face);
    cairo_matrix_t m;
    // The negative y scale cancels the flip of the page; without it the letters would stand on
    // their heads.
    cairo_matrix_init(&m, size, 0, 0, -size, 0, 0);
    cairo_set_font_matrix(cr, &m);
  }

  // Invalid UTF-8 would put the cairo context into an error state that lasts, and later drawing
  // would be lost, so bad bytes are replaced first.
  static std::string valid_text(std::string_view text) {
    return text::is_valid_utf8(text) ? std::string(text) : text::decode_utf8_replace(text);
  }

  // Measures in the font now set on the context, so apply_font must run before it. The advance,
  // unlike the ink width, includes trailing spaces.
  double advance(const std::string& text) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    return ext.x_advance;
  }

  // cairo makes a new pattern for every source colour; repeat fills of one colour reuse it.
  std::optional<Rgb> source;
  // Correct only while `source` mirrors the context: code that changes the cairo source by another
  // way must undo that or reset `source`.
  void set_source(const Rgb& c) {
    if (source && *source == c) return;
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    source = c;
  }

  // Fill goes first so that the outline lies on top with its full width. The preserving calls keep
  // the path for the second step, and the last line drops it so that it cannot join the next
  // shape.
  void paint_path(bool stroke, bool fill) {
    if (fill) {
      set_source(state.fill);
      cairo_fill_preserve(cr);
    }
    if (stroke) {
      set_source(state.stroke);
      cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
  }
};

PdfDocument::PdfDocument(double width_pt, double height_pt) : impl_(std::make_unique<Impl>()) {
  impl_->width = width_pt;
  impl_->height = height_pt;
  impl_->surface = cairo_pdf_surface_create_for_stream(append_to_string, &impl_->bytes, width_pt, height_pt);
  if (cairo_surface_status(impl_->surface) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("Nie można utworzyć dokumentu PDF: ") +
                             cairo_status_to_string(cairo_surface_status(impl_->surface)));
  }
  impl_->options = cairo_font_options_create();
  // With hinting off, text widths are not rounded to whole device units and scale with the font
  // size, which fitting and centring rely on.
  cairo_font_options_set_hint_metrics(impl_->options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(impl_->options, CAIRO_HINT_STYLE_NONE);
  impl_->new_context();
}

// Defined here, where Impl is a complete type, as unique_ptr needs for deleting it.
PdfDocument::~PdfDocument() = default;

void PdfDocument::set_line_width(double w) { cairo_set_line_width(impl_->cr, w); }

void PdfDocument::set_round_joins_and_caps() {
  cairo_set_line_join(impl_->cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(impl_->cr, CAIRO_LINE_CAP_ROUND);
}

// Only stored; the colour reaches cairo at the next painting call.
void PdfDocument::set_stroke_color(Rgb c) { impl_->state.stroke = c; }
void PdfDocument::set_fill_color(Rgb c) { impl_->state.fill = c; }

void PdfDocument::set_font(std::string_view face, double size) {
  impl_->state.face = impl_->face_for(face);
  impl_->state.size = size;
}

// Measures in the given face and size whatever font is selected; the save and restore keep the
// measuring font out of the drawing context.
double PdfDocument::string_width(std::string_view text, std::string_view face, double size) {
  auto& d = *impl_;
  cairo_font_face_t* f = d.face_for(face);
  cairo_save(d.cr);
  d.apply_font(f, size);
  const double w = d.advance(Impl::valid_text(text));
  cairo_restore(d.cr);
  return w;
}

// `y` is the baseline, and `x` is the left end, middle or right end of the text depending on
// `align`. A font must be set again on each page.
void PdfDocument::draw_text(double x, double y, std::string_view text, Align align) {
  auto& d = *impl_;
  if (!d.state.face) throw std::logic_error("no font selected");
  const std::string t = Impl::valid_text(text);
  d.apply_font(d.state.face, d.state.size);
  double start = x;
  if (align != Align::left) {
    const double w = d.advance(t);
    start = align == Align::center ? x - w / 2.0 : x - w;
  }
  d.set_source(d.state.fill);
  cairo_move_to(d.cr, start, y);
  cairo_show_text(d.cr, t.c_str());
  // Showing text leaves a current point behind it, from which a following arc would draw a line.
  cairo_new_path(d.cr);
}

void PdfDocument::line(double x1, double y1, double x2, double y2) {
  auto& d = *impl_;
  cairo_move_to(d.cr, x1, y1);
  cairo_line_to(d.cr, x2, y2);
  d.paint_path(true, false);
}

void PdfDocument::rect(double x, double y, double w, double h, bool stroke, bool fill) {
  auto& d = *impl_;
  cairo_rectangle(d.cr, x, y, w, h);
  d.paint_path(stroke, fill);
}

void PdfDocument::round_rect(double x, double y, double w, double h, double radius, bool stroke, bool fill) {
  auto& d = *impl_;
  // Limits the radius to half the shorter side: a box 2 pt high asked for radius 4 gets 1, and its
  // ends become half circles.
  double r = std::min({radius, std::abs(w) / 2.0, std::abs(h) / 2.0});
  if (r <= 0) {
    rect(x, y, w, h, stroke, fill);
    return;
  }
  constexpr double q = std::numbers::pi / 2.0;
  cairo_new_sub_path(d.cr);
  // The corners run anticlockwise from the lower right; cairo joins one arc to the next with a
  // straight edge, and closing the path adds the bottom edge.
  cairo_arc(d.cr, x + w - r, y + r, r, -q, 0);
  cairo_arc(d.cr, x + w - r, y + h - r, r, 0, q);
  cairo_arc(d.cr, x + r, y + h - r, r, q, 2 * q);
  cairo_arc(d.cr, x + r, y + r, r, 2 * q, 3 * q);
  cairo_close_path(d.cr);
  d.paint_path(stroke, fill);
}

// Both states are saved together: the stack holds colours and font, cairo holds line style and
// transformation. Saves left open at end_page are dropped.
void PdfDocument::save_state() {
  impl_->stack.push_back(impl_->state);
  cairo_save(impl_->cr);
}

void PdfDocument::restore_state() {
  if (impl_->stack.empty()) throw std::logic_error("restore without save");
  impl_->state = impl_->stack.back();
  impl_->stack.pop_back();
  cairo_restore(impl_->cr);
  // cairo is back on an older source that `source` does not describe; without the reset a fill
  // could be skipped and come out in the wrong colour.
  impl_->source.reset();
}

void PdfDocument::translate(double dx, double dy) { cairo_translate(impl_->cr, dx, dy); }

// With y pointing up, a positive angle turns anticlockwise.
void PdfDocument::rotate(double degrees) { cairo_rotate(impl_->cr, degrees * std::numbers::pi / 180.0); }

void PdfDocument::draw_image(const GrayImage& image, double x, double y, double w, double h) {
  auto& d = *impl_;
  if (image.width <= 0 || image.height <= 0) return;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  for (int row = 0; row < image.height; ++row) {
    // Rows are stepped by cairo's stride, which may be larger than four bytes per pixel times the
    // width.
    auto* px = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
    for (int col = 0; col < image.width; ++col) {
      const std::uint32_t v = image.pixels[static_cast<std::size_t>(row) * image.width + col];
      // Repeats the grey value in red, green and blue: 128 becomes 0xFF808080.
      px[col] = 0xFF000000u | (v << 16) | (v << 8) | v;
    }
  }
  cairo_surface_mark_dirty(img);
  cairo_save(d.cr);
  // Row 0 of the image is its top edge.
  cairo_translate(d.cr, x, y + h);
  // Scales one pixel to its share of the target box and flips y, so that rows run down from the
  // top edge at y + h.
  cairo_scale(d.cr, w / image.width, -h / image.height);
  cairo_set_source_surface(d.cr, img, 0, 0);
  // Nearest-neighbour keeps the edges of enlarged pixels sharp, which a QR code needs to be
  // readable.
  cairo_pattern_set_filter(cairo_get_source(d.cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(d.cr, 0, 0, image.width, image.height);
  cairo_fill(d.cr);
  // Also brings back the earlier cairo source, so the colour remembered by set_source still holds.
  cairo_restore(d.cr);
  cairo_surface_destroy(img);
}

void PdfDocument::end_page() {
  auto& d = *impl_;
  cairo_show_page(d.cr);
  ++d.pages;
  d.new_context();
}

int PdfDocument::pages_ended() const { return impl_->pages; }

// The status is read before the context is destroyed, and the surface is finished before the bytes
// are taken, since cairo writes the end of the document at that point. The document cannot be
// drawn on afterwards.
std::string PdfDocument::finish() {
  auto& d = *impl_;
  cairo_status_t st = d.first_error != CAIRO_STATUS_SUCCESS ? d.first_error : cairo_status(d.cr);
  cairo_destroy(d.cr);
  d.cr = nullptr;
  cairo_surface_finish(d.surface);
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(d.surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("Błąd zapisu dokumentu PDF: ") + cairo_status_to_string(st));
  }
  return std::move(d.bytes);
}

}  // namespace zv::labels
