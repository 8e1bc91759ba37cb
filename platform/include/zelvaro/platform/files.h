#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::platform {

// An open file descriptor that closes itself (on Windows a C runtime descriptor over the system handle).
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  bool valid() const { return fd_ >= 0; }
  void close();  // throws std::system_error when close fails

 private:
  int fd_ = -1;
};

struct TempFile {
  std::filesystem::path path;
  FileHandle handle;
};

// Creates a new file "<dir>/<prefix><16 lower-case hex digits><suffix>" exclusively (never follows links; a
// name taken meanwhile is retried with other digits), mode 0600
// or 0666 less the umask. Throws std::system_error.
TempFile create_exclusive_temp(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix = "",
                               bool owner_only = true);
// Gives the regular file `target` a second name "<dir>/<prefix><random hex><suffix>" that never replaces anything; both
// names then share the content. A `target` that is a link or no regular file fails with EINVAL; a file system
// without hard links fails with its own error (EPERM, EXDEV, ENOTSUP, ...). Throws std::system_error.
std::filesystem::path link_exclusive_temp(const std::filesystem::path& target, const std::filesystem::path& dir,
                                          std::string_view prefix, std::string_view suffix = "");
// Creates exactly `path` exclusively (fails when it exists). Throws std::system_error.
FileHandle create_exclusive(const std::filesystem::path& path, bool owner_only = true);

// A folder held open, so that names inside it are reached without walking a path again. A folder opened as
// the child of another is never reached through a link: a link there fails with ELOOP or ENOTDIR.
class Folder {
 public:
  enum class Kind { missing, file, folder, link, other };

  // Opens a folder by path; links along the path are followed (it is the caller's own folder).
  static Folder open(const std::filesystem::path& path);
  // Opens (and with `create`, first makes) the folder `name` inside this one. Throws std::system_error.
  Folder child(const std::string& name, bool create) const;
  // What `name` is, without following a link.
  Kind kind(const std::string& name) const;
  // Creates the file `name` exclusively, never through a link. Throws std::system_error.
  FileHandle create_exclusive(const std::string& name, bool owner_only = false) const;
  // Removes the file or link `name`; a missing one is fine. Throws std::system_error.
  void remove_file(const std::string& name) const;
  // Renames `from` over `to` in one step (a link at `to` is replaced, not followed). Throws std::system_error.
  void rename(const std::string& from, const std::string& to) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  Folder(FileHandle fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  FileHandle fd_;
  std::filesystem::path path_;
};

// Takes an exclusive lock on the existing folder `path`, held for as long as the returned handle stays open.
// Another process, or another handle of this one, that asks for it meanwhile gets an invalid handle (no
// waiting). Throws std::system_error when the folder cannot be opened or locked for another reason.
FileHandle try_lock_folder(const std::filesystem::path& path);

// Opens an existing file for reading. Throws std::system_error.
FileHandle open_for_reading(const std::filesystem::path& path);
// Reads up to `n` bytes; 0 at the end of the file. Throws std::system_error.
std::size_t read_some(const FileHandle& f, char* buf, std::size_t n);
// The size of an open regular file; nullopt for anything else.
std::optional<std::uint64_t> regular_file_size(const FileHandle& f);
// Opens `path` for writing without truncating it and without blocking on a pipe or device, creating it when
// missing (0666 less the umask). Returns nothing when the name is a pipe, socket or device rather than a
// regular file. Throws std::system_error.
std::optional<FileHandle> open_regular_for_rewrite(const std::filesystem::path& path);
// Cuts an open file to `size` bytes. Throws std::system_error.
void truncate_file(const FileHandle& f, std::uint64_t size);
// Opens or creates `path` for writing, never through a link (a link at `path` fails), mode 0644 when
// created; `append` writes at the end, otherwise the file is emptied first. Throws std::system_error.
FileHandle open_for_writing_no_follow(const std::filesystem::path& path, bool append);
// Removes the file or link `path` (never what a link names); a missing one is fine. Throws std::system_error.
void remove_file(const std::filesystem::path& path);
// Writes all bytes; throws std::system_error.
void write_all(const FileHandle& f, std::string_view bytes);
// Writes the pieces one after another, as one text, in as few calls as the system allows; throws
// std::system_error.
void write_all(const FileHandle& f, std::span<const std::string_view> pieces);
// Gives the open file the modification time `when` (kept when the file is closed). Throws std::system_error.
void set_modified(const FileHandle& f, std::filesystem::file_time_type when);
// Pushes the file's data to the device.
void flush_to_device(const FileHandle& f);
// Pushes the names in `dir` to the device: after a file was renamed over another, its new name survives a
// power cut only once its folder is flushed. Where a rename already waits for the device (Windows) it does
// nothing. Never fails: a folder that cannot be opened or flushed is left as it is.
void flush_folder(const std::filesystem::path& dir) noexcept;
// Asks the system to start writing the file's data to the device without waiting for it, so that several
// files (and other work) proceed while the device writes; flush_to_device still waits for it. Only a hint:
// where the system has no such call (Windows) it does nothing, and it never fails.
void start_writeback(const FileHandle& f) noexcept;
// The same for the `length` bytes from `offset` on (a part just written).
void start_writeback(const FileHandle& f, std::uint64_t offset, std::uint64_t length) noexcept;
// Opens the existing regular file `path` so that its content stays allocated after its last name is removed
// or replaced, until the returned handle is closed: the storage is then freed by whoever closes it. Where an
// open file cannot lose its name (Windows), or the file cannot be opened, nothing is held (invalid handle).
FileHandle hold_content(const std::filesystem::path& path) noexcept;
// Renames tmp over target in one step. Throws std::system_error.
void replace_file(const std::filesystem::path& tmp, const std::filesystem::path& target);
// Whether replace_file may replace a name while the file it names, or the file that takes its place, is still
// open here (a handle from create_exclusive_temp or hold_content). True on Linux; false on Windows, where an
// open file keeps MoveFileExW from replacing its name.
bool open_files_can_be_replaced() noexcept;
// The moment this process started, on the clock of file times, never later than the true start (rounded
// down): a file last changed before it was left by an earlier process.
std::filesystem::file_time_type process_start_time();
// Restricts a file to its owner (0600).
void set_owner_only(const std::filesystem::path& p);

}  // namespace zv::platform
