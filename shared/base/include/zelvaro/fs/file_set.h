#pragma once
// Durable saves of one or several files. Every file a save writes is a new file created exclusively beside
// its target under a temporary name, written, flushed to the device and closed through the one descriptor
// that created it, and only then renamed over its target; the folders of the renamed files are flushed before
// the save returns. A save of several files is all or nothing: when a step fails, every target already
// replaced gets its old content back, and no temporary file of the save is left. An old target that a save
// keeps as a backup ("<target>.bak") gets that name as a second name of the old file (a flushed copy where the
// file system has no second names); a backup is never opened for writing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/platform/files.h"

namespace zv::fs {

struct FileOptions {
  // The temporary file is "<prefix><16 lower-case hex digits><suffix>" in the target's folder.
  std::string temp_prefix = ".save-";
  std::string temp_suffix;
  // Where a file format fixes the temporary name: created anew each time (whatever lies there is removed).
  std::string fixed_temp_name;
  bool owner_only = false;  // mode 0600 from the first byte (else 0666 less the umask)
  // Makes the target's folder with its missing parents; otherwise a missing folder fails the save.
  bool create_folders = false;
  // Non-empty: the previous target stays as "<target><suffix>", replacing the previous backup; it gets that
  // name from a temporary second name "<backup_temp_prefix><16 hex digits>".
  std::string backup_suffix;
  std::string backup_temp_prefix = ".backup-";
  // The modification time the file gets before it is flushed.
  std::optional<std::filesystem::file_time_type> modified;
};

// The options of a file saved on its own beside its target: temporary names ".<name>.<16 hex digits>.tmp"
// (and ".<name>.<16 hex digits>" for a backup's second name).
FileOptions single_file_options(const std::filesystem::path& target);

// Every other name a save gives for a while (the old target kept under a second name until the save returns,
// a target put back after a failure) is a temporary name of the file's own pattern, so that one sweep with
// remove_leftovers finds whatever a killed save left.
//
// One save. Files are added, written, and made the targets by commit(); a set destroyed without a successful
// commit() leaves every target as it was and removes its temporary files. Not for use on two threads.
class FileSet {
 public:
  using Id = std::size_t;

  FileSet();
  ~FileSet();
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // Creates the folder of `target` when missing (if the options say so), makes the backup when the options ask
  // for one and the target exists, and creates the file's temporary file. Throws std::system_error.
  Id add(const std::filesystem::path& target, const FileOptions& options = {});
  // Appends to the file, the device starting on each megabyte as it is written. Throws std::system_error.
  void write(Id file, std::string_view bytes);
  void write(Id file, std::span<const std::string_view> pieces);
  // Writes and flushes the whole file on a thread of its own while the caller goes on; the pieces must stay
  // valid until commit() returns or the set is destroyed. Its failure is thrown by commit().
  void write_alongside(Id file, std::span<const std::string_view> pieces);
  // Flushes and closes every file, renames each over its target in the order added, and flushes their folders.
  // Throws the first failure, every target then holding what it held before.
  void commit();

  // Keeps the content of each backup that this set replaces open, for take_replaced_backups(): its storage is
  // then freed when those handles are closed rather than during the save.
  void hold_replaced_backups();
  std::vector<platform::FileHandle> take_replaced_backups();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Removes what killed saves left in `dir`: regular files (never links) named <prefix><16 lower-case hex
// digits><suffix>, as FileSet names its temporary files, last changed before `before` (the start of the
// process that owns the folder's files now: a younger one may belong to a save under way). Nothing else is
// touched; errors are ignored.
void remove_leftovers(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix,
                      std::filesystem::file_time_type before);
// The same for files left before this process started.
void remove_leftovers(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix);

namespace detail {
// Test seam: called with the name of each step of a save and the target it is for: "backup-temp",
// "backup-written", "backup-renamed" (a backup made), "save-temp" (the temporary file created), "save-flush"
// (before the wait for its data; for a file written alongside, on that thread), "save-written" (closed, on the
// device), "save-renamed" (renamed over the target) and "folder-flush" (before a folder is flushed; the target
// is the folder). A hook that throws makes that step fail. The hook of the thread that creates a set holds
// for the whole set; calls are never made at the same time. Empty by default; thread-local.
using SaveStepHook = std::function<void(std::string_view step, const std::filesystem::path& target)>;
void set_save_step_hook(SaveStepHook hook);
}  // namespace detail

}  // namespace zv::fs
