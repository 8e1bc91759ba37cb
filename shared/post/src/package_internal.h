#pragma once
// Internal pieces shared by the package checks, the Python host and the manager.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/post/postprocessor_manager.h"

namespace zv::post::detail {

// A manifest value as text for its check: "" when missing, strings unchanged, numbers in their
// shortest form; nullopt for null, booleans, lists and maps (they fail the check).
std::optional<std::string> checked_text(const json::Value& manifest, std::string_view key);

// The manifest's capabilities as texts (items that are not strings in their printed form);
// empty when the member is missing or not a list.
std::vector<std::string> capability_texts(const json::Value& manifest);

// The manifest check; with entry_bytes, the entry file is read whole into it and the digest is
// taken over exactly those bytes; entry_file then receives the path of the file those bytes came from.
json::Value load_manifest(const std::filesystem::path& directory, std::string* entry_bytes,
                          std::filesystem::path* entry_file = nullptr);

// ---- Python host (python_host.cpp); every function takes the interpreter lock itself ----------

// Runs the entry file's verified bytes as a fresh module registered under module_name.
std::shared_ptr<LoadedModule> load_entry_module(const std::string& module_name, const std::filesystem::path& entry_path,
                                                const std::string& source);

// A failure raised while an entry function was looked up or ran.
struct EntryFailure : std::runtime_error {
  EntryFailure(bool postprocessor_error, const std::string& text)
      : std::runtime_error(text), from_postprocessor_error(postprocessor_error) {}
  bool from_postprocessor_error;
};

// One keyword argument: a path (handed over as pathlib.Path) or a JSON value.
struct KeywordArgument {
  std::string name;
  std::optional<std::filesystem::path> path;
  const json::Value* value = nullptr;
};

struct EntryResult {
  bool is_map = false;              // the function returned a dict
  std::optional<json::Value> json;  // its JSON form; empty when it holds values JSON cannot carry
};

// Calls module.<function>(**arguments). Throws EntryFailure when the lookup or the call raises. With
// `drop_unsupported`, values of a returned map that JSON cannot carry are left out instead of making the
// whole result unusable.
EntryResult call_entry(const LoadedModule& module, std::string_view function,
                       const std::vector<KeywordArgument>& arguments, bool drop_unsupported = false);

}  // namespace zv::post::detail
