/*
 * Finds, installs and runs postprocessor packages kept as folders under a main root and optional
 * legacy roots. Nothing found is remembered between calls: get() scans the folders again through
 * discover(), and a generator call loads the entry file anew before call_entry() hands it keyword
 * arguments. Installation unpacks a ZIP aside, copies it to a hidden staging folder beside the
 * target and swaps it in by renames; the scan knows the same hidden names and puts back an update
 * that was cut short. Only run() binds a result to the production labels, so run_cam_edge() does
 * so just when it falls back to run().
 */
#include "zelvaro/post/postprocessor_manager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <system_error>
#include <unordered_set>

#include "package_internal.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/fs/scratch.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/text/utf8.h"
#include "zelvaro/zip/zip_reader.h"

#ifdef ZV_POST_HAVE_LABELS
#include "zelvaro/labels/production_labels.h"
#endif

namespace zv::post {

namespace stdfs = std::filesystem;

namespace {

// Entries must be in lower case, because has_capability() lower-cases the manifest's text before
// looking it up here.
const std::set<std::string>& cam_nesting_set() {
  static const std::set<std::string> set = {"cam_nesting", "nesting"};
  return set;
}

const std::set<std::string>& edge_set() {
  static const std::set<std::string> set = {"edge_drilling", "drilling", "edge_machining"};
  return set;
}

// One match is enough, and case and outer spaces do not count: " Nesting " matches "nesting". A
// manifest without a capabilities list gives an empty loop and so false.
bool has_capability(const InstalledPostprocessor& installed, const std::set<std::string>& wanted) {
  for (const auto& item : detail::capability_texts(*installed.manifest)) {
    if (wanted.count(text::lower(text::trim_unicode(item)))) return true;
  }
  return false;
}

// Python-style path equality: the same components, "." and empty parts aside.
std::vector<std::string> path_parts(const stdfs::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p) {
    std::string s = zv::fs::to_utf8(part);
    // A trailing separator yields an empty last part, so "a/./b/" and "a/b" both become {"a",
    // "b"}.
    if (s.empty() || s == ".") continue;
    parts.push_back(s);
  }
  return parts;
}

// Used only to recognise two spellings or links of one folder. It must not throw, so it falls back
// to the normalised absolute path when links cannot be resolved, and to the path as given when it
// cannot be made absolute.
stdfs::path comparison_key(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path absolute = stdfs::absolute(p, ec);
  if (ec) return p;
  stdfs::path key = stdfs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : key;
}

// Expands "~", makes the path absolute and resolves links; the folder need not exist.
stdfs::path prepare_path(const stdfs::path& p) {
  // "~" has to be expanded first, since absolute() would take it for an ordinary folder name below
  // the current one. The overloads without an error code are used, so failures arrive as
  // filesystem_error.
  stdfs::path expanded = platform::expand_home(p);
  return stdfs::weakly_canonical(stdfs::absolute(expanded));
}

// A leftover of an interrupted installation: ".<id>.installing" or ".<id>.previous".
bool is_install_leftover(const std::string& name) {
  return name.starts_with(".") && (name.ends_with(".installing") || name.ends_with(".previous"));
}

// Python's Path.suffix: from the last dot, unless that dot is the first or last character.
std::string file_suffix(const std::string& name) {
  auto dot = name.rfind('.');
  // "a.tar.zip" gives ".zip", while ".zip" and "a." give an empty text, so install_package()
  // refuses a file named just ".zip".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

std::string os_error_text(const std::error_code& code, const stdfs::path& p) {
  std::string text = code.message();
  if (!p.empty()) text += ": '" + zv::fs::to_utf8(p) + "'";
  return text;
}

// The package is unpacked in the program's own temporary folder, where the next start of the program removes
// what a killed installation left.
stdfs::path make_unpacking_folder() { return zv::fs::process_scratch().make_folder("postprocessor-"); }

// An update killed between moving the installed folder aside and moving the new version in leaves the
// previous version only in its backup folder: when the installed folder is missing and the backup holds a
// package of that identifier, the backup is put back.
void restore_interrupted_update(const stdfs::path& target, const stdfs::path& backup) {
  std::error_code ec;
  // symlink_status() does not follow links, so even a dangling link at the target counts as
  // present and is left alone.
  if (stdfs::exists(stdfs::symlink_status(target, ec))) return;
  if (!stdfs::is_directory(stdfs::symlink_status(backup, ec))) return;
  try {
    const json::Value manifest = load_package_manifest(backup);
    // The folder name alone is not trusted: ".abc.previous" is put back as "abc" only if its own
    // manifest carries that identifier.
    if (canonical_postprocessor_id(manifest_text(manifest, "id", "")) != zv::fs::to_utf8(target.filename())) return;
  } catch (const PostprocessorError&) {
    return;  // not whole: it stays a leftover
  }
  // An error is dropped on purpose of the error code: the backup then stays where it is and a
  // later scan can try again.
  stdfs::rename(backup, target, ec);
}

void default_label_binder(const stdfs::path& project, const json::Value& result, const std::string& id) {
#ifdef ZV_POST_HAVE_LABELS
  labels::update_program_labels(project, result, id);
#else
  // run() catches this and reports that the programs were generated but the labels were not
  // updated.
  throw std::runtime_error("brak modułu etykiet produkcyjnych");
#endif
}

}  // namespace

// Works byte by byte with plain ASCII ranges, so the result does not depend on the locale: "abc-1"
// gives "zelvaro_postprocessor_abc_1". A character of several bytes becomes as many underscores.
std::string module_name_for(std::string_view postprocessor_id) {
  std::string name = "zelvaro_postprocessor_";
  for (char c : postprocessor_id) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    name.push_back(keep ? c : '_');
  }
  return name;
}

// ---- Construction --------------------------------------------------------------------------------

PostprocessorManager::PostprocessorManager() : PostprocessorManager(POSTPROCESSORS_DIR()) {}

PostprocessorManager::PostprocessorManager(const stdfs::path& root,
                                           std::optional<std::vector<stdfs::path>> legacy_roots)
    : root_(platform::expand_home(root)), label_binder_(default_label_binder) {
  // A list given by the caller wins even when it is empty, which switches the legacy folders off.
  // Without a list they are added only when the root is the default one, so a custom root stays
  // isolated from them.
  if (legacy_roots) {
    for (const auto& p : *legacy_roots) legacy_roots_.push_back(platform::expand_home(p));
  } else if (path_parts(root_) == path_parts(POSTPROCESSORS_DIR())) {
    legacy_roots_ = LEGACY_POSTPROCESSORS_DIRS();
  }
}

// ---- Discovery -----------------------------------------------------------------------------------

std::vector<stdfs::path> PostprocessorManager::discovery_roots() const {
  std::vector<stdfs::path> roots;
  std::vector<stdfs::path> keys;
  // The main root goes first, and discover() lets the first package with an identifier win, so
  // this order gives it precedence over the legacy folders.
  std::vector<stdfs::path> candidates{root_};
  candidates.insert(candidates.end(), legacy_roots_.begin(), legacy_roots_.end());
  for (const auto& candidate : candidates) {
    stdfs::path key = comparison_key(candidate);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
    // The path is kept as it was given; the resolved key serves only the comparison.
    roots.push_back(candidate);
  }
  return roots;
}

// Although const, this can change the disk, because interrupted updates are put back during the
// scan. Records come out root by root and, within a root, by folder name.
std::vector<InstalledPostprocessor> PostprocessorManager::discover() const {
  std::vector<InstalledPostprocessor> found;
  std::unordered_set<std::string> seen;
  for (const auto& root : discovery_roots()) {
    std::error_code ec;
    if (!stdfs::is_directory(root, ec)) {
      // A root that does not exist or is not a folder is simply skipped. Other errors, such as
      // denied access, are thrown, so that an unreadable root is not mistaken for an empty one.
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
          ec != std::errc::too_many_symbolic_link_levels)
        throw stdfs::filesystem_error("Nie można odczytać folderu postprocesorów", root, ec);
      continue;
    }
    // Restoring needs its own pass before the listing below: a folder renamed during an iteration
    // may or may not be seen by it, while the second iterator starts afresh and finds it.
    for (const auto& entry : stdfs::directory_iterator(root)) {
      const std::string name = zv::fs::to_utf8(entry.path().filename());
      // The leading dot and ".previous" take 10 characters, so a longer name has a non-empty
      // identifier between them. ".abc.previous" has 13 characters, and substr(1, 3) gives "abc".
      if (name.size() > 10 && name.starts_with(".") && name.ends_with(".previous"))
        restore_interrupted_update(root / zv::fs::from_utf8(name.substr(1, name.size() - 10)), entry.path());
    }
    std::vector<std::pair<std::string, std::string>> folders;  // (lower-case name, name)
    for (const auto& entry : stdfs::directory_iterator(root)) {
      std::error_code dir_ec;
      // This follows links, so a link to a package folder counts as one. An entry whose type
      // cannot be read is skipped.
      if (!entry.is_directory(dir_ec)) continue;
      std::string name = zv::fs::to_utf8(entry.path().filename());
      if (is_install_leftover(name)) continue;
      folders.emplace_back(text::lower(name), name);
    }
    // Directory order is unspecified; sorting makes the result repeatable and settles which folder
    // wins when two in one root share an identifier. The lower-case key puts "alpha" before
    // "Beta", and the real name breaks ties.
    std::sort(folders.begin(), folders.end());
    for (const auto& [key, name] : folders) {
      stdfs::path folder = root / zv::fs::from_utf8(name);
      json::Value manifest;
      try {
        manifest = load_package_manifest(folder);
      } catch (const PostprocessorError&) {
        // One broken package must not hide the others, so it is passed over without a message.
        continue;
      }
      std::string id = canonical_postprocessor_id(manifest_text(manifest, "id", ""));
      // insert() reports false for an identifier already found, so a later duplicate, for instance
      // in a legacy folder, is dropped.
      if (!seen.insert(id).second) continue;
      InstalledPostprocessor record;
      record.postprocessor_id = id;
      record.name = manifest_text(manifest, "name", "");
      record.version = manifest_text(manifest, "version", "");
      record.path = folder;
      // Moved last, after the identifier, name and version have been read from it.
      record.manifest = std::move(manifest);
      found.push_back(std::move(record));
    }
  }
  return found;
}

InstalledPostprocessor PostprocessorManager::get(std::string_view postprocessor_id) const {
  std::string id = canonical_postprocessor_id(postprocessor_id);
  for (auto& installed : discover()) {
    if (installed.postprocessor_id == id) return std::move(installed);
  }
  throw PostprocessorError("Postprocesor „" + id + "” nie jest zainstalowany.");
}

// ---- Installation --------------------------------------------------------------------------------

InstalledPostprocessor PostprocessorManager::install_package(const stdfs::path& package_path) const {
  stdfs::path source;
  try {
    source = prepare_path(package_path);
  } catch (const stdfs::filesystem_error&) {
    throw PostprocessorError("Wybierz prawidłową paczkę postprocesora ZIP.");
  }
  std::error_code ec;
  if (!stdfs::is_regular_file(source, ec) || text::lower(file_suffix(zv::fs::to_utf8(source.filename()))) != ".zip")
    throw PostprocessorError("Wybierz prawidłową paczkę postprocesora ZIP.");

  stdfs::create_directories(root_);

  // Declared outside the try block because the final get() needs it after the clean-up.
  std::string id;
  try {
    stdfs::path unpacking = make_unpacking_folder();
    // Holds the first error while the unpacking folder is removed, so the clean-up runs on success
    // and failure alike and cannot replace the original cause.
    std::exception_ptr failure;
    try {
      {
        // The inner block destroys the reader before the package is processed further. The archive
        // is validated before anything is extracted, and extraction gets the size limit as well.
        zip::Reader archive = zip::Reader::open(source);
        validate_archive(archive);
        archive.extract_all(unpacking, {MAX_UNCOMPRESSED_BYTES});
      }
      stdfs::path package = archive_root(unpacking);
      json::Value manifest = load_package_manifest(package);
      id = canonical_postprocessor_id(manifest_text(manifest, "id", ""));

      stdfs::path target = root_ / zv::fs::from_utf8(id);
      // Staging and backup sit in the same root as the target so that the swap can be done with
      // renames, which do not work across file systems. The unpacking folder may be on another
      // one, hence the copy.
      stdfs::path staging = root_ / zv::fs::from_utf8("." + id + ".installing");
      stdfs::path backup = root_ / zv::fs::from_utf8("." + id + ".previous");

      // A staging folder left by a killed installation would clash with the copy, which does not
      // overwrite existing files.
      if (stdfs::exists(stdfs::symlink_status(staging))) stdfs::remove_all(staging);
      stdfs::copy(package, staging, stdfs::copy_options::recursive);
      // Checks the copy while the installed version is still untouched, so a bad copy stops here
      // without harm to it.
      load_package_manifest(staging);
      // Must come before the backup is deleted: after an interrupted update, the backup may be the
      // only copy of the installed version. Once restored, it is moved aside again below like any
      // other installed version.
      restore_interrupted_update(target, backup);
      if (stdfs::exists(stdfs::symlink_status(backup))) stdfs::remove_all(backup);
      // From here until the next rename there is no installed folder. If the program is killed in
      // between, restore_interrupted_update() recovers the backup on the next scan or
      // installation.
      if (stdfs::exists(stdfs::symlink_status(target))) stdfs::rename(target, backup);
      try {
        stdfs::rename(staging, target);
      } catch (...) {
        // Put the previous version back; if that fails too, its error is the one reported.
        if (stdfs::exists(stdfs::symlink_status(backup)) && !stdfs::exists(stdfs::symlink_status(target)))
          stdfs::rename(backup, target);
        throw;
      }
      if (stdfs::exists(stdfs::symlink_status(backup))) stdfs::remove_all(backup);
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      stdfs::remove_all(unpacking);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // Rethrown inside the outer try block, so the handlers below still turn it into a message for
    // the user.
    if (failure) std::rethrow_exception(failure);
  } catch (const zip::ZipError&) {
    throw PostprocessorError("Paczka ZIP jest uszkodzona.");
  } catch (const PostprocessorError&) {
    throw;
  } catch (const stdfs::filesystem_error& e) {
    // filesystem_error derives from system_error, so its handler has to stand first to add the
    // path to the message.
    throw PostprocessorError("Nie można zainstalować postprocesora: " + os_error_text(e.code(), e.path1()));
  } catch (const std::system_error& e) {
    throw PostprocessorError("Nie można zainstalować postprocesora: " + std::string(e.what()));
  }
  // Read back from disk, so the caller gets the record that later lookups will use.
  return get(id);
}

// ---- Loading -------------------------------------------------------------------------------------

std::shared_ptr<LoadedModule> PostprocessorManager::load_module(const InstalledPostprocessor& installed) const {
  // The bytes that run are the ones just verified, and the module's file name is the file they came
  // from (the record's entry file unless the manifest was changed since discovery).
  std::string source;
  stdfs::path entry_file;
  detail::load_manifest(installed.path, &source, &entry_file);
  // Loading already executes the top-level code of the package, so callers check capabilities
  // first where they need one.
  auto module = detail::load_entry_module(module_name_for(installed.postprocessor_id), entry_file, source);
  // One of the three generators is enough. A package offering only import_cam_edge_operations is
  // refused, and each caller still checks for the function it needs.
  if (!module->has_callable("generate") && !module->has_callable("generate_cam") &&
      !module->has_callable("generate_cam_edge"))
    throw PostprocessorError("Postprocesor nie udostępnia obsługiwanej funkcji generowania.");
  return module;
}

// ---- Generator calls -----------------------------------------------------------------------------

json::Value PostprocessorManager::run(std::string_view postprocessor_id, const stdfs::path& project_directory,
                                      const stdfs::path& output_directory) const {
  InstalledPostprocessor installed = get(canonical_postprocessor_id(postprocessor_id));
  stdfs::path project = prepare_path(project_directory);
  stdfs::path output = prepare_path(output_directory);
  std::error_code ec;
  // The project folder must exist already, whereas the output folder is created with its parents.
  if (!stdfs::is_directory(project, ec)) throw PostprocessorError("Wybrany folder projektu nie istnieje.");
  stdfs::create_directories(output);
  auto module = load_module(installed);

  detail::EntryResult result;
  try {
    result = detail::call_entry(*module, "generate",
                                {{"project_directory", project, nullptr},
                                 {"output_directory", output, nullptr},
                                 {"config_path", installed.config_path(), nullptr}},
                                /*drop_unsupported=*/true);
  } catch (const detail::EntryFailure& failure) {
    // A PostprocessorError raised by the package is already worded for the user and passes without
    // a prefix; other Python errors get one.
    if (failure.from_postprocessor_error) throw PostprocessorError(failure.what());
    throw PostprocessorError(std::string("Postprocesor zakończył pracę błędem: ") + failure.what());
  }
  // Values that JSON cannot carry (a date, a set) are left out of the map, so programs already written
  // are still bound to the labels.
  if (!result.is_map || !result.json) throw PostprocessorError("Postprocesor zwrócił nieprawidłowy wynik.");

  try {
    // Runs only after a valid result. If it throws, the files the generator wrote are not removed,
    // which is why the message says that the programs exist.
    label_binder_(project, *result.json, installed.postprocessor_id);
  } catch (const std::exception& e) {
    throw PostprocessorError(std::string("Programy wygenerowano, ale aktualizacja etykiet nie powiodła się: ") +
                             e.what());
  }
  return std::move(*result.json);
}

json::Value PostprocessorManager::run_cam(std::string_view postprocessor_id, const json::Value& project,
                                          const json::Value& machine, const json::Value& analyses,
                                          const stdfs::path& output_directory) const {
  InstalledPostprocessor installed = get(canonical_postprocessor_id(postprocessor_id));
  // Checked before load_module(), so no code of an unsuitable package is run.
  if (!has_capability(installed, cam_nesting_set()))
    throw PostprocessorError("Wybrany postprocesor nie obsługuje programów nestingowych CAM.");
  auto module = load_module(installed);
  // load_module() also accepts a package that has only generate(), so this function needs a check
  // of its own.
  if (!module->has_callable("generate_cam"))
    throw PostprocessorError("Postprocesor nie udostępnia funkcji generate_cam().");
  stdfs::path output = prepare_path(output_directory);
  stdfs::create_directories(output);

  detail::EntryResult result;
  try {
    // The JSON arguments are passed as pointers and converted during the call, so they need to
    // live only that long. Unlike in run(), unsupported values are not dropped: a single date in
    // the returned map leaves the JSON empty and the result is refused.
    result = detail::call_entry(*module, "generate_cam",
                                {{"project", std::nullopt, &project},
                                 {"machine", std::nullopt, &machine},
                                 {"analyses", std::nullopt, &analyses},
                                 {"output_directory", output, nullptr},
                                 {"config_path", installed.config_path(), nullptr}});
  } catch (const detail::EntryFailure& failure) {
    if (failure.from_postprocessor_error) throw PostprocessorError(failure.what());
    throw PostprocessorError(std::string("Postprocesor CAM zakończył pracę błędem: ") + failure.what());
  }
  if (!result.is_map || !result.json) throw PostprocessorError("Postprocesor CAM zwrócił nieprawidłowy wynik.");
  return std::move(*result.json);
}

json::Value PostprocessorManager::run_cam_edge(std::string_view postprocessor_id, const json::Value& project,
                                               const json::Value& machine, const json::Value& analyses,
                                               const stdfs::path& output_directory,
                                               const std::optional<stdfs::path>& source_project_directory) const {
  std::string id = canonical_postprocessor_id(postprocessor_id);
  InstalledPostprocessor installed = get(id);
  if (!has_capability(installed, edge_set()))
    throw PostprocessorError("Wybrany postprocesor nie obsługuje obróbki krawędziowej.");
  auto module = load_module(installed);
  // Packages with this function work on the CAM data directly. Others fall through to generate(),
  // which reads a source project folder and receives neither the CAM project nor the machine nor
  // the analyses.
  if (module->has_callable("generate_cam_edge")) {
    stdfs::path output = prepare_path(output_directory);
    stdfs::create_directories(output);
    detail::EntryResult result;
    try {
      result = detail::call_entry(*module, "generate_cam_edge",
                                  {{"project", std::nullopt, &project},
                                   {"machine", std::nullopt, &machine},
                                   {"analyses", std::nullopt, &analyses},
                                   {"output_directory", output, nullptr},
                                   {"config_path", installed.config_path(), nullptr}});
    } catch (const detail::EntryFailure& failure) {
      // The prefix is added to the package's own PostprocessorError too, unlike in run_cam().
      throw PostprocessorError(std::string("Postprocesor krawędzi zakończył pracę błędem: ") + failure.what());
    }
    if (!result.is_map || !result.json) throw PostprocessorError("Postprocesor krawędzi zwrócił nieprawidłowy wynik.");
    return std::move(*result.json);
  }
  if (!source_project_directory)
    throw PostprocessorError(
        "Ten postprocesor krawędzi wymaga projektu zaimportowanego z Zelvaro. Nowsza paczka może obsługiwać "
        "projekty tworzone ręcznie w CAM.");
  // run() loads the package again under the same module name, so this reference is given up first.
  module.reset();
  return run(id, *source_project_directory, output_directory);
}

json::Value PostprocessorManager::import_cam_edge_operations(std::string_view postprocessor_id,
                                                             const json::Value& project, const json::Value& machine,
                                                             const stdfs::path& source_project_directory) const {
  InstalledPostprocessor installed = get(canonical_postprocessor_id(postprocessor_id));
  if (!has_capability(installed, edge_set()))
    throw PostprocessorError("Wybrany postprocesor nie obsługuje obróbki krawędziowej.");
  auto module = load_module(installed);
  // Importing is optional for a package: without the function the project comes back unchanged,
  // with a count of 0 and no warnings, instead of an error.
  if (!module->has_callable("import_cam_edge_operations")) {
    json::Value neutral = json::Value::object();
    neutral["project"] = project;
    neutral["imported"] = 0;
    neutral["warnings"] = json::Value::array();
    return neutral;
  }
  detail::EntryResult result;
  try {
    stdfs::path source;
    try {
      source = prepare_path(source_project_directory);
    } catch (const std::exception& e) {
      // Wrapped as an EntryFailure so that a bad source path gets the same import message as a
      // failure inside the package.
      throw detail::EntryFailure(false, e.what());
    }
    result = detail::call_entry(*module, "import_cam_edge_operations",
                                {{"project", std::nullopt, &project},
                                 {"machine", std::nullopt, &machine},
                                 {"source_project_directory", source, nullptr},
                                 {"config_path", installed.config_path(), nullptr}});
  } catch (const detail::EntryFailure& failure) {
    throw PostprocessorError(std::string("Import wierceń krawędziowych zakończył się błędem: ") + failure.what());
  }
  // The order matters: the optional must be filled before it is read, and contains() must come
  // before the index, which would insert a null member if "project" were missing. The count and
  // the warnings are not checked.
  if (!result.is_map || !result.json || !result.json->contains("project") || !(*result.json)["project"].is_object())
    throw PostprocessorError("Postprocesor zwrócił nieprawidłowy wynik importu wierceń krawędziowych.");
  return std::move(*result.json);
}

}  // namespace zv::post
