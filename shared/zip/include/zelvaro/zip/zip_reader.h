#pragma once
// Reading ZIP archives: the entry list as the central directory declares it, entry data that never
// grows past its declared size, and an extraction that keeps every entry beneath its target folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::zip {

// The archive cannot be read as a ZIP: no ZIP structure, a damaged directory, an entry whose data
// fails its CRC check or inflates beyond its declared size, an encrypted entry or an unsupported
// compression method. File-system failures while extracting are std::filesystem::filesystem_error.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Entry {
  std::size_t index = 0;
  // Name as UTF-8: taken as UTF-8 when the language-encoding flag is set, else read as CP437.
  // libzip substitutes the name of an Info-ZIP Unicode Path field (0x7075) whose checksum matches;
  // that substituted name is the one every check and the extraction use.
  std::string name;
  // True when the name holds non-ASCII bytes that were stored as UTF-8 (flag 11 set).
  bool name_is_utf8 = false;
  std::uint64_t declared_size = 0;  // uncompressed size from the central directory
  std::uint64_t compressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint8_t made_by_system = 0;
  std::uint16_t compression_method = 0;
  bool encrypted = false;

  // Upper 16 bits of the external attributes read as a Unix file mode, whatever system wrote it.
  std::uint32_t unix_mode() const { return external_attributes >> 16; }
  bool is_symlink() const { return (unix_mode() & 0xF000u) == 0xA000u; }
  // Folder entry: the name, with backslashes read as slashes, ends in a slash.
  bool is_directory() const;
};

// The components of an entry name: backslashes read as slashes, split at slashes, empty and "."
// parts dropped. A leading drive prefix ("C:") stays a component of its own.
std::vector<std::string> name_components(std::string_view name);

// True for a component of the form letter + colon ("C:").
bool is_drive_prefix(std::string_view component);

// The relative path an entry is unpacked to: its components without the drive prefix and without
// any ".." component. Empty when nothing is left (the entry is then skipped).
std::vector<std::string> extraction_components(std::string_view name);

struct ExtractOptions {
  // Upper bound of bytes written for the whole archive; extraction fails with ZipError beyond it.
  std::uint64_t max_total_bytes = UINT64_MAX;
};

class Reader {
 public:
  // Opens an archive file read-only. An empty file is not an archive. Throws ZipError.
  static Reader open(const std::filesystem::path& path);
  // Opens an archive held in memory; the bytes are copied. Throws ZipError.
  static Reader open_memory(std::span<const std::byte> bytes);
  static Reader open_memory(std::string_view bytes);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Every entry of the central directory in its order, folder entries included.
  const std::vector<Entry>& entries() const;

  // The data of one entry, never more than its declared size and never more than max_bytes.
  // Throws ZipError when the data is longer or shorter than declared or cannot be read.
  std::string read(std::size_t index, std::uint64_t max_bytes = UINT64_MAX) const;

  // Unpacks every entry beneath `destination` (which must exist) by extraction_components:
  // folder entries become folders, missing parent folders are made, existing links are never
  // followed, and link entries are written as plain files holding their target text.
  void extract_all(const std::filesystem::path& destination, const ExtractOptions& options = {}) const;

  // Unpacks one entry to `destination` joined with `components` (folders made as needed, links in
  // the way refused), streaming at most max_bytes. Returns the bytes written.
  std::uint64_t extract_entry(std::size_t index, const std::filesystem::path& destination,
                              const std::vector<std::string>& components, std::uint64_t max_bytes = UINT64_MAX) const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::zip
