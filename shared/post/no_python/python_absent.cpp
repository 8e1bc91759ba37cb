// The postprocessor host of a build without the embedded Python interpreter (the Windows build carries none
// yet): packages are installed, checked and listed as anywhere else, and every call of a generator ends with
// the error that names the missing component, so the order's other outputs are written all the same.
#include <stdexcept>

#include "package_internal.h"
#include "zelvaro/post/postprocessor_manager.h"

namespace zv::post {

bool generators_available() { return false; }

void ensure_interpreter() {}

struct LoadedModule::Impl {};

LoadedModule::LoadedModule(std::unique_ptr<Impl> impl, std::string module_name)
    : impl_(std::move(impl)), module_name_(std::move(module_name)) {}

LoadedModule::~LoadedModule() = default;

bool LoadedModule::has_callable(std::string_view) const { return false; }

namespace detail {

std::shared_ptr<LoadedModule> load_entry_module(const std::string&, const std::filesystem::path&, const std::string&) {
  throw PostprocessorError(std::string(MISSING_PYTHON_TEXT));
}

EntryResult call_entry(const LoadedModule&, std::string_view, const std::vector<KeywordArgument>&, bool) {
  throw PostprocessorError(std::string(MISSING_PYTHON_TEXT));
}

}  // namespace detail

}  // namespace zv::post
