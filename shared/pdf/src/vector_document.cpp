/*
 * Builds a PDF 1.4 file in memory, with text stored as glyph numbers of embedded TrueType subsets.
 * Callers register a font, turn text into strings for their page content, and hand each finished
 * content to add_page(). These calls share one Impl, which holds the object bytes so far, the
 * offset of each object and the glyphs used per font. finish() runs once, after the last page,
 * because subsets, widths and character maps need the complete glyph sets.
 */
#include "zelvaro/pdf/vector_document.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelvaro/pdf/plain_pdf.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::pdf {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_hex16(std::string& out, std::uint32_t v) {
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// The fastest level: page operators repeat a few short patterns, which it packs nearly as tightly as the
// default level at a third of the time.
std::string deflated(std::string_view raw) {
  // compressBound gives the worst-case size, so the buffer is large enough; compress2 then
  // overwrites size with the real length.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK) {
    throw std::runtime_error("Nie można skompresować strony dokumentu PDF.");
  }
  out.resize(size);
  return out;
}

std::string integer(std::size_t v) { return text::integer(static_cast<long long>(v)); }

// A compressed stream object body.
std::string stream_object(std::string_view raw, std::string_view extra = {}) {
  const std::string packed = deflated(raw);
  std::string body = "<< /Length " + integer(packed.size()) + " /Filter /FlateDecode";
  if (!extra.empty()) {
    body += ' ';
    body += extra;
  }
  body += " >>\nstream\n";
  body += packed;
  body += "\nendstream";
  return body;
}

struct FontUse {
  std::shared_ptr<const TrueTypeFont> font;
  std::string resource;
  std::vector<bool> used;                 // by glyph
  std::vector<char32_t> first_character;  // the character a used glyph was first shown for
};

}  // namespace

// Strips trailing zeros: 12.500 becomes 12.5, and 3.00 loses its point as well. Without the check
// for a point, a value printed as 100 would shrink to 1. A tiny negative value that rounds to -0
// is written as 0.
void append_number(std::string& out, double value, int decimals) {
  std::string s = fixed(value, decimals);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  out += s;
}

struct VectorDocument::Impl {
  std::string media_box;
  std::string body;                  // objects from number 3 on, in number order
  std::vector<std::size_t> offsets;  // of object n at n - 1 (within the file)
  std::vector<std::size_t> page_objects;
  std::vector<FontUse> fonts;
  bool finished = false;

  static constexpr std::string_view kHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

  // Starts object number offsets.size() + 1 at the end of the body.
  std::size_t begin_object() {
    // The body will directly follow the header in the file, so this offset is already final. It
    // must be taken before the object's first byte is appended.
    offsets.push_back(kHeader.size() + body.size());
    const std::size_t number = offsets.size();
    body += integer(number);
    body += " 0 obj\n";
    return number;
  }
  std::size_t object(std::string_view content) {
    const std::size_t n = begin_object();
    body += content;
    body += "\nendobj\n";
    return n;
  }
};

VectorDocument::VectorDocument(double width_pt, double height_pt) : impl_(std::make_unique<Impl>()) {
  impl_->media_box = "0 0 ";
  append_number(impl_->media_box, width_pt);
  impl_->media_box += ' ';
  append_number(impl_->media_box, height_pt);
  // Objects 1 (catalog), 2 (page tree) and 3 (the resources of every page) are written by finish().
  impl_->offsets.assign(3, 0);
}

VectorDocument::~VectorDocument() = default;

// Finds a font by pointer identity and names new ones F1, F2 and so on. The returned reference
// points into the font list, and registering a further font may move it.
const std::string& VectorDocument::font_resource(const std::shared_ptr<const TrueTypeFont>& font) {
  for (const auto& f : impl_->fonts) {
    if (f.font == font) return f.resource;
  }
  if (!font) throw std::invalid_argument("VectorDocument: no font");
  FontUse use;
  use.font = font;
  use.resource = integer(impl_->fonts.size() + 1);
  use.resource.insert(use.resource.begin(), 'F');
  use.used.assign(static_cast<std::size_t>(font->glyph_count()), false);
  use.first_character.assign(static_cast<std::size_t>(font->glyph_count()), 0);
  impl_->fonts.push_back(std::move(use));
  return impl_->fonts.back().resource;
}

// Writes a hexadecimal string of two-byte glyph numbers and marks those glyphs as used, which
// decides what finish() embeds. The font must already be registered through font_resource().
// Malformed UTF-8 becomes U+FFFD, and a glyph number outside the font becomes glyph 0.
void VectorDocument::append_text(std::string& out, const TrueTypeFont& font, std::string_view utf8) {
  FontUse* use = nullptr;
  for (auto& f : impl_->fonts) {
    if (f.font.get() == &font) use = &f;
  }
  if (!use) throw std::logic_error("VectorDocument: text in a font that was not added");
  out += '<';
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = text::next_code_point(utf8, i).value_or(U'\uFFFD');
    std::uint16_t g = font.glyph(cp);
    if (g >= use->used.size()) g = 0;
    // Several characters can share one glyph; the first one shown stays the character that copied
    // text yields.
    if (!use->used[g]) {
      use->used[g] = true;
      use->first_character[g] = cp;
    }
    append_hex16(out, g);
  }
  out += '>';
}

void VectorDocument::add_page(std::string_view content) {
  auto& d = *impl_;
  if (d.finished) throw std::logic_error("VectorDocument: document already finished");
  // The content goes first because the page dictionary needs its number. Three numbers are
  // reserved, so the first page gets content object 4 and page object 5.
  const std::size_t contents = d.object(stream_object(content));
  std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [" + d.media_box + "] /Resources 3 0 R /Contents ";
  page += integer(contents);
  page += " 0 R >>";
  d.page_objects.push_back(d.object(page));
}

int VectorDocument::pages() const { return static_cast<int>(impl_->page_objects.size()); }

namespace {

// Six capital letters that tell this subset from other subsets of the font (the same glyphs give the
// same tag).
std::string subset_tag(const std::vector<bool>& used) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t g = 0; g < used.size(); ++g) {
    if (!used[g]) continue;
    // Unsigned overflow wraps as part of the mixing. Glyphs are visited in ascending order, so the
    // order in which text was added has no influence.
    h = (h ^ g) * 1099511628211ull;
  }
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag + "+";
}

// Lists widths in runs of neighbouring used glyphs, each headed by its first number: glyphs 3, 4
// and 7 give [3 [w3 w4] 7 [w7]]. The outer loop has no step of its own, since both the skip and
// the inner loop advance g.
std::string widths_array(const FontUse& use) {
  std::string w = "[";
  const std::size_t n = use.used.size();
  for (std::size_t g = 0; g < n;) {
    if (!use.used[g]) {
      ++g;
      continue;
    }
    w += integer(g);
    w += " [";
    bool first = true;
    for (; g < n && use.used[g]; ++g) {
      if (!first) w += ' ';
      first = false;
      append_number(w, use.font->advance(static_cast<std::uint16_t>(g)), 4);
    }
    w += "] ";
  }
  if (w.back() == ' ') w.pop_back();
  w += ']';
  return w;
}

std::string to_unicode_cmap(const FontUse& use) {
  std::vector<std::pair<std::size_t, char32_t>> entries;
  for (std::size_t g = 0; g < use.used.size(); ++g) {
    if (use.used[g] && use.first_character[g] != 0) entries.emplace_back(g, use.first_character[g]);
  }
  std::string s =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A bfchar section may hold at most 100 entries, so 250 glyphs are written as blocks of 100, 100
  // and 50.
  for (std::size_t at = 0; at < entries.size(); at += 100) {
    const std::size_t block = std::min<std::size_t>(100, entries.size() - at);
    s += integer(block) + " beginbfchar\n";
    for (std::size_t k = at; k < at + block; ++k) {
      s += '<';
      append_hex16(s, static_cast<std::uint32_t>(entries[k].first));
      s += "> <";
      const char32_t cp = entries[k].second;
      if (cp < 0x10000) {
        append_hex16(s, cp);
      } else {
        // Characters above U+FFFF are written as a UTF-16 surrogate pair: U+1F600 gives D83D and
        // DE00.
        append_hex16(s, 0xD800 + ((cp - 0x10000) >> 10));
        append_hex16(s, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      s += ">\n";
    }
    s += "endbfchar\n";
  }
  s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  return s;
}

}  // namespace

std::string VectorDocument::finish() {
  auto& d = *impl_;
  if (d.finished) throw std::logic_error("VectorDocument: document already finished");
  // Set before any work, so a call that throws halfway cannot be repeated on the partly extended
  // body.
  d.finished = true;

  std::string font_dict;
  // Each font takes five objects, written so that references point to numbers already known. With
  // one page and one font they are program 6, descriptor 7, CID font 8, character map 9 and Type0
  // font 10.
  for (const auto& use : d.fonts) {
    const TrueTypeFont& f = *use.font;
    const std::string name = subset_tag(use.used) + f.postscript_name();
    const std::string program = f.subset(use.used);
    const std::size_t file = d.object(stream_object(program, "/Length1 " + integer(program.size())));
    std::string descriptor = "<< /Type /FontDescriptor /FontName /" + name + " /Flags 4 /FontBBox [";
    for (int i = 0; i < 4; ++i) {
      if (i) descriptor += ' ';
      append_number(descriptor, f.bounding_box()[i], 0);
    }
    descriptor += "] /ItalicAngle ";
    append_number(descriptor, f.italic_angle(), 2);
    descriptor += " /Ascent ";
    append_number(descriptor, f.ascent(), 0);
    descriptor += " /Descent ";
    append_number(descriptor, f.descent(), 0);
    descriptor += " /CapHeight ";
    append_number(descriptor, f.cap_height(), 0);
    descriptor += " /StemV 80 /FontFile2 " + integer(file) + " 0 R >>";
    const std::size_t desc = d.object(descriptor);
    // The identity mappings make the codes written by append_text() glyph numbers directly, so the
    // subset has to keep the font's numbering.
    const std::size_t cid = d.object("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                                     " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                                     " /FontDescriptor " +
                                     integer(desc) + " 0 R /CIDToGIDMap /Identity /W " + widths_array(use) + " >>");
    const std::size_t cmap = d.object(stream_object(to_unicode_cmap(use)));
    const std::size_t type0 =
        d.object("<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts [" +
                 integer(cid) + " 0 R] /ToUnicode " + integer(cmap) + " 0 R >>");
    font_dict += " /" + use.resource + " " + integer(type0) + " 0 R";
  }

  std::string file(Impl::kHeader);
  file.reserve(Impl::kHeader.size() + d.body.size() + 200 + 20 * d.offsets.size());
  file += d.body;
  d.body.clear();
  d.body.shrink_to_fit();
  // Objects 1 to 3 stand after the others in the file, which works because readers find objects
  // through the offsets filled in here.
  auto first_objects = [&](std::size_t number, const std::string& content) {
    d.offsets[number - 1] = file.size();
    file += integer(number) + " 0 obj\n" + content + "\nendobj\n";
  };
  first_objects(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string tree = "<< /Type /Pages /Kids [";
  for (std::size_t k = 0; k < d.page_objects.size(); ++k) {
    if (k) tree += ' ';
    tree += integer(d.page_objects[k]) + " 0 R";
  }
  tree += "] /Count " + integer(d.page_objects.size()) + " >>";
  first_objects(2, tree);
  first_objects(3, "<< /ProcSet [/PDF /Text] /Font <<" + font_dict + " >> >>");

  const std::size_t xref = file.size();
  // The count includes the free entry for object 0, so ten objects give 11.
  file += "xref\n0 " + integer(d.offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t off : d.offsets) {
    const std::string digits = integer(off);
    // Each entry must be exactly 20 bytes, so offsets are padded to ten digits: 12345 becomes
    // 0000012345. The min keeps the unsigned subtraction from wrapping.
    file.append(10 - std::min<std::size_t>(10, digits.size()), '0');
    file += digits;
    file += " 00000 n \n";
  }
  file += "trailer\n<< /Size " + integer(d.offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + integer(xref) +
          "\n%%EOF\n";
  return file;
}

}  // namespace zv::pdf
