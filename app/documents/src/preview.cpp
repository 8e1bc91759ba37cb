/*
 * Produces two kinds of printed documents from a layout, by two different routes. Offcut labels
 * are drawn as PDF page streams: waste_labels picks one strip per sheet with usable_waste_strip,
 * waste_label_page draws it, and all pages are collected in memory before one write. Blank cards
 * are drawn as images instead, with lines from blank_card_lines, and pass one by one into an open
 * file that finish completes. Both routes throw on a placement without a part, the labels before
 * drawing starts and the cards when their turn comes.
 */
#include "zelvaro/app/documents/preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "zelvaro/app/documents/cutting_plan.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/pdf/plain_pdf.h"
#include "zelvaro/pdf/raster_pages.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/platform/calendar.h"

namespace zv::app {
namespace {

using parts::PlacementPtr;
using pdf::Rgb;

// The same 396 x 280 is written into the background rectangle of waste_label_page, so the two have
// to change together.
constexpr std::string_view kWasteMediaBox = "396.0 280.0";
constexpr Rgb kPreviewWhite{1, 1, 1};
constexpr Rgb kLabelOrange{1, 0.48, 0.12};
constexpr Rgb kLabelFootnote{0.65, 0.72, 0.77};

constexpr int kCardWidth = 800;
constexpr int kCardHeight = 400;
// Sets the page size from the pixels: 800 / 150 * 72 = 384 pt and 400 / 150 * 72 = 192 pt.
constexpr double kCardDpi = 150.0;
constexpr double kCardTextSize = 22.0;  // px; legible on the printed card and well inside the 48 px pitch

// Pads a single digit, so 7 gives "07" and 12 stays "12".
std::string two_digits(int v) {
  std::string s = zv::text::integer(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::vector<WasteLabel> waste_labels(const std::vector<PlacementPtr>& placements, double sheet_w, double sheet_h,
                                     double minimum_side) {
  std::vector<int> sheets;
  for (const auto& p : placements) {
    // The later loop reads both pointers unchecked, so every placement is tested here first.
    if (!p || !p->part) throw std::invalid_argument("Rozmieszczenie bez elementu.");
    sheets.push_back(p->sheet);
  }
  std::sort(sheets.begin(), sheets.end());
  sheets.erase(std::unique(sheets.begin(), sheets.end()), sheets.end());

  std::vector<WasteLabel> labels;
  for (const int sheet : sheets) {
    // Never empty, because each number in sheets was taken from a placement. The input order is
    // kept, so front() below is the first placement listed for the sheet, not the lowest one as on
    // the cutting plan.
    std::vector<PlacementPtr> items;
    for (const auto& p : placements) {
      if (p->sheet == sheet) items.push_back(p);
    }
    const auto strip = usable_waste_strip(items, sheet_w, sheet_h, minimum_side);
    if (!strip) continue;
    const auto& attrs = items.front()->part->attrs;
    // The values are matched to the fields of WasteLabel by position, so reordering the struct
    // means reordering this list.
    labels.push_back(WasteLabel{sheet, strip->width, strip->height, attrs.material.value_or("BEZ_MATERIALU"),
                                attrs.material_thickness.value_or(0.0), attrs.material_grain.value_or(true), strip->x,
                                strip->y});
  }
  return labels;
}

std::string waste_label_page(const WasteLabel& label, std::string_view project_name, std::string_view date_text) {
  pdf::PageContent pg;
  // The dark background fills the whole page and must come before everything else; the orange band
  // then takes the top 12 pt, from y = 268 to 280.
  pg.raw("0.055 0.078 0.102 rg 0 0 396 280 re f");
  pg.raw("1.000 0.340 0.000 rg 0 268 396 12 re f");
  pg.tx(24, 238, "ZELVARO  •  ODPAD UZYTKOWY", 15, true, kPreviewWhite);
  // The size is printed without decimals, so a strip of 300 by 2070 reads "300 x 2070 mm".
  pg.tx(24, 188, pdf::fixed(label.width, 0) + " x " + pdf::fixed(label.height, 0) + " mm", 28, true, kLabelOrange);
  pg.tx(24, 154, label.material, 13, true, kPreviewWhite);
  pg.tx(24, 128, "Grubosc: " + zv::text::general(label.thickness) + " mm", 11, false, kPreviewWhite);
  pg.tx(24, 106, label.grain ? "Uslojenie: TAK" : "Uslojenie: NIE", 11, false, kPreviewWhite);
  pg.tx(24, 74, "Zlecenie: " + std::string(project_name), 10, false, kPreviewWhite);
  pg.tx(24, 54, "Plyta: " + zv::text::integer(label.sheet) + "  |  Data: " + std::string(date_text), 10, false,
        kPreviewWhite);
  pg.tx(24, 26, "Regularny prostokat — bez magazynu odpadow w Zelvaro", 8, false, kLabelFootnote);
  return pg.finish();
}

std::string local_date_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm local = zv::platform::local_calendar(now);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions here and below: a tm_mon of 2
  // with a tm_mday of 5 ends the text in "-03-05".
  std::string year = zv::text::integer(local.tm_year + 1900);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return year + "-" + two_digits(local.tm_mon + 1) + "-" + two_digits(local.tm_mday);
}

int export_waste_labels_pdf(const std::vector<PlacementPtr>& placements, const std::filesystem::path& path,
                            double sheet_w, double sheet_h, std::string_view project_name, double minimum_side,
                            std::string_view date_text) {
  // The minimum side is checked too, since a NaN there would make both size comparisons in
  // usable_waste_strip false and look like a layout without offcuts.
  if (!std::isfinite(sheet_w) || !std::isfinite(sheet_h) || !std::isfinite(minimum_side)) {
    throw std::invalid_argument(
        "Nieprawidłowy rozmiar płyty: szerokość i wysokość muszą być liczbami większymi od 0 mm.");
  }
  const auto labels = waste_labels(placements, sheet_w, sheet_h, minimum_side);
  if (labels.empty()) return 0;
  std::vector<std::string> pages;
  pages.reserve(labels.size());
  for (const auto& label : labels) {
    // The local clock is read for each label.
    const std::string date = date_text.empty() ? local_date_text() : std::string(date_text);
    pages.push_back(waste_label_page(label, project_name, date));
  }
  zv::fs::write_document(path, pdf::assemble_document(pages, kWasteMediaBox));
  return static_cast<int>(labels.size());
}

// Position and size are those of the placement on the sheet, not the part's own. The note line
// appears only when the note has text.
std::vector<std::string> blank_card_lines(const parts::Placement& placement) {
  if (!placement.part) throw std::invalid_argument("Rozmieszczenie bez elementu.");
  const parts::Part& part = *placement.part;
  std::vector<std::string> lines;
  lines.push_back(part.name);
  // Only the file name is shown, without its folder. The path is converted because its native form
  // is not UTF-8 on every platform.
  lines.push_back("Plik: " + zv::fs::to_utf8(part.source.filename()));
  lines.push_back("Plyta: " + zv::text::integer(placement.sheet));
  lines.push_back("Pozycja: X " + pdf::fixed(placement.x, 1) + "  Y " + pdf::fixed(placement.y, 1));
  lines.push_back("Obrot: " + zv::text::integer(placement.rotation) + " deg");
  lines.push_back("Wymiar: " + pdf::fixed(placement.width, 1) + " x " + pdf::fixed(placement.height, 1) + " mm");
  if (part.attrs.technology_note && !part.attrs.technology_note->empty()) {
    lines.push_back("UWAGA: " + *part.attrs.technology_note);
  }
  return lines;
}

void export_labels_pdf(const std::vector<PlacementPtr>& placements, const std::filesystem::path& path) {
  if (placements.empty()) return;
  // Null placements are found before the target is opened; a placement without a part is refused
  // later, by blank_card_lines inside the loop.
  for (const auto& p : placements) {
    if (!p) throw std::invalid_argument("Rozmieszczenie bez elementu.");
  }
  // One card image lives at a time: each page goes to the file as soon as it is drawn.
  pdf::RasterPdfFile file(path, kCardDpi);
  for (const auto& p : placements) {
    const auto lines = blank_card_lines(*p);
    pdf::RasterPage card(kCardWidth, kCardHeight);
    // The frame is given by two corners, 15 px in from the edges: 800 - 15 = 785 and 400 - 15 =
    // 385.
    card.frame(15, 15, 785, 385, 4, Rgb{0, 0, 0});
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // With the note there are seven lines, the last at 45 + 6 * 48 = 333, still inside the frame
      // edge at 385. An eighth would be at 381 and run into it.
      card.text(40, 45 + 48.0 * static_cast<double>(i), lines[i], kCardTextSize, Rgb{0, 0, 0});
    }
    file.add_page(card);
  }
  // Has to follow the last add_page. An exception in the loop leaves the function before this
  // call, so the document is not completed.
  file.finish();
}

}  // namespace zv::app
