#pragma once
// Builds postprocessor packages for tests from the Python fixtures in tests/fixtures/postprocessors.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvaro/json/json.h"

namespace zv::testing {

struct PackageSpec {
  std::string id = "test-pp";
  std::string fixture = "good.py";  // entry file source, from the fixtures folder
  std::string source;               // entry file source given inline (wins over fixture)
  std::string entrypoint = "main.py";
  json::Value capabilities = json::Value::array();
  json::Value overrides = json::Value::object();                 // manifest keys set after the defaults
  std::vector<std::string> remove_keys;                          // manifest keys left out
  std::vector<std::pair<std::string, std::string>> extra_files;  // (relative name, content)
};

std::string fixture_source(const std::string& name);
std::string entry_source(const PackageSpec& spec);
json::Value manifest_for(const PackageSpec& spec);

// Writes the package folder (manifest, entry file, extra files) into `dir`.
void write_package(const std::filesystem::path& dir, const PackageSpec& spec);

// Zips a package: its files under `folder` ("" = at the top of the archive).
std::filesystem::path make_package_zip(const std::filesystem::path& zip_path, const PackageSpec& spec,
                                       const std::string& folder = "pkg");

}  // namespace zv::testing
