#pragma once
// The desktop program's update client: reads the update server's manifest, downloads the published
// installer (resuming a partial file, checking size and SHA-256) and starts it for an unattended update.
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::update {

inline constexpr int DEFAULT_TIMEOUT_SECONDS = 15;
inline constexpr int DEFAULT_DOWNLOAD_TIMEOUT_SECONDS = 120;
// The largest installer the client accepts (1 GiB): a body without a declared size stops there, and a
// declared size above it is refused before anything is fetched.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 1073741824;

// A failure of the update client with its Polish message; `cause()` holds the failure it replaces, if any.
class UpdateError : public std::runtime_error {
 public:
  explicit UpdateError(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// One published update, as read from the manifest.
struct UpdateInfo {
  std::string version;
  std::string published_at;
  std::string notes;
  std::string download_url;      // always "https://..."
  std::string sha256;            // 64 lower-case hexadecimal digits
  std::uint64_t size_bytes = 0;  // 0: unknown
  std::string display_version;
};

// The numeric parts of a version text ("v1.8.0-beta+7" gives "1", "8", "0"), each a digit string without
// leading zeros, of any length; throws UpdateError otherwise.
std::vector<std::string> version_tuple(std::string_view value);
// True when `available` is strictly higher than `current` (shorter tuples padded with zeros).
bool is_newer_version(std::string_view available, std::string_view current);

// The default download folder: <LOCALAPPDATA or home>/ZELVARO/updates.
std::filesystem::path default_download_dir();

class UpdateClient {
 public:
  UpdateClient(std::string_view manifest_url, std::string_view current_version,
               std::optional<std::filesystem::path> download_dir = std::nullopt);

  const std::string& manifest_url() const noexcept { return manifest_url_; }
  const std::string& current_version() const noexcept { return current_version_; }
  const std::filesystem::path& download_dir() const noexcept { return download_dir_; }

  // Fetches and validates the manifest. Does not compare versions.
  UpdateInfo check(int timeout_seconds = DEFAULT_TIMEOUT_SECONDS) const;

  // Downloads the installer of `info` into download_dir() and returns its path. A second call while one
  // runs on this client is refused.
  std::filesystem::path download(const UpdateInfo& info, int timeout_seconds = DEFAULT_DOWNLOAD_TIMEOUT_SECONDS);

  // Starts the installer detached, with the unattended-update switches; does not wait for it.
  static void install(const std::filesystem::path& installer);

  // Name of the installer file for a version ("Zelvaro_Aktualizacja_<version>.exe").
  static std::string installer_name(std::string_view version);

  // A smaller bound than MAX_INSTALLER_BYTES for this client (tests).
  void limit_installer_size(std::uint64_t bytes) noexcept { max_installer_bytes_ = bytes; }

 private:
  std::string manifest_url_;
  std::string current_version_;
  std::filesystem::path download_dir_;
  std::uint64_t max_installer_bytes_ = MAX_INSTALLER_BYTES;
  std::atomic<bool> downloading_{false};
};

}  // namespace zv::update
