#pragma once
// A PDF document of vector pages written by the program itself: the caller writes each page's content
// operators, the document compresses the page, and embeds its TrueType fonts (only the glyphs used, as
// Identity-encoded CID fonts with a map back to Unicode so that the text can be searched and copied).
// The whole document is built in memory; the output is deterministic byte for byte.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/pdf/truetype_font.h"

namespace zv::pdf {

class VectorDocument {
 public:
  // Page size in points, the same for every page.
  VectorDocument(double width_pt, double height_pt);
  ~VectorDocument();
  VectorDocument(const VectorDocument&) = delete;
  VectorDocument& operator=(const VectorDocument&) = delete;

  // The resource name under which pages select the font ("F1", "F2", ...), the same for the same font.
  const std::string& font_resource(const std::shared_ptr<const TrueTypeFont>& font);
  // Appends the hex string operand that shows the UTF-8 text in the font (for "Tj"), one glyph per
  // character; bytes that are not valid UTF-8 show as U+FFFD. The glyphs are kept for embedding.
  void append_text(std::string& out, const TrueTypeFont& font, std::string_view utf8);

  // Adds a page with the content operators.
  void add_page(std::string_view content);
  int pages() const;

  // The complete document. The document cannot take more pages afterwards.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Appends the shortest text of the number with at most `decimals` decimals ("12", "0.5", "-3.25"), as
// content operands are written. Throws std::invalid_argument for NaN or infinity.
void append_number(std::string& out, double value, int decimals = 4);

}  // namespace zv::pdf
