#pragma once
// Protection of small secrets for the current user (the protected settings store).
// Windows: the system data-protection service. Linux: AES-256-GCM with a random per-user key kept in
// "protection.key" (mode 0600) in the user data folder.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zv::platform {

// Refusal of the protector: wrong user, another entropy, damaged or foreign data, unusable key file.
// Carries "Windows DPAPI odrzuciło dane produkcyjne" (plus a reason where one is known).
class DataProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view DATA_PROTECTION_REFUSED = "Windows DPAPI odrzuciło dane produkcyjne";

// True where protect/unprotect work on this system.
bool data_protection_available() noexcept;

// Protects `data` for the current user. `entropy` is mixed in as additional authenticated data: a blob
// unprotects only with the same entropy. Every call gives a different blob. Thread-safe.
std::string protect_data(std::string_view data, std::string_view entropy);

// Reverses protect_data; throws DataProtectionError for anything that does not authenticate.
std::string unprotect_data(std::string_view blob, std::string_view entropy);

// Same, with an explicit key file instead of the per-user one (used by tests and tools).
std::string protect_data(std::string_view data, std::string_view entropy, const std::filesystem::path& key_file);
std::string unprotect_data(std::string_view blob, std::string_view entropy, const std::filesystem::path& key_file);

// The per-user key file: user_data_dir()/"protection.key".
std::filesystem::path protection_key_path();

// Writes `bytes` into a new file created with mode 0600 from its first byte (O_CREAT|O_EXCL|O_NOFOLLOW).
// A leftover file of that name is removed first. With `flush`, the data reach the device before return.
// Throws std::system_error on any failure.
void write_new_private_file(const std::filesystem::path& file, std::string_view bytes, bool flush);

}  // namespace zv::platform
