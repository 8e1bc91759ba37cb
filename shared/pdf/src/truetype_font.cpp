/*
 * Reads a TrueType font program, answers character and width lookups, and builds a smaller font
 * holding just the glyphs in use. The constructor validates the table directory, then lets
 * FreeType read the metrics and character map into members, so later lookups need no FreeType
 * objects. Callers turn characters into glyph numbers with glyph, mark those numbers and pass them
 * to subset, which parses the stored program again. Glyph numbers are the same in the subset as in
 * the full font.
 */
#include "zelvaro/pdf/truetype_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace zv::pdf {
namespace {

[[noreturn]] void not_truetype(const char* why) {
  throw std::invalid_argument(std::string("Plik nie jest czcionką TrueType: ") + why + ".");
}

// Reads big-endian and throws past the end of the view, so the parsing code below can follow
// offsets from the font without checking each one first.
std::uint16_t u16(std::string_view b, std::size_t at) {
  if (at + 2 > b.size()) not_truetype("ucięta tabela");
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t u32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(u16(b, at)) << 16) | u16(b, at + 2);
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

// Overwrites four existing bytes without a bounds check: the caller must make sure that at + 4 is
// within the string.
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Sum of the big-endian 32-bit words of the bytes, the last one padded with zeros.
std::uint32_t table_checksum(std::string_view b) {
  // Unsigned overflow is intended, as the format defines the sum modulo 2^32. The bytes 01 02 03
  // alone count as the word 0x01020300.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      word = (word << 8) | (i + k < b.size() ? static_cast<unsigned char>(b[i + k]) : 0u);
    }
    sum += word;
  }
  return sum;
}

// The tables of the font program by tag.
std::map<std::string, std::string_view> table_directory(std::string_view font) {
  const std::uint32_t version = u32(font, 0);
  if (version != 0x00010000u && version != 0x74727565u /* "true" */) not_truetype("brak konturów glyf");
  const int count = u16(font, 4);
  std::map<std::string, std::string_view> tables;
  for (int i = 0; i < count; ++i) {
    // The header takes 12 bytes and each record 16: tag, checksum, offset, length. Record 2 thus
    // starts at 44.
    const std::size_t entry = 12 + 16 * static_cast<std::size_t>(i);
    const std::uint32_t offset = u32(font, entry + 8);
    const std::uint32_t length = u32(font, entry + 12);
    // Subtracting avoids adding two 32-bit values, which could wrap round and pass: 0xFFFFFFF0 +
    // 0x20 gives 0x10.
    if (offset > font.size() || length > font.size() - offset) not_truetype("tabela poza plikiem");
    // The views point into the font's bytes, so the map is usable only while those stay alive and
    // unchanged. If a tag occurs twice, the first record wins.
    tables.emplace(std::string(font.substr(entry, 4)), font.substr(offset, length));
  }
  for (const char* required : {"head", "hhea", "maxp", "loca", "glyf", "hmtx"}) {
    if (!tables.count(required)) not_truetype("brak tabeli wymaganej do osadzenia");
  }
  return tables;
}

struct FaceDeleter {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};
struct LibraryDeleter {
  void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};

}  // namespace

TrueTypeFont::TrueTypeFont(std::string program) : program_(std::move(program)) {
  // The result is needed for maxp below, but the call also refuses at construction a font that
  // lacks a table subset relies on.
  const auto tables = table_directory(program_);

  FT_Library lib_raw = nullptr;
  if (FT_Init_FreeType(&lib_raw) != 0) throw std::runtime_error("Nie można uruchomić biblioteki czcionek.");
  std::unique_ptr<FT_LibraryRec_, LibraryDeleter> lib(lib_raw);
  FT_Face face_raw = nullptr;
  // FreeType reads from this memory without copying it, so program_ must not change while the face
  // is open.
  if (FT_New_Memory_Face(lib.get(), reinterpret_cast<const FT_Byte*>(program_.data()),
                         static_cast<FT_Long>(program_.size()), 0, &face_raw) != 0) {
    not_truetype("biblioteka czcionek go nie czyta");
  }
  // Declared after lib so that it is destroyed first: closing the library also frees its faces,
  // and closing the face after that would touch freed memory.
  std::unique_ptr<FT_FaceRec_, FaceDeleter> face(face_raw);
  if (!FT_IS_SFNT(face.get()) || !FT_IS_SCALABLE(face.get()) || face->units_per_EM == 0) {
    not_truetype("to nie jest czcionka wektorowa");
  }
  // Converts font units to thousandths of the em: with 2048 units per em, an advance of 1024
  // becomes 500.
  const double unit = 1000.0 / face->units_per_EM;
  const auto glyphs = static_cast<FT_UInt>(face->num_glyphs);
  // Glyph numbers are stored in 16 bits. The count in maxp must agree too, because subset copies
  // maxp unchanged but sizes loca by advances_.
  if (glyphs == 0 || glyphs > 0xFFFF || u16(tables.at("maxp"), 4) != glyphs)
    not_truetype("nieprawidłowa liczba znaków");

  std::vector<FT_Fixed> advances(glyphs);
  if (FT_Get_Advances(face.get(), 0, glyphs, FT_LOAD_NO_SCALE, advances.data()) != 0) {
    not_truetype("brak szerokości znaków");
  }
  advances_.reserve(glyphs);
  for (const FT_Fixed a : advances) advances_.push_back(static_cast<double>(a) * unit);

  // Glyph 0 stands for a character the font does not have; without a Unicode character map every
  // entry stays 0.
  bmp_.assign(0x10000, 0);
  if (FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) == 0) {
    FT_UInt gid = 0;
    for (FT_ULong cp = FT_Get_First_Char(face.get(), &gid); gid != 0; cp = FT_Get_Next_Char(face.get(), cp, &gid)) {
      if (cp < 0x10000) {
        bmp_[cp] = static_cast<std::uint16_t>(gid);
      } else {
        astral_.emplace_back(static_cast<char32_t>(cp), static_cast<std::uint16_t>(gid));
      }
    }
  }
  // glyph searches this list by bisection, so it must be ordered by code point.
  std::sort(astral_.begin(), astral_.end());

  const char* ps = FT_Get_Postscript_Name(face.get());
  postscript_name_ = ps ? ps : "";
  // A PDF name keeps only plain visible characters here; the rest would need escapes.
  std::erase_if(postscript_name_, [](char ch) {
    // Bytes from 128 up are dropped as well: they are negative where char is signed and above '~'
    // where it is not.
    return ch <= ' ' || ch > '~' || std::string_view("()<>[]{}/%#").find(ch) != std::string_view::npos;
  });
  if (postscript_name_.empty()) postscript_name_ = "Font";

  ascent_ = face->ascender * unit;
  descent_ = face->descender * unit;
  bbox_ = {face->bbox.xMin * unit, face->bbox.yMin * unit, face->bbox.xMax * unit, face->bbox.yMax * unit};
  cap_height_ = ascent_;
  // The capital height field exists only from version 2 of the OS/2 table; otherwise the ascent
  // stands in for it.
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
      os2 && os2->version >= 2 && os2->sCapHeight > 0) {
    cap_height_ = os2->sCapHeight * unit;
  }
  if (const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_POST))) {
    // The angle is 16.16 fixed point: -786432 means -12 degrees.
    italic_angle_ = static_cast<double>(post->italicAngle) / 65536.0;
  }
}

std::uint16_t TrueTypeFont::glyph(char32_t cp) const {
  if (cp < 0x10000) return bmp_[cp];
  // Paired with glyph 0, the key sorts no later than an entry for the same code point, so the
  // search lands on that entry if there is one.
  const auto it = std::lower_bound(astral_.begin(), astral_.end(), std::pair<char32_t, std::uint16_t>(cp, 0));
  return it != astral_.end() && it->first == cp ? it->second : 0;
}

double TrueTypeFont::advance(std::uint16_t glyph) const {
  // Index 0 exists because the constructor refuses a font without glyphs.
  return glyph < advances_.size() ? advances_[glyph] : advances_[0];
}

// used is indexed by glyph number; it may be shorter than the glyph count, and entries past that
// count are ignored.
std::string TrueTypeFont::subset(const std::vector<bool>& used) const {
  const auto tables = table_directory(program_);
  const std::string_view head = tables.at("head");
  const std::string_view loca = tables.at("loca");
  const std::string_view glyf = tables.at("glyf");
  const std::string_view hhea = tables.at("hhea");
  const std::string_view hmtx = tables.at("hmtx");
  const std::size_t glyphs = advances_.size();
  const bool long_offsets = u16(head, 50) != 0;
  auto glyph_bytes = [&](std::size_t g) {
    // Glyph g lies between loca entries g and g + 1, and equal entries mean an empty glyph. Short
    // offsets are stored halved: 50 means byte 100.
    const std::size_t from = long_offsets ? u32(loca, 4 * g) : 2u * u16(loca, 2 * g);
    const std::size_t to = long_offsets ? u32(loca, 4 * g + 4) : 2u * u16(loca, 2 * g + 2);
    if (to < from || to > glyf.size()) not_truetype("nieprawidłowa tabela loca");
    return glyf.substr(from, to - from);
  };

  // The glyphs kept: the marked ones, glyph 0, and every part of a composite glyph kept.
  std::vector<bool> keep(glyphs, false);
  std::vector<std::size_t> pending{0};
  for (std::size_t g = 0; g < glyphs && g < used.size(); ++g) {
    if (used[g]) pending.push_back(g);
  }
  while (!pending.empty()) {
    const std::size_t g = pending.back();
    pending.pop_back();
    // Skipping glyphs already kept also ends the walk when composites refer to each other in a
    // circle.
    if (g >= glyphs || keep[g]) continue;
    keep[g] = true;
    const std::string_view b = glyph_bytes(g);
    // A negative contour count marks a composite glyph; its components follow the 10-byte header.
    if (b.size() < 10 || static_cast<std::int16_t>(u16(b, 0)) >= 0) continue;
    std::size_t at = 10;
    for (;;) {
      const std::uint16_t flags = u16(b, at);
      pending.push_back(u16(b, at + 2));
      // Flags 0x0029 (word arguments, one scale, more to come) move on by 4 + 4 + 2 = 10 bytes.
      at += 4 + ((flags & 0x0001) ? 4 : 2);  // arguments as words or bytes
      if (flags & 0x0008)
        at += 2;  // one scale
      else if (flags & 0x0040)
        at += 4;  // x and y scales
      else if (flags & 0x0080)
        at += 8;                     // two by two matrix
      if (!(flags & 0x0020)) break;  // no more components
    }
  }

  std::string new_glyf;
  std::string new_loca;
  // The table keeps its length, so the number of long entries in hhea still holds; metrics of
  // dropped glyphs read as zero.
  std::string new_hmtx(hmtx.size(), '\0');
  const std::size_t metrics = u16(hhea, 34);
  for (std::size_t g = 0; g < glyphs; ++g) {
    // A dropped glyph gets an offset but adds no data, so its start equals the next one and it
    // reads as empty while later glyphs keep their numbers.
    put32(new_loca, static_cast<std::uint32_t>(new_glyf.size()));
    if (!keep[g]) continue;
    new_glyf += glyph_bytes(g);
    while (new_glyf.size() % 4) new_glyf += '\0';
    // The metrics of the glyph: a long entry, or the left side bearing after the last long entry.
    const std::size_t from = g < metrics ? 4 * g : 4 * metrics + 2 * (g - metrics);
    // With 3 long entries, glyph 5 has its bearing at 4 * 3 + 2 * (5 - 3) = 16.
    const std::size_t len = g < metrics ? 4 : 2;
    if (from + len <= hmtx.size()) new_hmtx.replace(from, len, hmtx.substr(from, len));
  }
  // One entry more than there are glyphs, which gives the last glyph its end.
  put32(new_loca, static_cast<std::uint32_t>(new_glyf.size()));
  if (metrics > 0 && 4 * metrics <= hmtx.size()) {
    // Glyphs past the last long entry take its advance: it stays, whatever glyph it belongs to.
    new_hmtx.replace(4 * (metrics - 1), 2, hmtx.substr(4 * (metrics - 1), 2));
  }
  std::string new_head(head);
  if (new_head.size() < 54) not_truetype("ucięta tabela head");
  // The field has to be zero while both the table checksum and the whole-font sum are taken.
  set32(new_head, 8, 0);  // checksum adjustment, set below
  new_head[50] = 0;
  new_head[51] = 1;  // long offsets in loca

  std::vector<std::pair<std::string, std::string>> out_tables;  // sorted by tag
  // The map yields tags in order, as the table directory requires. Tables not named here are
  // dropped, cmap among them, so the subset has to be addressed by glyph number.
  for (const auto& [tag, bytes] : tables) {
    if (tag == "glyf")
      out_tables.emplace_back(tag, std::move(new_glyf));
    else if (tag == "loca")
      out_tables.emplace_back(tag, std::move(new_loca));
    else if (tag == "hmtx")
      out_tables.emplace_back(tag, std::move(new_hmtx));
    else if (tag == "head")
      out_tables.emplace_back(tag, std::move(new_head));
    else if (tag == "hhea" || tag == "maxp" || tag == "cvt " || tag == "fpgm" || tag == "prep")
      out_tables.emplace_back(tag, std::string(bytes));
  }

  // These values describe a binary search over the directory: 9 tables give power 8, so the fields
  // are 128, 3 and 9 * 16 - 128 = 16.
  const std::size_t count = out_tables.size();
  std::size_t power = 1, log2 = 0;
  while (power * 2 <= count) {
    power *= 2;
    ++log2;
  }
  std::string font;
  put32(font, 0x00010000u);
  put16(font, static_cast<std::uint32_t>(count));
  put16(font, static_cast<std::uint32_t>(power * 16));
  put16(font, static_cast<std::uint32_t>(log2));
  put16(font, static_cast<std::uint32_t>(count * 16 - power * 16));
  std::size_t offset = 12 + 16 * count;
  std::size_t head_at = 0;
  for (const auto& [tag, bytes] : out_tables) {
    font += tag;
    put32(font, table_checksum(bytes));
    put32(font, static_cast<std::uint32_t>(offset));
    put32(font, static_cast<std::uint32_t>(bytes.size()));
    if (tag == "head") head_at = offset;
    // Must round up just as the padding in the next loop does, or the offsets would miss their
    // tables: a 54-byte head takes 56 bytes, though its record says 54.
    offset += (bytes.size() + 3) / 4 * 4;
  }
  for (const auto& [tag, bytes] : out_tables) {
    font += bytes;
    while (font.size() % 4) font += '\0';
  }
  // Makes the 32-bit words of the finished font add up to 0xB1B0AFBA, as the format demands. It
  // has to come last, since any later change to the bytes would alter the sum.
  set32(font, head_at + 8, 0xB1B0AFBAu - table_checksum(font));
  return font;
}

}  // namespace zv::pdf
