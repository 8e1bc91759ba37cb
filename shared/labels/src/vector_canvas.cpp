/*
 * Turns drawing calls into PDF operators, appended as text to one page buffer that end_page hands
 * to the document and then empties. Operands come before their operator, each with a trailing
 * space, so the small number helpers can be chained in front of an operator name. Colours, line
 * width and transformations live in the PDF graphics state, while the chosen font size is kept
 * here, since text output and width sums need it; saving and restoring moves both together. A font
 * has to be selected again on each page before text is drawn.
 */
#include "vector_canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::labels {
namespace {

// Control-point distance of a quarter circle drawn as one cubic Bézier curve, per unit of radius.
constexpr double kQuarterArc = 0.5522847498307936;

// Like cairo's text calls, a text ends at its first NUL.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

VectorCanvas::VectorCanvas(double width_pt, double height_pt, std::shared_ptr<const pdf::TrueTypeFont> label_font)
    : doc_(width_pt, height_pt), font_(std::move(label_font)) {
  if (!font_) throw std::invalid_argument("VectorCanvas: no label font");
  // The resource name is fetched once here; every text block then selects the font by it.
  resource_ = doc_.font_resource(font_);
}

void VectorCanvas::number(double v, int decimals) {
  pdf::append_number(page_, v, decimals);
  page_ += ' ';
}

void VectorCanvas::point(double x, double y) {
  number(x);
  number(y);
}

// Ends the path built so far: B fills and strokes, S strokes, f fills, n drops the path unpainted.
// A PDF path must end with one of these before other drawing starts.
void VectorCanvas::paint(bool stroke, bool fill) {
  page_ += stroke && fill ? "B\n" : stroke ? "S\n" : fill ? "f\n" : "n\n";
}

void VectorCanvas::set_line_width(double w) {
  number(w);
  page_ += "w\n";
}

void VectorCanvas::set_round_joins_and_caps() { page_ += "1 j 1 J\n"; }

void VectorCanvas::set_stroke_color(Rgb c) {
  number(c.r);
  number(c.g);
  number(c.b);
  page_ += "RG\n";
}

void VectorCanvas::set_fill_color(Rgb c) {
  number(c.r);
  number(c.g);
  number(c.b);
  page_ += "rg\n";
}

// Writes nothing to the page: draw_text puts the font and size into each text block itself.
void VectorCanvas::set_font(std::string_view face, double size) {
  if (face != LABEL_FONT_NAME) throw std::logic_error("label pages have the label font only");
  font_set_ = true;
  size_ = size;
}

// Sums plain glyph widths without kerning. Widths of 500 and 600 give 1100, which the callers
// scale: at size 10 that is 11 points.
double VectorCanvas::advance(std::string_view text) const {
  // The glyph widths in thousandths of the size, as the embedded font's widths place them.
  double sum = 0;
  const std::u32string chars = text::to_u32(up_to_nul(text));
  for (const char32_t cp : chars) sum += font_->advance(font_->glyph(cp));
  return sum;
}

double VectorCanvas::string_width(std::string_view text, std::string_view face, double size) {
  if (face != LABEL_FONT_NAME) throw std::logic_error("label pages have the label font only");
  return advance(text) * size / 1000.0;
}

void VectorCanvas::draw_text(double x, double y, std::string_view text, Align align) {
  if (!font_set_) throw std::logic_error("no font selected");
  const std::string_view shown = up_to_nul(text);
  double start = x;
  // x is the left end, the middle or the right end of the text. With a width of 30 and x = 100,
  // centred text starts at 85 and right-aligned text at 70.
  if (align != Align::left) {
    const double w = advance(shown) * size_ / 1000.0;
    start = align == Align::center ? x - w / 2.0 : x - w;
  }
  page_ += "BT /";
  page_ += resource_;
  page_ += ' ';
  number(size_);
  page_ += "Tf ";
  point(start, y);
  page_ += "Td ";
  doc_.append_text(page_, *font_, shown);
  page_ += " Tj ET\n";
}

void VectorCanvas::line(double x1, double y1, double x2, double y2) {
  point(x1, y1);
  page_ += "m ";
  point(x2, y2);
  page_ += "l S\n";
}

void VectorCanvas::rect(double x, double y, double w, double h, bool stroke, bool fill) {
  point(x, y);
  point(w, h);
  page_ += "re ";
  paint(stroke, fill);
}

void VectorCanvas::round_rect(double x, double y, double w, double h, double radius, bool stroke, bool fill) {
  // Limits the radius to half the shorter side so that neighbouring arcs cannot overlap: 40 by 10
  // with radius 8 gives 5.
  const double r = std::min({radius, std::abs(w) / 2.0, std::abs(h) / 2.0});
  if (r <= 0) {
    rect(x, y, w, h, stroke, fill);
    return;
  }
  const double k = kQuarterArc * r;
  // Counter-clockwise from the start of the lower-right corner; each corner a quarter circle.
  point(x + w - r, y);
  page_ += "m ";
  point(x + w - r + k, y);
  point(x + w, y + r - k);
  point(x + w, y + r);
  page_ += "c ";
  point(x + w, y + h - r);
  page_ += "l ";
  point(x + w, y + h - r + k);
  point(x + w - r + k, y + h);
  point(x + w - r, y + h);
  page_ += "c ";
  point(x + r, y + h);
  page_ += "l ";
  point(x + r - k, y + h);
  point(x, y + h - r + k);
  point(x, y + h - r);
  page_ += "c ";
  point(x, y + r);
  page_ += "l ";
  point(x, y + r - k);
  point(x + r - k, y);
  point(x + r, y);
  // The bottom edge has no line of its own: h closes the path back to its starting point and draws
  // it.
  page_ += "c h ";
  paint(stroke, fill);
}

void VectorCanvas::fill_cells(double x, double y, double side, int n, const std::vector<std::uint8_t>& cells) {
  // Must precede the division by n below.
  if (n <= 0) return;
  if (cells.size() < static_cast<std::size_t>(n) * n) throw std::invalid_argument("grid cells missing");
  // One unit per cell: cell (row r, column k) is the unit square at (k, n - 1 - r). Each square is filled
  // on its own: viewers and printer drivers (poppler, Acrobat) align the edges of a lone rectangle with the
  // device pixels, which keeps the modules sharp at label printer resolutions.
  const double step = side / n;
  // This q and the Q at the end stay within the call, so depth_ does not count them.
  page_ += "q ";
  // Six decimals, because a rounding error in the step is multiplied by the cell's index.
  number(step, 6);
  page_ += "0 0 ";
  number(step, 6);
  number(x, 6);
  number(y, 6);
  page_ += "cm\n";
  for (int r = 0; r < n; ++r) {
    const std::string row = text::integer(n - 1 - r);
    for (int k = 0; k < n; ++k) {
      if (!cells[static_cast<std::size_t>(r) * n + k]) continue;
      page_ += text::integer(k);
      page_ += ' ';
      page_ += row;
      page_ += " 1 1 re f\n";
    }
  }
  page_ += "Q\n";
}

void VectorCanvas::save_state() {
  page_ += "q\n";
  ++depth_;
  // The Q operator cannot bring back size_ and font_set_, so they get their own stack, as deep as
  // depth_.
  font_stack_.emplace_back(font_set_, size_);
}

void VectorCanvas::restore_state() {
  if (depth_ == 0) throw std::logic_error("restore without save");
  page_ += "Q\n";
  --depth_;
  font_set_ = font_stack_.back().first;
  size_ = font_stack_.back().second;
  font_stack_.pop_back();
}

void VectorCanvas::translate(double dx, double dy) {
  page_ += "1 0 0 1 ";
  point(dx, dy);
  page_ += "cm\n";
}

// Positive angles turn counter-clockwise about the current origin; 90 degrees gives the matrix 0 1
// -1 0. To turn about another point, translate there first.
void VectorCanvas::rotate(double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  number(c, 6);
  number(s, 6);
  number(-s, 6);
  number(c, 6);
  page_ += "0 0 cm\n";
}

void VectorCanvas::draw_image(const GrayImage&, double, double, double, double) {
  throw std::logic_error("label pages draw no images");
}

void VectorCanvas::end_page() {
  // Closes saves still open, since q and Q must balance within a page.
  for (; depth_ > 0; --depth_) page_ += "Q\n";
  font_stack_.clear();
  doc_.add_page(page_);
  page_.clear();
  font_set_ = false;
  size_ = 0;
}

std::string VectorCanvas::finish() { return doc_.finish(); }

}  // namespace zv::labels
