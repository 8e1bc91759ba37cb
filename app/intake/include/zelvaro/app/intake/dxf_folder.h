#pragma once
// Reading a folder of part drawings as a job: one sub-folder per material, the drawings at any depth below
// it. A drawing that cannot be read is skipped and reported by its path; the others load.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/app/model/project_file.h"
#include "zelvaro/json/json.h"
#include "zelvaro/parts/core.h"

namespace zv::app {

// Lines of unreadable drawings shown at most in the warning.
inline constexpr std::size_t kMaxListedUnreadable = 20;

// Every file below the folder whose name ends in ".dxf" in any letter case (a name that is only ".dxf"
// has no extension), sorted by the lower-cased full path. Links to folders are not entered; a link to a
// file counts. A missing folder gives none; a folder that cannot be listed throws
// std::filesystem::filesystem_error.
std::vector<std::filesystem::path> collect_dxf_files(const std::filesystem::path& folder);

struct DxfFolderRead {
  std::vector<parts::PartPtr> parts;   // in file order, with material, relative_source and name set
  std::vector<std::string> errors;     // "<full path>: <message>", one per unreadable file
  std::size_t files = 0;               // drawings found
  std::vector<std::string> materials;  // distinct materials of the parts read, in first-seen order
};

// Reads the given drawings of the folder with `read` (parse_dxf when empty).
DxfFolderRead read_dxf_files(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files,
                             const DrawingReader& read = {});

// "Folder: NESTING | Wczytano 12 z 14 plików DXF | Materiały/dekory: 3"
std::string folder_loaded_status(const std::filesystem::path& folder, const DxfFolderRead& read);

// The first 20 error lines, with a last line "..." when there are more.
std::string unreadable_files_text(const std::vector<std::string>& errors);

// Gives every part the thickness and grain of its material's settings entry (the default thickness and
// grain on where the entry or the key is missing). Throws std::invalid_argument for a stored thickness that
// is not a number.
void apply_material_settings(const std::vector<parts::PartPtr>& parts, const json::Value& material_settings,
                             double default_thickness);

}  // namespace zv::app
