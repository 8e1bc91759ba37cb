#pragma once
// The project's own plain PDF 1.4 writer: a page content builder with five drawing primitives and a file
// assembler. Output is deterministic byte for byte. Text is written in Windows-1250 and the two standard
// Helvetica fonts carry a /Differences encoding, so Polish letters print without embedding a font.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::pdf {

// Device RGB colour, components from 0 to 1.
struct Rgb {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
};

inline constexpr Rgb kDefaultTextColour{0.08, 0.08, 0.08};
inline constexpr Rgb kDefaultRectStroke{0.75, 0.75, 0.75};
inline constexpr Rgb kDefaultLineStroke{0.4, 0.4, 0.4};

// Escapes UTF-8 text for a PDF literal string: a backslash goes before every "\", "(" and ")"; every
// character becomes its Windows-1250 byte, one character per byte, and a character that Windows-1250 does
// not have (or a byte that is not valid UTF-8) becomes "?". Control characters pass through unchanged.
std::string pdf_escape(std::string_view utf8);

// The byte of one Unicode code point in Windows-1250, or nullopt when the code page lacks it.
std::optional<unsigned char> windows1250_byte(char32_t cp);

// The font encoding dictionary of both standard fonts: WinAnsiEncoding with a /Differences array naming the
// glyph of every Windows-1250 code whose character differs from Windows-1252.
const std::string& font_encoding_dictionary();

// Fixed-point text of a finite number ("24.00", "0.340"); throws std::invalid_argument for NaN or infinity,
// so such text never reaches a content stream.
std::string fixed(double value, int decimals);

// The content of one page: an ordered list of lines, each one content operator with its operands.
class PageContent {
 public:
  // Fill colour line "r g b rg".
  void col(double r, double g, double b);
  void col(const Rgb& c) { col(c.r, c.g, c.b); }
  // Stroke colour line "r g b RG".
  void scol(double r, double g, double b);
  void scol(const Rgb& c) { scol(c.r, c.g, c.b); }
  // Text with its baseline start at (x, y); font F2 (Helvetica-Bold) when bold, else F1 (Helvetica).
  void tx(double x, double y, std::string_view text, double size = 8.0, bool bold = false,
          const Rgb& rgb = kDefaultTextColour);
  // Rectangle with lower-left corner (x, y): filled first when a fill is given, then always stroked.
  void rc(double x, double y, double w, double h, double lw = 0.5, const Rgb& stroke = kDefaultRectStroke,
          const std::optional<Rgb>& fill = std::nullopt);
  // Straight line from (x1, y1) to (x2, y2).
  void ln(double x1, double y1, double x2, double y2, double lw = 0.5, const Rgb& stroke = kDefaultLineStroke);
  // Appends one line as it is (content operators that the primitives do not cover).
  void raw(std::string line);

  const std::vector<std::string>& lines() const { return lines_; }
  // The page stream: the lines joined with a single line feed, no line feed after the last one.
  std::string finish() const;

 private:
  std::vector<std::string> lines_;
};

// Media-box size text "W H" with two decimals each ("595.28 841.89").
std::string media_box_text(double width, double height);

inline constexpr std::string_view kA4MediaBox = "595.28 841.89";

// Assembles a complete PDF file from the page streams (in page order) and the media-box size text shared by
// every page: catalog (1), page tree (2), fonts F1 (3) and F2 (4), then per page its content stream and its
// page object, a cross-reference table and the trailer.
std::string assemble_document(const std::vector<std::string>& page_streams, std::string_view media_box);

// The valid document without pages (four objects), as the plain writer produces it.
std::string zero_page_document();

}  // namespace zv::pdf
