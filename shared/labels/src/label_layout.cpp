/*
 * Turns label records into PDF pages at fixed positions measured in points from the bottom left
 * corner. A record's fields are first read and checked into local values, then drawn from the
 * frame and QR codes at the top, through the order texts and the scaled part outline, down to the
 * info table. A small painter ties the canvas to one font face and handles text fitting and the QR
 * cells. The document function repeats this for each record and closes the page after it.
 */
#include "zelvaro/labels/label_layout.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "font_cache.h"
#include "vector_canvas.h"
#include "zelvaro/labels/qr.h"
#include "zelvaro/pdf/plain_pdf.h"
#include "zelvaro/pdf/text_fit.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::labels {
namespace {

using json::Value;

// Points per millimetre, about 2.835, so the 3 mm frame inset is about 8.5 pt.
constexpr double kMm = 72.0 / 25.4;

const Value* get(const Value& label, std::string_view key) {
  auto it = label.find(key);
  return it == label.end() ? nullptr : &*it;
}

bool empty(const Value* v) { return v == nullptr || !json::truthy(*v); }

std::string text_form(const Value& v) { return v.is_string() ? v.get<std::string>() : json::py_str(v); }

// The text of a field; empty values read as "" so that drawing shows "brak".
std::string shown(const Value* v) { return empty(v) ? std::string() : text_form(*v); }

[[noreturn]] void wrong_kind(std::string_view key, std::string_view kind) {
  throw std::invalid_argument("Etykieta: pole „" + std::string(key) + "” musi być " + std::string(kind) + ".");
}

// A field that is present but counts as empty takes the fallback just like a missing one; the kind
// is checked only for values that are left after that.
double number_or(const Value& label, std::string_view key, double fallback) {
  const Value* v = get(label, key);
  if (empty(v)) return fallback;
  if (v->is_boolean()) return 1.0;  // a true flag counts as the number 1
  if (!v->is_number()) wrong_kind(key, "liczbą");
  return v->get<double>();
}

std::string text_or_empty(const Value& label, std::string_view key) {
  const Value* v = get(label, key);
  if (empty(v)) return {};
  if (!v->is_string()) wrong_kind(key, "tekstem");
  return v->get<std::string>();
}

class LabelPainter {
 public:
  LabelPainter(Canvas& c, std::string_view face) : c_(c), face_(face) {}

  // One line of text; with a fitting width it first shrinks in 0.2 pt steps down to 3.5 pt, then loses
  // characters at its end behind an ellipsis until it fits (a text of two characters stays whole).
  void text(std::string value, double x, double y, double size = 7.0, double fit = 0.0, Align align = Align::left) {
    // The replacement comes before the fitting, so the word "brak" is measured and shrunk like any
    // other text.
    if (value.empty()) value = "brak";
    if (fit != 0.0) {
      pdf::FittedText fitted =
          pdf::fit_text(std::move(value), size, fit, [this](const std::string& t, double z) { return width(t, z); });
      value = std::move(fitted.text);
      size = fitted.size;
    }
    c_.set_font(face_, size);
    c_.draw_text(x, y, value, align);
  }

  void qr(std::string_view payload, double x, double y, double side = 48.0) {
    // The quiet zone of 4 modules is part of the matrix, so the side covers symbol and margin
    // together and the dark area is smaller than 48 pt.
    const QrMatrix m = encode_qr(payload, 4);
    c_.fill_cells(x, y, side, m.size, m.dark);
  }

 private:
  double width(const std::string& s, double size) { return c_.string_width(s, face_, size); }

  Canvas& c_;
  std::string_view face_;
};

}  // namespace

void draw_label(Canvas& c, const Value& label) {
  if (!label.is_object()) throw std::invalid_argument("Etykieta musi być obiektem JSON.");
  const Value* qr_value = get(label, "qr");
  if (!qr_value) throw std::invalid_argument("Etykieta nie ma pola „qr”.");
  const std::string face(detail::label_font_name());

  // Everything the page shows, checked before anything is drawn.
  const std::string instance_payload = text_form(*qr_value);
  const std::string program = shown(get(label, "cnc_filename"));
  const std::string order_no = shown(get(label, "order_no"));
  const std::string code = text_or_empty(label, "code");
  const std::string side = text_or_empty(label, "side");
  const double quantity = number_or(label, "quantity", 1.0);
  const Value* instance = get(label, "instance_no");
  const double copy_number = number_or(label, "copy_number", 1.0);
  const double width = number_or(label, "width", 1.0);
  const double height = number_or(label, "height", 1.0);
  const double thickness = number_or(label, "thickness", 0.0);

  // With code "12A", side "L", quantity 3 and instance 2 the line reads "Element: 12A_l  2/3".
  std::string element = "Element: " + code;
  if (!side.empty()) element += "_" + text::lower(side);
  // A quantity above 1 can only come from the record, since the fallback is 1. The field is
  // therefore present when its own text form is read below.
  if (quantity > 1) {
    element +=
        "  " + (empty(instance) ? std::string("1") : text_form(*instance)) + "/" + text_form(*get(label, "quantity"));
  }

  LabelPainter p(c, face);
  const double qx = 3 * kMm + 3;
  // The code's lower edge is at about 167.3 pt; with its 48 pt side it ends 3 pt below the top
  // line of the frame.
  const double qy = PAGE - 3 * kMm - 51;

  c.set_round_joins_and_caps();
  c.set_line_width(1.6);
  c.round_rect(3 * kMm, 3 * kMm, PAGE - 6 * kMm, PAGE - 6 * kMm, 7, true, false);

  if (!program.empty()) {
    p.qr(program, qx, qy);
  } else {
    p.text("Brak programu", qx + 24, qy + 22, 5, 0.0, Align::center);
  }
  // Mirrors the left code: both keep the same distance to their side of the page.
  p.qr(instance_payload, PAGE - qx - 48, qy);
  p.text("CNC", qx + 24, qy - 6, 5.5, 0.0, Align::center);
  p.text("ZELVARO", PAGE - qx - 24, qy - 6, 5.5, 0.0, Align::center);

  p.text("Zlecenie: " + order_no, PAGE / 2, 211, 6.8, 99, Align::center);
  p.text(element, PAGE / 2, 199, 9, 99, Align::center);
  p.text(shown(get(label, "name")), PAGE / 2, 188, 7.4, 99, Align::center);
  const std::string cabinet = shown(get(label, "cabinet"));
  p.text("Nr szafki: " + (cabinet.empty() ? std::string("brak") : cabinet), PAGE / 2, 179, 5.9, 99, Align::center);

  if (copy_number > 1) {
    p.text("KOPIA " + text_form(*get(label, "copy_number")), PAGE / 2, 166, 5, 0.0, Align::center);
  }

  // Part outline, scaled into 151 x 40 pt and never smaller than 18 x 12 pt.
  const double L = std::max(0.1, width);
  const double W = std::max(0.1, height);
  // A 600 x 300 part gets min(0.252, 0.133), so it is drawn 80 x 40 pt. A 2000 x 50 part gets
  // 0.0755, which gives 151 x 3.8 pt, and the height is then raised to 12 pt, so very narrow parts
  // are not drawn in true proportion.
  const double scale = std::min(151 / L, 40 / W);
  const double pw = std::max(18.0, L * scale);
  const double ph = std::max(12.0, W * scale);
  const double bx = 38 + (151 - pw) / 2;
  const double by = 100 + (40 - ph) / 2;
  c.set_line_width(0.75);
  c.rect(bx, by, pw, ph, true, false);
  p.text(text::general(L), bx + pw / 2, by + ph + 13, 10.5, 0.0, Align::center);
  p.text("L", bx + pw / 2, by + ph + 4.5, 7.4, 0.0, Align::center);
  c.save_state();
  // The origin moves to the text position before the rotation, so the text turns about its own
  // anchor and can be drawn at 0, 0. The saved state keeps this away from the rest of the page.
  c.translate(std::min(PAGE - 3 * kMm - 3, bx + pw + 22), by + ph / 2);
  c.rotate(90);
  p.text(text::general(W), 0, 0, 10.5, 0.0, Align::center);
  c.restore_state();

  c.set_line_width(0.25);
  // The inset of the six inner lines is 12 % of the drawn width, at most 7 pt: 2.16 pt for an 18
  // pt outline, 7 pt from about 58 pt on.
  const double margin = std::min(7.0, 0.12 * pw);
  for (int i = 1; i <= 6; ++i) {
    const double y = by + ph * i / 7;
    c.line(bx + margin, y, bx + pw - margin, y);
  }

  c.set_line_width(2.8);
  // Edge letters map to sides as L top, G right, P bottom and D left, the same places where the
  // letters are printed around the outline. Other entries are skipped. The thick lines come after
  // the thin outline and so cover it.
  if (const Value* edges = get(label, "banded_edges"); edges && edges->is_array()) {
    for (const auto& e : *edges) {
      if (!e.is_string()) continue;
      const std::string& s = e.get_ref<const std::string&>();
      if (s == "L")
        c.line(bx, by + ph, bx + pw, by + ph);
      else if (s == "G")
        c.line(bx + pw, by, bx + pw, by + ph);
      else if (s == "P")
        c.line(bx, by, bx + pw, by);
      else if (s == "D")
        c.line(bx, by, bx, by + ph);
    }
  }

  p.text("P", bx + pw / 2, by - 10, 7.4, 0.0, Align::center);
  p.text("D", bx - 5, by + ph / 2 - 2.5, 7.4, 0.0, Align::right);
  p.text("G", bx + pw + 6, by + ph / 2 - 2.5, 7.4, 0.0, Align::left);

  // Info table.
  const std::string decor = shown(get(label, "decor"));
  const std::pair<std::string, std::string> rows[] = {
      {"Uwagi", shown(get(label, "notes"))},
      {"Materiał", decor + " " + text::general(thickness) + " mm"},
      {"Krawędzie z obróbką", shown(get(label, "machined_edges"))},
      {"Strona z dodatkową obróbką", shown(get(label, "additional_side"))},
  };
  c.set_line_width(0.65);
  // The 54 pt height is four rows of 13.5 pt; a change in the number of rows needs both values
  // adjusted.
  c.rect(17, 17, PAGE - 34, 54, true, false);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      c.set_line_width(0.45);
      c.line(17, 17 + 13.5 * i, PAGE - 17, 17 + 13.5 * i);
    }
    // Rows count from the top while y grows upward: row 0 has its baseline at 62 pt, row 3 at 21.5
    // pt.
    const double b = 17 + (3 - i) * 13.5 + 4.5;
    // The fitting widths of 94 and 88 pt add up to 182 pt, just under the roughly 184.8 pt between
    // the two text margins, so a fitted name and value do not run into each other.
    p.text(rows[i].first, 21, b, 5.25, 94, Align::left);
    p.text(rows[i].second, PAGE - 21, b, 6, 88, Align::right);
  }
}

std::string labels_pdf(const std::vector<Value>& labels) {
  if (labels.empty()) return pdf::zero_page_document();
  VectorCanvas doc(PAGE, PAGE, detail::label_font_program());
  for (const auto& label : labels) {
    draw_label(doc, label);
    doc.end_page();
  }
  return doc.finish();
}

}  // namespace zv::labels
