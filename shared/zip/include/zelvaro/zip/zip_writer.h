#pragma once
// Writing ZIP archives with deflated entries and UTF-8 names, to a file or into memory.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zv::zip {

class Writer {
 public:
  // Writes the archive file at close(), replacing the file in one step; nothing is written before.
  static Writer to_file(const std::filesystem::path& path);
  // Collects the archive in memory; close() returns its bytes through bytes().
  static Writer to_memory();

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();  // discards an archive that was not closed

  void add_bytes(std::string_view name, std::string_view data);
  // Adds a file from disk; the file is read at close(), so it must stay until then.
  void add_file(std::string_view name, const std::filesystem::path& source);
  void add_directory(std::string_view name);

  // Writes the archive (libzip writes nothing for an archive without entries). Throws std::runtime_error (with libzip's
  // text) on failure.
  void close();
  // The archive bytes of a memory writer after close().
  const std::string& bytes() const;

 private:
  struct Impl;
  explicit Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::zip
