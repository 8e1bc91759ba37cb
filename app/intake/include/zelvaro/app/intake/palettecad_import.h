#pragma once
// The sorter engine run: it turns a PaletteCAD export (a folder of SVG drawings and its parts list) into
// an import workspace under the import root. The engine is an outside program started from an argument
// vector; its ZIP archive is checked entry by entry before anything is unpacked.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/platform/process.h"

namespace zv::app {

// Every failure the import detects itself; the message is Polish and shown to the operator unchanged.
class PaletteCadImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PaletteCadImportResult {
  std::string project_name;
  std::filesystem::path archive_path;
  std::filesystem::path project_directory;
  std::filesystem::path nesting_directory;
  std::optional<std::filesystem::path> additional_directory;
  std::optional<std::filesystem::path> labels_pdf;
  std::optional<std::filesystem::path> specification_pdf;
  std::optional<std::filesystem::path> technical_specification_pdf;
  std::optional<std::filesystem::path> report_xlsx;
  std::optional<std::filesystem::path> log_path;
  json::Box summary;  // an object; "output" always present
};

inline constexpr const char* kEngineName = "VORNIK.exe";
inline constexpr const char* kSorterCommandVariable = "ZELVARO_SORTER_COMMAND";

// A project name cleaned into a folder name ("ZLECENIE_PALETTECAD" when nothing is left).
std::string safe_project_name(std::optional<std::string_view> value);
// The first of name, name_2, name_3, ... that names neither an entry nor an entry + ".zip" in the folder.
std::string unique_project_name(const std::filesystem::path& output_directory, std::string_view requested);

// Words of a command text: blank-separated; a word that begins with a quote runs to the same quote and
// keeps both; backslashes are plain. Throws std::invalid_argument("No closing quotation").
std::vector<std::string> split_command_words(std::string_view text);
// The engine command without its arguments: the words of ZELVARO_SORTER_COMMAND, else the engine beside
// the program ("engine/VORNIK.exe"). Throws PaletteCadImportError when there is none.
std::vector<std::string> default_engine_command(const std::filesystem::path& app_dir);

// The first JSON object that parses at a "{" of the engine's output, or an empty object.
json::Value summary_from_stdout(std::string_view stdout_text);
// Engine output as text: UTF-8 with U+FFFD for invalid bytes, CR LF and lone CR read as LF.
std::string decode_engine_output(std::string_view bytes);

// Checks every entry of the archive (structure, links, place) and only then unpacks it under the import
// root. Returns the project folder.
std::filesystem::path extract_archive(const std::filesystem::path& archive_path,
                                      const std::filesystem::path& output_directory, const std::string& expected_root);

struct ImportOptions {
  std::optional<std::vector<std::string>> engine_command;  // default: default_engine_command
  std::chrono::milliseconds timeout = std::chrono::seconds(1800);
  std::function<void(const std::string&)> status_callback;
  std::optional<std::filesystem::path> app_dir;  // the program's folder (default: the executable's)
  // Ends the engine with everything it started (the program is closing); the import then fails.
  std::shared_ptr<platform::RunStop> stop;
};

// Blocks until the import is finished; throws PaletteCadImportError with the operator's message, and lets
// file-system and ZIP reader failures through with their own texts.
PaletteCadImportResult run_palettecad_import(const std::string& svg_directory, const std::string& specification_path,
                                             const std::string& output_directory, const std::string& project_name,
                                             const ImportOptions& options = {});

}  // namespace zv::app
