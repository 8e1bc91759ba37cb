// The lamination package folders of an order and the working labels of the layer blanks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "font_cache.h"
#include "text_files.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/labels/pdf_document.h"
#include "zelvaro/labels/qr.h"
#include "zelvaro/pdf/plain_pdf.h"
#include "zelvaro/pdf/text_fit.h"
#include "zelvaro/text/number_format.h"

namespace zv::labels {
namespace {

using json::Value;

// Points per millimetre: an inch is 72 points and 25.4 mm, so 80 mm is about 226.77 pt. Positions
// and box sizes below are written in millimetres and pass through mm(), while font sizes stay in
// points.
constexpr double kPt = 72.0 / 25.4;
double mm(double v) { return v * kPt; }

// Returns a reference into the manifest, so the result is valid as long as the manifest is alive
// and unchanged. A value that is not an object and a missing key get separate messages; a key
// holding null counts as present.
const Value& field(const Value& map, std::string_view key) {
  if (!map.is_object()) throw std::invalid_argument("Oczekiwano obiektu z kluczem „" + std::string(key) + "”.");
  auto it = map.find(key);
  if (it == map.end()) throw std::invalid_argument("Brak klucza „" + std::string(key) + "” w liście kompletacyjnej.");
  return *it;
}

// The value passes through double, so 18 and 18.0 in the manifest print alike. A dimension stored
// as a string is refused, even if it reads as a number.
std::string number_text(const Value& v) {
  if (!v.is_number()) throw std::invalid_argument("Wymiar w liście kompletacyjnej nie jest liczbą.");
  return text::general(v.get<double>());
}

std::string integer_text(const Value& v) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // one above the long long range would come out wrong there.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return text::integer(v.get<long long>());
  // The bound keeps the cast inside the long long range; NaN fails the comparison too and falls
  // through to the exception. A fraction is cut toward zero, so 2.7 prints as 2.
  if (v.is_number_float() && std::fabs(v.get<double>()) < 9.2e18) {
    return text::integer(static_cast<long long>(v.get<double>()));
  }
  throw std::invalid_argument("Numer warstwy w liście kompletacyjnej nie jest liczbą.");
}

// Drawing helpers of one working label page; positions and sizes in millimetres from the lower-left corner.
class WorkingPage {
 public:
  // Keeps the canvas by reference and the face name as a view, so both must outlive the helper.
  WorkingPage(Canvas& c, std::string_view face) : c_(c), face_(face) {}

  // Without a fill colour only the outline is drawn. A given fill stays set on the canvas
  // afterwards, so the text helpers set their own colour before drawing.
  void box(double x, double y, double w, double h, std::optional<Rgb> fill = std::nullopt, double radius = 1.4,
           double line = 0.45) {
    c_.set_line_width(mm(line));
    c_.set_stroke_color(kDark);
    if (fill) c_.set_fill_color(*fill);
    c_.round_rect(mm(x), mm(y), mm(w), mm(h), mm(radius), true, fill.has_value());
  }
  void text(double x, double y, std::string_view value, double size, Rgb color = kDark) {
    c_.set_fill_color(color);
    c_.set_font(face_, size);
    c_.draw_text(mm(x), mm(y), value, Align::left);
  }
  // A text that must end before `right` (mm): shrunk, then shortened, measured in the face it is drawn in.
  void fitted_text(double x, double y, std::string value, double size, double right, Rgb color = kDark) {
    // The callback measures each candidate at the size being tried, because the width depends on
    // both. For the element code the room is 49 - 3.8 = 45.2 mm.
    const pdf::FittedText fitted =
        pdf::fit_text(std::move(value), size, mm(right - x),
                      [this](const std::string& t, double z) { return c_.string_width(t, face_, z); });
    text(x, y, fitted.text, fitted.size, color);
  }
  void centered(double x, double y, double w, std::string_view value, double size, Rgb color = kDark) {
    c_.set_fill_color(color);
    c_.set_font(face_, size);
    c_.draw_text(mm(x + w / 2.0), mm(y), value, Align::center);
  }

  static constexpr Rgb kDark{0, 0, 0};
  static constexpr Rgb kWhite{1, 1, 1};

 private:
  Canvas& c_;
  std::string_view face_;
};

// Draws the label of one layer and leaves ending the page to the caller. Sizes of the whole
// element come from `set`; name, thickness and grain come from `layer`. A missing key can throw
// when part of the page is already drawn.
void draw_working_label(Canvas& c, std::string_view face, const Value& set, const Value& layer, const QrMatrix& qr) {
  constexpr double P = 80.0;
  constexpr double m = 1.8;
  // The rows are stacked downwards: header from 66.2 mm, blank size from 53.2, finished size from
  // 42.7, then the lower area from 8.3 to 41.2, above the footer strip that ends at 7.0. Changing
  // one height moves the rows computed from it.
  const double header_y = P - m - 12.0;
  const double blank_y = header_y - 13.0;
  const double final_y = blank_y - 10.5;
  const double lower_y = m + 6.5;
  const double lower_h = final_y - m - 8.0;
  const double diagram_w = 43.0;
  const double qr_x = m + diagram_w + 1.3;
  const double qr_w = P - m - qr_x;
  // The smaller of the room across and the room upwards, less space for the captions: min(32.1 -
  // 4, 32.9 - 13) = 19.9 mm, so the height decides.
  const double qr_size = std::min(qr_w - 4.0, lower_h - 13.0);
  const Rgb light = rgb_hex("#eeeeee");
  const Rgb white = WorkingPage::kWhite;

  const Value& layers = field(set, "layers");
  const std::string count = text::integer(static_cast<long long>(layers.size()));
  const std::string index = integer_text(field(layer, "index"));

  WorkingPage p(c, face);
  p.box(m, header_y, P - 2 * m, 12.0, WorkingPage::kDark);
  p.text(m + 2.0, header_y + 8.2, "ELEMENT POGRUBIANY", 6.2, white);
  // The right limit lies 1 mm before the layer counter, which starts at P - 30, so a long code
  // gives way to the counter.
  p.fitted_text(m + 2.0, header_y + 2.0, json::py_str(field(set, "element_code")), 19.0, P - 30.0 - 1.0, white);
  p.text(P - 30.0, header_y + 7.1, "WARSTWA " + index + " / " + count, 7.2, white);

  p.box(m, blank_y, P - 2 * m, 11.8, light);
  p.text(m + 1.7, blank_y + 8.1, "FORMATKA Z NADDATKIEM", 5.3);
  p.fitted_text(m + 1.7, blank_y + 2.1, json::py_str(field(layer, "working_name")), 11.3, P - 35.0 - 1.0);
  p.text(P - 35.0, blank_y + 7.6, "WYMIAR WARSTWY", 4.8);
  p.text(P - 35.0, blank_y + 3.0,
         number_text(field(set, "blank_width")) + " x " + number_text(field(set, "blank_height")) + " x " +
             number_text(field(layer, "thickness")) + " mm",
         5.4);
  p.text(P - 35.0, blank_y + 0.7, json::truthy(field(layer, "grain")) ? "USŁOJENIE →" : "BEZ USŁOJENIA", 4.0);

  p.box(m, final_y, P - 2 * m, 9.2);
  p.text(m + 1.7, final_y + 6.4, "WYMIAR GOTOWEGO ELEMENTU:", 5.2);
  p.text(m + 1.7, final_y + 1.4,
         number_text(field(set, "final_width")) + " x " + number_text(field(set, "final_height")) + " x " +
             number_text(field(set, "final_thickness")) + " mm",
         10.5);

  p.box(m, lower_y, diagram_w, lower_h);
  p.centered(m, lower_y + lower_h - 5.5, diagram_w, "UKŁAD SKLEJANIA", 5.7);

  // Gluing diagram: the last layer at the bottom, the page's own layer filled darker.
  const std::size_t n = layers.size();
  const double available = lower_h - 10.5;
  // Bars are at most 7 mm high with 0.8 mm between them. Two layers get the full 7 mm; three get
  // 22.4 / 3 - 0.8, about 6.67 mm, and a stack of 21.6 mm. The max(n, 1) avoids a division by zero
  // for an empty list.
  const double layer_h = std::min(7.0, available / static_cast<double>(std::max<std::size_t>(n, 1)) - 0.8);
  const double total_h = static_cast<double>(n) * layer_h + std::max(0.0, static_cast<double>(n) - 1.0) * 0.8;
  // Centres the stack in the space below the caption; for three layers the lowest bar starts at
  // 8.3 + 0.4 + 2.5 = 11.2 mm.
  double layer_y = lower_y + (available - total_h) / 2.0 + 2.5;
  const Value& own_index = field(layer, "index");
  for (std::size_t k = 0; k < n; ++k) {
    const Value& bar = layers[n - 1 - k];
    const Value& bar_index = field(bar, "index");
    // Layers are matched by index value, not by place in the list, so equal indexes would be
    // darkened together.
    c.set_fill_color(bar_index == own_index ? rgb_hex("#bdbdbd") : rgb_hex("#d8d8d8"));
    c.set_stroke_color(WorkingPage::kDark);
    c.set_line_width(mm(0.35));
    c.rect(mm(m + 3.0), mm(layer_y), mm(diagram_w - 6.0), mm(layer_h), true, true);
    // The top test comes first, so the single layer of a one-layer set is called GÓRNA.
    const char* position = k == n - 1 ? "GÓRNA" : (k == 0 ? "DOLNA" : "ŚRODEK");
    c.set_fill_color(WorkingPage::kDark);
    c.set_font(face, 4.4);
    // The 1.7 is in points, taken off after mm(): it lowers the baseline so that the 4.4 pt text
    // sits near the middle of the bar.
    c.draw_text(
        mm(m + diagram_w / 2.0), mm(layer_y + layer_h / 2.0) - 1.7,
        "WAR" + integer_text(bar_index) + "  •  " + number_text(field(bar, "thickness")) + " mm  •  " + position,
        Align::center);
    layer_y += layer_h + 0.8;
  }

  p.box(qr_x, lower_y, qr_w, lower_h);
  p.centered(qr_x, lower_y + lower_h - 5.5, qr_w, "NESTING WYRÓWNUJĄCY", 4.7);
  c.draw_image(qr_image(qr, 4), mm(qr_x + (qr_w - qr_size) / 2.0), mm(lower_y + 5.5), mm(qr_size), mm(qr_size));
  p.centered(qr_x, lower_y + 2.0, qr_w, "ZESKANUJ PO SKLEJENIU", 3.8);

  p.box(m, m, P - 2 * m, 5.2, WorkingPage::kDark, 1.0);
  p.centered(m, m + 1.65, P - 2 * m, "SKLEJ WARSTWY  •  POTWIERDŹ KOMPLET  •  ZESKANUJ QR", 4.0, white);
}

}  // namespace

// The reference points into this package and must not outlive it. An unknown key throws instead of
// giving an empty path, which would turn the file name joined to it into one relative to the
// working directory.
const std::filesystem::path& LaminationPackage::folder(std::string_view key) const {
  for (const auto& [k, path] : folders) {
    if (k == key) return path;
  }
  throw std::out_of_range("no package folder " + std::string(key));
}

// Adds one page per layer in manifest order; finishing the document stays with the caller. The QR
// code is encoded before its page is drawn, so a failure there leaves no half-drawn label.
void draw_working_labels(Canvas& c, const Value& manifest, std::string_view face) {
  for (const auto& set : field(manifest, "sets")) {
    for (const auto& layer : field(set, "layers")) {
      const QrMatrix qr = encode_qr(json::py_str(field(layer, "working_label_code")), 2);
      draw_working_label(c, face, set, layer, qr);
      c.end_page();
    }
  }
}

void working_labels_pdf(const Value& manifest, const std::filesystem::path& path) {
  const Value& sets = field(manifest, "sets");
  bool any = false;
  // One layer in one set is enough. An order without layers still gets a file at `path`, with zero
  // pages.
  for (const auto& set : sets) any = any || !field(set, "layers").empty();
  if (!any) {
    fs::write_file(path, pdf::zero_page_document());
    return;
  }
  // The label font when it can be loaded, else the standard faces; everything is drawn in the bold one.
  std::string_view face = HELVETICA_BOLD;
  try {
    face = detail::label_font_name();
  } catch (const std::exception&) {
    face = HELVETICA_BOLD;
  }
  // The page side must match P in draw_working_label, whose layout counts down from that height.
  PdfDocument doc(80.0 * kPt, 80.0 * kPt);
  draw_working_labels(doc, manifest, face);
  fs::write_file(path, doc.finish());
}

// Creates the folders, then the manifest, then the files made from it. The nesting and CAM folders
// get no file here. An exception on the way leaves what was already created.
LaminationPackage write_lamination_documents(const std::vector<parts::PartPtr>& parts,
                                             const std::filesystem::path& root) {
  LaminationPackage out;
  static const std::pair<const char*, const char*> kFolders[] = {
      {"nesting", "01 Nestingi warstw"},
      {"labels", "02 Etykiety robocze"},
      {"lists", "03 Listy kompletacyjne"},
      {"cam", "04 Projekty CAM - obrobka finalna"},
      {"cnc", "05 Pliki CNC"},
      {"docs", "06 Dokumentacja"},
  };
  // folder() searches these keys, so each key used below must stand in the table.
  for (const auto& [key, name] : kFolders) out.folders.emplace_back(key, root / fs::from_utf8(name));
  for (const auto& [key, folder] : out.folders) {
    std::filesystem::create_directories(folder);
    if (!std::filesystem::is_directory(folder)) {
      throw std::filesystem::filesystem_error("Nie można utworzyć folderu", folder,
                                              std::make_error_code(std::errc::not_a_directory));
    }
  }
  out.manifest = lamination_manifest(parts);
  const Value& manifest = *out.manifest;
  // Serialised once, so both JSON files get the same text.
  const std::string manifest_text = detail::platform_line_ends(json::write(manifest, json::Layout::Pretty));
  fs::write_file(out.folder("lists") / "LISTA_KOMPLETACYJNA.json", manifest_text);
  fs::write_file(out.folder("docs") / "PROJEKT_POGRUBIENIA.json", manifest_text);
  fs::write_file(out.folder("cnc") / "README.txt",
                 detail::platform_line_ends("Programy CNC obróbki finalnej zapisuje wybrany postprocesor CAM.\n"));
  working_labels_pdf(manifest, out.folder("labels") / "ETYKIETY_ROBOCZE_WARSTW.pdf");
  return out;
}

}  // namespace zv::labels
