#pragma once
// A TrueType font for embedding in PDF documents: its character map, advance widths and metrics read once
// when it is loaded, and its program cut down to the glyphs a document uses. Nothing changes after
// loading, so one instance serves every thread at the same time.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::pdf {

class TrueTypeFont {
 public:
  // Reads a TrueType font program (glyf outlines). Throws std::invalid_argument when the bytes are not one.
  explicit TrueTypeFont(std::string program);

  // The glyph of a character, 0 (the font's "missing" glyph) when the font lacks it.
  std::uint16_t glyph(char32_t cp) const;
  // Advance width of a glyph in thousandths of the font size.
  double advance(std::uint16_t glyph) const;
  int glyph_count() const { return static_cast<int>(advances_.size()); }

  const std::string& postscript_name() const { return postscript_name_; }
  // Metrics in thousandths of the font size, as a PDF font descriptor gives them.
  double ascent() const { return ascent_; }
  double descent() const { return descent_; }
  double cap_height() const { return cap_height_; }
  double italic_angle() const { return italic_angle_; }
  const std::array<double, 4>& bounding_box() const { return bbox_; }

  // The font program with the outlines of only the marked glyphs (glyph 0 and the parts of composite
  // glyphs are always kept); glyph numbers stay as they are, the others are empty.
  std::string subset(const std::vector<bool>& used) const;

 private:
  std::string program_;
  std::vector<std::uint16_t> bmp_;                          // glyph of every code point below U+10000
  std::vector<std::pair<char32_t, std::uint16_t>> astral_;  // sorted, for the code points above
  std::vector<double> advances_;
  std::string postscript_name_;
  double ascent_ = 0, descent_ = 0, cap_height_ = 0, italic_angle_ = 0;
  std::array<double, 4> bbox_{};
};

}  // namespace zv::pdf
