#pragma once
// Client of the production service: configuration ("production.json"), JSON calls, the manager session,
// the parallel batch upload of an order's files, discovery of those files and the stations of an element.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zelvaro/json/json.h>

namespace zv::production {

inline constexpr int DEFAULT_PARALLEL_UPLOADS = 4;
inline constexpr int DEFAULT_UPLOAD_ATTEMPTS = 3;

std::string default_api_url();
std::filesystem::path user_data_dir();
std::filesystem::path config_path();  // user_data_dir()/"production.json"

inline constexpr const char* MSG_NO_KEY =
    "Nie ustawiono klucza modułu Produkcja. Wpisz klucz w oknie Produkcji i zapisz połączenie.";
inline constexpr const char* MSG_INVALID_REPLY = "Serwer Produkcji zwrócił nieprawidłową odpowiedź.";

class ProductionClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One file to send to the production service.
struct TransferFile {
  std::filesystem::path path;
  std::string kind;  // "document", "labels", "report", "cnc", "dxf"
  std::optional<std::string> station;
  std::optional<std::string> element_code;
  bool operator==(const TransferFile&) const = default;
};

struct UploadSummary {
  int total = 0;
  int uploaded = 0;
  int skipped = 0;
  int resumed = 0;
  json::Value to_json() const;  // {"total", "uploaded", "skipped", "resumed"}
};

// (done, total, file name, "unchanged" | "uploaded" | "failed")
using ProgressFn = std::function<void(int, int, const std::string&, const std::string&)>;
// Waits the given number of seconds (injected in tests).
using Sleeper = std::function<void(double)>;
// Monotonic clock in seconds (injected in tests).
using MonotonicClock = std::function<double()>;

void default_sleep(double seconds);

class ProductionClient {
 public:
  explicit ProductionClient(std::optional<std::string> api_url = std::nullopt,
                            std::optional<std::string> key = std::nullopt);
  ProductionClient(const ProductionClient&) = delete;
  ProductionClient& operator=(const ProductionClient&) = delete;

  // Builds a client from "production.json"; a missing or bad file gives the defaults.
  static std::unique_ptr<ProductionClient> load();
  void save() const;

  std::string api_url() const;
  std::string key() const;
  // Sets both at once; readers on other threads see either the old or the new pair.
  void set_connection(std::string api_url, std::string key);
  bool configured() const;

  // The JSON call convention; no payload (nullptr) = no body.
  json::Value json_request(const std::string& method, const std::string& path,
                           const json::Value* payload = nullptr) const;
  json::Value send_package(const json::Value& package) const;

  // Cached for 480 s per key; concurrent callers with an empty cache share one request.
  json::Value manager_session();

  // The descriptor of one file (members client_id, path, name, kind, content_type, size_bytes, sha256,
  // element_code, station).
  static json::Value describe_transfer(int index, const TransferFile& transfer);
  // PUT of one file to its prepared slot, with retries; the body is exactly the described bytes.
  static void put_prepared_file(const json::Value& descriptor, const json::Value& slot, int attempts,
                                const Sleeper& sleep = default_sleep);

  UploadSummary upload_files(long long order_id, const std::vector<TransferFile>& transfers,
                             int max_workers = DEFAULT_PARALLEL_UPLOADS, int attempts = DEFAULT_UPLOAD_ATTEMPTS,
                             const ProgressFn& progress = {});

  // Test seams.
  void set_clock(MonotonicClock clock) { clock_ = std::move(clock); }
  void set_sleeper(Sleeper sleeper) { sleep_ = std::move(sleeper); }

 private:
  struct Connection {
    std::string api_url;
    std::string key;
  };
  struct SessionCache {
    double stamp;
    std::string key;
    json::Box reply;
  };

  std::shared_ptr<const Connection> connection() const { return connection_.load(); }

  std::atomic<std::shared_ptr<const Connection>> connection_;
  std::atomic<std::shared_ptr<const SessionCache>> manager_session_cache_;
  std::mutex manager_session_lock_;
  MonotonicClock clock_;
  Sleeper sleep_ = default_sleep;
};

// Media type of a file name from the built-in table, else "application/octet-stream".
std::string media_type_for(const std::string& file_name);

// Normalised form for matching names to elements: case-folded, only a-z and 0-9 kept.
std::string match_key(const json::Value& value);

// Order files in one folder. `allowed_roots`: folders the files must lie in (default: the scanned folder).
std::vector<TransferFile> discover_project_files(
    const std::filesystem::path& project_directory, const json::Value& elements,
    const std::optional<std::vector<std::filesystem::path>>& allowed_roots = std::nullopt);

// Route of work stations of one element.
std::vector<std::string> infer_element_operations(const std::optional<std::filesystem::path>& project_directory,
                                                  const std::string& element_code, const json::Value& metadata);
std::vector<std::string> infer_element_operations(const std::optional<std::filesystem::path>& project_directory,
                                                  const std::string& element_code);

}  // namespace zv::production
