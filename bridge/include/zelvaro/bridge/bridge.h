#pragma once
// ZelvaroBridge: keeps a local folder of machine programs in step with the production service.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zelvaro/json/json.h>
#include <zelvaro/net/http_client.h>

namespace zv::bridge {

// The bridge's own error: the polling loop reports it and goes on.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* MANIFEST_NAME = ".zelvaro_bridge_manifest.json";

// Default base address of the production service (scheme and host only).
std::string default_api();
// <user data folder>/bridge.json
std::filesystem::path config_path();
// Default output folder offered by the interactive setup.
std::string default_output_directory();

// File-system-safe form of a listed value ("bez_nazwy" when nothing is left).
std::string safe_name(const json::Value& value);

// "poll_seconds" as the bridge reads it: 30 when empty, else the converted value raised to at least 10.
// Throws std::invalid_argument when the value does not convert.
long long poll_interval(const json::Value& raw);
// The conversion alone (integers as they are, fractions cut toward zero, texts as whole decimals).
long long to_integer(const json::Value& value);

// Lower-case hexadecimal SHA-256 of a file, read in 1 MiB chunks.
std::string sha256(const std::filesystem::path& file);

class Bridge {
 public:
  // Reads the configuration mapping, creates the output folder and loads the manifest.
  // Lines go to `out`, "[BŁĄD] " lines to `err`.
  Bridge(const json::Value& config, std::ostream& out, std::ostream& err, net::ClientOptions http = {});

  // One synchronisation round; returns the number of files fetched.
  int sync_once();
  // The polling loop; leaves only by an error that is not survivable or by Ctrl+C.
  [[noreturn]] void run();

  std::string api;
  std::string key;
  std::filesystem::path output;
  long long interval = 30;
  std::filesystem::path manifest_path;
  json::Box manifest;

  // Files of the last round whose download failed and was reported (the round went on without them).
  int last_round_failures = 0;
  // Waits on the service (connecting and each read); the defaults are the program's.
  std::chrono::seconds list_timeout{45};
  std::chrono::seconds download_timeout{180};

 private:
  // A GET of the service's JSON API under `api`.
  json::Value get_json(const std::string& path);
  // Fetches one file to `target`, checking its digest when one is expected.
  void download_file(const std::string& url, const std::filesystem::path& target, const std::string& expected_sha = "");
  // The manifest file, or an empty manifest when the file is missing or not JSON.
  json::Value load_manifest();
  void save_manifest();

  std::ostream& out_;
  std::ostream& err_;
  // The manifest in memory holds changes that are not on disk yet (a failed write, a round cut short).
  bool manifest_unsaved_ = false;
  net::HttpClient http_;
};

// The program: command line, setup, start, rounds. Returns the exit code.
int bridge_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zv::bridge
