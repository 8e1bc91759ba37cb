#pragma once
// The order folder of a finished order: its paths, its production sub-folders, and the working copies of
// the import workspace's documents. Nothing here deletes anything in an order folder.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zv::app {

struct FinalOutputPaths {
  std::filesystem::path project;  // the order folder
  std::filesystem::path nesting;  // project / "NESTINGI_GOTOWE"
  std::filesystem::path cnc;      // project / "PROGRAMY_CNC"
  std::filesystem::path pdf;      // project / "PDF"
  bool operator==(const FinalOutputPaths&) const = default;
};

// orders_root (a leading "~" is the home folder; not made absolute) / safe_project_name(project_name).
// Touches nothing on disk.
FinalOutputPaths final_output_paths(const std::filesystem::path& orders_root, std::string_view project_name);

// Creates nesting, cnc and pdf with their missing parents; existing folders are no error.
void prepare_final_output(const FinalOutputPaths& paths);

// Copies "SPECYFIKACJA_PRODUKCYJNA.pdf" and "SPECYFIKACJA_ELEMENTOW.pdf" of the workspace, then the
// "*.pdf" files directly in its "ETYKIETY" folder (letter case ignored, sorted case-folded), flat into
// pdf_output (created when missing), keeping modification times and replacing files of the same name.
// Regular files only. Returns the copies in the order made.
std::vector<std::filesystem::path> copy_working_pdfs(const std::filesystem::path& workspace,
                                                     const std::filesystem::path& pdf_output);

// Copies the workspace's "stan_zlecenia.json" byte for byte into project_output (created when missing);
// nullopt, creating nothing, when the workspace has none.
std::optional<std::filesystem::path> copy_working_manifest(const std::filesystem::path& workspace,
                                                           const std::filesystem::path& project_output);

// The import workspace of the current job. `last_import` is the workspace of the import finished in this
// program run, if any; `folder` the loaded DXF folder. The import's workspace counts only while it exists
// and holds the loaded folder, so a project of another order never takes that import's files.
std::optional<std::filesystem::path> active_project_directory(const std::optional<std::filesystem::path>& last_import,
                                                              const std::optional<std::filesystem::path>& folder);

}  // namespace zv::app
