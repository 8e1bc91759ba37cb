#pragma once
// The 80 x 80 mm part label: one page per label record, two QR codes, order and element texts, the part
// outline with its banded edges and the info table. Every position and size is fixed, because the
// production service prints the same labels.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/labels/canvas.h"

namespace zv::labels {

// Side of the label page: 80 mm in points.
inline constexpr double PAGE = 80.0 * 72.0 / 25.4;
inline constexpr std::string_view LABEL_FONT_FILE = "label-font.ttf";

// Where the label font is read from: label_font_in(<program folder>) unless another path was set.
std::filesystem::path label_font_path();
// The font found for a program in `program_dir`: the file beside the program when it is there, else the
// one in its "assets" folder (also when neither exists, so that the error names the usual place).
std::filesystem::path label_font_in(const std::filesystem::path& program_dir);
// Sets another font file (tests, packaging); nullopt returns to the default. A font that is already
// loaded stays loaded.
void set_label_font_path(std::optional<std::filesystem::path> path);

// True once a font load has succeeded in this process.
bool label_font_loaded();

// Draws one label record on the canvas's current page. Throws when the record lacks "qr", holds a value of
// the wrong kind, or a payload does not fit a QR symbol.
void draw_label(Canvas& c, const json::Value& label);

// The whole PDF document, one page per record in order. An empty list gives a document without pages
// (and needs no font). Any failure leaves with an exception and no bytes.
std::string labels_pdf(const std::vector<json::Value>& labels);

}  // namespace zv::labels
