/*
 * Turns a folder tree of DXF drawings into parts and puts thickness and grain on them from the
 * material settings. The sorted file list goes to the reader, which names each part's material
 * after the first subfolder on its path and goes on past a drawing that fails, keeping the message
 * beside the parts read so far. Two text builders turn that result into the status line and the
 * list of unreadable files. The settings are applied in a separate step, on parts that already
 * carry their material.
 */
#include "zelvaro/app/intake/dxf_folder.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/material_settings.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

namespace sfs = std::filesystem;

namespace {

bool has_dxf_extension(const sfs::path& p) {
  const std::string name = fs::to_utf8(p.filename());
  auto dot = name.rfind('.');
  // A dot at position 0 starts no extension, so a file named just ".dxf" is skipped, while
  // "door.DXF" matches after lower-casing.
  if (dot == std::string::npos || dot == 0) return false;
  return text::lower(name.substr(dot)) == ".dxf";
}

// Path text for the operator: bytes that are not UTF-8 are shown as replacement characters.
std::string shown(const sfs::path& p) { return text::decode_utf8_replace(fs::to_utf8(p)); }

}  // namespace

std::vector<sfs::path> collect_dxf_files(const sfs::path& folder) {
  std::vector<sfs::path> files;
  std::error_code ec;
  // A missing folder, or a path that is no folder, gives an empty list. The walk below uses the
  // throwing iterator, so a subfolder that cannot be listed ends the collection with an exception.
  if (!sfs::is_directory(folder, ec)) return files;
  for (sfs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    std::error_code sec;
    if (it->is_regular_file(sec) && has_dxf_extension(it->path())) files.push_back(it->path());
  }
  std::vector<std::pair<std::string, sfs::path>> keyed;
  keyed.reserve(files.size());
  // std::move is just a cast here; the key is computed from the path before emplace_back moves it
  // away.
  for (auto& f : files) keyed.emplace_back(text::lower(fs::to_utf8(f)), std::move(f));
  // UTF-8 bytes compare in code point order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  files.clear();
  for (auto& [key, f] : keyed) files.push_back(std::move(f));
  return files;
}

DxfFolderRead read_dxf_files(const sfs::path& folder, const std::vector<sfs::path>& files, const DrawingReader& read) {
  DxfFolderRead out;
  out.files = files.size();
  std::set<std::string> seen;
  for (const auto& file : files) {
    try {
      parts::PartPtr part = read ? read(file) : std::make_shared<parts::Part>(parts::parse_dxf(file));
      if (!part) throw std::runtime_error("brak elementu");
      const sfs::path rel = file.lexically_relative(folder);
      std::size_t components = 0;
      for (const auto& c : rel) {
        (void)c;
        ++components;
      }
      // "Oak/doors/a.dxf" has three components and gives the material "Oak"; "a.dxf" directly in
      // the folder has one and gets NO_MATERIAL.
      const std::string material = components > 1 ? fs::to_utf8(*rel.begin()) : std::string(NO_MATERIAL);
      part->attrs.material = material;
      part->attrs.relative_source = fs::to_utf8(rel);
      part->name = fs::to_utf8(file.stem());
      // The set filters repeats, so the materials stay in the order of their first readable
      // drawing.
      if (seen.insert(material).second) out.materials.push_back(material);
      out.parts.push_back(std::move(part));
    } catch (const std::system_error& e) {
      // std::system_error is itself a std::exception and has to be caught first. Its code's
      // message is enough, as the path already stands in front.
      out.errors.push_back(shown(file) + ": " + text::decode_utf8_replace(e.code().message()));
    } catch (const std::exception& e) {
      out.errors.push_back(shown(file) + ": " + text::decode_utf8_replace(e.what()));
    }
  }
  return out;
}

std::string folder_loaded_status(const sfs::path& folder, const DxfFolderRead& read) {
  return "Folder: " + shown(folder.filename()) + " | Wczytano " +
         text::integer(static_cast<long long>(read.parts.size())) + " z " +
         text::integer(static_cast<long long>(read.files)) +
         " plików DXF | Materiały/dekory: " + text::integer(static_cast<long long>(read.materials.size()));
}

std::string unreadable_files_text(const std::vector<std::string>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size() && i < kMaxListedUnreadable; ++i) {
    if (i) out += "\n";
    out += errors[i];
  }
  // The dots stand for the errors past the limit; a list of exactly the limit's length ends
  // without them.
  if (errors.size() > kMaxListedUnreadable) out += "\n...";
  return out;
}

void apply_material_settings(const std::vector<parts::PartPtr>& parts, const json::Value& settings,
                             double default_thickness) {
  for (const auto& part : parts) {
    const std::string material = part_material(*part);
    const json::Value* entry = nullptr;
    if (settings.is_object()) {
      auto it = settings.find(material);
      if (it != settings.end() && it->is_object()) entry = &*it;
    }
    double thickness = default_thickness;
    bool grain = true;
    // Each value falls back on its own: an entry with grain alone keeps the default thickness, and
    // a material without an entry counts as grained.
    if (entry) {
      if (auto t = entry->find("thickness"); t != entry->end()) thickness = stored_number(*t, "thickness");
      if (auto g = entry->find("grain"); g != entry->end()) grain = json::truthy(*g);
    }
    part->attrs.material_thickness = thickness;
    part->attrs.material_grain = grain;
  }
}

}  // namespace zv::app
