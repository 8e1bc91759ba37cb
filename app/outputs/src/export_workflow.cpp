/*
 * Lays out the folders of a finished order, fills them with the documents waiting in the import
 * workspace, and finds which project folder is the active one. final_output_paths computes names
 * without touching the disk; prepare_final_output then creates the folders. The two copy functions
 * create their own target folder too, so they do not depend on that call. A source document that
 * is missing is skipped, while a folder that cannot be created ends the call with an exception.
 */
#include "zelvaro/app/outputs/export_workflow.h"

#include <algorithm>
#include <string>

#include "zelvaro/app/model/file_names.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

namespace stdfs = std::filesystem;

namespace {

// A tilde is expanded when it stands alone or is followed by a slash or backslash; "~name/x" comes
// back unchanged. substr(2) drops the separator as well, because a right-hand side that starts
// with a root would replace the home directory in the join.
stdfs::path expand_home(const stdfs::path& p) {
  const std::string text = fs::to_utf8(p);
  if (text == "~") return platform::home_dir();
  if (text.size() > 1 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    return platform::home_dir() / fs::from_utf8(text.substr(2));
  }
  return p;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_regular(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

bool ends_with_pdf(const std::string& name) {
  return name.size() >= 4 && text::lower(name.substr(name.size() - 4)) == ".pdf";
}

}  // namespace

FinalOutputPaths final_output_paths(const stdfs::path& orders_root, std::string_view project_name) {
  FinalOutputPaths p;
  p.project = expand_home(orders_root) / fs::from_utf8(safe_project_name(project_name));
  p.nesting = p.project / "NESTINGI_GOTOWE";
  p.cnc = p.project / "PROGRAMY_CNC";
  p.pdf = p.project / "PDF";
  return p;
}

void prepare_final_output(const FinalOutputPaths& paths) {
  for (const auto* folder : {&paths.nesting, &paths.cnc, &paths.pdf}) stdfs::create_directories(*folder);
}

std::vector<stdfs::path> copy_working_pdfs(const stdfs::path& workspace, const stdfs::path& pdf_output) {
  stdfs::create_directories(pdf_output);
  std::vector<stdfs::path> copied;
  for (const char* name : {"SPECYFIKACJA_PRODUKCYJNA.pdf", "SPECYFIKACJA_ELEMENTOW.pdf"}) {
    const stdfs::path source = workspace / name;
    if (!is_regular(source)) continue;
    fs::copy_file_keep_mtime(source, pdf_output / name);
    copied.push_back(pdf_output / name);
  }
  const stdfs::path labels = workspace / "ETYKIETY";
  std::error_code ec;
  if (stdfs::is_directory(labels, ec)) {
    std::vector<std::pair<std::string, stdfs::path>> found;
    for (const auto& entry : stdfs::directory_iterator(labels)) {
      const std::string name = fs::to_utf8(entry.path().filename());
      if (ends_with_pdf(name) && is_regular(entry.path())) found.emplace_back(text::casefold(name), entry.path());
    }
    // Directory iteration has no defined order, so the labels are sorted by case-folded name, then
    // by path, to give the same list on each run.
    std::sort(found.begin(), found.end());
    for (const auto& [key, source] : found) {
      const stdfs::path target = pdf_output / source.filename();
      fs::copy_file_keep_mtime(source, target);
      copied.push_back(target);
    }
  }
  return copied;
}

std::optional<stdfs::path> copy_working_manifest(const stdfs::path& workspace, const stdfs::path& project_output) {
  const stdfs::path source = workspace / "stan_zlecenia.json";
  if (!is_regular(source)) return std::nullopt;
  stdfs::create_directories(project_output);
  const stdfs::path target = project_output / "stan_zlecenia.json";
  fs::copy_file_keep_mtime(source, target);
  return target;
}

// An import folder that contains the open folder wins. Otherwise the open folder is judged by its
// own name or by a subfolder it holds.
std::optional<stdfs::path> active_project_directory(const std::optional<stdfs::path>& last_import,
                                                    const std::optional<stdfs::path>& folder) {
  std::error_code ec;
  const bool loaded = folder && !folder->empty();
  if (last_import && stdfs::is_directory(*last_import, ec) && loaded) {
    const stdfs::path root = stdfs::absolute(*last_import, ec).lexically_normal();
    const stdfs::path inside = stdfs::absolute(*folder, ec).lexically_normal();
    // Comparing whole components keeps "jobs/order1" from matching "jobs/order10", which a plain
    // text prefix test would accept.
    auto r = root.begin();
    auto i = inside.begin();
    for (; r != root.end() && i != inside.end() && *r == *i; ++r, ++i) {
    }
    // A trailing separator leaves an empty last component.
    if (r == root.end() || (std::next(r) == root.end() && r->empty())) return *last_import;
  }
  if (!loaded) return std::nullopt;
  // With a trailing separator the last component is empty, so the name is taken from the parent
  // path: "order/NESTING/" gives "nesting", and the result is "order".
  const std::string own =
      text::casefold(fs::to_utf8(folder->filename().empty() ? folder->parent_path().filename() : folder->filename()));
  if (own == "nesting" || own == "obrobki_dodatkowe") {
    const stdfs::path f = folder->filename().empty() ? folder->parent_path() : *folder;
    return f.parent_path();
  }
  if (stdfs::is_directory(*folder / "OBROBKI_DODATKOWE", ec)) return *folder;
  return std::nullopt;
}

}  // namespace zv::app
