#pragma once
// Drawing surface of the label pages. Coordinates are PDF user space: points, origin at the lower-left
// corner of the page, y growing upwards. The part label pages write PDF operators themselves, the working
// labels draw through the cairo document (pdf_document.h); tests use a recording canvas so that every
// position of a page can be checked.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::labels {

// Names under which faces are selected. The label font is the TrueType file of the program's assets;
// the two standard names stand for the fallback faces of the working labels.
inline constexpr std::string_view LABEL_FONT_NAME = "ZelvaroLabel";
inline constexpr std::string_view HELVETICA = "Helvetica";
inline constexpr std::string_view HELVETICA_BOLD = "Helvetica-Bold";

struct Rgb {
  double r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#eeeeee" style colours.
Rgb rgb_hex(std::string_view hex);

enum class Align { left, center, right };

// A grey-scale raster image: one byte per pixel (0 black, 255 white), rows from the top.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void set_line_width(double w) = 0;
  virtual void set_round_joins_and_caps() = 0;
  virtual void set_stroke_color(Rgb c) = 0;
  virtual void set_fill_color(Rgb c) = 0;
  virtual void set_font(std::string_view face, double size) = 0;
  // Advance width of the text in the face at the size, in points.
  virtual double string_width(std::string_view text, std::string_view face, double size) = 0;
  // Text in the current font and fill colour; x is the start, centre or end of the baseline.
  virtual void draw_text(double x, double y, std::string_view text, Align align) = 0;
  virtual void line(double x1, double y1, double x2, double y2) = 0;
  virtual void rect(double x, double y, double w, double h, bool stroke, bool fill) = 0;
  virtual void round_rect(double x, double y, double w, double h, double radius, bool stroke, bool fill) = 0;
  // Fills the set cells of an n x n grid of square cells (row 0 at the top) that covers the square of
  // `side` with its lower-left corner at (x, y). Every cell is its own square, also beside a set neighbour.
  virtual void fill_cells(double x, double y, double side, int n, const std::vector<std::uint8_t>& cells) {
    const double step = side / n;
    for (int r = 0; r < n; ++r) {
      for (int k = 0; k < n; ++k) {
        if (cells[static_cast<std::size_t>(r) * n + k])
          rect(x + k * step, y + side - (r + 1) * step, step, step, false, true);
      }
    }
  }
  virtual void save_state() = 0;
  virtual void restore_state() = 0;
  virtual void translate(double dx, double dy) = 0;
  // Turns the axes counter-clockwise by the angle in degrees.
  virtual void rotate(double degrees) = 0;
  // Paints the image into the rectangle with nearest-neighbour sampling (no smoothing).
  virtual void draw_image(const GrayImage& image, double x, double y, double w, double h) = 0;
  virtual void end_page() = 0;
};

}  // namespace zv::labels
