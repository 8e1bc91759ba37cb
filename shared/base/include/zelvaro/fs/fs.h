#pragma once
// File helpers over the platform layer. Paths are made from and read back to UTF-8 only through here.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::fs {

std::filesystem::path from_utf8(std::string_view utf8);
std::string to_utf8(const std::filesystem::path& p);

// True for a file name that Windows keeps for a device in every folder: its stem (the text before the first
// ".", blanks at its end ignored) is CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9, in any letter case.
bool is_reserved_device_name(std::string_view name);
// The name under which such a file is saved: "_" after the stem ("CON.nc" -> "CON_.nc", "lpt1" -> "lpt1_");
// every other name unchanged. Applied on every system, so one name gives the same file everywhere.
std::string device_safe_name(std::string_view name);

// Whole-file read; throws std::system_error naming the path.
std::string read_file(const std::filesystem::path& p);
std::optional<std::string> try_read_file(const std::filesystem::path& p);
// Reads at most `limit` bytes; throws std::length_error when the file is larger.
std::string read_file_limited(const std::filesystem::path& p, std::size_t limit);

// Writes through a new file beside the target, flushed and renamed over it (atomic_write). Throws
// std::system_error.
void write_file(const std::filesystem::path& p, std::string_view bytes);

// Throws std::invalid_argument ("Plik <name> nie jest zwykłym plikiem.") when the path names a named pipe,
// a socket or a device: writing there would wait for a reader or send the bytes elsewhere. A missing path,
// a regular file and a folder (left to the write's own error) pass.
void require_regular_target(const std::filesystem::path& p);
// write_file for documents: refuses such a target, also one that turns up between the check and the open.
void write_regular_file(const std::filesystem::path& p, std::string_view bytes);

struct AtomicWriteOptions {
  std::string temp_name;      // fixed temporary name beside the target; empty = ".<name>.<16 hex digits>.tmp"
  bool owner_only = false;    // create the temporary file with mode 0600 (else 0666 less the umask)
  std::string backup_suffix;  // non-empty: keep the previous target as <target><suffix> (a second name)
};
// One file saved durably (file_set.h): written to a new temporary file beside the target, flushed, renamed
// over the target, its folder flushed. On any failure the target is left as it was and the temporary file is
// removed. Throws std::system_error.
void atomic_write(const std::filesystem::path& target, std::string_view bytes, const AtomicWriteOptions& options = {});
// Removes the temporary files of atomic_write(target) (random names: ".<name>.<16 hex digits>.tmp", and
// ".<name>.<16 hex digits>" for a backup) that were left before this process started (see remove_leftovers in
// file_set.h).
void remove_atomic_write_leftovers(const std::filesystem::path& target);

// Output documents (PDFs of an order): refused like write_regular_file for a pipe, socket or device, else
// written as atomic_write does, so a link at the target is replaced, never followed, and a failed write
// leaves the previous file whole.
void write_document(const std::filesystem::path& p, std::string_view bytes);

// Copies a file keeping its modification time, through a new file beside the target renamed over it (a link
// at the target is replaced; a failed copy leaves the previous file whole).
void copy_file_keep_mtime(const std::filesystem::path& from, const std::filesystem::path& to);

// Regular files below root (recursively), never following directory links; sorted by path bytes.
std::vector<std::filesystem::path> walk_files(const std::filesystem::path& root);

}  // namespace zv::fs
