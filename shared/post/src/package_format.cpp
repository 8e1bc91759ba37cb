/*
 * Defines where postprocessor packages live and what makes one acceptable. An archive is judged by
 * its entry list first; once unpacked, archive_root() finds the package folder and load_manifest()
 * checks the manifest and the digest of the entry file. The manifest readers differ in strictness:
 * checked_text() rejects values of the wrong type, while manifest_text() turns them into text.
 * Failed checks are reported as PostprocessorError with a message for the user.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "package_internal.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/text/utf8.h"
#include "zelvaro/zip/zip_reader.h"

namespace zv::post {

namespace stdfs = std::filesystem;

// ---- Folders -------------------------------------------------------------------------------------

const stdfs::path& LOCAL_APP_DATA_DIR() {
  // An empty variable counts as unset. The value is fixed at the first call, and the folders below
  // are derived from it, so changing the environment later has no effect.
  static const stdfs::path dir = [] {
    const char* value = std::getenv("LOCALAPPDATA");
    if (value && *value) return zv::fs::from_utf8(value);
    return platform::home_dir();
  }();
  return dir;
}

const stdfs::path& USER_DATA_DIR() {
  static const stdfs::path dir = LOCAL_APP_DATA_DIR() / "ZELVARO";
  return dir;
}

const stdfs::path& POSTPROCESSORS_DIR() {
  static const stdfs::path dir = USER_DATA_DIR() / "postprocessors";
  return dir;
}

const std::vector<stdfs::path>& LEGACY_POSTPROCESSORS_DIRS() {
  static const std::vector<stdfs::path> dirs = {
      LOCAL_APP_DATA_DIR() / "Zelvaro" / "Postprocessory",
      LOCAL_APP_DATA_DIR() / "Zelvaro" / "Postprocessors",
      LOCAL_APP_DATA_DIR() / "ZELVARO" / "Postprocessory",
  };
  return dirs;
}

// ---- Patterns ------------------------------------------------------------------------------------

namespace {

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool ascii_alnum(char c) { return lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

bool is_lower_hex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// The limits 3 and 80 are the pattern's first character plus 2 to 79 more. Upper case is refused
// here, not converted.
bool matches_id_pattern(std::string_view text) {
  if (text.size() < 3 || text.size() > 80) return false;
  if (!lower_or_digit(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

// The allowed characters include no slash, backslash or colon, so a matching name stays a plain
// file name directly inside the package folder.
bool matches_entrypoint_pattern(std::string_view text) {
  constexpr std::string_view suffix = ".py";
  if (text.size() < suffix.size() + 1 || !text.ends_with(suffix)) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return ascii_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

// ---- Identifiers ---------------------------------------------------------------------------------

std::string canonical_postprocessor_id(std::string_view value) {
  if (value.empty()) return {};
  std::string id = text::lower(text::trim_unicode(value));
  // The alias is compared after trimming and lower-casing, so any spelling in capitals reaches it
  // too.
  if (id == "postprocessor.scm.cx100.xcs") return "scm-cx100-xcs";
  return id;
}

std::string manifest_text(const json::Value& manifest, std::string_view key, std::string_view fallback) {
  if (!manifest.is_object()) return std::string(fallback);
  auto it = manifest.find(std::string(key));
  if (it == manifest.end()) return std::string(fallback);
  if (it->is_string()) return it->get<std::string>();
  return json::py_str(*it);
}

namespace detail {

// A missing key gives an empty text and a value of the wrong type gives nothing; callers refuse
// both. Numbers are accepted, so a version stored as 1.0 passes as "1.0".
std::optional<std::string> checked_text(const json::Value& manifest, std::string_view key) {
  auto it = manifest.find(std::string(key));
  if (it == manifest.end()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return json::py_str(*it);
  return std::nullopt;  // null, booleans, lists and maps fail the key's check
}

// A missing list and one that is not an array both give an empty result, which the edge selection
// treats as a package without declared capabilities.
std::vector<std::string> capability_texts(const json::Value& manifest) {
  std::vector<std::string> out;
  if (!manifest.is_object()) return out;
  auto it = manifest.find("capabilities");
  if (it == manifest.end() || !it->is_array()) return out;
  for (const auto& item : *it) out.push_back(item.is_string() ? item.get<std::string>() : json::py_str(item));
  return out;
}

}  // namespace detail

// ---- Installed package ---------------------------------------------------------------------------

stdfs::path InstalledPostprocessor::entrypoint() const {
  // Trimmed the same way as in load_manifest(), so this path names the file whose digest was
  // checked.
  return path / zv::fs::from_utf8(text::trim_unicode(manifest_text(*manifest, "entrypoint", "")));
}

stdfs::path InstalledPostprocessor::config_path() const {
  std::string config = "tools.json";
  if (manifest->is_object()) {
    auto it = manifest->find("config");
    // Null, booleans, lists and maps keep the default name.
    if (it != manifest->end() && (it->is_string() || it->is_number()))
      config = it->is_string() ? it->get<std::string>() : json::py_str(*it);
  }
  return path / zv::fs::from_utf8(config);
}

// ---- Archive checks ------------------------------------------------------------------------------

void validate_archive(const zip::Reader& archive) {
  const auto& entries = archive.entries();
  if (entries.empty() || entries.size() > MAX_FILES)
    throw PostprocessorError("Paczka jest pusta albo zawiera zbyt wiele plików.");
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    // The sum stops at the largest value instead of wrapping, since a wrapped total could come out
    // small and pass the limit below.
    total = e.declared_size > UINT64_MAX - total ? UINT64_MAX : total + e.declared_size;
  }
  if (total > MAX_UNCOMPRESSED_BYTES) throw PostprocessorError("Paczka po rozpakowaniu przekracza 50 MB.");
  for (const auto& e : entries) {
    std::string name = e.name;
    // Backslashes become slashes first, so that "a\..\b" is split into components and its ".." is
    // found.
    std::replace(name.begin(), name.end(), '\\', '/');
    auto parts = zip::name_components(name);
    bool dotdot = std::find(parts.begin(), parts.end(), "..") != parts.end();
    if (name.empty() || name.front() == '/' || dotdot) throw PostprocessorError("Paczka zawiera niedozwoloną ścieżkę.");
    if (e.is_symlink()) throw PostprocessorError("Paczka zawiera niedozwolone dowiązanie symboliczne.");
  }
}

// ---- Package folder ------------------------------------------------------------------------------

namespace {

// The error_code form does not throw, so a path that cannot be examined counts as not being a
// file.
bool regular_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

}  // namespace

stdfs::path archive_root(const stdfs::path& extracted) {
  // A manifest at the top level wins and subfolders are not looked at. Otherwise exactly one
  // direct subfolder must hold a manifest; none or several are refused, and deeper levels are not
  // searched.
  if (regular_file(extracted / MANIFEST_NAME)) return extracted;
  std::vector<stdfs::path> found;
  for (const auto& entry : stdfs::directory_iterator(extracted)) {
    std::error_code ec;
    if (entry.is_directory(ec) && regular_file(entry.path() / MANIFEST_NAME)) found.push_back(entry.path());
  }
  if (found.size() != 1) throw PostprocessorError("Paczka musi zawierać dokładnie jeden postprocesor.");
  return found.front();
}

// ---- Manifest check ------------------------------------------------------------------------------

namespace detail {

// Checks run from cheap to costly, and the entry file is touched only after the whole manifest has
// passed. With entry_bytes the caller also receives the file's content and, if asked for, its
// path; without it entry_file_out stays untouched.
json::Value load_manifest(const stdfs::path& directory, std::string* entry_bytes, stdfs::path* entry_file_out) {
  std::string text;
  try {
    text = zv::fs::read_file(directory / MANIFEST_NAME);
  } catch (const std::system_error& e) {
    // Only a missing file gets its own message; other read errors share the text used for a
    // manifest that cannot be parsed.
    if (e.code() == std::errc::no_such_file_or_directory)
      throw PostprocessorError("Paczka nie zawiera pliku manifest.json.");
    throw PostprocessorError("Nie można odczytać manifestu postprocesora.");
  }
  json::Value manifest;
  try {
    manifest = json::parse(text);
  } catch (const std::exception&) {
    throw PostprocessorError("Nie można odczytać manifestu postprocesora.");
  }
  if (!manifest.is_object()) throw PostprocessorError("Nie można odczytać manifestu postprocesora.");

  // Both 1 and 1.0 are accepted. The text "1" and the value true are not, because neither is a
  // JSON number.
  auto schema = manifest.find("schema_version");
  bool schema_ok = schema != manifest.end() && ((schema->is_number_integer() && schema->get<std::int64_t>() == 1) ||
                                                (schema->is_number_unsigned() && schema->get<std::uint64_t>() == 1) ||
                                                (schema->is_number_float() && schema->get<double>() == 1.0));
  if (!schema_ok) throw PostprocessorError("Nieobsługiwana wersja manifestu postprocesora.");

  auto id = checked_text(manifest, "id");
  if (!id || !matches_id_pattern(text::trim_unicode(*id)))
    throw PostprocessorError("Nieprawidłowy identyfikator postprocesora.");

  auto entrypoint = checked_text(manifest, "entrypoint");
  std::string entry_name = entrypoint ? text::trim_unicode(*entrypoint) : std::string();
  if (!entrypoint || !matches_entrypoint_pattern(entry_name))
    throw PostprocessorError("Nieprawidłowy plik startowy postprocesora.");

  auto name = checked_text(manifest, "name");
  auto version = checked_text(manifest, "version");
  if (!name || text::trim_unicode(*name).empty() || !version || text::trim_unicode(*version).empty())
    throw PostprocessorError("Manifest nie zawiera nazwy lub wersji postprocesora.");

  auto digest = checked_text(manifest, "entrypoint_sha256");
  // The digest may be written in capitals in the manifest; it is lowered before the format check
  // and the comparison.
  std::string expected = digest ? ascii_lower(text::trim_unicode(*digest)) : std::string();
  if (!digest || !is_lower_hex64(expected))
    throw PostprocessorError("Manifest nie zawiera prawidłowej sumy SHA-256 pliku startowego.");

  stdfs::path entry_file = directory / zv::fs::from_utf8(entry_name);
  // A missing entry file gives the same message as a wrong digest, as both mean the package is not
  // intact.
  if (!regular_file(entry_file)) throw PostprocessorError("Plik postprocesora jest uszkodzony albo został zmieniony.");
  std::string actual;
  if (entry_bytes) {
    // The bytes that were checked are the bytes that will run.
    *entry_bytes = zv::fs::read_file(entry_file);
    actual = crypto::sha256_hex(*entry_bytes);
    if (entry_file_out) *entry_file_out = entry_file;
  } else {
    actual = crypto::sha256_file_hex(entry_file);
  }
  if (actual != expected) throw PostprocessorError("Plik postprocesora jest uszkodzony albo został zmieniony.");
  return manifest;
}

}  // namespace detail

// Passing no buffer has the digest computed from the file, without handing its content back.
json::Value load_package_manifest(const stdfs::path& directory) { return detail::load_manifest(directory, nullptr); }

}  // namespace zv::post
