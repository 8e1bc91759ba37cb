#include "package_builder.h"

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/zip/zip_writer.h"

namespace zv::testing {

std::string fixture_source(const std::string& name) { return read_text(fixture("postprocessors/" + name)); }

std::string entry_source(const PackageSpec& spec) {
  return spec.source.empty() ? fixture_source(spec.fixture) : spec.source;
}

json::Value manifest_for(const PackageSpec& spec) {
  json::Value m = json::Value::object();
  m["schema_version"] = 1;
  m["id"] = spec.id;
  m["name"] = "Pakiet testowy";
  m["version"] = "1.0.0";
  m["entrypoint"] = spec.entrypoint;
  m["entrypoint_sha256"] = crypto::sha256_hex(entry_source(spec));
  m["capabilities"] = spec.capabilities;
  for (auto it = spec.overrides.begin(); it != spec.overrides.end(); ++it) m[it.key()] = it.value();
  for (const auto& key : spec.remove_keys) m.erase(key);
  return m;
}

void write_package(const std::filesystem::path& dir, const PackageSpec& spec) {
  std::filesystem::create_directories(dir);
  write_text(dir / "manifest.json", json::write(manifest_for(spec)));
  write_text(dir / spec.entrypoint, entry_source(spec));
  for (const auto& [name, content] : spec.extra_files) {
    std::filesystem::create_directories((dir / name).parent_path());
    write_text(dir / name, content);
  }
}

std::filesystem::path make_package_zip(const std::filesystem::path& zip_path, const PackageSpec& spec,
                                       const std::string& folder) {
  std::string prefix = folder.empty() ? "" : folder + "/";
  auto w = zip::Writer::to_file(zip_path);
  if (!folder.empty()) w.add_directory(folder);
  w.add_bytes(prefix + "manifest.json", json::write(manifest_for(spec)));
  w.add_bytes(prefix + spec.entrypoint, entry_source(spec));
  for (const auto& [name, content] : spec.extra_files) w.add_bytes(prefix + name, content);
  w.close();
  return zip_path;
}

}  // namespace zv::testing
