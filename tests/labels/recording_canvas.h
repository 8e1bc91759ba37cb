/*
 * Turns calls on the Canvas interface into a list of Op values kept in call order. Colour, font
 * and line width are held as current state: a setter replaces the value, and a later text or shape
 * call copies what it needs into its own Op, so the style can be read off the drawing itself.
 * Colour and font changes add no Op, while a line width change adds one as well. Coordinates are
 * stored as passed, with translate and rotate standing between them as separate entries.
 */
#pragma once
// A canvas that records every drawing call, with a simple width metric (half the size per character), so
// tests can check positions, sizes and the text fitting of a page without rendering it.

#include <string>
#include <vector>

#include "zelvaro/labels/canvas.h"
#include "zelvaro/text/utf8.h"

namespace zv::labels::testing {

struct Op {
  std::string kind;  // text, line, rect, round_rect, image, save, restore, translate, rotate, end_page, ...
  // The meaning depends on kind: a line holds both end points, a rect holds x, y, width and
  // height, and a round_rect adds its radius in e. A rotate has its angle in a.
  double a = 0, b = 0, c = 0, d = 0, e = 0;
  std::string text;
  Align align = Align::left;
  std::string face;
  double size = 0;
  bool stroke = false, fill = false;
  double line_width = 0;
  Rgb fill_color, stroke_color;
};

class RecordingCanvas : public Canvas {
 public:
  std::vector<Op> ops;

  double char_factor = 0.5;  // width of one character per point of size

  void set_line_width(double w) override {
    lw_ = w;
    ops.push_back(make("line_width", w));
  }
  void set_round_joins_and_caps() override { ops.push_back(make("round_joins")); }
  void set_stroke_color(Rgb c) override { stroke_ = c; }
  void set_fill_color(Rgb c) override { fill_ = c; }
  void set_font(std::string_view face, double size) override {
    face_ = std::string(face);
    size_ = size;
  }
  double string_width(std::string_view text, std::string_view, double size) override {
    // Counts code points, not bytes, so accented letters do not widen a text: "Półka" at size 10
    // gives 5 * 10 * 0.5 = 25, although it takes 7 bytes in UTF-8.
    return static_cast<double>(zv::text::code_point_count(text)) * size * char_factor;
  }
  void draw_text(double x, double y, std::string_view text, Align align) override {
    Op op = make("text", x, y);
    op.text = std::string(text);
    op.align = align;
    op.face = face_;
    op.size = size_;
    op.fill_color = fill_;
    ops.push_back(op);
  }
  void line(double x1, double y1, double x2, double y2) override { push_shape("line", x1, y1, x2, y2, 0, true, false); }
  void rect(double x, double y, double w, double h, bool stroke, bool fill) override {
    push_shape("rect", x, y, w, h, 0, stroke, fill);
  }
  void round_rect(double x, double y, double w, double h, double r, bool stroke, bool fill) override {
    push_shape("round_rect", x, y, w, h, r, stroke, fill);
  }
  void save_state() override { ops.push_back(make("save")); }
  void restore_state() override { ops.push_back(make("restore")); }
  void translate(double dx, double dy) override { ops.push_back(make("translate", dx, dy)); }
  void rotate(double deg) override { ops.push_back(make("rotate", deg)); }
  void draw_image(const GrayImage& img, double x, double y, double w, double h) override {
    // The pixels are not kept; e holds the source image's width, next to the drawn width in c.
    push_shape("image", x, y, w, h, img.width, false, false);
  }
  void end_page() override { ops.push_back(make("end_page")); }

  std::vector<Op> of_kind(std::string_view kind) const {
    std::vector<Op> out;
    for (const auto& op : ops) {
      if (op.kind == kind) out.push_back(op);
    }
    return out;
  }
  // The first text op whose text starts with the prefix (nullptr when none).
  const Op* text_starting(std::string_view prefix) const {
    for (const auto& op : ops) {
      // The pointer leads into ops, so a further drawing call may move the element and leave it
      // dangling.
      if (op.kind == "text" && op.text.rfind(prefix, 0) == 0) return &op;
    }
    return nullptr;
  }

 private:
  static Op make(std::string kind, double a = 0, double b = 0, double c = 0, double d = 0, double e = 0) {
    Op op;
    op.kind = std::move(kind);
    op.a = a;
    op.b = b;
    op.c = c;
    op.d = d;
    op.e = e;
    return op;
  }
  void push_shape(const char* kind, double a, double b, double c, double d, double e, bool stroke, bool fill) {
    Op op = make(kind, a, b, c, d, e);
    op.stroke = stroke;
    op.fill = fill;
    op.line_width = lw_;
    op.fill_color = fill_;
    op.stroke_color = stroke_;
    ops.push_back(op);
  }
  double lw_ = 1;
  Rgb fill_, stroke_;
  std::string face_;
  double size_ = 0;
};

}  // namespace zv::labels::testing
