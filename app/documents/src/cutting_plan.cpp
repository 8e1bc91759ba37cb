/*
 * Turns the placements of a layout into page streams in PDF points, and works out which regular
 * strip of a sheet is left over. Data runs from export_operator_pdf through cutting_plan_document,
 * which splits the placements by sheet number, to cutting_plan_page, which draws one sheet; the
 * pages are then joined and written in one go. Sheet millimetres become points through a single
 * scale and offset computed for each page. Within a page, later drawing covers earlier drawing, so
 * the order of calls matters. usable_waste_strip stands apart from the drawing and looks only at
 * the extents of the placements.
 */
#include "zelvaro/app/documents/cutting_plan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "zelvaro/fs/fs.h"
#include "zelvaro/pdf/plain_pdf.h"
#include "zelvaro/pdf/text_fit.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {
namespace {

using parts::Placement;
using parts::PlacementPtr;
using pdf::Rgb;

// Page geometry in points.
constexpr double kDrawX = 24.0;
constexpr double kDrawY = 295.0;
// The drawing area runs from y = 295 to 771.89, between the table title at 267 and the header bar
// at 787.89. A change to either neighbour has to keep that gap.
constexpr double kDrawW = 547.28;
constexpr double kDrawH = 476.89;
constexpr double kTableW = 547.28;
// Rows are 20 pt high going down from y = 203, so the ninth ends at 203 - 8 * 20 = 43, above the
// footer text at 18.
constexpr std::size_t kMaxRows = 9;

constexpr Rgb kDarkSlate{0.07, 0.1, 0.13};
constexpr Rgb kOrange{1, 0.34, 0};
constexpr Rgb kWhite{1, 1, 1};
constexpr Rgb kLightGreyBlue{0.84, 0.87, 0.89};
constexpr Rgb kBoard{0.91, 0.84, 0.74};
constexpr Rgb kSheetOutline{0.25, 0.25, 0.25};
constexpr Rgb kGrainLine{0.8, 0.7, 0.58};
constexpr Rgb kPartFill{0.97, 0.92, 0.84};
constexpr Rgb kPartOutline{0.63, 0.31, 0.12};
constexpr Rgb kText{0.08, 0.08, 0.08};
constexpr Rgb kTableTitle{0.12, 0.16, 0.19};
constexpr Rgb kColumnHeaderFill{0.95, 0.96, 0.97};
constexpr Rgb kColumnHeaderOutline{0.75, 0.77, 0.79};
constexpr Rgb kColumnSeparator{0.7, 0.72, 0.74};
constexpr Rgb kRowLines{0.82, 0.83, 0.84};
constexpr Rgb kOddRow{0.97, 0.97, 0.97};
constexpr Rgb kPlaceholder{0.3, 0.3, 0.3};
constexpr Rgb kFooter{0.38, 0.42, 0.45};

constexpr std::string_view kProduct = "ZELVARO";
// The white run of the logo: the longest prefix whose Helvetica-Bold width at 17 pt fits before x = 74.
constexpr std::string_view kLogoFirst = "ZELV";
constexpr std::string_view kPlaceholderName = "—";

// The finite test comes first in the condition and the whole is negated, so NaN and infinity are
// refused along with zero and negative sizes. The scale in cutting_plan_page divides by both
// values.
void check_sheet_size(double sheet_w, double sheet_h) {
  if (!(std::isfinite(sheet_w) && std::isfinite(sheet_h) && sheet_w > 0 && sheet_h > 0)) {
    throw std::invalid_argument(
        "Nieprawidłowy rozmiar płyty: szerokość i wysokość muszą być liczbami większymi od 0 mm.");
  }
}

// The result refers into the part held by the placement and is not a copy, so the placement has to
// outlive its use.
const parts::Part& part_of(const PlacementPtr& p) {
  if (!p || !p->part) throw std::invalid_argument("Rozmieszczenie bez elementu.");
  return *p->part;
}

std::string material_of(const parts::Part& part) { return part.attrs.material.value_or("BEZ_MATERIALU"); }
double thickness_of(const parts::Part& part) { return part.attrs.material_thickness.value_or(0.0); }
bool grain_of(const parts::Part& part) { return part.attrs.material_grain.value_or(true); }

std::vector<int> sheet_numbers(const std::vector<PlacementPtr>& placements) {
  std::vector<int> sheets;
  for (const auto& p : placements) {
    if (!p) throw std::invalid_argument("Rozmieszczenie bez elementu.");
    sheets.push_back(p->sheet);
  }
  // unique drops only neighbouring duplicates, so the sort has to come first: 3, 1, 3 becomes 1,
  // 3, 3 and then 1, 3.
  std::sort(sheets.begin(), sheets.end());
  sheets.erase(std::unique(sheets.begin(), sheets.end()), sheets.end());
  return sheets;
}

// Dereferences each pointer without a check; cutting_plan_document calls sheet_numbers first,
// which throws on a null placement. The input order is kept.
std::vector<PlacementPtr> items_of_sheet(const std::vector<PlacementPtr>& placements, int sheet) {
  std::vector<PlacementPtr> items;
  for (const auto& p : placements) {
    if (p->sheet == sheet) items.push_back(p);
  }
  return items;
}

// Rows of the additional-machining table: (name, text).
std::vector<std::pair<std::string, std::string>> table_rows(const std::vector<PlacementPtr>& items,
                                                            const AdditionalOperations& ops) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& item : items) {
    const parts::Part& part = part_of(item);
    const std::string name = normalized_id(part.name);
    const auto cut = name.rfind('_');
    // The cut is at the last underscore whatever follows it: SZAFKA_W is normalized to SZAFKA_w
    // and gives the base SZAFKA, and a name without an underscore is its own base.
    const std::string base = cut == std::string::npos ? name : name.substr(0, cut);

    std::vector<std::string> entries;
    auto it = ops.find(base);
    // Operations stored for the base name win; the full normalized name is tried only when the
    // base has no entry or an empty list.
    if (it == ops.end() || it->second.empty()) it = ops.find(name);
    if (it != ops.end() && !it->second.empty()) entries = it->second;
    if (part.attrs.technology_note && !part.attrs.technology_note->empty()) {
      entries.push_back(*part.attrs.technology_note);
    }
    if (entries.empty()) continue;

    std::vector<std::string> seen;
    std::string text;
    // Codes are compared in upper case and the first occurrence keeps its place, so W, w, Z with
    // the note "klej" gives "W/Z/KLEJ". The note goes through the same step because it was
    // appended to the codes.
    for (const auto& entry : entries) {
      std::string up = zv::text::upper(entry);
      if (std::find(seen.begin(), seen.end(), up) != seen.end()) continue;
      if (!seen.empty()) text += '/';
      // The text is extended before the string is moved into seen, since up must not be read after
      // the move.
      text += up;
      seen.push_back(std::move(up));
    }
    rows.emplace_back(name, std::move(text));
  }
  return rows;
}

// Counts code points, not bytes: "600 × 400" is 9 characters but 10 bytes in UTF-8, and a byte
// count would push the text off centre.
double chars(std::string_view s) { return static_cast<double>(zv::text::code_point_count(s)); }

}  // namespace

std::string normalized_id(std::string_view name) {
  // "^(.*)_([WZ])$" ignoring case: "." stops at a line feed and "$" also matches before one final line feed.
  auto try_match = [](std::string_view s) -> std::optional<std::string> {
    if (s.size() < 2 || s.find('\n') != std::string_view::npos) return std::nullopt;
    const char last = s.back();
    if (s[s.size() - 2] != '_') return std::nullopt;
    if (last != 'W' && last != 'w' && last != 'Z' && last != 'z') return std::nullopt;
    std::string out(s.substr(0, s.size() - 1));
    out += static_cast<char>(last == 'W' || last == 'w' ? 'w' : 'z');
    return out;
  };
  if (auto m = try_match(name)) return *m;
  // A single final line feed is dropped only when the rest matches: "A_W" with a line feed gives
  // "A_w", while "A" with one comes back unchanged.
  if (!name.empty() && name.back() == '\n') {
    if (auto m = try_match(name.substr(0, name.size() - 1))) return *m;
  }
  return std::string(name);
}

std::string cutting_plan_page(const std::vector<PlacementPtr>& sheet_items, int sheet_no, double sheet_w,
                              double sheet_h, std::string_view project_name,
                              const AdditionalOperations& additional_operations) {
  check_sheet_size(sheet_w, sheet_h);
  std::vector<PlacementPtr> items = sheet_items;
  // Called only for its exception: the sort and the drawing below dereference the placement and
  // its part without checking again.
  for (const auto& p : items) part_of(p);
  // Lowest first, then leftmost; placements at the same corner keep their input order, so the same
  // input gives the same page.
  std::stable_sort(items.begin(), items.end(), [](const PlacementPtr& a, const PlacementPtr& b) {
    if (a->y != b->y) return a->y < b->y;
    return a->x < b->x;
  });

  // These values stand for a sheet without parts. Otherwise the header shows the material of the
  // first placement after sorting, whatever the other parts carry.
  std::string material = "BEZ_MATERIALU";
  double thickness = 0.0;
  bool grain = true;
  if (!items.empty()) {
    const parts::Part& first = *items.front()->part;
    material = material_of(first);
    thickness = thickness_of(first);
    grain = grain_of(first);
  }
  double used = 0.0;
  for (const auto& p : items) used += p->width * p->height;
  // Uses the placed sizes: 2,898,000 mm² of parts on a 2800 x 2070 sheet (5,796,000 mm²) prints as
  // 50.0%. The lower bound of 1 keeps the divisor away from zero for tiny sheets.
  const double utilisation = 100.0 * used / std::max(sheet_w * sheet_h, 1.0);

  pdf::PageContent pg;
  // The white page frame comes first because its fill would cover anything drawn before it. The
  // orange stripe likewise follows the dark bar and lies on its top 4 pt, both ending at y =
  // 832.89.
  pg.rc(8, 8, 579.28, 825.89, 1.1, kDarkSlate, kWhite);
  pg.rc(9, 787.89, 577.28, 45, 0, kDarkSlate, kDarkSlate);
  pg.rc(9, 828.89, 577.28, 4, 0, kOrange, kOrange);
  pg.tx(24, 802.89, kLogoFirst, 17, true, kWhite);
  pg.tx(74, 802.89, kProduct.substr(kLogoFirst.size()), 17, true, kOrange);
  pg.tx(130, 812.89, project_name, 9, true, kWhite);
  pg.tx(130, 798.89, material + "  |  " + zv::text::general(thickness) + " mm", 7, false, kLightGreyBlue);
  pg.tx(491.28, 812.89, "PLYTA " + zv::text::integer(sheet_no), 10, true, kOrange);
  pg.tx(491.28, 798.89, pdf::fixed(utilisation, 1) + "%", 8, true, kWhite);

  // The smaller ratio makes the whole sheet fit without distortion, and the spare space is split
  // evenly. For 2800 x 2070 the ratios are 0.1955 and 0.2304, so the width decides: the drawing is
  // 547.28 x 404.60 pt and starts at x = 24, y = 331.15.
  const double scale = std::min(kDrawW / sheet_w, kDrawH / sheet_h);
  const double dw = sheet_w * scale;
  const double dh = sheet_h * scale;
  const double ox = kDrawX + (kDrawW - dw) / 2;
  const double oy = kDrawY + (kDrawH - dh) / 2;
  pg.rc(ox, oy, dw, dh, 1.1, kSheetOutline, kBoard);

  if (grain) {
    // Lines stand 110 mm apart on the sheet but at least 14 pt on paper, a limit that applies
    // below a scale of about 0.127. It also keeps the step positive, so the loop ends. They are
    // drawn before the parts, whose fill covers them.
    const double step = std::max(14.0, 110.0 * scale);
    for (double xx = ox + step; xx < ox + dw; xx += step) pg.ln(xx, oy, xx, oy + dh, 0.2, kGrainLine);
  }

  for (const auto& p : items) {
    const parts::Part& part = *p->part;
    const double x = ox + p->x * scale;
    const double y = oy + p->y * scale;
    const double w = p->width * scale;
    const double h = p->height * scale;
    pg.rc(x, y, w, h, 0.7, kPartOutline, kPartFill);

    // The name fits the part's width, measured in the face it is printed in, so that a later part never
    // covers the end that tells two names apart.
    const double label_size = std::min(9.0, std::max(5.0, std::min(w / 8, h / 5)));
    const auto bold_width = [](const std::string& t, double size) { return pdf::helvetica_width(t, size, true); };
    // The 4 pt taken off the width match the 2 pt minimum margin used for the position below.
    // fit_text returns its own text and size, so the drawing uses those and not label_size.
    const pdf::FittedText label = pdf::fit_text(normalized_id(part.name), label_size, w - 4.0, bold_width);
    pg.tx(x + std::max(2.0, w / 2 - bold_width(label.text, label.size) / 2), y + h / 2 + 3, label.text, label.size,
          true, kText);

    // Below 35 x 20 pt only the name is printed.
    if (w > 35 && h > 20) {
      // The printed size is the part's own width and height, while the rectangle is drawn from the
      // placement's.
      const std::string dims = pdf::fixed(part.width, 0) + " × " + pdf::fixed(part.height, 0);
      const double dim_size = std::min(6.5, std::max(4.5, w / 20));
      // Centred by an estimate of 1.55 pt for half a character, not by measuring: the 9 characters
      // of "600 × 400" start 13.95 pt left of the middle.
      pg.tx(x + std::max(2.0, w / 2 - 1.55 * chars(dims)), y + h / 2 - 8, dims, dim_size, false, kText);
    }
  }

  pg.rc(24, 243, kTableW, 24, 0.5, kTableTitle, kTableTitle);
  pg.rc(24, 264, kTableW, 3, 0, kOrange, kOrange);
  pg.tx(32, 250, "DODATKOWA OBRÓBKA", 8.5, true, kWhite);
  pg.rc(24, 223, kTableW, 20, 0.5, kColumnHeaderOutline, kColumnHeaderFill);
  pg.tx(33, 230, "Element", 7, true, kText);
  pg.tx(176, 230, "Strony / krawędzie", 7, true, kText);
  pg.ln(159, 223, 159, 243, 0.45, kColumnSeparator);

  auto rows = table_rows(items, additional_operations);
  // Keeps the table from being empty; the dash as name also selects the grey colour in the loop
  // below.
  if (rows.empty()) rows.emplace_back(std::string(kPlaceholderName), "Brak dodatkowych obróbek");
  for (std::size_t k = 0; k < rows.size() && k < kMaxRows; ++k) {
    const double y = 203.0 - 20.0 * static_cast<double>(k);
    pg.rc(24, y, kTableW, 20, 0.35, kRowLines, k % 2 == 0 ? kWhite : kOddRow);
    pg.ln(159, y, 159, y + 20, 0.35, kRowLines);
    const auto& [name, text] = rows[k];
    pg.tx(33, y + 7, name, 7, true, name == kPlaceholderName ? kPlaceholder : kOrange);
    pg.tx(176, y + 7, text, 7, false, kText);
  }

  pg.tx(24, 18, "ZELVARO  •  plan rozkroju", 5.8, false, kFooter);
  return pg.finish();
}

std::string cutting_plan_document(const std::vector<PlacementPtr>& placements, double sheet_w, double sheet_h,
                                  std::string_view project_name, const AdditionalOperations& additional_operations) {
  check_sheet_size(sheet_w, sheet_h);
  // Sheets are known only through their placements, so a number that no placement carries gets no
  // page.
  std::vector<std::string> pages;
  for (const int sheet : sheet_numbers(placements)) {
    pages.push_back(cutting_plan_page(items_of_sheet(placements, sheet), sheet, sheet_w, sheet_h, project_name,
                                      additional_operations));
  }
  return pdf::assemble_document(pages, pdf::kA4MediaBox);
}

std::filesystem::path export_operator_pdf(const std::vector<PlacementPtr>& placements,
                                          const std::filesystem::path& out_path, double sheet_w, double sheet_h,
                                          std::string_view project_name,
                                          const AdditionalOperations& additional_operations) {
  const std::string bytes = cutting_plan_document(placements, sheet_w, sheet_h, project_name, additional_operations);
  zv::fs::write_document(out_path, bytes);
  return out_path;
}

std::optional<WasteStrip> usable_waste_strip(const std::vector<PlacementPtr>& items, double sheet_w, double sheet_h,
                                             double minimum_side) {
  if (items.empty()) return std::nullopt;
  double max_right = 0.0;
  double max_top = 0.0;
  // The flag makes the first placement set both extents, so the initial zeros never win over
  // negative coordinates.
  bool first = true;
  for (const auto& p : items) {
    if (!p) throw std::invalid_argument("Rozmieszczenie bez elementu.");
    if (!(std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->width) && std::isfinite(p->height))) {
      throw std::invalid_argument("Nieprawidłowe położenie lub wymiar elementu na płycie.");
    }
    const double right = p->x + p->width;
    const double top = p->y + p->height;
    if (first || right > max_right) max_right = right;
    if (first || top > max_top) max_top = top;
    first = false;
  }
  // The right strip takes the full height and the top strip the full width. They overlap in the
  // upper right corner, so only one of them can be handed out.
  const WasteStrip options[2] = {
      {sheet_w - max_right, sheet_h, max_right, 0.0},
      {sheet_w, sheet_h - max_top, 0.0, max_top},
  };
  std::vector<WasteStrip> usable;
  for (const auto& o : options) {
    if (o.width >= minimum_side && o.height >= minimum_side) usable.push_back(o);
  }
  if (usable.empty()) return std::nullopt;
  // The top strip is preferred even when it is smaller. On 2800 x 2070 with parts reaching 2500
  // and 1900, it is 2800 x 170 and wins over 300 x 2070. With parts reaching 2000 in height it is
  // only 70 high, fails the minimum of 100, and the right strip is returned.
  for (const auto& o : usable) {
    if (std::abs(o.x) <= 0.01 && o.y > 0) return o;
  }
  // Reached when no strip above the parts was taken; the larger area wins, and on a tie the
  // earlier candidate stays.
  const WasteStrip* best = &usable.front();
  for (const auto& o : usable) {
    if (o.width * o.height > best->width * best->height) best = &o;
  }
  return *best;
}

}  // namespace zv::app
