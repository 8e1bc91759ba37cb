#pragma once
// Fitting one line of text into a width, the same rule for every document: the size shrinks in 0.2 pt
// steps down to 3.5 pt, then the text loses characters at its end behind an ellipsis ("…") until it fits;
// a text of two characters stays whole. And the advance widths of the two standard Helvetica faces, for
// the plain PDF writer whose fonts are not embedded.
#include <functional>
#include <string>
#include <string_view>

namespace zv::pdf {

struct FittedText {
  std::string text;
  double size = 0.0;
};

// `width(text, size)` measures a text in points; widths of prefixes must never decrease.
using TextWidth = std::function<double(const std::string& text, double size)>;

// A fit of 0 or less keeps the text and the size.
FittedText fit_text(std::string text, double size, double fit, const TextWidth& width);

// Advance width in points of UTF-8 text in Helvetica (or Helvetica-Bold) at the size, from the standard
// font metrics; a character the plain writer prints as "?" counts as "?", a letter with a diacritic as its
// base letter.
double helvetica_width(std::string_view utf8, double size, bool bold);

}  // namespace zv::pdf
