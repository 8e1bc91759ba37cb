/*
 * Builds ZIP archives in memory as byte strings. The RawEntry factories fill in a matching CRC,
 * size and Unix mode, and a caller may alter any field before compose_zip lays the entries out.
 * compose_zip copies those fields as given and works out only lengths, offsets and counts itself.
 * It does not compare a payload with its declared size or CRC, so a mismatch set by the caller
 * reaches the archive unchanged.
 */
#include "raw_zip.h"

#include <zlib.h>

#include <stdexcept>

namespace zv::testing {

namespace {

// Writes the low 16 bits, least significant byte first, and drops higher bits. put32 builds on
// this order: 0x04034b50 comes out as the bytes 50 4B 03 04.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::uint32_t crc32_of(const std::string& content) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

std::string raw_deflate(const std::string& content) {
  z_stream zs{};
  // Negative window bits make zlib emit a bare deflate stream. ZIP method 8 needs that form; a
  // zlib header and checksum around it would make the entry unreadable.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case size, so the single Z_FINISH call below has room to end the
  // stream; the surplus is cut off afterwards.
  std::string out(deflateBound(&zs, content.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

RawEntry RawEntry::stored(std::string name, std::string content) {
  RawEntry e;
  e.name = std::move(name);
  e.crc = crc32_of(content);
  e.declared_size = content.size();
  e.payload = std::move(content);
  // The Unix mode sits in the upper 16 bits; this one is a regular file with permissions 0644.
  e.external_attributes = 0100644u << 16;
  return e;
}

RawEntry RawEntry::deflated(std::string name, const std::string& content) {
  RawEntry e;
  e.name = std::move(name);
  e.crc = crc32_of(content);
  e.declared_size = content.size();
  e.payload = raw_deflate(content);
  e.method = 8;
  e.external_attributes = 0100644u << 16;
  return e;
}

RawEntry RawEntry::directory(std::string name) {
  RawEntry e = stored(std::move(name), "");
  // The low 0x10 is the MS-DOS directory bit, set beside the Unix directory mode. The name is
  // stored as passed, so a trailing slash must come from the caller.
  e.external_attributes = (040755u << 16) | 0x10;
  return e;
}

RawEntry RawEntry::symlink(std::string name, std::string target) {
  RawEntry e = stored(std::move(name), std::move(target));
  e.external_attributes = 0120777u << 16;
  return e;
}

std::string unicode_path_extra(const std::string& stored_name, const std::string& utf8_name) {
  std::string data;
  data.push_back(1);  // version
  // The checksum covers the stored name, not the UTF-8 one, so a reader can tell whether the field
  // still belongs to the entry.
  put32(data, crc32_of(stored_name));
  data += utf8_name;
  std::string field;
  put16(field, 0x7075);
  put16(field, static_cast<std::uint32_t>(data.size()));
  return field + data;
}

std::string compose_zip(const std::vector<RawEntry>& entries) {
  std::string out;
  std::vector<std::uint32_t> offsets;
  for (const auto& e : entries) {
    // Taken before the local header is written, because the central record must point at the
    // header's first byte.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);     // time
    put16(out, 0x21);  // date 1980-01-01
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.payload.size()));
    put32(out, static_cast<std::uint32_t>(e.declared_size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    // The local header gets no extra field; central_extra appears in the central directory alone.
    put16(out, 0);
    out += e.name;
    out += e.payload;
  }
  std::uint32_t central_start = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    put32(out, 0x02014b50);
    // The high byte is the system and the low byte the version: system 3 gives 0x0314.
    put16(out, (static_cast<std::uint32_t>(e.made_by_system) << 8) | 20);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.payload.size()));
    put32(out, static_cast<std::uint32_t>(e.declared_size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(e.central_extra.size()));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, e.external_attributes);
    put32(out, offsets[i]);
    out += e.name;
    out += e.central_extra;
  }
  // Must be measured before the end record is appended, or that record would count as part of the
  // directory.
  std::uint32_t central_size = static_cast<std::uint32_t>(out.size()) - central_start;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, central_size);
  put32(out, central_start);
  put16(out, 0);
  return out;
}

}  // namespace zv::testing
