#include "zelvaro/cam/storage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model_internal.h"
#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/files.h"
#include "zelvaro/platform/memory.h"

namespace zv::cam {

namespace stdfs = std::filesystem;
using detail::field;

// --- atomic files ----------------------------------------------------------------------------------------

namespace detail {
namespace {
thread_local SaveStepHook save_step_hook;
std::mutex background_hook_mutex;
SaveStepHook background_hook;

void background_step(std::string_view name, const stdfs::path& target) {
  SaveStepHook hook;
  {
    std::lock_guard guard(background_hook_mutex);
    hook = background_hook;
  }
  if (hook) hook(name, target);
}
}  // namespace
void set_save_step_hook(SaveStepHook hook) { save_step_hook = std::move(hook); }
void set_background_step_hook(SaveStepHook hook) {
  std::lock_guard guard(background_hook_mutex);
  background_hook = std::move(hook);
}
}  // namespace detail

namespace {

// Steps of one save may be seen on two threads (the flush is waited for on a thread of its own), so a hook is
// never called on two at once.
std::mutex step_hook_mutex;

void call_step_hook(const detail::SaveStepHook& hook, std::string_view name, const stdfs::path& target) {
  if (!hook) return;
  std::lock_guard guard(step_hook_mutex);
  hook(name, target);
}

void step(std::string_view name, const stdfs::path& target) { call_step_hook(detail::save_step_hook, name, target); }

void remove_quietly(const stdfs::path& p) {
  std::error_code ec;
  stdfs::remove(p, ec);
}

std::string pretty(const Value& value) { return zv::json::write(value, zv::json::Layout::Pretty); }

}  // namespace

// A text written as consecutive pieces, each a view into a string that stays in place until the write is
// over: kept texts are written from where they are kept, without being joined into one string first.
class PiecedText {
 public:
  PiecedText() = default;
  PiecedText(const PiecedText&) = delete;
  PiecedText& operator=(const PiecedText&) = delete;

  void borrow(std::string_view text) {
    if (!text.empty()) pieces_.push_back(text);
  }
  void own(std::string text) {
    owned_.push_back(std::move(text));  // a deque keeps the strings before it where they are
    borrow(owned_.back());
  }
  std::span<const std::string_view> pieces() const { return pieces_; }

 private:
  std::deque<std::string> owned_;
  std::vector<std::string_view> pieces_;
};

// The store's own thread, for the parts of a save that need not hold it up, done in the order they are handed
// over: waiting until the data of a file written by a save has reached the device, then closing it; and
// closing held files, so that freeing the storage of replaced files does not hold up the save that replaced
// them. The thread starts with the first work and ends with the object, after doing all that was handed to it.
// A save that rewrites a file still waiting for its flush waits for that first (wait_for_flushes), so that its
// ".bak" copy is on the device before the file is replaced. The folders of the files a save renamed are
// flushed here too, first, so that their new names reach the device right after the save returns: at the
// limits, flushing a folder on the saving thread cost as much again as the save (a virtual disk gives back
// the storage of the files the renames dropped before it answers).
class Releaser {
 public:
  // A written file whose data may not be on the device yet, with the name it was written for.
  struct Unflushed {
    zv::platform::FileHandle handle;
    stdfs::path target;
  };

  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() {
    std::lock_guard guard(start_mutex_);
    if (!thread_.joinable()) return;
    queue_.push(std::nullopt);
    thread_.join();
  }

  // Flushes `folders`, flushes and closes each of `unflushed` in turn, then closes `held`.
  void release(std::vector<Unflushed> unflushed, std::vector<zv::platform::FileHandle> held,
               std::vector<stdfs::path> folders) {
    if (unflushed.empty() && held.empty() && folders.empty()) return;
    Batch batch;
    batch.unflushed = std::move(unflushed);
    batch.held = std::move(held);
    batch.folders = std::move(folders);
    std::lock_guard guard(start_mutex_);
    start();
    {
      std::lock_guard counting(flush_mutex_);
      pending_flushes_ += batch.unflushed.size();
    }
    queue_.push(std::move(batch));
  }

  // Returns once no file handed over waits for its flush any more.
  void wait_for_flushes() {
    std::unique_lock lock(flush_mutex_);
    flushed_.wait(lock, [this] { return pending_flushes_ == 0; });
  }

  // Returns once everything handed over before the call is done. Any thread may call it.
  void wait() {
    std::future<void> done;
    {
      std::lock_guard guard(start_mutex_);
      if (!thread_.joinable()) return;  // nothing was ever handed over
      Batch marker;
      marker.done = std::make_shared<std::promise<void>>();
      done = marker.done->get_future();
      queue_.push(std::move(marker));
    }
    done.wait();
  }

 private:
  struct Batch {
    std::vector<Unflushed> unflushed;
    std::vector<zv::platform::FileHandle> held;
    std::vector<stdfs::path> folders;
    std::shared_ptr<std::promise<void>> done;
  };

  void start() {
    if (thread_.joinable()) return;
    thread_ = zv::concurrency::NamedThread("Zelvaro-CAM-store", [this] {
      while (std::optional<Batch> batch = queue_.pop()) run(*batch);
    });
  }

  void run(Batch& batch) {
    for (const stdfs::path& folder : batch.folders) zv::platform::flush_folder(folder);
    // The device starts on all of them at once, here rather than on the saving thread before it returns.
    for (const Unflushed& file : batch.unflushed) zv::platform::start_writeback(file.handle);
    for (Unflushed& file : batch.unflushed) {
      detail::background_step("flush", file.target);
      try {
        zv::platform::flush_to_device(file.handle);
        zv::platform::flush_folder(file.target.parent_path());  // and its new name
      } catch (const std::system_error&) {
        // Nobody waits for this file any more: a copy whose data did not reach the device is only as safe as
        // the system makes it, and the next save writes it whole again.
      }
      file.handle = zv::platform::FileHandle();
      std::lock_guard counting(flush_mutex_);
      --pending_flushes_;
      flushed_.notify_all();
    }
    batch.held.clear();
    if (batch.done) batch.done->set_value();
  }

  std::mutex start_mutex_;
  std::mutex flush_mutex_;
  std::condition_variable flushed_;
  std::size_t pending_flushes_ = 0;
  zv::concurrency::Queue<std::optional<Batch>> queue_;
  zv::concurrency::NamedThread thread_;
};

namespace {

// Writes `bytes` to a new exclusive temporary file beside `target` and renames it over `final_name`; the hook
// sees "<step_prefix>-temp", "-written" and "-renamed". The temporary file is removed when a step fails.
void write_through_temp(const stdfs::path& dir, std::string_view prefix, std::string_view bytes,
                        const stdfs::path& final_name, std::string_view step_prefix, const stdfs::path& target) {
  zv::platform::TempFile temp = zv::platform::create_exclusive_temp(dir, prefix, "", false);
  try {
    step(std::string(step_prefix) + "-temp", target);
    zv::platform::write_all(temp.handle, bytes);
    zv::platform::flush_to_device(temp.handle);
    temp.handle.close();
    step(std::string(step_prefix) + "-written", target);
    zv::platform::replace_file(temp.path, final_name);
    step(std::string(step_prefix) + "-renamed", target);
  } catch (...) {
    remove_quietly(temp.path);  // gone already after a successful rename
    throw;
  }
}

// One file of a save: where it goes, its new text, and what is needed to put its old content back.
struct FileChange {
  stdfs::path path;
  const PiecedText* text = nullptr;
  stdfs::path dir;
  stdfs::path backup;                   // "<path>.bak", holding the old content once it is made
  bool existed = false;                 // false: putting it back removes the file
  std::optional<std::string> previous;  // the old bytes, when the backup had to be a copy
  stdfs::path temp;                     // the new text, waiting to be renamed over `path`
  zv::platform::FileHandle handle;      // the temporary file while it is written
  bool overwrites = false;              // the temporary file is the backup this save replaces, written over
  bool replaced = false;
  // The operator's copy (the autosave), which the store never reads back: its data may reach the device after
  // the save returns, on the store's own thread. Its text is in place before that all the same.
  bool flush_later = false;
};

// Sets the backup of `f` aside before a new backup takes its name. A file that has to be on the device before
// the save returns takes the old backup over as its temporary file and writes its new text over the old one:
// where the device is told of every storage freed (a virtual disk's host then gives its storage back), both
// freeing the old copy and filling newly allocated storage cost the device about as much as writing the file,
// and writing over allocated storage costs neither. The autosave never writes over a file, since other
// programs may have its old copy open. Otherwise the old backup's content is held, so that its storage is
// freed when the holder lets go of it rather than during the rename.
void set_aside_old_backup(FileChange& f, std::vector<zv::platform::FileHandle>& held) {
  if (!f.flush_later) {
    if (std::optional<zv::platform::TempFile> old = zv::platform::take_over_as_temp(f.backup, f.dir, ".save-")) {
      f.temp = std::move(old->path);
      f.handle = std::move(old->handle);
      f.overwrites = true;
      return;
    }
  }
  zv::platform::FileHandle handle = zv::platform::hold_content(f.backup);
  if (handle.valid()) held.push_back(std::move(handle));
}

// Gives an old backup that `f` took over its name back when making the new backup failed before anything took
// that name (no step hooks: this is the way back from a failed step).
void return_old_backup(FileChange& f) noexcept {
  if (!f.overwrites) return;
  f.overwrites = false;
  f.handle = zv::platform::FileHandle();
  std::error_code ec;
  if (stdfs::exists(f.backup, ec) || ec) return;  // the temporary file is removed with the others
  try {
    zv::platform::replace_file(f.temp, f.backup);
    f.temp.clear();
  } catch (...) {
    // It goes with the other temporary files.
  }
}

// Makes the current file `f.path` its ".bak" copy through a second name, without copying a byte: the file
// itself is never written again, since every save replaces it with a new one. False when the file system
// cannot give the file a second name (nothing has changed then).
bool backup_by_link(FileChange& f, std::vector<zv::platform::FileHandle>& held) {
  stdfs::path temp;
  try {
    temp = zv::platform::link_exclusive_temp(f.path, f.dir, ".backup-");
  } catch (const std::system_error&) {
    return false;
  }
  try {
    step("backup-temp", f.path);
    step("backup-written", f.path);
    set_aside_old_backup(f, held);
    zv::platform::replace_file(temp, f.backup);
    // Where the backup already is the file itself (put back by a failed save), the rename leaves both names.
    remove_quietly(temp);
  } catch (...) {
    remove_quietly(temp);
    return_old_backup(f);
    throw;
  }
  step("backup-renamed", f.path);
  return true;
}

// Makes a copy of the bytes of `f.path` its ".bak" copy, for a file system without second names.
void backup_by_copy(FileChange& f, std::vector<zv::platform::FileHandle>& held) {
  f.previous = zv::fs::read_file(f.path);
  set_aside_old_backup(f, held);
  try {
    write_through_temp(f.dir, ".backup-", *f.previous, f.backup, "backup", f.path);
  } catch (...) {
    return_old_backup(f);
    throw;
  }
}

// Puts the old content of an already replaced file back, through a new name (no step hooks: this is the
// way back from a failed step).
void put_back(const FileChange& f) {
  if (!f.existed) {
    remove_quietly(f.path);
    return;
  }
  stdfs::path temp;
  if (f.previous) {
    zv::platform::TempFile t = zv::platform::create_exclusive_temp(f.dir, ".save-", "", false);
    temp = t.path;
    try {
      zv::platform::write_all(t.handle, *f.previous);
      zv::platform::flush_to_device(t.handle);
      t.handle.close();
    } catch (...) {
      remove_quietly(temp);
      throw;
    }
  } else {
    temp = zv::platform::link_exclusive_temp(f.backup, f.dir, ".save-");
  }
  try {
    zv::platform::replace_file(temp, f.path);
  } catch (...) {
    remove_quietly(temp);
    throw;
  }
}

// Work of one save done on a thread of its own, in the order it is handed over, while the saving thread goes
// on with its other work; once a piece of work has failed, the rest is skipped. The thread starts with the
// first piece of work and ends in finish() or, when a save fails half-way, in the destructor, before the
// temporary files are closed.
class Alongside {
 public:
  explicit Alongside(const char* name) : name_(name) {}
  Alongside(const Alongside&) = delete;
  Alongside& operator=(const Alongside&) = delete;
  ~Alongside() { stop(); }

  void run(std::function<void()> work) {
    if (!thread_.joinable()) {
      thread_ = zv::concurrency::NamedThread(name_, [this] {
        while (std::optional<std::function<void()>> next = queue_.pop()) {
          if (failure_) continue;
          try {
            (*next)();
          } catch (...) {
            failure_ = std::current_exception();
          }
        }
      });
    }
    queue_.push(std::move(work));
  }

  // Returns once everything handed over is done; throws the first failure.
  void finish() {
    stop();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    queue_.push(std::nullopt);
    thread_.join();
  }

  const char* name_;
  zv::concurrency::Queue<std::optional<std::function<void()>>> queue_;
  std::exception_ptr failure_;  // set on the thread, read once it has ended
  zv::concurrency::NamedThread thread_;
};

// Writes the pieces of `text` to `handle` in parts of `kPart` bytes, the device starting on each part as soon
// as it is written: by the time the last part is written, most of the text is on its way, and the flush that
// follows has little left to wait for.
// Returns the number of bytes written.
std::uint64_t write_in_parts(const zv::platform::FileHandle& handle, const PiecedText& text) {
  constexpr std::size_t kPart = std::size_t{1} << 20;
  std::vector<std::string_view> views;
  std::uint64_t offset = 0;
  std::size_t size = 0;
  const auto write_part = [&] {
    zv::platform::write_all(handle, views);
    zv::platform::start_writeback(handle, offset, size);
    offset += size;
    views.clear();
    size = 0;
  };
  for (std::string_view piece : text.pieces()) {
    while (!piece.empty()) {
      const std::size_t n = std::min(piece.size(), kPart - size);
      views.push_back(piece.substr(0, n));
      size += n;
      piece.remove_prefix(n);
      if (size == kPart) write_part();
    }
  }
  if (size != 0) write_part();
  return offset;
}

// Opens the temporary file of `f` beside its target: a new file, or the old backup it took over, which gets
// its new text written over the old one from the start and is cut to the new length. Every file gets its own
// copy, also where two files of one save hold the same text (the project file and the autosave): the autosave
// is the operator's copy in the order folder and may be opened, edited in place or synchronised by other
// programs, so it never shares its storage with the project file. A file flushed later gets its text at once
// on `writer`'s thread, while the saving thread writes the others, and is left to the system until it is in
// place: were the device to start on it now, waiting for the files of the save would wait for it too (a file
// system that journals in order commits the data of every file it has placed on the device with the first
// flush).
void open_temp(FileChange& f, Alongside& writer) {
  if (!f.overwrites) {
    zv::platform::TempFile temp = zv::platform::create_exclusive_temp(f.dir, ".save-", "", false);
    f.temp = std::move(temp.path);
    f.handle = std::move(temp.handle);
  }
  step("save-temp", f.path);
  if (f.flush_later) writer.run([&f] { zv::platform::write_all(f.handle, f.text->pieces()); });
}

// Writes the text of `f`, a file that is on the device before the save returns, the device starting on the
// data part by part as it is written; `flusher` waits for the rest on its thread while the caller writes the
// other files and does its other work, the saving thread's step hook seeing "save-flush" there first.
void write_temp(FileChange& f, Alongside& flusher) {
  const std::uint64_t size = write_in_parts(f.handle, *f.text);
  if (f.overwrites) zv::platform::truncate_file(f.handle, size);  // what is left of the old text
  flusher.run([&f, hook = detail::save_step_hook] {
    call_step_hook(hook, "save-flush", f.path);
    zv::platform::flush_to_device(f.handle);
  });
}

// Closes the temporary file of `f`, on the device by now; a file flushed later stays open for the store's
// thread.
void finish_temp(FileChange& f) {
  if (!f.flush_later) f.handle.close();
  step("save-written", f.path);
}

// Replaces every file of one save with its new text, all or nothing: each old file first gets its ".bak"
// copy, then every new text is written to a temporary file beside its target and pushed to the device (the
// wait for each file starting on a thread of its own as soon as it is written, while the other files are
// written and `while_writing` runs; the files flushed later are written on a third thread meanwhile), and
// only then are the temporary files renamed over their targets, in order. When a step fails, the temporary
// files are removed and every file already replaced gets its old content back, so each target holds what it
// held before. (A process killed between two renames leaves the files replaced up to there.) The storage of
// the backups that this save replaces is freed by `releaser` when one is given, and it also takes the files
// flushed later to the device once they are all in place and the save has returned. Without a releaser, or
// where a file still open cannot be replaced by the next save, every file is on the device before the save
// returns.
void replace_files(std::vector<FileChange>& files, const std::function<void()>& while_writing, Releaser* releaser) {
  std::vector<zv::platform::FileHandle> held;
  std::vector<Releaser::Unflushed> unflushed;
  std::vector<stdfs::path> renamed_in;  // the folders of the files renamed that had to be on the device
  struct Release {
    std::vector<zv::platform::FileHandle>& held;
    std::vector<Releaser::Unflushed>& unflushed;
    std::vector<stdfs::path>& folders;
    Releaser* releaser;
    ~Release() {
      if (releaser != nullptr) releaser->release(std::move(unflushed), std::move(held), std::move(folders));
    }
  } release{held, unflushed, renamed_in, releaser};

  const bool may_flush_later = releaser != nullptr && zv::platform::open_files_can_be_replaced();
  bool flushes_later = false;
  for (FileChange& f : files) {
    f.dir = f.path.parent_path();
    if (f.dir.empty()) f.dir = ".";
    stdfs::create_directories(f.dir);
    f.flush_later = f.flush_later && may_flush_later;
    flushes_later = flushes_later || f.flush_later;
  }
  renamed_in.reserve(files.size());  // nothing after the renames may fail
  if (flushes_later) {
    unflushed.reserve(files.size());
    releaser->wait_for_flushes();
  }
  const auto discard = [&] {
    for (FileChange& f : files) {
      f.handle = zv::platform::FileHandle();
      if (!f.temp.empty() && !f.replaced) remove_quietly(f.temp);
    }
  };
  try {
    for (FileChange& f : files) {
      f.existed = stdfs::exists(f.path);
      if (!f.existed) continue;
      f.backup = f.path;
      f.backup += ".bak";
      if (!backup_by_link(f, held)) backup_by_copy(f, held);
    }
    Alongside flusher("Zelvaro-CAM-flush");
    Alongside writer("Zelvaro-CAM-write");
    for (FileChange& f : files) open_temp(f, writer);
    for (FileChange& f : files) {
      if (!f.flush_later) write_temp(f, flusher);
    }
    if (while_writing) while_writing();
    writer.finish();
    flusher.finish();
    for (FileChange& f : files) finish_temp(f);
  } catch (...) {
    discard();
    throw;
  }
  try {
    for (FileChange& f : files) {
      zv::platform::replace_file(f.temp, f.path);
      f.replaced = true;
      step("save-renamed", f.path);
    }
  } catch (...) {
    discard();
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      if (!it->replaced) continue;
      try {
        put_back(*it);
      } catch (...) {
        // The failure that stopped the save is the one to report; the others are put back all the same.
      }
    }
    throw;
  }
  // The new names of the files that had to be on the device before the save returns get there too: right
  // after it returns on the store's own thread, or here without one.
  for (FileChange& f : files) {
    if (f.flush_later || std::find(renamed_in.begin(), renamed_in.end(), f.dir) != renamed_in.end()) continue;
    renamed_in.push_back(std::move(f.dir));
    if (releaser == nullptr) zv::platform::flush_folder(renamed_in.back());
  }
  for (FileChange& f : files) {
    if (!f.flush_later) continue;
    unflushed.push_back({std::move(f.handle), std::move(f.path)});
  }
}

// When a file of a save has to be on the device: before the save returns, or later (the operator's copy).
enum class Flush { before_return, later };

struct NewText {
  stdfs::path path;
  const PiecedText* text = nullptr;
  Flush flush = Flush::before_return;
};

// The file steps of atomic_json for already written texts, one a file, all or nothing.
void replace_with_texts(std::initializer_list<NewText> changes, const std::function<void()>& while_writing = {},
                        Releaser* releaser = nullptr) {
  std::vector<FileChange> files(changes.size());
  std::size_t i = 0;
  for (const NewText& change : changes) {
    files[i].path = change.path;
    files[i].text = change.text;
    files[i].flush_later = change.flush == Flush::later;
    ++i;
  }
  replace_files(files, while_writing, releaser);
}

// A whole text in one piece.
struct WholeText : PiecedText {
  explicit WholeText(std::string text) { own(std::move(text)); }
};

}  // namespace

void atomic_json(const stdfs::path& path, const Value& value) {
  // The whole text first: a value that cannot be written is refused before any file is touched.
  const WholeText text(pretty(value));
  replace_with_texts({{path, &text}});
}

// --- data folder lock ------------------------------------------------------------------------------------

namespace {

struct FolderHold {
  zv::platform::FileHandle handle;
  int holders = 0;
};
std::mutex folder_holds_mutex;
std::unordered_map<std::string, FolderHold> folder_holds;

}  // namespace

DataFolderLock::DataFolderLock(const stdfs::path& directory) {
  stdfs::create_directories(directory);
  const stdfs::path folder = stdfs::canonical(stdfs::absolute(directory));
  key_ = zv::fs::to_utf8(folder);
  std::lock_guard guard(folder_holds_mutex);
  auto it = folder_holds.find(key_);
  if (it == folder_holds.end()) {
    zv::platform::FileHandle handle = zv::platform::try_lock_folder(folder);
    if (!handle.valid()) {
      throw CamError("Folder danych CAM jest już używany przez inny uruchomiony program Zelvaro: " + key_);
    }
    it = folder_holds.emplace(key_, FolderHold{std::move(handle), 0}).first;
  }
  ++it->second.holders;
}

DataFolderLock::~DataFolderLock() {
  std::lock_guard guard(folder_holds_mutex);
  const auto it = folder_holds.find(key_);
  if (it != folder_holds.end() && --it->second.holders == 0) folder_holds.erase(it);
}

// --- store -----------------------------------------------------------------------------------------------

namespace {

// Appends `value` as pretty JSON nested `depth` levels deep: every line after the first indented by 2 * depth
// more spaces (a line break in the text is always the layout's; strings hold theirs escaped).
void append_pretty_at(std::string& out, const Value& value, int depth) {
  if (!value.is_array() && !value.is_object()) {
    zv::json::write_to(out, value);  // one line
    return;
  }
  const std::string text = pretty(value);
  const std::size_t pad = static_cast<std::size_t>(depth) * 2;
  std::size_t start = 0;
  for (;;) {
    const std::size_t line_end = text.find('\n', start);
    if (line_end == std::string::npos) break;
    out.append(text, start, line_end + 1 - start);
    out.append(pad, ' ');
    start = line_end + 1;
  }
  out.append(text, start, std::string::npos);
}

std::string pretty_at(const Value& value, int depth) {
  std::string out;
  append_pretty_at(out, value, depth);
  return out;
}

// Appends `key` and its separator as pretty JSON writes a member: on a new line `depth` levels deep.
void append_key(std::string& out, std::string_view key, bool first, int depth) {
  out += first ? "\n" : ",\n";
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  zv::json::write_string_to(out, key);
  out += ": ";
}

// The kept text of one element of a plate at its place in the project file (pretty_at(element, 4)), with where
// the value of each of its operations' "sequence" lies in it, so that a renumbering of the plate's machining
// order can be written into the text in place.
struct ElementText {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> sequences;  // offset and length, one for each operation
  bool renumberable = false;                                   // every operation has a "sequence" noted in `sequences`
};

void write_element_text(const Value& element, ElementText& kept) {
  kept.sequences.clear();
  kept.renumberable = element.is_object() && !element.empty();
  if (!kept.renumberable) {
    kept.text = pretty_at(element, 4);
    return;
  }
  std::string out;
  out.reserve(kept.text.size() + 64);
  out += '{';
  for (auto m = element.begin(); m != element.end(); ++m) {
    append_key(out, m.key(), m == element.begin(), 5);
    const Value& operations = m.value();
    if (m.key() != "operations" || !operations.is_array() || operations.empty()) {
      append_pretty_at(out, operations, 5);
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < operations.size(); ++i) {
      out += i == 0 ? "\n            " : ",\n            ";
      const Value& op = operations[i];
      const auto sequence = op.is_object() ? op.find("sequence") : op.end();
      if (sequence == op.end()) {
        kept.renumberable = false;
        append_pretty_at(out, op, 6);
        continue;
      }
      out += '{';
      for (auto o = op.begin(); o != op.end(); ++o) {
        append_key(out, o.key(), o == op.begin(), 7);
        const std::size_t start = out.size();
        append_pretty_at(out, o.value(), 7);
        if (o == sequence) kept.sequences.emplace_back(start, out.size() - start);
      }
      out += "\n            }";
    }
    out += "\n          ]";
  }
  out += "\n        }";
  kept.text = std::move(out);
}

// Brings the text in `kept` up to date with `element`, which can differ from the element the text was made from
// only in the "sequence" of its operations: the new numbers take the places of the old ones. False when the
// text does not note those places; `kept` is then as it was.
bool renumber_element_text(const Value& element, ElementText& kept, std::string& scratch) {
  const Value& operations = field(element, "operations");
  if (!kept.renumberable || !operations.is_array() || operations.size() != kept.sequences.size()) return false;
  // The numbers first: an element whose numbers are all as they were (most of them) is left alone, and one
  // whose numbers keep their lengths is written over in place.
  std::size_t from = operations.size();  // the first operation whose number changed
  std::vector<std::string> numbers;      // the numbers from there on
  bool same_lengths = true;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Value& op = operations[i];
    const auto sequence = op.is_object() ? op.find("sequence") : op.end();
    if (sequence == op.end()) return false;
    scratch.clear();
    zv::json::write_to(scratch, *sequence);
    const auto [start, length] = kept.sequences[i];
    if (from == operations.size()) {
      if (std::string_view(kept.text).substr(start, length) == scratch) continue;
      from = i;
    }
    same_lengths = same_lengths && scratch.size() == length;
    numbers.push_back(scratch);
  }
  if (from == operations.size()) return true;
  if (same_lengths) {
    for (std::size_t i = from; i < operations.size(); ++i) {
      const auto [start, length] = kept.sequences[i];
      kept.text.replace(start, length, numbers[i - from]);
    }
    return true;
  }
  std::string out;
  out.reserve(kept.text.size() + 16 * numbers.size());
  std::size_t copied = 0;  // bytes of the old text taken over into `out`
  for (std::size_t i = from; i < operations.size(); ++i) {
    auto& [start, length] = kept.sequences[i];
    out.append(kept.text, copied, start - copied);
    copied = start + length;
    start = out.size();
    length = numbers[i - from].size();
    out += numbers[i - from];
  }
  out.append(kept.text, copied, std::string::npos);
  kept.text = std::move(out);
  return true;
}

}  // namespace

struct Store::Impl {
  stdfs::path directory;
  stdfs::path settings_path;
  stdfs::path active_path;
  stdfs::path autosave_path;
  std::vector<Value> machines;
  Value project;
  // Fingerprints of the plates of `project` by plate id, filled as they are computed.
  std::unordered_map<std::string, std::string> fingerprints;

  // The limit counts of each plate of `project` by position, and of the whole project.
  std::vector<LimitCounts> plate_counts;
  LimitCounts counts;

  // Change counting for plate_version(): `whole` is the count at the last change of the whole project,
  // `plate_changes` the count at the last change of one plate since then.
  std::uint64_t changes = 0;
  std::uint64_t whole = 0;
  std::unordered_map<std::string, std::uint64_t> plate_changes;

  // The pretty text of each plate of the project at its place in the project file, by position, made for the
  // plate's version `version`. A plate with a list of elements keeps the text of each element apart, between
  // `head` (its members up to the list) and `tail` (the rest): after an edit of one element only that
  // element's text is made again and the others take the plate's new machining order in place.
  struct PlateText {
    std::string id;
    std::uint64_t version = 0;
    bool valid = false;
    bool in_elements = false;  // the text is head, the element texts and tail; else all in `head`
    std::string head;
    std::string tail;
    std::vector<ElementText> elements;
  };
  std::vector<PlateText> plate_texts;

  // The element that the edit in place being saved changed, and the version of its plate before the edit:
  // the element texts kept for that version hold for the others but for their machining order.
  struct EditedElement {
    std::string plate_id;
    std::size_t index = 0;
    std::uint64_t version_before = 0;
  };
  std::optional<EditedElement> edited;

  // Frees the storage of replaced backups after the saves that replaced them.
  Releaser releaser;

  void all_changed() {
    whole = ++changes;
    plate_changes.clear();
  }
  void plate_changed(std::string_view id) { plate_changes[std::string(id)] = ++changes; }
  std::uint64_t version(const std::string& id) const {
    const auto it = plate_changes.find(id);
    return it == plate_changes.end() ? whole : std::max(whole, it->second);
  }

  // Counts every plate of `project` again; for each new project.
  void count_all() {
    const Value& plates = field(project, "plates");
    const std::size_t n = plates.is_array() ? plates.size() : 0;
    plate_counts.assign(n, LimitCounts{});
    zv::concurrency::parallel_for(n, [&](std::size_t p) { plate_counts[p] = zv::cam::plate_counts(plates[p]); });
    counts = LimitCounts{};
    for (const LimitCounts& c : plate_counts) {
      counts.operations += c.operations;
      counts.points += c.points;
    }
  }
  // The counts of plate `index` are now `now` (after a save: nothing here may fail).
  void recount(std::size_t index, LimitCounts now) noexcept {
    if (index >= plate_counts.size()) return;  // one count for each plate, kept since the project came
    LimitCounts& kept = plate_counts[index];
    counts.operations = counts.operations - kept.operations + now.operations;
    counts.points = counts.points - kept.points + now.points;
    kept = now;
  }

  // The pretty text of `value` (the active project or the next one) into `out`, the same bytes as
  // pretty(value): each plate's text is kept and made again only after its plate changed, so an edit of one
  // plate writes the others from memory, straight from where their texts are kept.
  void project_text(const Value& value, PiecedText& out) {
    const auto plates = value.is_object() ? value.find("plates") : value.end();
    if (!value.is_object() || plates == value.end() || !plates->is_array() || plates->empty()) {
      out.own(pretty(value));
      return;
    }
    plate_texts.resize(plates->size());
    std::string glue = "{";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      glue += first ? "\n  " : ",\n  ";
      first = false;
      glue += pretty(Value(it.key()));
      glue += ": ";
      if (it.key() != "plates") {
        glue += pretty_at(it.value(), 1);
        continue;
      }
      glue += '[';
      for (std::size_t i = 0; i < it->size(); ++i) {
        const Value& plate = (*it)[i];
        PlateText& cached = plate_texts[i];
        const Value& id = field(plate, "id");
        const std::string key = id.is_string() ? id.get<std::string>() : std::string();
        const std::uint64_t now = version(key);
        if (!cached.valid || cached.id != key || cached.version != now) {
          const bool by_edit = edited && edited->plate_id == key && cached.valid && cached.id == key &&
                               cached.version == edited->version_before;
          cached.valid = false;
          cached.id = key;
          make_plate_text(plate, cached, by_edit ? &edited->index : nullptr);
          cached.version = now;
          cached.valid = true;
        }
        glue += i == 0 ? "\n    " : ",\n    ";
        out.own(std::move(glue));
        glue.clear();
        out.borrow(cached.head);
        if (cached.in_elements) {
          for (std::size_t j = 0; j < cached.elements.size(); ++j) {
            out.borrow(j == 0 ? std::string_view("\n        ") : std::string_view(",\n        "));
            out.borrow(cached.elements[j].text);
          }
          out.borrow(cached.tail);
        }
      }
      glue += "\n  ]";
    }
    glue += "\n}";
    out.own(std::move(glue));
  }

  // Makes `cached` the text of `plate` (pretty_at(plate, 2)). With `edited_index`, the element texts in
  // `cached` are those of the plate before an edit that changed the element at that position and may have
  // renumbered the plate's operations: only that element is written again.
  static void make_plate_text(const Value& plate, PlateText& cached, const std::size_t* edited_index) {
    const auto list = plate.is_object() ? plate.find("elements") : plate.end();
    if (list == plate.end() || !list->is_array() || list->empty()) {
      cached.in_elements = false;
      cached.elements.clear();
      cached.tail.clear();
      cached.head = pretty_at(plate, 2);
      return;
    }
    std::string head = "{";
    std::string tail;
    bool before = true;  // members before the list go to the head, the others to the tail
    for (auto it = plate.begin(); it != plate.end(); ++it) {
      std::string& out = before ? head : tail;
      append_key(out, it.key(), it == plate.begin(), 3);
      if (it == list) {
        out += '[';
        before = false;
        continue;
      }
      append_pretty_at(out, it.value(), 3);
    }
    tail.insert(0, "\n      ]");
    tail += "\n    }";
    const Value& elements = *list;
    const bool by_edit = edited_index != nullptr && cached.in_elements && cached.elements.size() == elements.size() &&
                         *edited_index < elements.size();
    cached.elements.resize(elements.size());
    write_element_texts(elements, cached.elements, by_edit ? edited_index : nullptr);
    cached.head = std::move(head);
    cached.tail = std::move(tail);
    cached.in_elements = true;
  }

  // Makes each text of `kept` that of the element at its place in `elements`. With `edited_index`, the kept
  // texts are those of the elements before an edit that changed only that element and the machining order:
  // the others take their new numbers in place. The elements are done on several threads, each on one.
  static void write_element_texts(const Value& elements, std::vector<ElementText>& kept,
                                  const std::size_t* edited_index) {
    const auto write = [&](std::size_t j, std::string& scratch) {
      if (edited_index == nullptr || j == *edited_index || !renumber_element_text(elements[j], kept[j], scratch)) {
        write_element_text(elements[j], kept[j]);
      }
    };
    constexpr std::size_t kChunk = 16;
    const std::size_t chunks = (elements.size() + kChunk - 1) / kChunk;
    zv::concurrency::parallel_for(
        chunks,
        [&](std::size_t chunk) {
          std::string scratch;
          const std::size_t end = std::min(elements.size(), (chunk + 1) * kChunk);
          for (std::size_t j = chunk * kChunk; j < end; ++j) write(j, scratch);
        },
        chunks < 4 ? 1 : 0);
  }
};

namespace {

constexpr std::string_view kInvalidMachines = "Nieprawidłowa baza maszyn CAM.";
constexpr std::string_view kMissingMachine = "Nie znaleziono wybranej maszyny.";
constexpr std::string_view kConflict = "Projekt został zmieniony w innym oknie. Odśwież dane przed zapisem.";

Value read_json(const stdfs::path& p) { return zv::json::parse(zv::fs::read_file(p)); }

const Value* find_machine(const std::vector<Value>& machines, std::string_view id) {
  for (const auto& m : machines) {
    const Value& mid = field(m, "id");
    if (mid.is_string() && mid.get_ref<const std::string&>() == id) return &m;
  }
  return nullptr;
}

Value machines_document(const std::vector<Value>& machines) {
  Value doc = Value::object();
  doc["schema_version"] = 1;
  doc["machines"] = Value::array();
  for (const auto& m : machines) doc["machines"].push_back(m);
  return doc;
}

std::int64_t revision_of(const Value& project) { return field(project, "revision").get<std::int64_t>(); }

std::string text_member(const Value& map, std::string_view key) {
  const Value& v = field(map, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The refusal of a change to an approved plate.
CamError approved_plate_error(const Value& plate) {
  return CamError("Arkusz \u201e" + text_member(plate, "name") +
                  "\u201d jest zatwierdzony i nie może być zmieniony. Wprowadź poprawkę na nowym, "
                  "niezatwierdzonym arkuszu.");
}

}  // namespace

Store::Store(const stdfs::path& directory) : impl_(std::make_unique<Impl>()) {
  stdfs::create_directories(directory);
  impl_->directory = stdfs::canonical(stdfs::absolute(directory));
  // Temporary files of saves that were killed half-way.
  for (const stdfs::path& dir : {impl_->directory, impl_->directory / "projects"}) {
    zv::fs::remove_stale_temporaries(dir, ".save-", "");
    zv::fs::remove_stale_temporaries(dir, ".backup-", "");
  }
  impl_->settings_path = impl_->directory / "machines.json";
  if (stdfs::exists(impl_->settings_path)) {
    const Value data = read_json(impl_->settings_path);
    const Value& list = field(data, "machines");
    if (!list.is_array()) throw CamError(std::string(kInvalidMachines));
    for (const auto& raw : list) impl_->machines.push_back(normalize_machine(raw));
  } else {
    impl_->machines.push_back(normalize_machine(default_machine()));
  }
  std::unordered_set<std::string> ids;
  for (const auto& m : impl_->machines) {
    if (!ids.insert(m["id"].get<std::string>()).second) throw CamError(std::string(kInvalidMachines));
  }
  if (impl_->machines.empty()) throw CamError(std::string(kInvalidMachines));

  impl_->active_path = impl_->directory / "active.json";
  impl_->autosave_path = impl_->directory / "projekt.zvcam.json";
  if (stdfs::exists(impl_->active_path)) {
    const Value active = read_json(impl_->active_path);
    const std::string id = identifier(field(active, "project_id"));
    impl_->project = normalize_project(read_json(project_path(Value(id))));
    machine(text_member(impl_->project, "machine_id"));
  } else {
    impl_->project = blank_project("Nowy projekt CAM", impl_->machines.front()["id"].get<std::string>());
    persist();
  }
  impl_->count_all();
}

Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

const stdfs::path& Store::directory() const { return impl_->directory; }
const stdfs::path& Store::settings_path() const { return impl_->settings_path; }
const stdfs::path& Store::active_path() const { return impl_->active_path; }
const stdfs::path& Store::autosave_path() const { return impl_->autosave_path; }
const std::vector<Value>& Store::machines() const { return impl_->machines; }
const Value& Store::project() const { return impl_->project; }
void Store::set_project(Value project) {
  impl_->project = std::move(project);
  impl_->fingerprints.clear();
  impl_->all_changed();
  impl_->count_all();
  zv::platform::merge_freed_memory();  // the previous project was freed here, not in the next edit
}

stdfs::path Store::project_path(const Value& uid) const {
  return impl_->directory / "projects" / (identifier(uid) + ".zvcam.json");
}

const Value& Store::machine(std::string_view uid) const {
  const std::string wanted = uid.empty() ? text_member(impl_->project, "machine_id") : std::string(uid);
  const Value* found = find_machine(impl_->machines, wanted);
  if (found == nullptr) throw CamError(std::string(kMissingMachine));
  return *found;
}

void Store::write_project_files(const Value& project, const std::function<void()>& while_writing) {
  PiecedText text;
  impl_->project_text(project, text);
  replace_with_texts({{project_path(field(project, "id")), &text}, {impl_->autosave_path, &text, Flush::later}},
                     while_writing, &impl_->releaser);
}

std::uint64_t Store::plate_version(std::string_view plate_id) const { return impl_->version(std::string(plate_id)); }

LimitCounts Store::limit_counts() const { return impl_->counts; }

void Store::persist() {
  const Value& project = impl_->project;
  PiecedText text;
  impl_->project_text(project, text);
  const WholeText machines_text(pretty(machines_document(impl_->machines)));
  Value active = Value::object();
  active["project_id"] = field(project, "id");
  const WholeText active_text(pretty(active));
  replace_with_texts({{project_path(field(project, "id")), &text},
                      {impl_->autosave_path, &text, Flush::later},
                      {impl_->settings_path, &machines_text},
                      {impl_->active_path, &active_text}},
                     {}, &impl_->releaser);
}

void Store::wait_for_writes() const { impl_->releaser.wait(); }

void Store::expect_revision(const Value& revision) const {
  const Value& stored = field(impl_->project, "revision");
  bool match = false;
  if (revision.is_number() && stored.is_number()) {
    if (revision.is_number_integer() && stored.is_number_integer()) {
      match = revision.is_number_unsigned()
                  ? (stored.get<std::int64_t>() >= 0 &&
                     revision.get<std::uint64_t>() == static_cast<std::uint64_t>(stored.get<std::int64_t>()))
                  : revision.get<std::int64_t>() == stored.get<std::int64_t>();
    } else {
      match = revision.get<double>() == stored.get<double>();
    }
  }
  if (!match) throw ConflictError(std::string(kConflict));
}

void Store::update(const Value& raw, const Value& base_revision) {
  expect_revision(base_revision);
  store_next(normalize_project(raw));
}

void Store::update_normalised(Value next, const Value& base_revision) {
  expect_revision(base_revision);
  store_next(std::move(next));
}

void Store::store_next(Value next) {
  const Value& current = impl_->project;
  if (next["id"] != field(current, "id")) {
    throw CamError("Zmiana identyfikatora aktywnego projektu nie jest dozwolona.");
  }
  const Value& next_machine = machine(next["machine_id"].get<std::string>());

  std::unordered_map<std::string, const Value*> stored_by_id;
  for (const auto& plate : field(current, "plates")) stored_by_id.emplace(text_member(plate, "id"), &plate);
  std::unordered_map<std::string, Value*> next_by_id;
  for (auto& plate : next["plates"]) next_by_id.emplace(plate["id"].get<std::string>(), &plate);

  std::unordered_map<std::string, std::string> next_fingerprints;
  const auto fingerprint_of_next = [&](const std::string& id) -> const std::string& {
    auto it = next_fingerprints.find(id);
    if (it == next_fingerprints.end()) {
      it = next_fingerprints.emplace(id, plate_fingerprint(*next_by_id.at(id), next_machine)).first;
    }
    return it->second;
  };

  for (const auto& stored : field(current, "plates")) {
    const std::string saved = text_member(stored, "saved_fingerprint");
    if (saved.empty()) continue;
    const std::string id = text_member(stored, "id");
    if (next_by_id.count(id) == 0 || fingerprint_of_next(id) != saved) {
      throw approved_plate_error(stored);
    }
  }

  const Value& current_machine = machine();
  for (auto& plate : next["plates"]) {
    const std::string id = plate["id"].get<std::string>();
    std::string saved;
    std::string approved;
    const auto it = stored_by_id.find(id);
    if (it != stored_by_id.end()) {
      const Value& stored = *it->second;
      const std::string stored_saved = text_member(stored, "saved_fingerprint");
      const std::string stored_approved = text_member(stored, "approved_at");
      // Plates without approval members need no comparison: both stay empty either way.
      if (!stored_saved.empty() || !stored_approved.empty()) {
        auto cached = impl_->fingerprints.find(id);
        if (cached == impl_->fingerprints.end()) {
          cached = impl_->fingerprints.emplace(id, plate_fingerprint(stored, current_machine)).first;
        }
        if (fingerprint_of_next(id) == cached->second) {
          saved = stored_saved;
          approved = stored_approved;
        }
      }
    }
    plate["saved_fingerprint"] = saved;
    plate["approved_at"] = approved;
  }

  next["revision"] = revision_of(current) + 1;
  // The kept plate texts are made for `next`; they count as changed again when it is not stored.
  impl_->all_changed();
  try {
    write_project_files(next, {});
  } catch (...) {
    impl_->all_changed();
    throw;
  }
  impl_->project = std::move(next);
  impl_->fingerprints = std::move(next_fingerprints);
  impl_->count_all();
  zv::platform::merge_freed_memory();  // the previous project was freed here, not in the next edit
}

void Store::update_in_place(const Value& base_revision, std::string_view plate_id,
                            const std::function<Undo(Value& project)>& edit, const std::function<void()>& while_writing,
                            std::optional<std::size_t> element_index) {
  expect_revision(base_revision);
  Value& project = impl_->project;
  const std::uint64_t version_before = impl_->version(std::string(plate_id));
  Undo undo = edit(project);
  impl_->plate_changed(plate_id);
  Value revision = field(project, "revision");
  struct Edited {
    std::optional<Impl::EditedElement>& edited;
    ~Edited() { edited.reset(); }
  } edited{impl_->edited};
  Value* plate = nullptr;
  std::size_t plate_index = 0;
  std::optional<LimitCounts> counted;
  try {
    for (auto& p : project["plates"]) {
      const Value& id = field(p, "id");
      if (id.is_string() && id.get_ref<const std::string&>() == plate_id) {
        plate = &p;
        break;
      }
      ++plate_index;
    }
    if (plate == nullptr) throw CamError("Nie znaleziono płyty.");
    if (!text_member(*plate, "saved_fingerprint").empty()) {
      throw approved_plate_error(*plate);
    }
    // An approval time without a fingerprint (a hand-edited file) does not outlive a change of the plate.
    if (!text_member(*plate, "approved_at").empty()) {
      Value& approved_at = (*plate)["approved_at"];
      undo = [undo = std::move(undo), slot = &approved_at, previous = approved_at]() mutable {
        slot->swap(previous);
        if (undo) undo();
      };
      approved_at = "";
    }
    project["revision"] = revision_of(project) + 1;
    if (element_index) impl_->edited = Impl::EditedElement{std::string(plate_id), *element_index, version_before};
    // The plate is counted again while the device takes the files.
    write_project_files(project, [&] {
      counted = plate_counts(*plate);
      if (while_writing) while_writing();
    });
  } catch (...) {
    project["revision"].swap(revision);
    if (undo) undo();
    impl_->plate_changed(plate_id);
    throw;
  }
  // Stored: nothing from here on takes the edit back.
  impl_->recount(plate_index, counted ? *counted : plate_counts(*plate));
  impl_->fingerprints.erase(std::string(plate_id));
  undo = nullptr;                      // what the edit replaced
  zv::platform::merge_freed_memory();  // freed here, not in the next edit
}

void Store::replace_project(const Value& raw, const Value& base_revision) {
  expect_revision(base_revision);
  Value next = normalize_project(raw);
  next["id"] = new_id();
  next["revision"] = revision_of(impl_->project) + 1;
  machine(next["machine_id"].get<std::string>());
  for (auto& plate : next["plates"]) {
    plate["saved_fingerprint"] = "";
    plate["approved_at"] = "";
  }
  impl_->all_changed();
  try {
    PiecedText text;
    impl_->project_text(next, text);
    Value active = Value::object();
    active["project_id"] = next["id"];
    const WholeText active_text(pretty(active));
    replace_with_texts({{project_path(next["id"]), &text},
                        {impl_->autosave_path, &text, Flush::later},
                        {impl_->active_path, &active_text}},
                       {}, &impl_->releaser);
  } catch (...) {
    impl_->all_changed();
    throw;
  }
  impl_->project = std::move(next);
  impl_->fingerprints.clear();
  impl_->count_all();
  zv::platform::merge_freed_memory();  // the previous project was freed here, not in the next edit
}

void Store::save_machine(const Value& raw, const Value& base_revision) {
  expect_revision(base_revision);
  Value saved = normalize_machine(raw);
  std::vector<Value> machines = impl_->machines;
  bool replaced = false;
  for (auto& m : machines) {
    if (m["id"] == saved["id"]) {
      m = saved;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    if (machines.size() >= 30) throw CamError("Można zapisać maks. 30 maszyn.");
    machines.push_back(saved);
  }
  Value project = impl_->project;
  project["machine_id"] = saved["id"];
  project["revision"] = revision_of(project) + 1;
  const WholeText settings_text(pretty(machines_document(machines)));
  // The plates are as they were; only the project's own members change.
  PiecedText text;
  impl_->project_text(project, text);
  replace_with_texts({{impl_->settings_path, &settings_text},
                      {project_path(project["id"]), &text},
                      {impl_->autosave_path, &text, Flush::later}},
                     {}, &impl_->releaser);
  impl_->machines = std::move(machines);
  impl_->project = std::move(project);
  impl_->all_changed();  // another machine: whatever depends on it is made again
  impl_->count_all();
  zv::platform::merge_freed_memory();  // the previous project was freed here, not in the next edit
}

}  // namespace zv::cam
