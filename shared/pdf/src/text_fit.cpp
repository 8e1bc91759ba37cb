/*
 * Shortens a line of text to a given width, first by reducing its size and then by cutting it with
 * an ellipsis, and measures text from built-in width tables without a font file. fit_text takes
 * its measure from the caller, so the fitting depends on no particular font. helvetica_width is a
 * separate measure: it adds up glyph_width for each character, which falls back on the ASCII
 * tables through ascii_width.
 */
#include "zelvaro/pdf/text_fit.h"

#include "zelvaro/pdf/plain_pdf.h"
#include "zelvaro/text/utf8.h"

namespace zv::pdf {

// A fit of zero or less means no limit. The result can still be wider than fit when even the
// shortest form is too wide, so callers must not rely on it.
FittedText fit_text(std::string text, double size, double fit, const TextWidth& width) {
  if (fit <= 0.0) return {std::move(text), size};
  while (size > 3.5 && width(text, size) > fit) size -= 0.2;
  // The loop ends at the first size that fits or the first not above 3.5, so it may end a little
  // lower: 3.6 steps to 3.4.
  if (width(text, size) <= fit) return {std::move(text), size};
  const std::u32string cps = text::to_u32(text);
  // This also keeps hi below from starting under 1: three characters give lo = hi = 1.
  if (cps.size() <= 2) return {std::move(text), size};
  auto candidate = [&](std::size_t keep) {
    std::u32string t = cps.substr(0, keep);
    t.push_back(U'\u2026');
    return text::from_u32(t);
  };
  // Candidates keep n-2, n-3, ..., 1 characters; the first (longest) that fits wins, else the one of 1.
  // Widths of prefixes never decrease, so bisection finds the same one as cutting step by step.
  std::size_t lo = 1, hi = cps.size() - 2;
  // From here on candidate(lo) is known to fit, which the bisection preserves.
  if (width(candidate(lo), size) > fit) return {candidate(lo), size};
  while (lo < hi) {
    // Rounded up so that the range shrinks each time: lo = 1, hi = 2 gives mid = 2, while rounding
    // down would give 1 and repeat forever once that fits.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (width(candidate(mid), size) <= fit) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return {candidate(lo), size};
}

namespace {

// Widths of U+0020..U+007E in thousandths of the size (Adobe's core-font metrics).
constexpr short kRegular[95] = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space .. /
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 .. ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ .. O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P .. _
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` .. o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p .. ~
constexpr short kBold[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,  // space .. /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,  // 0 .. ?
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,  // @ .. O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,  // P .. _
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,  // ` .. o
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};      // p .. ~

int ascii_width(char32_t cp, bool bold) {
  const short* table = bold ? kBold : kRegular;
  return cp >= 0x20 && cp <= 0x7E ? table[cp - 0x20] : table['?' - 0x20];
}

int glyph_width(char32_t cp, bool bold) {
  if (cp >= 0x20 && cp <= 0x7E) return ascii_width(cp, bold);
  switch (cp) {
    case U'\u2026':
    case U'\u2014':
    case U'\u2030':
      return 1000;  // … — ‰
    case U'\u2013':
    case U'\u2022':
      return cp == U'\u2013' ? 556 : 350;
    case U'\u00D7':
    case U'\u00B1':
    case U'\u00F7':
      return 584;
    case U'\u00B0':
      return 400;
    case U'\u201E':
    case U'\u201D':
    case U'\u201C':
      return bold ? 500 : 333;
    case U'\u2018':
    case U'\u2019':
    case U'\u201A':
      return bold ? 278 : 222;
    case U'\u00AB':
    case U'\u00BB':
      return 556;
    case U'\u00A0':
      return 278;
    // Ł and ł have no Unicode decomposition, so the base letter lookup below would not find L or
    // l.
    case U'\u0141':
      return ascii_width(U'L', bold);  // Ł
    case U'\u0142':
      return ascii_width(U'l', bold);  // ł
    default:
      break;
  }
  if (!windows1250_byte(cp)) return ascii_width(U'?', bold);
  // A letter with a diacritic is as wide as its base letter.
  const std::u32string base = text::to_u32(text::nfkd(text::from_u32(std::u32string(1, cp))));
  // For example ć decomposes to c and an accent, giving 500 in regular and 556 in bold.
  if (!base.empty() && base[0] >= 0x20 && base[0] <= 0x7E) return ascii_width(base[0], bold);
  return 556;
}

}  // namespace

double helvetica_width(std::string_view utf8, double size, bool bold) {
  const std::string valid = text::is_valid_utf8(utf8) ? std::string(utf8) : text::decode_utf8_replace(utf8);
  long total = 0;
  for (char32_t cp : text::to_u32(valid)) total += glyph_width(cp, bold);
  // The sum stays in whole thousandths until here: regular "Ab" at size 10 is (667 + 556) * 10 /
  // 1000 = 12.23.
  return static_cast<double>(total) * size / 1000.0;
}

}  // namespace zv::pdf
