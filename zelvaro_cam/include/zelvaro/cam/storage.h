#pragma once
// The CAM store: machine profiles and the one active project in a data folder, written atomically with a
// ".bak" copy of every file it rewrites, guarded by the project's revision and by plate approval. A save that
// writes several files writes them all or none: when one of them cannot be written, every file keeps what it
// held before (only the ".bak" copies are refreshed), and so does the store in memory. The project's own file
// and the autosave hold the same text but are always two separate files.
//
// Every file a save writes is a new file, flushed to the device before it is renamed over its target, and
// the folders of the renamed files are flushed before the save returns: when a save returns, every file it
// wrote is on the device under its name. The autosave is written on a thread of its own meanwhile. A ".bak"
// copy is the old file under a second name (a copy where the file system has none) and is never written
// again. On opening, the store removes the temporary files of saves killed before this process started.
//
// The store holds no lock; its caller serialises every call (wait_for_writes aside).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/model.h"

namespace zv::cam {

// Writes `value` as pretty JSON (two-space indentation, UTF-8, no final line break) to `path`: the previous
// content first goes to "<path>.bak" through a ".backup-" temporary file, then the new text replaces the
// target through a ".save-" temporary file. At every moment the target holds its old or its new content, and
// no temporary file is left behind when a step fails. Missing folders are created.
void atomic_json(const std::filesystem::path& path, const Value& value);

// Keeps every other process from using a data folder: an exclusive lock on the folder (made first when
// missing) for the life of this object. Holders in this process share it, since one process keeps one
// server per folder on its own (a new server stops the earlier one); it ends with the last of them. A folder
// that another process holds is refused with a CamError naming it.
class DataFolderLock {
 public:
  explicit DataFolderLock(const std::filesystem::path& directory);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  std::string key_;
};

class Store {
 public:
  // Opens or initialises the data folder. Throws on an unreadable or invalid folder (nothing is written then).
  explicit Store(const std::filesystem::path& directory);
  ~Store();
  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& directory() const;
  const std::filesystem::path& settings_path() const;  // machines.json
  const std::filesystem::path& active_path() const;    // active.json
  const std::filesystem::path& autosave_path() const;  // projekt.zvcam.json

  // Normalised machine profiles; never empty, ids unique.
  const std::vector<Value>& machines() const;
  // The active project, normalised.
  const Value& project() const;
  // Replaces the active project in memory (the caller normalises it and calls persist()).
  void set_project(Value project);

  // A number that changes whenever the active project's plate of that id may have changed (an edit of it,
  // an edit taken back, another project or machine); while it is the same, so is the plate and the machine.
  // For callers that keep what they make of a plate.
  std::uint64_t plate_version(std::string_view plate_id) const;
  // The counts of the active project for its document limits, kept up to date with every change.
  LimitCounts limit_counts() const;

  // directory / "projects" / <id>.zvcam.json; the id must pass `identifier`.
  std::filesystem::path project_path(const Value& uid) const;
  // The profile with that id; an empty id means the active project's machine. The stored profile itself.
  const Value& machine(std::string_view uid = {}) const;

  // Writes the project file, the autosave, machines.json and active.json, all or none.
  void persist();
  // Returns once the store's own thread has closed the old backups of every earlier save (the files of a
  // save are on the device when it returns). Safe on any thread, also during a save.
  void wait_for_writes() const;
  // Throws ConflictError unless `revision` is a number equal to the active project's revision.
  void expect_revision(const Value& revision) const;
  // Stores an edited version of the active project (same id; approved plates unchanged).
  void update(const Value& raw, const Value& base_revision);
  // The same for a project that `normalize_project` has just returned (a geometry service's result): it is
  // not normalised again; the id and the approved plates are checked as by update().
  void update_normalised(Value next, const Value& base_revision);

  // Takes back a change made in place; must not throw.
  using Undo = std::function<void()>;
  // Stores, as the next revision, an edit that `edit` makes in place on the active project, without copying
  // or normalising the whole document. `edit` works all or nothing (a refusal throws and leaves the project as
  // it was), keeps the project normalised and within its limits, changes nothing but the plate `plate_id`, and
  // returns how to take its change back. The store checks that the plate is not approved, raises the revision
  // and writes the two project files; when that check or a write fails, the change is taken back and the
  // project in memory is as it was. `while_writing`, when given, runs once the new files are written and
  // while the device takes them, with the edited project in memory as it will be stored; whatever it makes
  // of it holds only when the call returns normally (a throw from it fails the save). `element_index`, when
  // given, tells that `edit` changes no more than a vector edit does: the element at that position of the
  // plate's "elements" and the "sequence" of the plate's other operations (the plate's text is then made
  // again from that element alone).
  void update_in_place(const Value& base_revision, std::string_view plate_id,
                       const std::function<Undo(Value& project)>& edit, const std::function<void()>& while_writing = {},
                       std::optional<std::size_t> element_index = std::nullopt);
  // Makes another document the active project under a new id, with no plate approved.
  void replace_project(const Value& raw, const Value& base_revision);
  // Adds or replaces a machine profile and makes it the project's machine.
  void save_machine(const Value& raw, const Value& base_revision);

 private:
  // The checks and writes of update() for a normalised project.
  void store_next(Value next);
  // The project's own file and the autosave, both with the text of `project`.
  void write_project_files(const Value& project, const std::function<void()>& while_writing);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
// Test seam: the step hook of the file set every save goes through (zv::fs::detail::set_save_step_hook):
// called with "backup-temp", "backup-written", "backup-renamed", "save-temp", "save-flush", "save-written",
// "save-renamed" and the target, and "folder-flush" with the folder; a hook that throws makes that step fail.
// Empty by default; thread-local (the hook of the saving thread also sees the steps of the autosave's thread).
using SaveStepHook = std::function<void(std::string_view step, const std::filesystem::path& target)>;
void set_save_step_hook(SaveStepHook hook);
}  // namespace detail

}  // namespace zv::cam
