/*
 * Gives a running program a private folder for temporary files and clears away those that ended
 * programs left behind. ScratchSpace creates a randomly named run folder and holds a lock on it
 * for its whole life; make_folder adds subfolders inside. sweep_scratch uses the same name pattern
 * and the same lock to tell abandoned folders from those in use.
 */
#include "zelvaro/fs/scratch.h"

#include <system_error>

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"

namespace zv::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kRunPrefix = "run-";
constexpr std::size_t kRunHexDigits = 16;

// "run-" and 16 lower-case hexadecimal digits: a name only ScratchSpace gives.
bool is_run_folder_name(const std::string& name) {
  if (name.size() != kRunPrefix.size() + kRunHexDigits || !name.starts_with(kRunPrefix)) return false;
  for (std::size_t i = kRunPrefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A new folder "<parent>/<prefix><hex>" that did not exist before, owner-only.
stdfs::path create_new_folder(const stdfs::path& parent, std::string_view prefix, std::size_t hex_bytes) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const stdfs::path candidate = parent / (std::string(prefix) + crypto::random_hex(hex_bytes));
    // create_directory returns false when the folder already exists, so a taken name leads to
    // another try; other errors throw.
    if (stdfs::create_directory(candidate)) {
      stdfs::permissions(candidate, stdfs::perms::owner_all, stdfs::perm_options::replace);
      return candidate;
    }
  }
  throw stdfs::filesystem_error("Nie można utworzyć folderu tymczasowego", parent,
                                std::make_error_code(std::errc::file_exists));
}

}  // namespace

stdfs::path scratch_root() { return platform::user_data_dir() / "tmp"; }

ScratchSpace::ScratchSpace(const stdfs::path& root) {
  platform::create_private_dirs(root);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Eight random bytes give the 16 digits is_run_folder_name expects; a different length would
    // hide the folder from sweep_scratch.
    stdfs::path folder = create_new_folder(root, kRunPrefix, kRunHexDigits / 2);
    // Locked at once: from here on no sweep of another start removes it.
    hold_ = platform::try_lock_folder(folder);
    if (hold_.valid()) {
      // folder_ is set only together with a valid lock; a folder that could not be locked is
      // abandoned and a new name tried.
      folder_ = std::move(folder);
      return;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy), "scratch folder lock");
}

ScratchSpace::~ScratchSpace() {
  hold_ = platform::FileHandle();
  // Errors end up in ec and are ignored; whatever stays on disk keeps its run name, so a later
  // sweep can find it.
  std::error_code ec;
  stdfs::remove_all(folder_, ec);
}

stdfs::path ScratchSpace::make_folder(std::string_view prefix) const { return create_new_folder(folder_, prefix, 8); }

const ScratchSpace& process_scratch() {
  // Built on the first call and removed at normal program exit. If the constructor throws, the
  // next call tries again.
  static const ScratchSpace space(scratch_root());
  return space;
}

std::size_t sweep_scratch(const stdfs::path& root, stdfs::file_time_type started) noexcept {
  std::size_t removed = 0;
  std::error_code ec;
  // A root that is missing or unreadable sets ec, which ends the loop at once with a count of 0.
  for (auto it = stdfs::directory_iterator(root, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    try {
      const stdfs::path folder = it->path();
      std::error_code st;
      // symlink_status does not follow links, so a link with a matching name is skipped.
      if (!is_run_folder_name(to_utf8(folder.filename())) || !stdfs::is_directory(stdfs::symlink_status(folder, st)))
        continue;
      const auto changed = stdfs::last_write_time(folder, st);
      // A folder changed at or after `started` may belong to a program that has created it but not
      // locked it yet.
      if (st || changed >= started) continue;
      // Held: a running program's own. Free: its program has ended without removing it.
      if (!platform::try_lock_folder(folder).valid()) continue;
      // On failure remove_all returns the largest uintmax_t value, which is also above 0, so st
      // has to be checked too.
      if (stdfs::remove_all(folder, st) > 0 && !st) ++removed;
    } catch (const std::exception&) {
      // Left for a later start.
    }
  }
  return removed;
}

}  // namespace zv::fs
