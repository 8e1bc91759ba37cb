#pragma once
// The protected JSON store: small settings files holding credentials ("production.json", "bridge.json").
// File form: the marker line "ZELVARO-DPAPI-V1\n" and one strict Base64 line of the protected blob, no final
// line feed. A plain JSON file (older versions) is read too and rewritten protected on its first read.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <zelvaro/json/json.h>

namespace zv::production {

inline constexpr std::string_view PROTECTED_FILE_PREFIX{"ZELVARO-DPAPI-V1\n", 17};

// The fixed optional entropy of every protect and unprotect call (27 bytes, the same in both programs).
// Never log it and never change it: files written with another value cannot be read.
extern const std::string_view DPAPI_ENTROPY;

// "Dane produkcyjne DPAPI można odczytać wyłącznie na właściwym koncie Windows": the protected file cannot be
// read here (no protector on this system).
class ProtectedStoreOsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Nieprawidłowy format danych produkcyjnych", Base64 and UTF-8 failures: the stored data are malformed.
class ProtectedStoreValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view MSG_WRONG_ACCOUNT =
    "Dane produkcyjne DPAPI można odczytać wyłącznie na właściwym koncie Windows";
inline constexpr std::string_view MSG_INVALID_FORMAT = "Nieprawidłowy format danych produkcyjnych";

// The bytes a protected file holds, unprotected; bytes without the marker line are returned as they are.
std::string unprotect_local_bytes(std::string_view data);

// Writes the payload object protected, through "<name>.tmp" (mode 0600 from its creation, flushed) renamed
// over the target. Throws std::system_error (files), platform::DataProtectionError (protection).
void write_private_json(const std::filesystem::path& path, const json::Value& payload);

// Reads either form and returns the top-level object. Errors: std::system_error / filesystem_error (file),
// platform::DataProtectionError (refused blob), ProtectedStoreOsError (no protector), ProtectedStoreValueError
// (Base64, UTF-8, not an object), json::ParseError (not JSON). A plain file is migrated; a failed migration is
// ignored.
json::Value read_private_json(const std::filesystem::path& path);

// The read path without the file: stored bytes to the top-level object (same errors as above).
json::Value private_json_from_bytes(std::string_view stored);

}  // namespace zv::production
