#pragma once
// The cutting plan of an order ("PLAN_ROZKROJU.pdf"): one A4 page per sheet with header, scaled sheet
// drawing, labelled parts and the table of additional machining; and the regular offcut strip of a sheet.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::app {

// Element identifier -> side codes of its additional machining (W, Z, P, L, G, D).
using AdditionalOperations = std::map<std::string, std::vector<std::string>>;

// The identifier shown for a part: a trailing "_W" or "_Z" (any case) is written in lower case
// (SZAFKA_W -> SZAFKA_w, A_W_Z -> A_W_z); other names stay as they are.
std::string normalized_id(std::string_view name);

// One page stream of the cutting plan for the placements of one sheet (sorted as drawn inside).
// Exposed so that the page content can be checked line by line.
std::string cutting_plan_page(const std::vector<parts::PlacementPtr>& sheet_items, int sheet_no, double sheet_w,
                              double sheet_h, std::string_view project_name,
                              const AdditionalOperations& additional_operations);

// The whole cutting-plan document in memory: one page per distinct sheet number, ascending. Throws
// std::invalid_argument before anything is built when the sheet size is not finite and positive.
std::string cutting_plan_document(const std::vector<parts::PlacementPtr>& placements, double sheet_w, double sheet_h,
                                  std::string_view project_name = "ZELVARO",
                                  const AdditionalOperations& additional_operations = {});

// Writes the cutting plan to out_path in one write (creating or replacing the file) and returns out_path.
// The document is built completely first, so on any error nothing is written and a file already at the
// path stays as it was. File-system errors are thrown as std::system_error.
std::filesystem::path export_operator_pdf(const std::vector<parts::PlacementPtr>& placements,
                                          const std::filesystem::path& out_path, double sheet_w, double sheet_h,
                                          std::string_view project_name = "ZELVARO",
                                          const AdditionalOperations& additional_operations = {});

// A regular offcut strip of a sheet, in sheet millimetres; (x, y) is its lower-left corner.
struct WasteStrip {
  double width = 0.0;
  double height = 0.0;
  double x = 0.0;
  double y = 0.0;
  bool operator==(const WasteStrip&) const = default;
};

// The offcut strip of one sheet: the strip above everything placed when it is at least minimum_side on
// both sides, otherwise the strip right of everything placed when that one is; nothing when neither is
// (or when items is empty). Throws std::invalid_argument for a placement with a non-finite x, y, width or
// height.
std::optional<WasteStrip> usable_waste_strip(const std::vector<parts::PlacementPtr>& items, double sheet_w,
                                             double sheet_h, double minimum_side = 100.0);

}  // namespace zv::app
