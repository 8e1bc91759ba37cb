#include "zelvaro/production/private_store.h"

#include <nlohmann/json.hpp>

#include <zelvaro/crypto/crypto.h>
#include <zelvaro/fs/fs.h>
#include <zelvaro/platform/data_protection.h>
#include <zelvaro/text/utf8.h>

#include "zelvaro/production/build_settings.h"

namespace zv::production {

const std::string_view DPAPI_ENTROPY = build_settings::DPAPI_ENTROPY;

static_assert(build_settings::DPAPI_ENTROPY.size() == 27);

namespace {

// The stored form of the bytes: the marker line and the Base64 of the protected blob, or the bytes as they are
// where the system has no protector.
std::string protect_local_bytes(std::string_view data) {
  if (!platform::data_protection_available()) return std::string(data);
  std::string out(PROTECTED_FILE_PREFIX);
  out += crypto::base64_encode(platform::protect_data(data, DPAPI_ENTROPY));
  return out;
}

}  // namespace

std::string unprotect_local_bytes(std::string_view data) {
  if (data.substr(0, PROTECTED_FILE_PREFIX.size()) != PROTECTED_FILE_PREFIX) return std::string(data);
  if (!platform::data_protection_available()) throw ProtectedStoreOsError(std::string(MSG_WRONG_ACCOUNT));
  auto blob = crypto::base64_decode_strict(data.substr(PROTECTED_FILE_PREFIX.size()));
  if (!blob) throw ProtectedStoreValueError("Nieprawidłowe dane Base64 w pliku danych produkcyjnych");
  return platform::unprotect_data(*blob, DPAPI_ENTROPY);
}

void write_private_json(const std::filesystem::path& path, const json::Value& payload) {
  const std::string text = json::write(payload, json::Layout::Pretty);
  const std::string bytes = protect_local_bytes(text);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Each writer has its own exclusive temporary name (owner-only from its first byte, flushed) and renames it
  // over the target, so two writers never share a temporary file and a reader always sees a whole store.
  fs::AtomicWriteOptions options;
  options.owner_only = true;
  fs::atomic_write(path, bytes, options);
}

json::Value private_json_from_bytes(std::string_view stored) {
  const std::string plain = unprotect_local_bytes(stored);
  if (!text::is_valid_utf8(plain)) throw ProtectedStoreValueError("Dane produkcyjne nie są poprawnym tekstem UTF-8");
  json::Value value = json::parse(plain);
  if (!value.is_object()) throw ProtectedStoreValueError(std::string(MSG_INVALID_FORMAT));
  return value;
}

json::Value read_private_json(const std::filesystem::path& path) {
  // Opening the store removes the temporary files of its writes killed half-way before this process started
  // (a younger one may be another program's write under way).
  fs::remove_atomic_write_leftovers(path);
  const std::string stored = fs::read_file(path);
  json::Value value = private_json_from_bytes(stored);
  const bool was_protected = stored.substr(0, PROTECTED_FILE_PREFIX.size()) == PROTECTED_FILE_PREFIX;
  if (!was_protected && platform::data_protection_available()) {
    try {
      write_private_json(path, value);
    } catch (...) {
      // The file stays plain; the read still succeeds.
    }
  }
  return value;
}

}  // namespace zv::production
