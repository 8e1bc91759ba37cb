#pragma once
// Order documents printed from the layout: the offcut labels ("ETYKIETY_ODPADY_UZYTKOWE.pdf") and the
// cards of technological blanks ("ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf").

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::app {

// One offcut label: the sheet, its chosen strip and the material values of its first placement's part.
// (x, y) is the strip's lower-left corner on the sheet; the printed label shows only its size.
struct WasteLabel {
  int sheet = 0;
  double width = 0.0;
  double height = 0.0;
  std::string material;
  double thickness = 0.0;
  bool grain = true;
  double x = 0.0;
  double y = 0.0;
};

// The label records of a layout, in ascending sheet order (sheets without a usable strip are passed over).
std::vector<WasteLabel> waste_labels(const std::vector<parts::PlacementPtr>& placements, double sheet_w, double sheet_h,
                                     double minimum_side = 100.0);

// The page stream of one offcut label; date_text is the "YYYY-MM-DD" date printed on it.
std::string waste_label_page(const WasteLabel& label, std::string_view project_name, std::string_view date_text);

// Today's local date as "YYYY-MM-DD".
std::string local_date_text();

// Writes one label page (396 x 280 pt) per sheet with a usable offcut strip and returns the number of
// labels. With none, nothing is written (a file at the path stays as it was) and 0 is returned. date_text
// empty means today's local date. Throws std::invalid_argument for a non-finite sheet size and
// std::system_error when the file cannot be written; on error nothing is written.
int export_waste_labels_pdf(const std::vector<parts::PlacementPtr>& placements, const std::filesystem::path& path,
                            double sheet_w, double sheet_h, std::string_view project_name, double minimum_side = 100.0,
                            std::string_view date_text = {});

// The printed lines of a technological blank card (six, or seven with the note).
std::vector<std::string> blank_card_lines(const parts::Placement& placement);

// Writes one 800 x 400 px card per placement as a page of 384 x 192 pt (150 dpi) into path, in the given
// order. An empty list writes nothing. Each card goes to the file as soon as it is drawn; the document is
// put in the target's place only when complete, so on a failure a file at the path stays as it was. Throws
// on a failure of the image library or the file system, std::invalid_argument for a pipe or device target.
void export_labels_pdf(const std::vector<parts::PlacementPtr>& placements, const std::filesystem::path& path);

}  // namespace zv::app
