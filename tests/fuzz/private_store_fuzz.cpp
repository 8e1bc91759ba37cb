// The protected store's read path: marker test, strict Base64, authenticated decryption, UTF-8, JSON.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <zelvaro/production/private_store.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    // Keep the per-user key of this run in a private temporary folder.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zvfuzz-store-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) ::setenv("LOCALAPPDATA", tmpl.c_str(), 1);
    return true;
  }();
  (void)ready;
  try {
    auto v = zv::production::private_json_from_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!v.is_object()) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
