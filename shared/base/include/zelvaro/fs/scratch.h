#pragma once
// The program's own temporary folder, "tmp" in the per-user data folder. Each running program works in a
// folder of its own inside it ("run-<hex>"), which it holds locked for as long as it runs; the folders it
// unpacks into lie inside that one. What a killed or crashed program left there is removed by the next start
// (sweep_scratch): a folder of that name pattern that nobody holds and that is older than the sweeping start.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "zelvaro/platform/files.h"

namespace zv::fs {

// "<per-user data folder>/tmp".
std::filesystem::path scratch_root();

// One running program's folder inside a scratch root, held (locked) while the object lives and removed with
// it.
class ScratchSpace {
 public:
  // Creates and locks a new "run-<hex>" folder in `root` (created too, owner-only, when missing). Throws
  // std::system_error or std::filesystem::filesystem_error.
  explicit ScratchSpace(const std::filesystem::path& root);
  ~ScratchSpace();
  ScratchSpace(const ScratchSpace&) = delete;
  ScratchSpace& operator=(const ScratchSpace&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // A new owner-only folder "<prefix><hex>" inside folder(); the caller removes it when done (a kill leaves it
  // to the next start's sweep). Throws std::filesystem::filesystem_error.
  std::filesystem::path make_folder(std::string_view prefix) const;

 private:
  std::filesystem::path folder_;
  platform::FileHandle hold_;
};

// This process's scratch space under scratch_root(), made on first use and kept until the process ends.
const ScratchSpace& process_scratch();

// Removes the "run-<hex>" folders in `root` that no running program holds and that were last changed before
// `started` (the sweeping program's start: a folder made since may belong to a program that has not locked it
// yet). Folders of other names, links and what cannot be locked or removed are left alone. Returns how many
// folders it removed; never throws.
std::size_t sweep_scratch(const std::filesystem::path& root, std::filesystem::file_time_type started) noexcept;

}  // namespace zv::fs
