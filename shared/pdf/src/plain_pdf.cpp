/*
 * Turns drawing calls into PDF content operators and wraps finished page streams in a complete
 * file. A page gathers its operators as text lines, finish joins them into a stream, and
 * assemble_document numbers the objects and records their byte offsets for the cross-reference
 * table. Numbers in the drawing primitives pass through fixed, which refuses NaN and infinity by
 * throwing. Each primitive sets the colours it uses, so the order of calls decides what covers
 * what but not the colour of a later shape.
 */
#include "zelvaro/pdf/plain_pdf.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::pdf {
namespace {

void append_uint(std::string& out, std::size_t v) {
  // Room for the 20 digits of the largest 64-bit value; to_chars adds no terminating zero, hence
  // the explicit end in the append.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A cross-reference entry has a fixed length of 20 bytes, which lets readers jump straight to
// entry n, so offsets are filled with leading zeros: 15 becomes 0000000015.
void append_padded10(std::string& out, std::size_t v) {
  std::string digits;
  append_uint(digits, v);
  if (digits.size() < 10) out.append(10 - digits.size(), '0');
  out += digits;
}

std::string colour_line(double r, double g, double b, std::string_view op) {
  std::string line = fixed(r, 3);
  line += ' ';
  line += fixed(g, 3);
  line += ' ';
  line += fixed(b, 3);
  line += ' ';
  line += op;
  return line;
}

std::string font_body(std::string_view base_font) {
  std::string body = "<< /Type /Font /Subtype /Type1 /BaseFont /";
  body += base_font;
  body += " /Encoding ";
  body += font_encoding_dictionary();
  body += " >>";
  return body;
}

}  // namespace

// The result goes between parentheses, so a bare parenthesis or backslash in the text could end or
// change the string: "a(b" becomes "a\(b".
std::string pdf_escape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  std::size_t i = 0;
  while (i < utf8.size()) {
    // The loop has no step of its own and relies on this call to move i forward, also when it
    // returns nothing.
    const auto cp = text::next_code_point(utf8, i);
    if (!cp) {
      out += '?';
      continue;
    }
    if (*cp == U'\\' || *cp == U'(' || *cp == U')') {
      out += '\\';
      out += static_cast<char>(*cp);
      continue;
    }
    const auto byte = windows1250_byte(*cp);
    out += byte ? static_cast<char>(*byte) : '?';
  }
  return out;
}

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument("Nieprawidłowa wartość liczbowa w dokumencie PDF (liczba nieskończona lub NaN).");
  }
  // The qualified name matters: a plain fixed would call this function again without end.
  return zv::text::fixed(value, decimals);
}

void PageContent::col(double r, double g, double b) { lines_.push_back(colour_line(r, g, b, "rg")); }

void PageContent::scol(double r, double g, double b) { lines_.push_back(colour_line(r, g, b, "RG")); }

void PageContent::tx(double x, double y, std::string_view text, double size, bool bold, const Rgb& rgb) {
  // Format every number before appending anything, so a refused number leaves the page unchanged.
  std::string line = bold ? "BT /F2 " : "BT /F1 ";
  line += fixed(size, 2);
  // The matrix has no scaling or rotation, only the shift to (x, y), so the font size alone sets
  // the height of the text.
  line += " Tf 1 0 0 1 ";
  line += fixed(x, 2);
  line += ' ';
  line += fixed(y, 2);
  line += " Tm (";
  line += pdf_escape(text);
  line += ") Tj ET";
  std::string colour = colour_line(rgb.r, rgb.g, rgb.b, "rg");
  lines_.push_back(std::move(colour));
  lines_.push_back(std::move(line));
}

// The lines are gathered in a local list first, so a refused number throws before the page has
// changed. The fill comes before the stroke because half of the border's width lies inside the
// rectangle and would otherwise be painted over.
void PageContent::rc(double x, double y, double w, double h, double lw, const Rgb& stroke,
                     const std::optional<Rgb>& fill) {
  const std::string box = fixed(x, 2) + ' ' + fixed(y, 2) + ' ' + fixed(w, 2) + ' ' + fixed(h, 2);
  std::vector<std::string> add;
  if (fill) {
    add.push_back(colour_line(fill->r, fill->g, fill->b, "rg"));
    add.push_back(box + " re f");
  }
  add.push_back(colour_line(stroke.r, stroke.g, stroke.b, "RG"));
  add.push_back(fixed(lw, 2) + " w " + box + " re S");
  for (auto& l : add) lines_.push_back(std::move(l));
}

void PageContent::ln(double x1, double y1, double x2, double y2, double lw, const Rgb& stroke) {
  // Both lines are formatted before either is added, so a refused number cannot leave a lone
  // colour change on the page.
  std::string colour = colour_line(stroke.r, stroke.g, stroke.b, "RG");
  std::string line =
      fixed(lw, 2) + " w " + fixed(x1, 2) + ' ' + fixed(y1, 2) + " m " + fixed(x2, 2) + ' ' + fixed(y2, 2) + " l S";
  lines_.push_back(std::move(colour));
  lines_.push_back(std::move(line));
}

void PageContent::raw(std::string line) { lines_.push_back(std::move(line)); }

std::string PageContent::finish() const {
  std::string out;
  std::size_t total = 0;
  // Counts one line feed per line, one more than is written, which only makes the reservation
  // slightly larger.
  for (const auto& l : lines_) total += l.size() + 1;
  out.reserve(total);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

std::string media_box_text(double width, double height) { return fixed(width, 2) + ' ' + fixed(height, 2); }

// The object at index k gets number k + 1, so the order in which objects are added fixes the
// references written into them. Page k, counted from 0, has its content in object 5 + 2k and its
// page object in 6 + 2k. Two pages thus give the page tree the entries 6 and 8, and a table size
// of 9.
std::string assemble_document(const std::vector<std::string>& page_streams, std::string_view media_box) {
  std::vector<std::string> objects;
  objects.reserve(4 + 2 * page_streams.size());
  objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.emplace_back();  // page tree, filled in below
  objects.push_back(font_body("Helvetica"));
  objects.push_back(font_body("Helvetica-Bold"));

  std::vector<std::size_t> page_numbers;
  page_numbers.reserve(page_streams.size());
  for (const auto& stream : page_streams) {
    const std::size_t content_no = objects.size() + 1;
    std::string content = "<< /Length ";
    // The length covers the stream alone, without the line feed added before endstream.
    append_uint(content, stream.size());
    content += " >>\nstream\n";
    content += stream;
    content += "\nendstream";
    objects.push_back(std::move(content));

    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    page += media_box;
    page += "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents ";
    append_uint(page, content_no);
    page += " 0 R >>";
    objects.push_back(std::move(page));
    // Read after the page object was added, so the size equals that object's number.
    page_numbers.push_back(objects.size());
  }

  std::string tree = "<< /Type /Pages /Kids [";
  for (std::size_t k = 0; k < page_numbers.size(); ++k) {
    if (k) tree += ' ';
    append_uint(tree, page_numbers[k]);
    tree += " 0 R";
  }
  tree += "] /Count ";
  append_uint(tree, page_numbers.size());
  tree += " >>";
  // The tree can be written only now that the page numbers are known; its place was reserved so
  // that it stays object 2.
  objects[1] = std::move(tree);

  // The comment with four bytes above 127 marks the file as binary for transfer tools. The header
  // takes 15 bytes, so object 1 starts at offset 15.
  std::string file = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  offsets.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset must be taken before the object is appended, because the table points to the
    // start of "n 0 obj".
    offsets.push_back(file.size());
    append_uint(file, i + 1);
    file += " 0 obj\n";
    file += objects[i];
    file += "\nendobj\n";
  }
  const std::size_t xref = file.size();
  // One more than the number of objects, as the table also counts the free entry 0.
  const std::size_t size = objects.size() + 1;
  file += "xref\n0 ";
  append_uint(file, size);
  file += "\n0000000000 65535 f \n";
  for (const auto off : offsets) {
    append_padded10(file, off);
    // The space before the line feed belongs to the entry: it brings the line end to two bytes and
    // the entry to 20.
    file += " 00000 n \n";
  }
  file += "trailer\n<< /Size ";
  append_uint(file, size);
  file += " /Root 1 0 R >>\nstartxref\n";
  append_uint(file, xref);
  file += "\n%%EOF\n";
  return file;
}

// With no streams the page tree has empty Kids and a Count of 0.
std::string zero_page_document() { return assemble_document({}, kA4MediaBox); }

}  // namespace zv::pdf
