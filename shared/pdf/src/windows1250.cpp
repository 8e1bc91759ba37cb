/*
 * Lets PDF text in single-byte fonts use the Windows-1250 characters. One table of the upper 128
 * bytes serves two purposes: it turns a code point into its byte, and it yields the encoding
 * dictionary that tells a font which glyph to draw for that byte. Because both come from the same
 * rows, a byte found here shows the intended character in a font that carries the dictionary.
 */
#include <array>
#include <optional>
#include <string>

#include "zelvaro/pdf/plain_pdf.h"

namespace zv::pdf {
namespace {

// A row does not store its byte: row i stands for byte 0x80 + i, so rows must keep their order and
// unused bytes need a placeholder row.
struct HighCode {
  char32_t cp;        // Unicode code point of the byte in Windows-1250, 0 when the code page leaves it unused
  const char* glyph;  // Adobe glyph name when the character differs from Windows-1252, else nullptr
};

// Bytes 0x80..0xFF of Windows-1250. The glyph name is given only where Windows-1252 (the base encoding of the
// standard fonts) puts another character, or none, at the same byte.
constexpr std::array<HighCode, 128> kHigh{{
    {0x20AC, nullptr},
    {0, nullptr},
    {0x201A, nullptr},
    {0, nullptr},
    {0x201E, nullptr},
    {0x2026, nullptr},
    {0x2020, nullptr},
    {0x2021, nullptr},
    {0, nullptr},
    {0x2030, nullptr},
    {0x0160, nullptr},
    {0x2039, nullptr},
    {0x015A, "Sacute"},
    {0x0164, "Tcaron"},
    {0x017D, nullptr},
    {0x0179, "Zacute"},
    {0, nullptr},
    {0x2018, nullptr},
    {0x2019, nullptr},
    {0x201C, nullptr},
    {0x201D, nullptr},
    {0x2022, nullptr},
    {0x2013, nullptr},
    {0x2014, nullptr},
    {0, nullptr},
    {0x2122, nullptr},
    {0x0161, nullptr},
    {0x203A, nullptr},
    {0x015B, "sacute"},
    {0x0165, "tcaron"},
    {0x017E, nullptr},
    {0x017A, "zacute"},
    {0x00A0, nullptr},
    {0x02C7, "caron"},
    {0x02D8, "breve"},
    {0x0141, "Lslash"},
    {0x00A4, nullptr},
    {0x0104, "Aogonek"},
    {0x00A6, nullptr},
    {0x00A7, nullptr},
    {0x00A8, nullptr},
    {0x00A9, nullptr},
    {0x015E, "Scedilla"},
    {0x00AB, nullptr},
    {0x00AC, nullptr},
    {0x00AD, nullptr},
    {0x00AE, nullptr},
    {0x017B, "Zdotaccent"},
    {0x00B0, nullptr},
    {0x00B1, nullptr},
    {0x02DB, "ogonek"},
    {0x0142, "lslash"},
    {0x00B4, nullptr},
    {0x00B5, nullptr},
    {0x00B6, nullptr},
    {0x00B7, nullptr},
    {0x00B8, nullptr},
    {0x0105, "aogonek"},
    {0x015F, "scedilla"},
    {0x00BB, nullptr},
    {0x013D, "Lcaron"},
    {0x02DD, "hungarumlaut"},
    {0x013E, "lcaron"},
    {0x017C, "zdotaccent"},
    {0x0154, "Racute"},
    {0x00C1, nullptr},
    {0x00C2, nullptr},
    {0x0102, "Abreve"},
    {0x00C4, nullptr},
    {0x0139, "Lacute"},
    {0x0106, "Cacute"},
    {0x00C7, nullptr},
    {0x010C, "Ccaron"},
    {0x00C9, nullptr},
    {0x0118, "Eogonek"},
    {0x00CB, nullptr},
    {0x011A, "Ecaron"},
    {0x00CD, nullptr},
    {0x00CE, nullptr},
    {0x010E, "Dcaron"},
    {0x0110, "Dcroat"},
    {0x0143, "Nacute"},
    {0x0147, "Ncaron"},
    {0x00D3, nullptr},
    {0x00D4, nullptr},
    {0x0150, "Ohungarumlaut"},
    {0x00D6, nullptr},
    {0x00D7, nullptr},
    {0x0158, "Rcaron"},
    {0x016E, "Uring"},
    {0x00DA, nullptr},
    {0x0170, "Uhungarumlaut"},
    {0x00DC, nullptr},
    {0x00DD, nullptr},
    {0x0162, "Tcommaaccent"},
    {0x00DF, nullptr},
    {0x0155, "racute"},
    {0x00E1, nullptr},
    {0x00E2, nullptr},
    {0x0103, "abreve"},
    {0x00E4, nullptr},
    {0x013A, "lacute"},
    {0x0107, "cacute"},
    {0x00E7, nullptr},
    {0x010D, "ccaron"},
    {0x00E9, nullptr},
    {0x0119, "eogonek"},
    {0x00EB, nullptr},
    {0x011B, "ecaron"},
    {0x00ED, nullptr},
    {0x00EE, nullptr},
    {0x010F, "dcaron"},
    {0x0111, "dcroat"},
    {0x0144, "nacute"},
    {0x0148, "ncaron"},
    {0x00F3, nullptr},
    {0x00F4, nullptr},
    {0x0151, "ohungarumlaut"},
    {0x00F6, nullptr},
    {0x00F7, nullptr},
    {0x0159, "rcaron"},
    {0x016F, "uring"},
    {0x00FA, nullptr},
    {0x0171, "uhungarumlaut"},
    {0x00FC, nullptr},
    {0x00FD, nullptr},
    {0x0163, "tcommaaccent"},
    {0x02D9, "dotaccent"},
}};

// Writes only the rows that carry a glyph name. A code number is given where a run of consecutive
// bytes starts, and the names after it count up from there: bytes 140, 141 and 143 come out as
// "140 /Sacute /Tcaron 143 /Zacute".
std::string build_encoding_dictionary() {
  std::string out = "<< /BaseEncoding /WinAnsiEncoding /Differences [";
  // Starting at -2 makes the first named byte differ from previous + 1, so the list begins with a
  // number.
  int previous = -2;
  bool first = true;
  for (int i = 0; i < 128; ++i) {
    if (kHigh[i].glyph == nullptr) continue;
    const int code = 0x80 + i;
    if (code != previous + 1) {
      if (!first) out += ' ';
      out += std::to_string(code);  // integer code, locale-independent
    }
    out += " /";
    out += kHigh[i].glyph;
    previous = code;
    first = false;
  }
  out += "] >>";
  return out;
}

}  // namespace

// ASCII maps to itself; other code points are searched in the table, so U+0141 is found in row 35
// and gives 0xA3. A character outside the code page, such as U+00E0, gives no value, and the
// caller has to choose a replacement.
std::optional<unsigned char> windows1250_byte(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  for (int i = 0; i < 128; ++i) {
    if (kHigh[i].cp == cp && cp != 0) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

const std::string& font_encoding_dictionary() {
  // Built at the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::string dict = build_encoding_dictionary();
  return dict;
}

}  // namespace zv::pdf
