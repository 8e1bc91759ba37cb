#pragma once
// The part label pages written straight into PDF operators: paths and texts as the page draws them, the
// label font embedded with the glyphs used, each QR code as one path of module squares filled once.
// Coordinates are PDF user space, as on every canvas. Only the label font is available, and no images.

#include <memory>
#include <string>

#include "zelvaro/labels/canvas.h"
#include "zelvaro/pdf/truetype_font.h"
#include "zelvaro/pdf/vector_document.h"

namespace zv::labels {

class VectorCanvas final : public Canvas {
 public:
  VectorCanvas(double width_pt, double height_pt, std::shared_ptr<const pdf::TrueTypeFont> label_font);

  void set_line_width(double w) override;
  void set_round_joins_and_caps() override;
  void set_stroke_color(Rgb c) override;
  void set_fill_color(Rgb c) override;
  void set_font(std::string_view face, double size) override;
  double string_width(std::string_view text, std::string_view face, double size) override;
  void draw_text(double x, double y, std::string_view text, Align align) override;
  void line(double x1, double y1, double x2, double y2) override;
  void rect(double x, double y, double w, double h, bool stroke, bool fill) override;
  void round_rect(double x, double y, double w, double h, double radius, bool stroke, bool fill) override;
  void fill_cells(double x, double y, double side, int n, const std::vector<std::uint8_t>& cells) override;
  void save_state() override;
  void restore_state() override;
  void translate(double dx, double dy) override;
  void rotate(double degrees) override;
  void draw_image(const GrayImage& image, double x, double y, double w, double h) override;
  void end_page() override;

  // The whole document; the canvas takes no more pages afterwards.
  std::string finish();

 private:
  void number(double v, int decimals = 4);
  void point(double x, double y);
  void paint(bool stroke, bool fill);
  double advance(std::string_view text) const;

  pdf::VectorDocument doc_;
  std::shared_ptr<const pdf::TrueTypeFont> font_;
  std::string resource_;
  std::string page_;
  double size_ = 0;
  bool font_set_ = false;
  int depth_ = 0;
  std::vector<std::pair<bool, double>> font_stack_;
};

}  // namespace zv::labels
