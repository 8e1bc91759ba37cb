#pragma once
// A PDF document written by cairo into memory, page by page, as a Canvas.

#include <memory>
#include <string>

#include "zelvaro/labels/canvas.h"

namespace zv::labels {

class PdfDocument final : public Canvas {
 public:
  // Page size in points. Content streams are compressed.
  PdfDocument(double width_pt, double height_pt);
  ~PdfDocument() override;
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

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
  void save_state() override;
  void restore_state() override;
  void translate(double dx, double dy) override;
  void rotate(double degrees) override;
  void draw_image(const GrayImage& image, double x, double y, double w, double h) override;
  void end_page() override;

  int pages_ended() const;
  // Finishes the document and returns its bytes. Throws when cairo reported an error on the way.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::labels
