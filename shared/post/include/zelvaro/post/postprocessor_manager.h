#pragma once
// Postprocessor packages: ZIP plug-ins with a manifest and a Python entry file whose generator
// functions write machine programs. This header holds the package format and its checks, the
// installed-package record and the manager that installs, discovers, loads and runs packages.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/json/json.h"

namespace zv::zip {
class Reader;
}

namespace zv::post {

// The controlled error of installing or running a postprocessor; its Polish text is shown unchanged.
class PostprocessorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Folders and limits --------------------------------------------------------------------------

// Computed once, from LOCALAPPDATA (else the home folder) as it is at the first call.
const std::filesystem::path& LOCAL_APP_DATA_DIR();
const std::filesystem::path& USER_DATA_DIR();
const std::filesystem::path& POSTPROCESSORS_DIR();
const std::vector<std::filesystem::path>& LEGACY_POSTPROCESSORS_DIRS();

inline constexpr std::string_view MANIFEST_NAME = "manifest.json";
inline constexpr std::size_t MAX_FILES = 500;
inline constexpr std::uint64_t MAX_UNCOMPRESSED_BYTES = 52428800;  // 50 MB

// "^[a-z0-9][a-z0-9._-]{2,79}$" over the whole text.
bool matches_id_pattern(std::string_view text);
// "^[A-Za-z0-9_.-]+\.py$" over the whole text.
bool matches_entrypoint_pattern(std::string_view text);

// ---- Identifiers ---------------------------------------------------------------------------------

// Trimmed, lower-cased and passed through the alias table; empty for an empty value.
std::string canonical_postprocessor_id(std::string_view value);

// The text form of a manifest value: strings unchanged, numbers in Python's shortest form
// (1.0 stays "1.0"), anything else "None", "True", "False" or compact JSON.
std::string manifest_text(const json::Value& manifest, std::string_view key, std::string_view fallback);

// ---- Installed package ---------------------------------------------------------------------------

struct InstalledPostprocessor {
  std::string postprocessor_id;
  std::string name;
  std::string version;
  std::filesystem::path path;
  json::Box manifest;

  // path joined with the manifest's entrypoint, trimmed.
  std::filesystem::path entrypoint() const;
  // path joined with the manifest's config as stored ("tools.json" when missing).
  std::filesystem::path config_path() const;
};

// ---- Package checks ------------------------------------------------------------------------------

// Checks an archive's entry list (count, declared total, names, links) without reading any data.
void validate_archive(const zip::Reader& archive);
// The package folder inside an unpacking folder.
std::filesystem::path archive_root(const std::filesystem::path& extracted);
// Reads and checks "manifest.json" of a package folder and the digest of its entry file.
json::Value load_package_manifest(const std::filesystem::path& directory);

// ---- Loaded entry module -------------------------------------------------------------------------

// One load of a package's entry file: a fresh Python module, registered in the interpreter under
// "zelvaro_postprocessor_<id>". Safe to destroy on any thread.
class LoadedModule {
 public:
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  const std::string& module_name() const { return module_name_; }
  // The module has an attribute of that name whose value can be called.
  bool has_callable(std::string_view name) const;

  struct Impl;
  explicit LoadedModule(std::unique_ptr<Impl> impl, std::string module_name);
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  std::string module_name_;
};

// "zelvaro_postprocessor_" + the id with every character other than an ASCII letter, digit or "_"
// replaced by "_".
std::string module_name_for(std::string_view postprocessor_id);

// Starts the embedded interpreter once for the process and releases its lock; later calls do nothing.
// The program calls it early on its main thread; loading a package calls it too.
void ensure_interpreter();

// Whether this build carries the Python interpreter that runs the packages' generators. Without it every
// generator call fails with MISSING_PYTHON_TEXT; installing and listing packages work as ever.
bool generators_available();
inline constexpr std::string_view MISSING_PYTHON_TEXT =
    "Programy CNC wymagają składnika Python, którego ta instalacja ZELVARO nie zawiera. Pozostałe pliki "
    "zlecenia są zapisywane.";

// ---- Manager -------------------------------------------------------------------------------------

class PostprocessorManager {
 public:
  // Binds a run's programs to the labels of the project folder (project folder, result, id).
  using LabelBinder = std::function<void(const std::filesystem::path&, const json::Value&, const std::string&)>;

  PostprocessorManager();
  explicit PostprocessorManager(const std::filesystem::path& root,
                                std::optional<std::vector<std::filesystem::path>> legacy_roots = std::nullopt);

  const std::filesystem::path& root() const { return root_; }
  const std::vector<std::filesystem::path>& legacy_roots() const { return legacy_roots_; }

  // The folders discover() reads: the root, then the legacy roots, each folder once.
  std::vector<std::filesystem::path> discovery_roots() const;
  std::vector<InstalledPostprocessor> discover() const;
  InstalledPostprocessor get(std::string_view postprocessor_id) const;
  InstalledPostprocessor install_package(const std::filesystem::path& package_path) const;
  // Checks the package again and loads its entry file; refuses a module without a generator function.
  std::shared_ptr<LoadedModule> load_module(const InstalledPostprocessor& installed) const;

  json::Value run(std::string_view postprocessor_id, const std::filesystem::path& project_directory,
                  const std::filesystem::path& output_directory) const;
  json::Value run_cam(std::string_view postprocessor_id, const json::Value& project, const json::Value& machine,
                      const json::Value& analyses, const std::filesystem::path& output_directory) const;
  json::Value run_cam_edge(std::string_view postprocessor_id, const json::Value& project, const json::Value& machine,
                           const json::Value& analyses, const std::filesystem::path& output_directory,
                           const std::optional<std::filesystem::path>& source_project_directory = std::nullopt) const;
  json::Value import_cam_edge_operations(std::string_view postprocessor_id, const json::Value& project,
                                         const json::Value& machine,
                                         const std::filesystem::path& source_project_directory) const;

  // The label binding that `run` calls after a successful generation; by default the production
  // labels' update_program_labels.
  void set_label_binder(LabelBinder binder) { label_binder_ = std::move(binder); }

 private:
  std::filesystem::path root_;
  std::vector<std::filesystem::path> legacy_roots_;
  LabelBinder label_binder_;
};

}  // namespace zv::post
