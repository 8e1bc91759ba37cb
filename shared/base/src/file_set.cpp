#include "zelvaro/fs/file_set.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/fs/fs.h"

namespace zv::fs {

namespace stdfs = std::filesystem;

namespace detail {
namespace {
thread_local SaveStepHook save_step_hook;
}  // namespace
void set_save_step_hook(SaveStepHook hook) { save_step_hook = std::move(hook); }
}  // namespace detail

namespace {

void remove_if_there(const stdfs::path& p) noexcept {
  if (p.empty()) return;
  std::error_code ec;
  stdfs::remove(p, ec);
}

// One file of a save.
struct Entry {
  stdfs::path target;
  stdfs::path dir;
  FileOptions options;
  stdfs::path temp;  // empty once renamed over the target
  platform::FileHandle handle;
  bool existed = false;
  // The old content under a second name, for putting it back: the backup, or a hidden name made for that
  // alone (removed after the save); `old_bytes` where the file system has no second names.
  stdfs::path keep;
  bool keep_hidden = false;
  std::optional<std::string> old_bytes;
  std::uint64_t written = 0;
  bool replaced = false;
  // Written on a thread of its own.
  zv::concurrency::NamedThread alongside;
  std::exception_ptr alongside_failure;
};

}  // namespace

struct FileSet::Impl {
  detail::SaveStepHook hook = detail::save_step_hook;
  std::mutex hook_mutex;
  std::deque<Entry> entries;            // a deque keeps each entry in place for the threads that write them
  std::vector<stdfs::path> created_in;  // folders that got a new folder (their names must reach the device too)
  bool hold = false;
  std::vector<platform::FileHandle> held;
  bool committed = false;

  void step(std::string_view name, const stdfs::path& target) {
    if (!hook) return;
    std::lock_guard guard(hook_mutex);
    hook(name, target);
  }

  Entry& at(Id id) {
    if (id >= entries.size() || committed) throw std::logic_error("FileSet: no such file");
    return entries[id];
  }

  void join_alongside() noexcept {
    for (Entry& e : entries) {
      if (e.alongside.joinable()) e.alongside.join();
    }
  }

  void make_backup(Entry& e) {
    stdfs::path backup = e.target;
    backup += e.options.backup_suffix;
    // A second name of the old file: no byte is copied, and the file itself is never written again, since
    // every save replaces it with a new one.
    stdfs::path temp;
    try {
      temp = platform::link_exclusive_temp(e.target, e.dir, e.options.backup_temp_prefix);
    } catch (const std::system_error&) {
      temp.clear();  // a link at the target, or a file system without second names: a copy instead
    }
    try {
      if (temp.empty()) {
        e.old_bytes = read_file(e.target);
        platform::TempFile copy =
            platform::create_exclusive_temp(e.dir, e.options.backup_temp_prefix, "", e.options.owner_only);
        temp = copy.path;
        step("backup-temp", e.target);
        platform::write_all(copy.handle, *e.old_bytes);
        platform::flush_to_device(copy.handle);
        copy.handle.close();
      } else {
        step("backup-temp", e.target);
      }
      step("backup-written", e.target);
      if (hold) {
        platform::FileHandle old = platform::hold_content(backup);
        if (old.valid()) held.push_back(std::move(old));
      }
      platform::replace_file(temp, backup);
      // Where the backup already is the file itself (put back by a failed save), the rename leaves both names.
      remove_if_there(temp);
    } catch (...) {
      remove_if_there(temp);
      throw;
    }
    e.keep = std::move(backup);
    step("backup-renamed", e.target);
  }

  // A second name for an old target that has no backup, so that a later failure of the save can put it back.
  void keep_old(Entry& e) {
    try {
      e.keep = platform::link_exclusive_temp(e.target, e.dir, e.options.temp_prefix, e.options.temp_suffix);
      e.keep_hidden = true;
    } catch (const std::system_error&) {
      e.old_bytes = read_file(e.target);
    }
  }

  // Gives an already replaced target its old content back, through a new name.
  static void put_back(const Entry& e) {
    if (!e.existed) {
      remove_if_there(e.target);
      return;
    }
    stdfs::path temp;
    try {
      if (!e.keep.empty()) {
        try {
          temp = platform::link_exclusive_temp(e.keep, e.dir, e.options.temp_prefix, e.options.temp_suffix);
        } catch (const std::system_error&) {
          temp.clear();
        }
      }
      if (temp.empty()) {
        const std::string bytes = e.old_bytes ? *e.old_bytes : read_file(e.keep);
        platform::TempFile copy =
            platform::create_exclusive_temp(e.dir, e.options.temp_prefix, e.options.temp_suffix, e.options.owner_only);
        temp = copy.path;
        platform::write_all(copy.handle, bytes);
        platform::flush_to_device(copy.handle);
        copy.handle.close();
      }
      platform::replace_file(temp, e.target);
    } catch (...) {
      remove_if_there(temp);
      throw;
    }
  }

  std::vector<stdfs::path> folders() const {
    std::vector<stdfs::path> out = created_in;
    for (const Entry& e : entries) {
      if (std::find(out.begin(), out.end(), e.dir) == out.end()) out.push_back(e.dir);
    }
    return out;
  }

  void discard() noexcept {
    join_alongside();
    for (Entry& e : entries) {
      e.handle = platform::FileHandle();
      remove_if_there(e.temp);
      e.temp.clear();
      if (e.keep_hidden) remove_if_there(e.keep);
    }
  }
};

FileSet::FileSet() : impl_(std::make_unique<Impl>()) {}

FileSet::~FileSet() {
  if (!impl_->committed) impl_->discard();
}

void FileSet::hold_replaced_backups() { impl_->hold = true; }

std::vector<platform::FileHandle> FileSet::take_replaced_backups() { return std::exchange(impl_->held, {}); }

FileSet::Id FileSet::add(const stdfs::path& target, const FileOptions& options) {
  Impl& m = *impl_;
  if (m.committed) throw std::logic_error("FileSet: already committed");
  Entry& e = m.entries.emplace_back();
  e.target = target;
  e.options = options;
  e.dir = target.parent_path();
  if (e.dir.empty()) e.dir = ".";
  std::error_code ec;
  if (options.create_folders && !stdfs::is_directory(e.dir, ec)) {
    // The topmost folder made here gets its name in a folder that has to be flushed as well.
    stdfs::path top = e.dir;
    while (top.has_parent_path() && top.parent_path() != top && !stdfs::exists(top.parent_path(), ec))
      top = top.parent_path();
    stdfs::create_directories(e.dir);
    const stdfs::path parent = top.has_parent_path() ? top.parent_path() : stdfs::path(".");
    if (std::find(m.created_in.begin(), m.created_in.end(), parent) == m.created_in.end())
      m.created_in.push_back(parent);
  }
  e.existed = stdfs::exists(target, ec);
  if (e.existed && !options.backup_suffix.empty()) m.make_backup(e);
  if (!options.fixed_temp_name.empty()) {
    const stdfs::path temp = e.dir / from_utf8(options.fixed_temp_name);
    platform::remove_file(temp);
    e.handle = platform::create_exclusive(temp, options.owner_only);
    e.temp = temp;
  } else {
    platform::TempFile temp =
        platform::create_exclusive_temp(e.dir, options.temp_prefix, options.temp_suffix, options.owner_only);
    e.temp = std::move(temp.path);
    e.handle = std::move(temp.handle);
  }
  m.step("save-temp", target);
  return m.entries.size() - 1;
}

void FileSet::write(Id file, std::string_view bytes) {
  const std::string_view pieces[] = {bytes};
  write(file, pieces);
}

void FileSet::write(Id file, std::span<const std::string_view> pieces) {
  Entry& e = impl_->at(file);
  if (e.alongside.joinable()) throw std::logic_error("FileSet: file written alongside");
  // In parts of a megabyte, the device starting on each as soon as it is written: by the time the last part
  // is written most of the text is on its way, and the flush has little left to wait for.
  constexpr std::size_t kPart = std::size_t{1} << 20;
  std::vector<std::string_view> views;
  std::size_t size = 0;
  const auto write_part = [&] {
    platform::write_all(e.handle, views);
    platform::start_writeback(e.handle, e.written, size);
    e.written += size;
    views.clear();
    size = 0;
  };
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      const std::size_t n = std::min(piece.size(), kPart - size);
      views.push_back(piece.substr(0, n));
      size += n;
      piece.remove_prefix(n);
      if (size == kPart) write_part();
    }
  }
  if (size != 0) write_part();
}

void FileSet::write_alongside(Id file, std::span<const std::string_view> pieces) {
  Impl& m = *impl_;
  Entry& e = m.at(file);
  if (e.alongside.joinable() || e.written != 0) throw std::logic_error("FileSet: file already written");
  e.alongside = zv::concurrency::NamedThread("zelvaro-save", [&m, &e, pieces] {
    try {
      platform::write_all(e.handle, pieces);
      m.step("save-flush", e.target);
      platform::flush_to_device(e.handle);
    } catch (...) {
      e.alongside_failure = std::current_exception();
    }
  });
}

void FileSet::commit() {
  Impl& m = *impl_;
  if (m.committed) throw std::logic_error("FileSet: already committed");
  std::vector<stdfs::path> folders = m.folders();
  try {
    // Every file's data on the device, the files written here first while the others are still being written.
    for (Entry& e : m.entries) {
      if (e.alongside.joinable()) continue;
      if (e.options.modified) platform::set_modified(e.handle, *e.options.modified);
      m.step("save-flush", e.target);
      platform::flush_to_device(e.handle);
      e.handle.close();
      m.step("save-written", e.target);
    }
    for (Entry& e : m.entries) {
      if (!e.alongside.joinable()) continue;
      e.alongside.join();
      if (e.alongside_failure) std::rethrow_exception(e.alongside_failure);
      e.handle.close();
      m.step("save-written", e.target);
    }
    // Until the save returns, an old target without a backup keeps a second name to be put back from.
    for (Entry& e : m.entries) {
      if (e.existed && e.keep.empty() && !e.old_bytes) m.keep_old(e);
    }
  } catch (...) {
    m.discard();
    throw;
  }
  try {
    for (Entry& e : m.entries) {
      platform::replace_file(e.temp, e.target);
      e.temp.clear();
      e.replaced = true;
      m.step("save-renamed", e.target);
    }
    // The new names reach the device before the save is reported.
    for (const stdfs::path& folder : folders) {
      m.step("folder-flush", folder);
      platform::flush_folder(folder);
    }
  } catch (...) {
    for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it) {
      if (!it->replaced) continue;
      try {
        Impl::put_back(*it);
      } catch (...) {
        // The failure that stopped the save is the one to report; the others are put back all the same.
      }
    }
    m.discard();
    for (const stdfs::path& folder : folders) platform::flush_folder(folder);
    throw;
  }
  for (Entry& e : m.entries) {
    if (e.keep_hidden) remove_if_there(e.keep);
  }
  m.committed = true;
}

FileOptions single_file_options(const stdfs::path& target) {
  FileOptions o;
  // Built piece by piece: GCC 12 warns wrongly (-Wrestrict) about "." + name + ".".
  o.temp_prefix.assign(1, '.');
  o.temp_prefix += to_utf8(target.filename());
  o.temp_prefix += '.';
  o.temp_suffix = ".tmp";
  o.backup_temp_prefix = o.temp_prefix;  // no suffix: never taken for a temporary file of a write
  return o;
}

void remove_leftovers(const stdfs::path& dir, std::string_view prefix, std::string_view suffix,
                      stdfs::file_time_type before) {
  constexpr std::size_t kHexDigits = 16;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    const std::string name = to_utf8(it->path().filename());
    if (name.size() != prefix.size() + kHexDigits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      continue;
    const std::string_view hex = std::string_view(name).substr(prefix.size(), kHexDigits);
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    std::error_code st;
    if (!stdfs::is_regular_file(it->symlink_status(st)) || st) continue;
    const auto written = stdfs::last_write_time(it->path(), st);
    if (st || written >= before) continue;
    stdfs::remove(it->path(), st);
  }
}

void remove_leftovers(const stdfs::path& dir, std::string_view prefix, std::string_view suffix) {
  remove_leftovers(dir, prefix, suffix, platform::process_start_time());
}

}  // namespace zv::fs
