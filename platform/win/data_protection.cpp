// The system data-protection service (DPAPI) for the current user.
#include "zelvaro/platform/data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <memory>

#include "win_util.h"
#include "zelvaro/platform/paths.h"

namespace zv::platform {

namespace {

[[noreturn]] void refuse(DWORD code) {
  throw DataProtectionError(std::string(DATA_PROTECTION_REFUSED) + " (błąd Windows " + std::to_string(code) + ")");
}

// An empty buffer still has a valid first byte (its terminator): some implementations refuse a null pointer.
DATA_BLOB blob_of(std::string& buffer) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(buffer.size());
  b.pbData = reinterpret_cast<BYTE*>(buffer.data());
  return b;
}

// Protects or unprotects: the input and the entropy are copied into buffers of the call's own, the output is
// the system's memory, copied out and returned with LocalFree on every path.
std::string transform(std::string_view data, std::string_view entropy, bool protect) {
  std::string in(data);
  std::string ent(entropy);
  DATA_BLOB input = blob_of(in);
  DATA_BLOB extra = blob_of(ent);
  DATA_BLOB output{0, nullptr};
  const BOOL done = protect ? ::CryptProtectData(&input, L"ZELVARO", &extra, nullptr, nullptr, 0, &output)
                            : ::CryptUnprotectData(&input, nullptr, &extra, nullptr, nullptr, 0, &output);
  if (!done) refuse(::GetLastError());
  std::unique_ptr<BYTE, decltype(&::LocalFree)> release(output.pbData, &::LocalFree);
  return std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
}

}  // namespace

bool data_protection_available() noexcept { return true; }

std::filesystem::path protection_key_path() { return user_data_dir() / "protection.key"; }

std::string protect_data(std::string_view data, std::string_view entropy) { return transform(data, entropy, true); }

std::string unprotect_data(std::string_view blob, std::string_view entropy) { return transform(blob, entropy, false); }

// The system keeps the user's key itself: a key file has no part on Windows.
std::string protect_data(std::string_view data, std::string_view entropy, const std::filesystem::path&) {
  return transform(data, entropy, true);
}

std::string unprotect_data(std::string_view blob, std::string_view entropy, const std::filesystem::path&) {
  return transform(blob, entropy, false);
}

void write_new_private_file(const std::filesystem::path& file, std::string_view bytes, bool flush) {
  const std::string name = win::path_text(file);
  const DWORD attrs = ::GetFileAttributesW(file.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    const bool folder_link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    if (folder_link ? !::RemoveDirectoryW(file.c_str()) : !::DeleteFileW(file.c_str()))
      win::fail_last("Nie można usunąć pliku " + name);
  }
  win::OwnerOnlySecurity security;
  win::Handle h(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) win::fail_last("Nie można utworzyć pliku " + name);
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    if (!::WriteFile(h.get(), bytes.data(), chunk, &done, nullptr)) win::fail_last("Nie można zapisać pliku " + name);
    bytes.remove_prefix(done);
  }
  if (flush && !::FlushFileBuffers(h.get())) win::fail_last("Nie można zapisać pliku " + name);
  if (!::CloseHandle(h.release())) win::fail_last("Nie można zapisać pliku " + name);
}

}  // namespace zv::platform
