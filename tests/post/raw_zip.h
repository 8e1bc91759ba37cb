#pragma once
// A test-only ZIP composer that writes exactly what it is told: any declared size, flag, method,
// external attribute or extra field, so hostile archives can be made byte by byte.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::testing {

struct RawEntry {
  std::string name;          // bytes as stored
  std::string payload;       // data as stored (already compressed for method 8)
  std::uint16_t method = 0;  // 0 stored, 8 deflated, anything else as given
  std::uint16_t flags = 0;   // general purpose bits (bit 0 encrypted, bit 11 UTF-8)
  std::uint32_t crc = 0;
  std::uint64_t declared_size = 0;  // uncompressed size written in both headers
  std::uint32_t external_attributes = 0;
  std::uint8_t made_by_system = 3;  // 3 = Unix
  std::string central_extra;        // extra field block of the central directory

  // A stored entry whose headers tell the truth.
  static RawEntry stored(std::string name, std::string content);
  // A deflated entry whose headers tell the truth.
  static RawEntry deflated(std::string name, const std::string& content);
  static RawEntry directory(std::string name);
  // A symbolic link (Unix mode 0120777) pointing at `target`.
  static RawEntry symlink(std::string name, std::string target);
};

std::string raw_deflate(const std::string& content);
std::uint32_t crc32_of(const std::string& content);
// An Info-ZIP Unicode Path extra field (0x7075) naming `utf8_name` for the stored name `stored_name`.
std::string unicode_path_extra(const std::string& stored_name, const std::string& utf8_name);

// The archive bytes: local headers with data, central directory, end record.
std::string compose_zip(const std::vector<RawEntry>& entries);

}  // namespace zv::testing
